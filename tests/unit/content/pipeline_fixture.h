// A fresh system root per test with the service log switched to debug, so the
// pipeline's level-2 lines land in this root's log file; the pipeline's
// process-wide values start from their program-start state.
#pragma once
#include <string>

#include "platform/paths.h"
#include "service/host/constants.h"
#include "service/host/log.h"
#include "service/host/state.h"
#include "temp_root.h"

class PipelineTest : public vyxtest::TempRoot {
 protected:
  void SetUp() override {
    vyxtest::TempRoot::SetUp();
    logFile_ = Local(std::wstring(LogFilePath.begin(), LogFilePath.end()));
    DebugLogEnabled = true;
    InitLogging();
    UpdateError = 0;
    RestartNeeded = false;
    FwUpdateSucceeded = false;
  }
  void TearDown() override {
    DebugLogEnabled = false;
    vyxtest::TempRoot::TearDown();
  }
  std::string Log() const { return ReadFile(logFile_); }
  // Lines of the log that contain `text`.
  int LogCount(const std::string& text) const {
    const std::string log = Log();
    int n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++n;
    return n;
  }

  std::filesystem::path logFile_;
};
