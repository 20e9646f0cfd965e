// The service log on Boost.Log: the global trivial logger, one synchronous
// sink whose text backend writes to standard error and to the log file, flushed
// line by line. Time stamps come from the platform clock.
#include "service/host/log.h"

#include <boost/core/null_deleter.hpp>
#include <boost/log/attributes/counter.hpp>
#include <boost/log/attributes/current_process_id.hpp>
#include <boost/log/attributes/current_thread_id.hpp>
#include <boost/log/attributes/function.hpp>
#include <boost/log/core.hpp>
#include <boost/log/expressions/message.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/log/trivial.hpp>
#include <boost/make_shared.hpp>
#include <boost/smart_ptr/shared_ptr.hpp>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <mutex>

#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "service/host/constants.h"
#include "service/host/registry_helpers.h"
#include "service/host/state.h"

namespace logging = boost::log;
namespace sinks = boost::log::sinks;
namespace attrs = boost::log::attributes;

namespace {

using Sink = sinks::synchronous_sink<sinks::text_ostream_backend>;

constexpr const char* kSeverityWords[] = {"trace", "debug", "info", "warning", "error", "fatal"};

std::mutex setupLock;
boost::shared_ptr<Sink> installedSink;
std::string installedPath;  // the log file the installed sink writes
boost::shared_ptr<std::ofstream> installedFile;
bool attributesAdded = false;

void FormatLine(const logging::record_view& record, logging::formatting_ostream& stream) {
  char stamp[48] = "";
  // A record made without the attribute still gets the time it is written.
  auto time = logging::extract<platform::LocalTime>("TimeStamp", record);
  const platform::LocalTime t = time ? time.get() : platform::Now();
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%06d", t.year, t.month, t.day, t.hour, t.minute,
                t.second, t.microsecond);
  const char* word = "";
  if (auto severity = logging::extract<logging::trivial::severity_level>("Severity", record)) {
    const int index = static_cast<int>(severity.get());
    if (index >= 0 && index < 6) word = kSeverityWords[index];
  }
  stream << '[' << stamp << "] [" << word << "]\t";
  if (auto message = logging::extract<std::string>("Message", record)) stream << message.get();
}

void SetUpSink() {
  auto core = logging::core::get();
  // The attributes go first, so that no line is written without them.
  if (!attributesAdded) {
    core->add_global_attribute("LineID", attrs::counter<unsigned int>(1));
    core->add_global_attribute("TimeStamp", attrs::make_function(&platform::Now));
    core->add_global_attribute("ProcessID", attrs::current_process_id());
    core->add_global_attribute("ThreadID", attrs::current_thread_id());
    attributesAdded = true;
  }
  const std::string path = platform::MapWindowsPath(std::string_view(LogFilePath)).string();
  // One sink for the life of the process, writing to standard error and the
  // log file; other threads may be writing through it all the while.
  if (!installedSink) {
    auto backend = boost::make_shared<sinks::text_ostream_backend>();
    backend->add_stream(boost::shared_ptr<std::ostream>(&std::cerr, boost::null_deleter()));
    backend->auto_flush(true);
    backend->set_auto_newline_mode(sinks::auto_newline_mode::always_insert);
    auto sink = boost::make_shared<Sink>(backend);
    sink->set_formatter(&FormatLine);
    core->add_sink(sink);
    installedSink = sink;
  }
  // Set up already for this file (start-up runs it before the workers, and
  // the start-up sequence again): nothing changes, no line is lost.
  if (path == installedPath && installedFile && installedFile->is_open()) return;
  // A file that cannot be opened stays in its failed state and drops what is
  // written to it; standard error still gets every line. A set-up for another
  // file (a test with a new root), or for one that can be opened now, swaps the
  // file stream under the sink's own lock, between two lines.
  auto file = boost::make_shared<std::ofstream>(path, std::ios::out | std::ios::app | std::ios::binary);
  {
    auto backend = installedSink->locked_backend();
    if (installedFile) backend->remove_stream(installedFile);
    backend->add_stream(file);
  }
  installedPath = path;
  installedFile = file;
}

}  // namespace

void InitLogging() {
  {
    std::lock_guard<std::mutex> hold(setupLock);
    try {
      SetUpSink();
    } catch (...) {
      // The rest of the set-up is skipped; the debug switch is still read.
    }
  }
  try {
    const std::wstring package = L"VyxPulseAgentPackage";
    if (ReadHklmString(RegKeyKovaSoftware, package, L"Mode") == L"1") {
      DebugLogEnabled = true;
      return;
    }
    if (ReadHklmString(RegKeyKovaSoftware, package, L"EnableLog") == L"debug") DebugLogEnabled = true;
  } catch (...) {
  }
}

void WriteLog(LogLevel level, const char* text) {
  if (!DebugLogEnabled.load(std::memory_order_relaxed) && level < kLogInfo) return;
  if (level < kLogTrace || level > kLogFatal || text == nullptr) return;
  try {
    auto& logger = logging::trivial::logger::get();
    logging::record record =
        logger.open_record(logging::keywords::severity = static_cast<logging::trivial::severity_level>(level - 1));
    if (!record) return;
    logging::record_ostream stream(record);
    stream << text;
    stream.flush();
    logger.push_record(std::move(record));
  } catch (...) {
  }
}

void WriteLogString(LogLevel level, const std::string& text) { WriteLog(level, text.c_str()); }

void WriteDebugLog(LogLevel /*level*/, const std::wstring& text) {
  if (!DebugLogEnabled.load(std::memory_order_relaxed)) return;
  try {
    WriteLog(kLogDebug, WideToUtf8(text).c_str());
  } catch (...) {
  }
}

namespace {

// Runs `body`; what escapes it is logged at `level`: `head` and the reason, or
// `unknown` when it carries none.
void LogEscapes(LogLevel level, const std::string& head, const std::string& unknown,
                const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    WriteLogString(level, head + e.what());
  } catch (...) {
    WriteLogString(level, unknown);
  }
}

}  // namespace

void RunLoggedStep(const char* scope, const char* name, const std::function<void()>& step) {
  const std::string failed = std::string(scope) + " " + name + " failed: ";
  LogEscapes(kLogError, failed, failed + "unknown error", step);
}

void RunLoggingEscapes(LogLevel level, const std::string& ended, const std::function<void()>& body) {
  LogEscapes(level, ended + " an error: ", ended + " an unknown error", body);
}
