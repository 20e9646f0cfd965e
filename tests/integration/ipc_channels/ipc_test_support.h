// One system root for the whole test binary: the channel objects are
// process-wide and their threads live as long as the process, so every test
// shares the root, the log and the ports of the sandbox.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/clock.h"
#include "platform/paths.h"
#include "real_time.h"
#include "temp_root.h"

namespace ipctest {

// The agent's log file under the shared root.
inline std::filesystem::path LogPath() {
  return platform::MapWindowsPath(std::string_view("C:\\ProgramData\\Kova\\Vyx Pulse Agent\\VyxPulseAgent.log"));
}
inline std::string LogText() { return vyxtest::ReadFile(LogPath()); }
inline size_t LogSize() { return LogText().size(); }
// The log written since `from` (a LogSize() taken before).
inline std::string LogSince(size_t from) {
  const std::string text = LogText();
  return from < text.size() ? text.substr(from) : std::string();
}

// Waits for something that must happen use a generous span of real time, so a
// machine loaded with other sanitized tests only makes them slower, never
// fail; only the waits that prove something does NOT happen stay short.
using vyxtest::WaitFor;

// True once `line` stands in the log written since `from`, within `realMs` of real time.
inline bool LogShows(size_t from, const std::string& line, uint64_t realMs = 20000) {
  return WaitFor([&]() { return LogSince(from).find(line) != std::string::npos; }, realMs);
}

}  // namespace ipctest
