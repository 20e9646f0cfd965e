// The agent's log file under the test's root, read whole or from a mark on.
// For programs that link the service libraries.
#pragma once
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/paths.h"
#include "service/host/constants.h"
#include "temp_root.h"

namespace vyxtest {

inline std::filesystem::path AgentLogFile() { return platform::MapWindowsPath(std::string_view(LogFilePath)); }
inline std::string AgentLogText() { return ReadFile(AgentLogFile()); }
// What the log got after its first `from` bytes.
inline std::string AgentLogSince(size_t from) {
  const std::string text = AgentLogText();
  return from < text.size() ? text.substr(from) : std::string();
}

}  // namespace vyxtest
