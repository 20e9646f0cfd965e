// The service log: one text file in the data folder, also copied to standard
// error. Levels 1 to 6 are trace, debug, info, warning, error, fatal; levels 1
// and 2 are written only when debug logging was switched on in the registry at
// start (package value Mode "1" or EnableLog "debug"). Each line reads
//   [YYYY-MM-DD HH:MM:SS.ffffff] [severity]<TAB>message
// and is appended and flushed at once. Nothing here ever raises.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

// The levels by name; the line shows the severity word, never the number. A
// bare number does not convert to a level, so every call names its level.
enum LogLevel : int32_t {
  kLogTrace = 1,
  kLogDebug = 2,
  kLogInfo = 3,
  kLogWarning = 4,
  kLogError = 5,
  kLogFatal = 6,
};

// Sets up the sinks and reads the debug switch. Runs before any worker starts
// (and again as the start-up sequence's first step, which keeps the sink when
// the log file is the same one). Every line carries its time stamp.
void InitLogging();
void WriteLog(LogLevel level, const char* text);
void WriteLogString(LogLevel level, const std::string& text);
// Writes the wide text as a debug line when debug logging is on; `level` is unused.
void WriteDebugLog(LogLevel level, const std::wstring& text);
// Runs one step of a sequence; whatever escapes it is logged at error level as
// "<scope> <name> failed: <reason>" and the caller goes on.
void RunLoggedStep(const char* scope, const char* name, const std::function<void()>& step);
// Runs a thread's or a run's whole body; whatever escapes it is logged at
// `level` as "<ended> an error: <reason>" or "<ended> an unknown error", where
// `ended` names what ended, e.g. "[SocketServer] Session ended by".
void RunLoggingEscapes(LogLevel level, const std::string& ended, const std::function<void()>& body);
