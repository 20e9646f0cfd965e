// A fresh system root per test with the record files written from the test's
// own texts, the package settings at hand, and the service log switched to
// debug so that level-2 lines land in this root's log file.
#pragma once
#include <string>

#include "platform/registry.h"
#include "service/host/constants.h"
#include "service/host/log.h"
#include "service/host/state.h"
#include "temp_root.h"

class RecordsTest : public vyxtest::TempRoot {
 protected:
  void SetUp() override {
    vyxtest::TempRoot::SetUp();
    logFile_ = Local(std::wstring(LogFilePath.begin(), LogFilePath.end()));
    DebugLogEnabled = true;
    InitLogging();
    ProductLine = "MB";
    CurrentDeviceType = L"";
    CurrentLocalVersion = L"0";
    CurrentServerVersion = L"0";
    NBDTHalUpdated = false;
  }
  void TearDown() override {
    DebugLogEnabled = false;
    vyxtest::TempRoot::TearDown();
  }

  // Replaces a record file with `text` (nullptr: removes it).
  void Records(const std::wstring& file, const char* text) {
    std::error_code ignored;
    std::filesystem::remove(Local(file), ignored);
    if (text) WriteFile(Local(file), text);
    platform::ini::ClearCache();
  }
  void DeviceInfo(const char* text) { Records(DeviceInfoIniPath, text); }
  void VersionInfo(const char* text) { Records(VersionInfoIniPath, text); }
  void OptionInfo(const char* text) { Records(OptionInfoIniPath, text); }

  static void Setting(const wchar_t* name, const wchar_t* value) {
    namespace reg = platform::registry;
    reg::Key package = reg::Key::Create(reg::Hive::LocalMachine, L"SOFTWARE\\Kova\\VyxPulseAgentPackage");
    package.Set(name, reg::Value::String(value));
  }

  std::string Log() const { return ReadFile(logFile_); }
  // How often `text` appears in the log.
  int LogCount(const std::string& text) const {
    const std::string log = Log();
    int n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++n;
    return n;
  }
  // Log text written from now on.
  size_t LogMark() const { return Log().size(); }
  std::string LogSince(size_t mark) const {
    const std::string log = Log();
    return mark < log.size() ? log.substr(mark) : std::string();
  }

  std::filesystem::path logFile_;
};
