// The recovery run over a real root: the registry request and handshake
// (StepInstall, StepStart, StepNum, StepEnd) played by the test as the
// requesting program would, the success test on the registered versions, the
// update slot, and the start-up partner socket's closing notice. The steps of
// other subsystems are recorded, each with the StepNum it saw.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "partner_app.h"
#include "platform/registry.h"
#include "schedule_fixture.h"
#include "service/host/flow_gate.h"
#include "service/host/registry_helpers.h"
#include "service/ipc/partner_socket.h"

namespace {

namespace reg = platform::registry;
using Sleeps = std::vector<uint64_t>;
using Calls = std::vector<std::string>;

class RecoveryTest : public WorkerTest {
 protected:
  void SetUp() override {
    WorkerTest::SetUp();
    IsInitialized = true;
    TokenInHand();
    Setting(L"RecoveryAP", L"Recovery");
  }

  RecoveryCalls Recording() {
    RecoveryCalls calls;
    auto record = [this](const char* name) {
      return [this, name]() {
        calls_.push_back(std::string(name) + " " + WideToUtf8(Package(L"StepNum")) +
                         (ContentStateHeld() ? "" : " without the content state"));
      };
    };
    calls.checkVersion = [this]() { calls_.push_back("CheckVersion"); };
    calls.updaterRuntime = [this]() { calls_.push_back("KovaUpdateVersion"); };
    calls.vcRuntime = record("Vcredist");
    calls.nbdtHal = record("NBDTHal");
    calls.framework = record("Framework");
    calls.mainSdk = record("MainSDK");
    calls.optionHal = record("OptionHal");
    calls.deviceHals = record("Device");
    calls.addOn = record("AddOn");
    calls.lightingService = record("LightingService");
    calls.controlCentreService = [this](const std::string& line) {
      calls_.push_back("RampartHouseService " + line + " " + WideToUtf8(Package(L"StepNum")));
    };
    calls.renameLayoutFiles = [this](const std::string& line) { calls_.push_back("Rename " + line); };
    return calls;
  }

  Sleeps Run(std::function<void(size_t, uint64_t)> onSleep = {}, const RecoveryCalls* calls = nullptr) {
    SleepRecorder recorder([&](size_t index, uint64_t ms) {
      if (onSleep) onSleep(index, ms);
    });
    RunRecovery(calls ? *calls : Recording());
    return recorder.Sleeps();
  }

