// The library's own log (see log.h).
#include "netpull/log.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "netpull/logic.h"
#include "platform/clock.h"
#include "platform/paths.h"

namespace netpull {

namespace {

// Picks an output for log text when the object is built, then formats each line in a stack buffer
// and sends it there. Setup derives the log file's name from the program name and a word on the
// command line, and reads a config file for the mode. The writing methods first check that an
// output is open, build a bounded line ending in CR LF, and pass it with its length to one shared
// emitter. Setup failures go to a separate fallback file, opened on first use under its own lock.
constexpr const char* kLogFolder = "C:\\ProgramData\\KOVA\\SCD";
constexpr const char* kWindowsFolder = "C:\\Windows";

std::string ReadProcFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The kernel separates arguments with NUL bytes. Trailing ones go first so no blank is left at the
// end; the others become blanks because LogWordFromCommandLine searches for blanks. An argument
// that itself holds a blank therefore looks like two.
std::string CommandLine() {
  std::string raw = ReadProcFile("/proc/self/cmdline");
  while (!raw.empty() && raw.back() == '\0') raw.pop_back();
  for (char& c : raw) {
    if (c == '\0') c = ' ';
  }
  return raw;
}

std::string ProgramName() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // If the link cannot be read, a fixed name keeps the log file names usable.
  if (ec) return "netpull";
  return exe.stem().string();
}

// vsnprintf into a fixed buffer: a long text is cut at the buffer's end.
size_t FormatInto(char* buffer, size_t capacity, const char* format, va_list args) {
  const int n = std::vsnprintf(buffer, capacity, format, args);
  if (n < 0) {
    buffer[0] = '\0';
    return 0;
  }
  // vsnprintf returns the length the whole text would have had, not what it stored. With a
  // capacity of 1024 and a text of 3000 bytes, n is 3000 but 1023 bytes are in the buffer, so 1023
  // is returned.
  return static_cast<size_t>(n) < capacity ? static_cast<size_t>(n) : capacity - 1;
}

// One log line: the text formatted into `capacity` bytes, then CR LF, so a cut
// line keeps its line break. `line` has room for capacity + 2 bytes.
size_t FormatLine(char* line, size_t capacity, const char* format, va_list args) {
  size_t n = FormatInto(line, capacity, format, args);
  // The CR overwrites the terminating NUL and no new one is written, so callers must use the
  // returned length.
  line[n++] = '\r';
  line[n++] = '\n';
  return n;
}

size_t PrintLine(char* line, size_t capacity, const char* format, ...) __attribute__((format(printf, 3, 4)));
size_t PrintLine(char* line, size_t capacity, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const size_t n = FormatLine(line, capacity, format, args);
  va_end(args);
  return n;
}

}  // namespace

NetLog::NetLog() { initLogConfig(); }

NetLog::~NetLog() = default;

void NetLog::initLogConfig() {
  mode_ = kFile;
  const std::string program = ProgramName();
  const std::string word = LogWordFromCommandLine(CommandLine());
  // Set before the folder checks, because writeFallback below needs this path.
  fallbackPath_ = platform::MapWindowsPath(std::string(kWindowsFolder) + "\\" + program + ".log").string();

  const auto folder = platform::MapWindowsPath(std::string_view(kLogFolder));
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    std::filesystem::create_directories(folder, ec);
    if (!std::filesystem::is_directory(folder, ec)) {
      // Returning here leaves the mode at kFile with no file open, so enabled() is false and later
      // log calls write nothing.
      writeFallback("error dont read log config");
      return;
    }
  }
  const auto config = folder / "kova.cfg";
  if (std::filesystem::is_regular_file(config, ec)) {
    std::ifstream in(config, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const std::string content = text.str();
    // The whole content must match: "debugview" followed by a newline matches no word and leaves
    // the default, kFile.
    if (content == "debugview") {
      mode_ = kDebugger;
    } else if (content == "file") {
      mode_ = kFile;
    } else if (content == "event") {
      mode_ = kEvent;
    }
  }
  if (mode_ == kFile) {
    filePath_ = (folder / (program + word + "_Network.log")).string();
    // A failed open clears the path, so filePath() does not name a log that is not being written.
    if (!logFile_.Open(filePath_, platform::RawFile::kAppendTruncate)) filePath_.clear();
  }
}

void NetLog::emit(const char* text, size_t length) {
  if (mode_ == kFile && logFile_.IsOpen()) {
    logFile_.Write(text, length);
  } else if (mode_ == kDebugger) {
    platform::WriteStandardError(text, length);
  }
}

bool NetLog::enabled() const { return mode_ == kDebugger || (mode_ == kFile && logFile_.IsOpen()); }

void NetLog::writeLog(const char* format, ...) {
  if (!enabled()) return;
  char line[2048 + 2];
  va_list args;
  va_start(args, format);
  const size_t n = FormatLine(line, 2048, format, args);
  va_end(args);
  emit(line, n);
}

void NetLog::writeLogTime(const char* format, ...) {
  if (!enabled()) return;
  char message[1024];
  va_list args;
  va_start(args, format);
  FormatInto(message, sizeof message, format, args);
  va_end(args);
  const platform::LocalTime t = platform::Now();
  // The message holds at most 1023 bytes, and the 64 extra bytes leave room for the tag and time
  // stamp in front of it.
  char line[1024 + 64 + 2];
  const size_t n = mode_ == kFile ? PrintLine(line, sizeof line - 2, "%d-%d-%d %d:%d:%d  %s", t.year, t.month,
                                              t.day, t.hour, t.minute, t.second, message)
                                  : PrintLine(line, sizeof line - 2, "[kova]%d-%d-%d %d:%d:%d %s", t.year, t.month,
                                              t.day, t.hour, t.minute, t.second, message);
  emit(line, n);
}

void NetLog::writeLogSysError(const char* format, ...) {
  // Saved before anything else, since the calls below may change errno.
  const int error = errno;
  if (!enabled()) return;
  char message[260];
  va_list args;
  va_start(args, format);
  FormatInto(message, sizeof message, format, args);
  va_end(args);
  char text[128] = "";
  // This form of strerror_r may return a fixed string and leave the buffer untouched, so the
  // result is read through the returned pointer.
  const char* reason = strerror_r(error, text, sizeof text);
  char line[260 + 200 + 2];
  const size_t n = (reason != nullptr && *reason != '\0')
                       ? PrintLine(line, sizeof line - 2, "%s [SYSTEM_ERROR:%d,%s]", message, error, reason)
                       : PrintLine(line, sizeof line - 2, "%s [SYSTEM_ERROR:%d] ", message, error);
  emit(line, n);
}

void NetLog::writeFallback(const char* format, ...) {
  // Held across both open and write, so concurrent first calls open the file once and lines do not
  // mix.
  std::lock_guard lock(fallbackLock_);
  if (!fallbackFile_.IsOpen()) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(fallbackPath_).parent_path(), ec);
    // A failed open drops this line; the next call tries again.
    if (!fallbackFile_.Open(fallbackPath_, platform::RawFile::kWriteAppendTruncate)) return;
  }
  char line[1024 + 2];
  va_list args;
  va_start(args, format);
  const size_t n = FormatLine(line, 1024, format, args);
  va_end(args);
  fallbackFile_.Write(line, n);
}

}  // namespace netpull
