// The detection log: one process-wide writer whose lines go to the file
// "scoutline.log" in the calling account's profile folder while an export has
// it open. Lines carry the local time, the tick, the writing source file and
// line, the function and a level letter; steps are timed. The file is emptied
// and started again when it passes 1 MiB.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "scoutline/guid.h"

class LogFile {
 public:
  explicit LogFile(std::string path);
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  bool isOpen() const { return stream_ != nullptr; }
  void append(const char* text, size_t length);

 private:
  std::FILE* stream_ = nullptr;
  std::string path_;
  uint64_t written_ = 0;
};

class HalLog {
 public:
  static constexpr int kAssert = 0, kError = 1, kWarning = 2, kNotice = 3, kInfo = 4, kDebug = 5;

  static HalLog& instance();

  void open(const std::string& path);
  void close();
  bool hasFile() const { return file_ && file_->isOpen(); }

  void write(int level, const char* sourceFile, int sourceLine, const char* function, const char* format, ...)
      __attribute__((format(printf, 6, 7)));
  void writeWithGuid(const Guid& guid, int level, const char* sourceFile, int sourceLine, const char* function,
                     const char* format, ...) __attribute__((format(printf, 7, 8)));
  void stepBegin(const char* label, const char* sourceFile, int sourceLine, const char* function);
  void stepEnd(const char* label, const char* sourceFile, int sourceLine, const char* function);

 private:
  HalLog() = default;
  void emit(std::string line);

  uint32_t startTick = 0;
  uint32_t endTick = 0;
  int32_t threshold = kDebug;
  std::unique_ptr<LogFile> file_;
};

// The line limit, line break included.
constexpr size_t kHalLogLineLimit = 1024;

#define HAL_LOG(level, function, ...) HalLog::instance().write(level, __FILE__, __LINE__, function, __VA_ARGS__)
#define HAL_STEP_BEGIN(label, function) HalLog::instance().stepBegin(label, __FILE__, __LINE__, function)
#define HAL_STEP_END(label, function) HalLog::instance().stepEnd(label, __FILE__, __LINE__, function)
