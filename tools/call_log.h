// The call record of the stand-in programs (FileCourier.exe,
// KovaUpdateSetup.exe, kova_framework.exe): one line per call appended to a
// log file of the system root, with the local time, the account the program
// ran as and its arguments, each quoted ('"' and '\' escaped with '\',
// control bytes as \xNN, so a line always holds exactly one call):
//   2024-05-01 12:00:00<TAB>user=alice<TAB>uid=1000<TAB>args=3<TAB>"Kbd" "Kbd" "1"
#pragma once
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/paths.h"

namespace call_log {

inline std::string Quote(const std::string& argument) {
  std::string out = "\"";
  for (unsigned char c : argument) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

inline std::string AccountName(uid_t uid) {
  std::string buffer(16384, '\0');
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) == 0 && found && pw.pw_name) return pw.pw_name;
  return "#" + std::to_string(uid);
}

// Appends the call's line to `windowsLogPath` (made with its folder when
// missing); false, with a line on stderr naming `program`, when it cannot.
inline bool Record(const char* program, std::string_view windowsLogPath, int argc, char** argv) {
  const uid_t uid = geteuid();
  char stamp[32] = "";
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local)) std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);

  std::string line = std::string(stamp) + "\tuser=" + AccountName(uid) + "\tuid=" + std::to_string(uid) +
                     "\targs=" + std::to_string(argc > 0 ? argc - 1 : 0) + "\t";
  for (int i = 1; i < argc; ++i) line += (i > 1 ? " " : "") + Quote(argv[i]);
  line += "\n";

  const std::filesystem::path log = platform::MapWindowsPath(windowsLogPath);
  std::error_code ec;
  std::filesystem::create_directories(log.parent_path(), ec);
  // One write of the whole line to a file opened for appending: calls made at
  // the same time never mix their lines.
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0 || ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    std::fprintf(stderr, "%s: cannot record the call in %s\n", program, log.c_str());
    if (fd >= 0) ::close(fd);
    return false;
  }
  ::close(fd);
  return true;
}

}  // namespace call_log
