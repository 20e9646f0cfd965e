// The library's own log. The folder C:\ProgramData\KOVA\SCD (under the system
// root) holds kova.cfg, whose whole content picks the output: "file" (the
// default), "debugview" (standard error here) or "event" (nothing). The log file
// is "<program><word>_Network.log", emptied at every load; <word> follows
// "-logAnthorFile " on the host's command line. Lines are formatted with bounds:
// an over-long line is cut, never overflows.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/raw_file.h"

namespace netpull {

class NetLog {
 public:
  enum Mode : int32_t { kOff = 0, kFile = 1, kDebugger = 2, kEvent = 3 };

  NetLog();  // runs initLogConfig
  ~NetLog();
  NetLog(const NetLog&) = delete;
  NetLog& operator=(const NetLog&) = delete;

  void initLogConfig();
  void writeLog(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void writeLogTime(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // A plain line followed by " [SYSTEM_ERROR:<errno>,<text>]".
  void writeLogSysError(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void writeFallback(const char* format, ...) __attribute__((format(printf, 2, 3)));

  Mode mode() const { return mode_; }
  // Full Linux path of the log file (empty when none).
  const std::string& filePath() const { return filePath_; }

 private:
  bool enabled() const;
  void emit(const char* text, size_t length);

  platform::RawFile logFile_;
  platform::RawFile fallbackFile_;
  Mode mode_ = kFile;
  std::string filePath_;
  std::string fallbackPath_;
  std::mutex fallbackLock_;
};

// The three per-process objects, made at load in this order.
NetLog& Log();

// Lock classes used by the connectivity monitor.
class Lockable {
 public:
  virtual ~Lockable() = default;
  virtual void lock() = 0;
  virtual void unlock() = 0;
};

class LocalMutex : public Lockable {
 public:
  void lock() override { mutex_.lock(); }
  void unlock() override { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

class AutoLock {
 public:
  explicit AutoLock(Lockable& l) : lock_(l) { lock_.lock(); }
  virtual ~AutoLock() { lock_.unlock(); }
  AutoLock(const AutoLock&) = delete;
  AutoLock& operator=(const AutoLock&) = delete;

 private:
  Lockable& lock_;
};

}  // namespace netpull