  // The four components whose presence makes a recovery a success.
  static void InstallAllFour() {
    reg::Key::Create(reg::Hive::LocalMachine,
                     L"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                     L"{0E536061-3B55-4D45-BF58-0BDA261C94B0}")
        .Set(L"DisplayVersion", reg::Value::String(L"2.1.0"));
    reg::Key::Create(reg::Hive::LocalMachine, L"SOFTWARE\\WOW6432Node\\Kova\\RampartDevice")
        .Set(L"Version", reg::Value::String(L"1.0.5"));
    reg::Key::Create(reg::Hive::LocalMachine, L"SOFTWARE\\WOW6432Node\\Kova\\RampartSDK\\MainSDK")
        .Set(L"Version", reg::Value::String(L"3.2"));
    reg::Key::Create(reg::Hive::LocalMachine, L"SOFTWARE\\Kova\\RAMPART HOUSE Service")
        .Set(L"DisplayVersion", reg::Value::String(L"4.0"));
  }

  Calls calls_;
};

// IsRecoveryDone as the start-up sequence left it is its one read of the
// request: set when it found none (and the pipe client may go on), clear when
// it handed the flag to this run. A request withdrawn since then still gets
// the flag set, by this run alone.
TEST_F(RecoveryTest, WithoutARequestOnlyTheUpdaterRuntimeStepRuns) {
  for (const bool setByStartup : {true, false}) {
    for (const wchar_t* request : {L"none", L"recovery", L"<missing>"}) {
      SCOPED_TRACE(WideToUtf8(request) + (setByStartup ? " after a start-up without a request" : " withdrawn"));
      calls_.clear();
      if (std::wstring(request) == L"<missing>") {
        reg::Key::Open(reg::Hive::LocalMachine, L"SOFTWARE\\Kova\\VyxPulseAgentPackage").DeleteValue(L"RecoveryAP");
      } else {
        Setting(L"RecoveryAP", request);
      }
      SuppressPartnerDownloadNotice = true;
      IsRecoveryDone = setByStartup;
      const Sleeps sleeps = Run();
      EXPECT_EQ(sleeps, (Sleeps{3000, 1000}));
      EXPECT_EQ(calls_, Calls{"KovaUpdateVersion"});
      EXPECT_FALSE(SuppressPartnerDownloadNotice);
      EXPECT_TRUE(IsRecoveryDone);
    }
  }
  EXPECT_EQ(LogCount("[Recovery] No Need Recovery"), 6);
}

TEST_F(RecoveryTest, WaitsForTheStartUpSequence) {
  IsInitialized = false;
  Setting(L"RecoveryAP", L"none");
  const Sleeps sleeps = Run([](size_t index, uint64_t) {
    if (index == 3) IsInitialized = true;
  });
  EXPECT_EQ(sleeps, (Sleeps{3000, 1000, 1000, 1000}));
}

TEST_F(RecoveryTest, StepsRunInOrderAndAllFourVersionsClearTheRequest) {
  Setting(L"StepInstall", L"0");
  StartupProductLine = "NB";
  ChassisType = 3;
  InstallAllFour();
  const Sleeps sleeps = Run();
  EXPECT_EQ(sleeps, (Sleeps{3000, 1000, 2000}));  // no StepStart wait at all
  EXPECT_EQ(calls_, (Calls{"KovaUpdateVersion", "CheckVersion", "Vcredist <missing>", "NBDTHal <missing>",
                           "Framework 1", "MainSDK 2", "OptionHal 4", "Device 3", "AddOn 5", "LightingService 5",
                           "RampartHouseService NB 6", "Rename NB"}));
  EXPECT_EQ(Package(L"StepNum"), L"6");
  EXPECT_EQ(Package(L"StepEnd"), L"100");
  EXPECT_EQ(Package(L"StepStart"), L"<missing>");
  EXPECT_EQ(Package(L"RecoveryAP"), L"none");
  EXPECT_TRUE(IsRecoveryDone);
  EXPECT_FALSE(IsUpdating);
  EXPECT_EQ(LogCount("[Recovery] Success"), 1);
  EXPECT_EQ(LogCount("[Recovery] RecoveryRampartHouseService End"), 1);
  EXPECT_EQ(LogCount("[Recovery] End"), 1);
}

// With StepInstall "1" each gated step raises StepStart (the main SDK step
// excepted) and waits until the requesting program lowers it.
TEST_F(RecoveryTest, StepInstallMakesEachGatedStepWaitForTheRequestingProgram) {
  Setting(L"StepInstall", L"1");
  ChassisType = 3;
  std::vector<std::wstring> waitedAt;
  int pollsAtStep = 0;
  const Sleeps sleeps = Run([&](size_t, uint64_t ms) {
    if (ms != kStepStartPollMs) return;
    // The program lets each step go on its second look.
    if (++pollsAtStep < 2) return;
    pollsAtStep = 0;
    waitedAt.push_back(Package(L"StepNum"));
    Setting(L"StepStart", L"0");
  });
  EXPECT_EQ(waitedAt, (std::vector<std::wstring>{L"1", L"4", L"3", L"5", L"6"}));
  EXPECT_EQ(calls_, (Calls{"KovaUpdateVersion", "CheckVersion", "Vcredist <missing>", "Framework 1", "MainSDK 2",
                           "OptionHal 4", "Device 3", "AddOn 5", "LightingService 5", "RampartHouseService MB 6",
                           "Rename MB"}));
  // Two polls per gated step, then the end pause.
  EXPECT_EQ(sleeps.size(), 2u + 5 * 2 + 1);
  EXPECT_EQ(Package(L"RecoveryAP"), L"Recovery");  // nothing registered
  EXPECT_EQ(LogCount("[Recovery] Fail"), 1);
}

TEST_F(RecoveryTest, GateValuesSkipStepsAndChassisDecidesTheOptionHal) {
  for (const wchar_t* gate : {L"StepTest-FrameworkMainSDK", L"StepTest-OHal", L"StepTest-DHal", L"StepTest-LS",
                              L"StepTest-RHS"}) {
    Setting(gate, L"N");
  }
  Setting(L"StepTest-DHal", L"n");  // only "N" skips
  ChassisType = 10;
  Setting(L"RecoveryTest", L"Test");
  Run();
  EXPECT_EQ(calls_, (Calls{"KovaUpdateVersion", "CheckVersion", "Vcredist <missing>", "Device 3", "Rename MB"}));
  EXPECT_EQ(LogCount("[Recovery] Test Success"), 1);
  EXPECT_EQ(LogCount("[Recovery] InstallOptionHal"), 0);

  // The option HAL step still writes its number and end without a notebook chassis.
  calls_.clear();
  Setting(L"StepTest-OHal", L"Y");
  Setting(L"StepTest-DHal", L"N");
  Setting(L"StepEnd", L"0");
  Setting(L"StepNum", L"0");
  Run();
  EXPECT_EQ(calls_, (Calls{"KovaUpdateVersion", "CheckVersion", "Vcredist 0", "Rename MB"}));
  EXPECT_EQ(Package(L"StepNum"), L"4");
  EXPECT_EQ(Package(L"StepEnd"), L"100");
}

TEST_F(RecoveryTest, NoNetworkLeavesTheRequestAndClosesThePartnerSocket) {
  PartnerSocket.Start();
  peers::PartnerApp app;
  ASSERT_TRUE(app.Connect(SocketToUI::kPartnerPort));
  ASSERT_TRUE(app.SendRequest());
  ASSERT_TRUE(app.Receive());  // the check answer
  TokenStored = false;
  const Sleeps sleeps = Run();
  EXPECT_EQ(sleeps, (Sleeps{3000, 1000, 2000}));
  EXPECT_EQ(calls_, (Calls{"KovaUpdateVersion", "CheckVersion"}));
  EXPECT_EQ(Package(L"RecoveryAP"), L"Recovery");
  EXPECT_TRUE(IsRecoveryDone);
  EXPECT_FALSE(IsUpdating);
  EXPECT_EQ(LogCount("[Recovery] No Network or WebServer is not running"), 1);
  // The download notice may come before the closing one.
  std::optional<peers::Notice> notice = app.Receive();
  if (notice && (*notice)[2] == 0x04) notice = app.Receive();
  ASSERT_TRUE(notice);
  EXPECT_EQ(*notice, (peers::Notice{0x82, 0x01, 0x07, 0, 0, 0, 0, 0}));
}

TEST_F(RecoveryTest, EndOfARecoveryClosesThePartnerSocket) {
  PartnerSocket.Start();
  peers::PartnerApp app;
  ASSERT_TRUE(app.Connect(SocketToUI::kPartnerPort));
  ASSERT_TRUE(app.SendRequest());
  ASSERT_TRUE(app.Receive());
  Run();
  std::optional<peers::Notice> notice = app.Receive();
  if (notice && (*notice)[2] == 0x04) notice = app.Receive();
  ASSERT_TRUE(notice);
  EXPECT_EQ(*notice, (peers::Notice{0x82, 0x01, 0x07, 0, 0, 0, 0, 0}));
  EXPECT_EQ(PartnerSocket.Port(), 0);
}

// A requesting program that never lowers StepStart: after 30 minutes the
// recovery gives the update slot back and ends without the remaining steps.
TEST_F(RecoveryTest, StepStartThatNeverClearsEndsTheRecoveryAfterThirtyMinutes) {
  Setting(L"StepInstall", L"1");
  InstallAllFour();
  bool slotHeldWhileWaiting = true;
  const Sleeps sleeps = Run([&](size_t, uint64_t ms) {
    // The end pause has the same length; it comes once IsRecoveryDone is set.
    if (ms == kStepStartPollMs && !IsRecoveryDone) slotHeldWhileWaiting = slotHeldWhileWaiting && IsUpdating;
  });
  EXPECT_TRUE(slotHeldWhileWaiting);
  EXPECT_EQ(calls_, (Calls{"KovaUpdateVersion", "CheckVersion", "Vcredist <missing>"}));
  EXPECT_EQ(sleeps.size(), 2u + kStepStartLimitMs / kStepStartPollMs + 1);
  EXPECT_FALSE(IsUpdating);
  EXPECT_TRUE(IsRecoveryDone);
  EXPECT_EQ(Package(L"RecoveryAP"), L"Recovery");
  EXPECT_EQ(LogCount("StepStart stayed 1 for 30 minutes"), 1);
  EXPECT_EQ(LogCount("[Recovery] Success"), 0);
}

// Another run holds the update slot, or a check that an app began before the
// recovery's turn still runs: the recovery's steps wait for it, and begin
// when it ends (the ending side is another thread, as an app's run would be).
TEST_F(RecoveryTest, StepsWaitForAnUpdateOrACheckThatBeganBeforeThem) {
  for (const FlowKind running : {FlowKind::kAppUpdate, FlowKind::kCheck}) {
    SCOPED_TRACE(RuleOf(running).name);
    ClearFlags();
    IsInitialized = true;
    TokenInHand();
    Setting(L"RecoveryAP", L"Recovery");
    calls_.clear();
    FlowTicket other = TryBeginFlow(running);
    ASSERT_TRUE(other);
    std::atomic<bool> otherEnded{false};
    bool stepRanAlone = false;
    RecoveryCalls calls = Recording();
    calls.vcRuntime = [&]() { stepRanAlone = otherEnded && IsUpdating && !IsChecking; };
    std::thread ender([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      otherEnded = true;
      other.End();
    });
    const Sleeps sleeps = Run({}, &calls);
    ender.join();
    EXPECT_EQ(sleeps, (Sleeps{3000, 1000, 2000}));  // no polls: the wait ends with the other flow
    EXPECT_TRUE(stepRanAlone);
    EXPECT_FALSE(IsUpdating);
  }
}

// The recovery's wait for the slot is bounded: past it, no step runs.
TEST_F(RecoveryTest, ASlotThatStaysTakenRunsNoStep) {
  FlowTicket other = TryBeginFlow(FlowKind::kAppUpdate);
  ASSERT_TRUE(other);
  SetFlowWaitBoundForTests(100);
  Run();
  SetFlowWaitBoundForTests(0);
  EXPECT_EQ(calls_, (Calls{"KovaUpdateVersion", "CheckVersion"}));
  EXPECT_EQ(LogCount("[Recovery] the update slot stayed taken; no step is run"), 1);
  EXPECT_TRUE(IsRecoveryDone);
  EXPECT_TRUE(IsUpdating) << "the other run's slot is left alone";
}

// A step that lets a failure out does not stop the recovery or keep the slot.
TEST_F(RecoveryTest, AFailingStepIsLoggedAndTheRecoveryGoesOn) {
  RecoveryCalls calls = Recording();
  calls.framework = []() { throw std::runtime_error("installer vanished"); };
  calls.lightingService = []() { throw 7; };
  Run({}, &calls);
  EXPECT_EQ(calls_, (Calls{"KovaUpdateVersion", "CheckVersion", "Vcredist <missing>", "MainSDK 2", "Device 3",
                           "AddOn 5", "RampartHouseService MB 6", "Rename MB"}));
  EXPECT_EQ(LogCount("[Server][Recovery] no response"), 2);
  EXPECT_FALSE(IsUpdating);
  EXPECT_TRUE(IsRecoveryDone);
}

// A failure that escapes the recovery outside its steps still makes the
// hand-off, so the pipe client is not kept waiting for ever.
TEST_F(RecoveryTest, AFailureOutsideTheStepsStillSetsIsRecoveryDone) {
  const std::pair<const char*, std::function<void()> RecoveryCalls::*> cases[] = {
      {"updater runtime", &RecoveryCalls::updaterRuntime},
      {"version check", &RecoveryCalls::checkVersion},
  };
  for (const auto& [name, failing] : cases) {
    SCOPED_TRACE(name);
    ClearFlags();
    IsInitialized = true;
    TokenInHand();
    RecoveryCalls calls = Recording();
    calls.*failing = []() { throw std::runtime_error("installer vanished"); };
    EXPECT_THROW(Run({}, &calls), std::runtime_error);
    EXPECT_TRUE(IsRecoveryDone);
    EXPECT_FALSE(IsUpdating);
  }
}

}  // namespace
