// The library's own log (see log.h).
#include "netpull/log.h"

#include <fcntl.h>
#include <unistd.h>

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

constexpr const char* kLogFolder = "C:\\ProgramData\\KOVA\\SCD";
constexpr const char* kWindowsFolder = "C:\\Windows";

std::string ReadProcFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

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
  if (ec) return "netpull";
  return exe.stem().string();
}

void WriteAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, data, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    length -= static_cast<size_t>(n);
  }
}

// vsnprintf into a fixed buffer: a long line is cut at the buffer's end.
size_t FormatInto(char* buffer, size_t capacity, const char* format, va_list args) {
  const int n = std::vsnprintf(buffer, capacity, format, args);
  if (n < 0) {
    buffer[0] = '\0';
    return 0;
  }
  return static_cast<size_t>(n) < capacity ? static_cast<size_t>(n) : capacity - 1;
}

}  // namespace

NetLog::NetLog() { initLogConfig(); }

NetLog::~NetLog() {
  if (logFile_ >= 0) ::close(logFile_);
  if (fallbackFile_ >= 0) ::close(fallbackFile_);
}

void NetLog::initLogConfig() {
  mode_ = kFile;
  const std::string program = ProgramName();
  const std::string word = LogWordFromCommandLine(CommandLine());
  fallbackPath_ = platform::MapWindowsPath(std::string(kWindowsFolder) + "\\" + program + ".log").string();

  const auto folder = platform::MapWindowsPath(std::string_view(kLogFolder));
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    std::filesystem::create_directories(folder, ec);
    if (!std::filesystem::is_directory(folder, ec)) {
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
    logFile_ = ::open(filePath_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (logFile_ < 0) filePath_.clear();
  }
}

void NetLog::emit(const char* text, size_t length) {
  if (mode_ == kFile && logFile_ >= 0) {
    WriteAll(logFile_, text, length);
  } else if (mode_ == kDebugger) {
    WriteAll(STDERR_FILENO, text, length);
  }
}

void NetLog::writeLog(const char* format, ...) {
  if (mode_ != kDebugger && !(mode_ == kFile && logFile_ >= 0)) return;
  char line[2048 + 2];
  va_list args;
  va_start(args, format);
  size_t n = FormatInto(line, 2048, format, args);
  va_end(args);
  line[n++] = '\r';
  line[n++] = '\n';
  emit(line, n);
}

void NetLog::writeLogTime(const char* format, ...) {
  if (mode_ != kDebugger && !(mode_ == kFile && logFile_ >= 0)) return;
  char message[1024];
  va_list args;
  va_start(args, format);
  FormatInto(message, sizeof message, format, args);
  va_end(args);
  const platform::LocalTime t = platform::Now();
  char line[1024 + 64];
  int n = mode_ == kFile ? std::snprintf(line, sizeof line, "%d-%d-%d %d:%d:%d  %s\r\n", t.year, t.month, t.day,
                                         t.hour, t.minute, t.second, message)
                         : std::snprintf(line, sizeof line, "[kova]%d-%d-%d %d:%d:%d %s\r\n", t.year, t.month,
                                         t.day, t.hour, t.minute, t.second, message);
  if (n < 0) return;
  emit(line, std::min(static_cast<size_t>(n), sizeof line - 1));
}

void NetLog::writeLogSysError(const char* format, ...) {
  const int error = errno;
  if (mode_ != kDebugger && !(mode_ == kFile && logFile_ >= 0)) return;
  char message[260];
  va_list args;
  va_start(args, format);
  FormatInto(message, sizeof message, format, args);
  va_end(args);
  char text[128] = "";
  const char* reason = strerror_r(error, text, sizeof text);
  char line[260 + 200];
  int n = (reason != nullptr && *reason != '\0')
              ? std::snprintf(line, sizeof line, "%s [SYSTEM_ERROR:%d,%s]\r\n", message, error, reason)
              : std::snprintf(line, sizeof line, "%s [SYSTEM_ERROR:%d] \r\n", message, error);
  if (n < 0) return;
  emit(line, std::min(static_cast<size_t>(n), sizeof line - 1));
}

void NetLog::writeFallback(const char* format, ...) {
  std::lock_guard lock(fallbackLock_);
  if (fallbackFile_ < 0) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(fallbackPath_).parent_path(), ec);
    fallbackFile_ = ::open(fallbackPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (fallbackFile_ < 0) return;
  }
  char line[1024 + 2];
  va_list args;
  va_start(args, format);
  size_t n = FormatInto(line, 1024, format, args);
  va_end(args);
  line[n++] = '\r';
  line[n++] = '\n';
  WriteAll(fallbackFile_, line, n);
}

}  // namespace netpull
