// What the lighting client tests share: a fresh root with its log, the fake
// lighting service on its socket, and a helper that starts from nothing.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fake_lighting_service.h"
#include "service/host/constants.h"
#include "service/host/log.h"
#include "service/host/state.h"
#include "service/lighting/lumo_service_helper.h"
#include "temp_root.h"

namespace lightingtest {

using peers::Behaviour;
using peers::FakeLightingService;
using peers::LightingCall;
using peers::Reaction;

// A printed document without its indentation (a line break and the blanks
// after it), for looking up runs of elements.
inline std::string Flat(const std::string& document) {
  std::string flat;
  for (size_t i = 0; i < document.size(); ++i) {
    if (document[i] != '\n') {
      flat += document[i];
      continue;
    }
    while (i + 1 < document.size() && document[i + 1] == ' ') ++i;
  }
  return flat;
}

class LightingTest : public vyxtest::TempRoot {
 protected:
  void SetUp() override {
    vyxtest::TempRoot::SetUp();
    logFile_ = Local(std::wstring(LogFilePath.begin(), LogFilePath.end()));
    InitLogging();
    DebugLogEnabled = true;
    LumoServiceHelper::Release();
  }
  void TearDown() override {
    LumoServiceHelper::Release();
    fake_.Stop();
    DebugLogEnabled = false;
    vyxtest::TempRoot::TearDown();
  }

  std::string Log() const { return ReadFile(logFile_); }
  size_t LogSize() const { return Log().size(); }
  std::string LogSince(size_t from) const {
    const std::string text = Log();
    return from < text.size() ? text.substr(from) : std::string();
  }
  bool Logged(const std::string& line) const { return Log().find(line) != std::string::npos; }

  // Starts the fake with these answers.
  void StartFake(const std::string& capabilities = "", const std::string& status = "") {
    if (!capabilities.empty()) fake_.SetCapabilities(capabilities);
    if (!status.empty()) fake_.SetStatus(status);
    ASSERT_TRUE(fake_.Start());
  }

  FakeLightingService fake_;
  std::filesystem::path logFile_;
};

}  // namespace lightingtest
