// A fresh root for the schedule and recovery workers: every flag they read or
// write cleared before and after each test, the package key present, a table
// of calls that records what the workers ask of the other subsystems, and the
// token state set up as "a token in hand" or "no token".
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/registry.h"
#include "records_fixture.h"
#include "service/content/content_state.h"
#include "service/host/flow_gate.h"
#include "service/host/state.h"
#include "service/workers/worker_calls.h"
#include "sleep_recorder.h"

class WorkerTest : public RecordsTest {
 protected:
  void SetUp() override {
    RecordsTest::SetUp();
    ClearFlags();
    Setting(L"Mode", L"0");
  }
  void TearDown() override {
    ClearFlags();
    RecordsTest::TearDown();
  }

  static void ClearFlags() {
    for (std::atomic<bool>* flag :
         {&IsAutocheckWaiting, &IsCheckDone, &IsCheckNoResponse, &IsRampartHouseConnected,
          &IsLumoVidodezConnected, &IsVidodezUpdating, &IsAutoUpdateDone, &IsAutoUpdateNoResponse,
          &IsAutoUpdateWaiting, &IsInitialized, &IsRecoveryDone, &TokenStored}) {
      *flag = false;
    }
    NBDTHalUpdated = false;
    TokenNeverFetched = true;
    UpdatePercentage = 0;
    SuppressPartnerDownloadNotice = true;
    ChassisType = 0;
    StartupProductLine = "MB";
  }

  // Holds a running flow of `kind` at the check/update gate while on.
  static std::function<void(bool)> RunningFlow(FlowKind kind) {
    auto held = std::make_shared<FlowTicket>();
    return [held, kind](bool on) { *held = on ? TryBeginFlow(kind) : FlowTicket(); };
  }

  // A token fetched just now, which the workers reuse without asking the server.
  static void TokenInHand() {
    TokenNeverFetched = false;
    TokenStored = true;
    TokenTime = platform::TickMs();
  }

  static std::wstring Package(const wchar_t* name) {
    namespace reg = platform::registry;
    reg::Value value;
    if (reg::Key::Open(reg::Hive::LocalMachine, L"SOFTWARE\\Kova\\VyxPulseAgentPackage").Query(name, value) !=
        reg::kSuccess) {
      return L"<missing>";
    }
    return value.text;
  }
  static void BusinessMode(uint32_t value) {
    namespace reg = platform::registry;
    reg::Key::Create(reg::Hive::LocalMachine, L"SOFTWARE\\Kova")
        .Set(L"RampartHouseBusinessMode", reg::Value::DWord(value));
  }

  // Whether the content state is held, seen from another thread.
  static bool ContentStateHeld() {
    bool taken = false;
    std::thread([&]() {
      std::unique_lock<std::recursive_mutex> attempt(ContentStateLock(), std::try_to_lock);
      taken = attempt.owns_lock();
    }).join();
    return !taken;
  }

  // Calls whose every use is recorded by name in calls_.
  ScheduleCalls RecordingScheduleCalls() {
    ScheduleCalls calls;
    calls.networkUp = [this]() { return networkUp_; };
    calls.checkVersion = [this]() {
      calls_.push_back("CheckVersion");
      return true;
    };
    calls.nbdtHalUpdate = [this]() { calls_.push_back("NBDTHalUpdate"); };
    calls.installAddOn = [this]() {
      calls_.push_back(ContentStateHeld() ? "InstallLumoLEADDON" : "InstallLumoLEADDON without the content state");
    };
    calls.appUpdate = [this](const std::wstring& key, const std::wstring& value) {
      calls_.push_back("AppUpdate " + WideToUtf8(key) + " " + WideToUtf8(value));
    };
    calls.selfUpdate = [this]() {
      calls_.push_back(ContentStateHeld() ? "SelfUpdate" : "SelfUpdate without the content state");
    };
    calls.refreshNotice = [this]() { calls_.push_back("RefreshNotice"); };
    return calls;
  }

  bool networkUp_ = true;
  std::vector<std::string> calls_;
};
