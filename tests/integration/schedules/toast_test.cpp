// The daily check's toast request as the fake control centre receives it over
// the pipe: sent after a check and after a day already checked whenever the
// LED-matrix firmware on the server is newer, never otherwise. The pipe client
// lives as long as the process, so the program has one root of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "control_centre_pipe.h"
#include "pipe_centre.h"
#include "own_root_main.h"
#include "platform/clock.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "service/host/constants.h"
#include "service/host/log.h"
#include "service/host/state.h"
#include "service/ipc/kova_value_set.h"
#include "service/ipc/pipe_client.h"
#include "service/ipc/vpap_message.h"
#include "service/workers/worker_calls.h"
#include "sleep_recorder.h"
#include "temp_root.h"

namespace {

namespace reg = platform::registry;
using peers::ControlCentrePipe;
using peers::PipeFrame;

using vyxtest::WaitFor;

std::string LogText() { return vyxtest::ReadFile(platform::MapWindowsPath(std::string_view(LogFilePath))); }

class ToastRequest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::filesystem::create_directories(platform::MapWindowsPath(std::string_view(LogFilePath)).parent_path());
    DebugLogEnabled = true;
    InitLogging();
    reg::Key::Create(reg::Hive::LocalMachine, L"SOFTWARE\\Kova\\VyxPulseAgentPackage")
        .Set(L"Mode", reg::Value::String(L"0"));
    centre_ = std::make_unique<ControlCentrePipe>();
    ASSERT_TRUE(vyxtest::ConnectPipeClient(*centre_));
  }
  static void TearDownTestSuite() {
    centre_->Stop();
    centre_.reset();
  }
  void SetUp() override {
    centre_->ClearFrames();
    reg::DeleteTree(reg::Hive::LocalMachine, L"SOFTWARE\\Kova\\VPAinfo");
    IsCheckDone = false;
    IsAutocheckWaiting = false;
  }

  static void Mosai(const char* support, const char* local, const char* server) {
    const auto path = platform::MapWindowsPath(VersionInfoIniPath);
    vyxtest::WriteFile(path, std::string("[NBDTHAL]\nSupportMosai=") + support + "\nMosaiLocalVersion=" + local +
                                 "\nMosaiServerVersion=" + server + "\n");
    platform::ini::ClearCache();
  }

  // Two daily passes (a check, then a day already checked).
  static void TwoPasses() {
    ScheduleCalls calls;
    calls.networkUp = []() { return true; };
    calls.checkVersion = []() { return true; };
    SleepRecorder recorder(StopAt(2));
    try {
      RunAutocheck(calls);
    } catch (const StopWorker&) {
    }
  }

  // The value sets written up to now: a marker set is sent last and waited
  // for, so every frame before it has arrived; the marker is left out.
  static std::vector<std::string> SentSets() {
    KovaValueSet marker;
    SetWideStringValue(marker, "Type", L"TestMarker");
    SendValueSetMessage(marker);
    std::vector<std::string> payloads;
    EXPECT_TRUE(WaitFor([&]() {
      payloads.clear();
      for (const PipeFrame& frame : centre_->Frames()) {
        if (frame.payloadType == kVPAPPayloadValueSet) payloads.push_back(frame.payload);
      }
      return !payloads.empty() && payloads.back().find("T\0e\0s\0t\0M\0a\0r\0k\0e\0r", 0, 19) != std::string::npos;
    }));
    if (!payloads.empty()) payloads.pop_back();
    return payloads;
  }

  static std::unique_ptr<ControlCentrePipe> centre_;
};
std::unique_ptr<ControlCentrePipe> ToastRequest::centre_;

TEST_F(ToastRequest, NewerLedMatrixFirmwareAsksForAToastAfterEveryPass) {
  Mosai("1", "1.0.2", "1.0.10");
  const size_t mark = LogText().size();
  TwoPasses();
  const std::vector<std::string> sets = SentSets();
  ASSERT_EQ(sets.size(), 2u);
  for (const std::string& payload : sets) {
    KovaValueSet set;
    int32_t length = static_cast<int32_t>(payload.size());
    ASSERT_EQ(set.ParseInto(reinterpret_cast<const uint8_t*>(payload.data()), length), 1);
    EXPECT_EQ(GetWideStringValue(set, "Type"), L"CallService");
    const AEFValue* target = set.GetValue("TargetService");
    ASSERT_TRUE(target && target->AsInt32());
    EXPECT_EQ(*target->AsInt32(), 2);
    EXPECT_EQ(GetWideStringValue(set, "Cmd"), L"Toast");
    EXPECT_EQ(GetWideStringValue(set, "ToastTitle"), L"Update Center");
    EXPECT_EQ(GetWideStringValue(set, "ToastContent"), L"Mosai Matrix Firmware is ready for update.");
    EXPECT_EQ(GetWideStringValue(set, "Parameter"), L"m:SettingsMenu e:UpdateCenter");
  }
  // Only the pass that checked says so in the log.
  const std::string log = LogText().substr(mark);
  size_t lines = 0;
  for (size_t at = log.find("[Autocheck] CallService - Toast(Mosai Matrix Firmware is ready for update)");
       at != std::string::npos; at = log.find("[Autocheck] CallService", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 1u);
}

TEST_F(ToastRequest, NoToastWithoutNewerFirmwareOrWithoutTheDisplay) {
  struct Case {
    const char* support;
    const char* local;
    const char* server;
  };
  for (const Case& c : {Case{"1", "1.0.2", "1.0.2"}, Case{"1", "1.0.3", "1.0.2"}, Case{"0", "1.0.2", "1.0.3"},
                        Case{"1", "1.0.2", "none"}}) {
    Mosai(c.support, c.local, c.server);
    TwoPasses();
    EXPECT_TRUE(SentSets().empty()) << c.support << " " << c.local << " " << c.server;
    SetUp();
  }
}

}  // namespace

int main(int argc, char** argv) { vyxtest::RunTestsInOwnRoot(argc, argv, "vyx-toast-"); }
