// The daily check and the unattended update over a real root (registry,
// records, the partner socket on its fixed port): their sleep sequences, gates,
// switches and the work each pass does, with the flows of other subsystems
// recorded instead of run.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "partner_app.h"
#include "platform/registry.h"
#include "schedule_fixture.h"
#include "service/host/registry_helpers.h"
#include "service/workers/workers.h"
#include "service/ipc/partner_socket.h"

namespace {

namespace reg = platform::registry;
using Sleeps = std::vector<uint64_t>;

void SetLastCheckTime(const std::wstring& text) {
  reg::Key::Create(reg::Hive::LocalMachine, L"SOFTWARE\\Kova\\VPAinfo\\LastCheckTime")
      .Set(L"LastCheckTime", reg::Value::String(text));
}

class AutocheckTest : public WorkerTest {
 protected:
  // Runs inside the daily pass's network probe, after it looked at the busy flags.
  std::function<void()> hookNetwork_;
  // Runs the worker until the sleep with index `stopAt`; `onSleep` acts first.
  Sleeps Run(size_t stopAt, std::function<void(size_t, uint64_t)> onSleep = {}) {
    return RunWith(RecordingScheduleCalls(), stopAt, std::move(onSleep));
  }
  Sleeps RunWith(const ScheduleCalls& calls, size_t stopAt, std::function<void(size_t, uint64_t)> onSleep) {
    SleepRecorder recorder([&](size_t index, uint64_t ms) {
      if (onSleep) onSleep(index, ms);
      if (index == stopAt) throw StopWorker{};
    });
    try {
      RunAutocheck(calls);
    } catch (const StopWorker&) {
    }
    return recorder.Sleeps();
  }
};

TEST_F(AutocheckTest, ChecksOnceADayAndRecordsTheDate) {
  const Sleeps sleeps = Run(3);
  EXPECT_EQ(sleeps, (Sleeps{120000, 86400000, 86400000, 86400000}));
  // The first pass checks; the next ones find today's date and only log it.
  EXPECT_EQ(calls_, std::vector<std::string>{"CheckVersion"});
  EXPECT_EQ(GetLastCheckTime(), GetTodayText());
  EXPECT_EQ(LogCount("[Autocheck] CheckVersion Start"), 1);
  EXPECT_EQ(LogCount("[Autocheck] CheckVersion End"), 1);
  EXPECT_EQ(LogCount("[Autocheck] checked today"), 2);
  EXPECT_TRUE(IsCheckDone);
}

TEST_F(AutocheckTest, ModeOneOrTwoChecksOnEveryPass) {
  for (const wchar_t* mode : {L"1", L"2"}) {
    calls_.clear();
    Setting(L"Mode", mode);
    SetLastCheckTime(GetTodayText());
    Run(2);
    EXPECT_EQ(calls_.size(), 2u) << WideToUtf8(mode);
  }
}

// The recorded date against today's: a date that is not a number counts as
// never checked, a date after today as checked.
TEST_F(AutocheckTest, RecordedDateDecidesWhetherToCheck) {
  struct Case {
    std::wstring recorded;  // empty: no value
    bool checks;
  };
  const std::vector<Case> cases = {
      {L"", true}, {L"20000101", true}, {L"TODAY", false}, {L"99991231", false},
      {L"2026x101", true}, {L" 20991231", true}, {L"-1", true},
  };
  for (const Case& c : cases) {
    calls_.clear();
    ClearFlags();
    reg::DeleteTree(reg::Hive::LocalMachine, L"SOFTWARE\\Kova\\VPAinfo");
    if (!c.recorded.empty()) SetLastCheckTime(c.recorded == L"TODAY" ? GetTodayText() : c.recorded);
    Run(1);
    EXPECT_EQ(calls_.size(), c.checks ? 1u : 0u) << WideToUtf8(c.recorded);
    EXPECT_TRUE(IsCheckDone);
  }
  EXPECT_GE(LogCount("[Autocheck] Date is not a number"), 3);
}

// A closed gate makes the next sleep 600 s, without repeating the first 120 s.
TEST_F(AutocheckTest, ClosedGateWaitsSixHundredSeconds) {
  struct Case {
    const char* name;
    std::function<void(bool)> close;
  };
  const std::vector<Case> cases = {
      {"check running", RunningFlow(FlowKind::kCheck)},
      {"update running", RunningFlow(FlowKind::kAppUpdate)},
      {"control centre app", [](bool on) { IsRampartHouseConnected = on; }},
      {"lighting editor", [](bool on) { IsLumoVidodezConnected = on; }},
      {"network down", [this](bool on) { networkUp_ = !on; }},
  };
  for (const Case& c : cases) {
    calls_.clear();
    ClearFlags();
    reg::DeleteTree(reg::Hive::LocalMachine, L"SOFTWARE\\Kova\\VPAinfo");
    networkUp_ = true;
    c.close(true);
    const size_t mark = LogMark();
    // The gate opens at the third sleep.
    const Sleeps sleeps = Run(4, [&](size_t index, uint64_t) {
      if (index == 2) c.close(false);
    });
    EXPECT_EQ(sleeps, (Sleeps{120000, 600000, 600000, 86400000, 86400000})) << c.name;
    EXPECT_EQ(calls_.size(), 1u) << c.name;
    const std::string log = LogSince(mark);
    size_t waits = 0;
    for (size_t at = log.find("[Autocheck] Wait for check"); at != std::string::npos;
         at = log.find("[Autocheck] Wait for check", at + 1)) {
      ++waits;
    }
    EXPECT_EQ(waits, 2u) << c.name;
  }
}

// The real check, kept from running after the pass has looked at the gate:
// another check begins right then, or a plug entry reported before it is
// still waiting at the check's bound. The day is not recorded; the next turn,
// after the gate's wait, checks and records it.
TEST_F(AutocheckTest, ADayIsRecordedOnlyWhenTheCheckRan) {
  struct Case {
    const char* name;
    std::function<void()> keepFromRunning, release;
  };
  FlowTicket otherCheck;
  const std::vector<Case> cases = {
      {"another check began",
       [&] {
         networkUp_ = true;
         hookNetwork_ = [&] { otherCheck = TryBeginFlow(FlowKind::kCheck); };
       },
       [&] {
         hookNetwork_ = nullptr;
         otherCheck.End();
       }},
      {"a plug flow before it outlasted the wait",
       [] {
         SetFlowWaitBoundForTests(50);
         ReportPlugEntry();
       },
       [] {
         ForgetReportedPlugEntries();
         SetFlowWaitBoundForTests(0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearFlags();
    reg::DeleteTree(reg::Hive::LocalMachine, L"SOFTWARE\\Kova\\VPAinfo");
    std::vector<bool> made;
    ScheduleCalls calls = RecordingScheduleCalls();
    calls.networkUp = [this] {
      if (hookNetwork_) hookNetwork_();
      return networkUp_;
    };
    calls.checkVersion = [&made] {
      made.push_back(CheckVersion());
      return made.back();
    };
    c.keepFromRunning();
    const Sleeps sleeps = RunWith(calls, 2, [&](size_t index, uint64_t) {
      if (index != 1) return;
      EXPECT_EQ(GetLastCheckTime(), L"0");
      EXPECT_FALSE(IsCheckDone);
      c.release();
    });
    EXPECT_EQ(sleeps, (Sleeps{120000, 600000, 86400000}));
    EXPECT_EQ(made, (std::vector<bool>{false, true}));
    EXPECT_EQ(GetLastCheckTime(), GetTodayText());
    EXPECT_TRUE(IsCheckDone);
    EXPECT_FALSE(IsChecking);
  }
}

TEST_F(AutocheckTest, SwitchesEndTheWorkerForGood) {
  struct Case {
    const wchar_t* autoCheckUpdate;  // null: no value
    uint32_t businessMode;
    bool ends;
  };
  const std::vector<Case> cases = {
      {L"disable", 0, true}, {L"Disable", 0, false}, {L"enable", 0, false}, {nullptr, 1, true}, {nullptr, 0, false},
  };
  for (const Case& c : cases) {
    reg::Key::Create(reg::Hive::LocalMachine, L"SOFTWARE\\Kova\\VyxPulseAgentPackage").DeleteValue(L"AutoCheckUpdate");
    if (c.autoCheckUpdate) Setting(L"AutoCheckUpdate", c.autoCheckUpdate);
    BusinessMode(c.businessMode);
    const Sleeps sleeps = Run(0);
    EXPECT_EQ(sleeps.empty(), c.ends) << (c.autoCheckUpdate ? WideToUtf8(c.autoCheckUpdate) : "business mode");
  }
}

class AutoUpdateTest : public WorkerTest {
 protected:
  void SetUp() override {
    WorkerTest::SetUp();
    TokenInHand();
  }
  // The worker ends at the sleep with index `stopAt`, which must be one of the
  // schedule's own sleeps: the pass's guard would catch the end inside a pass.
  Sleeps Run(size_t stopAt, std::function<void(size_t, uint64_t)> onSleep = {}) {
    SleepRecorder recorder([&](size_t index, uint64_t ms) {
      if (onSleep) onSleep(index, ms);
      if (index == stopAt) throw StopWorker{};
    });
    try {
      RunAutoUpdate(calls_table_ ? *calls_table_ : RecordingScheduleCalls());
    } catch (const StopWorker&) {
    }
    return recorder.Sleeps();
  }
  // Every component behind its server version, each updated by the service.
  void AllComponentsBehind() {
    OptionInfo(
        "[detectdll]\nName=detectdll\nLocalVersion=1.0\nServerVersion=1.1\n"
        "[vgadetectdll]\nName=vgadetectdll\nLocalVersion=1.0\nServerVersion=1.1\n"
        "[LUMO lighting effect add-on]\nName=LUMO lighting effect add-on\nLocalVersion=1.0\nServerVersion=1.1\n"
        "UpdateMode=VPA\n");
    VersionInfo(
        "[NBDTHAL]\nName=KR316\nLocalVersion=1.0\nServerVersion=1.1\n"
        "[LightingService]\nName=LightingService\nLocalVersion=2.0\nServerVersion=2.1\nUpdateMode=VPA\n"
        "[VyxPulseAgent]\nName=VyxPulseAgent\nLocalVersion=3.0\nServerVersion=3.1\nUpdateMode=VPA\n");
    // The machine shows the lighting service its record names: the pass reads
    // every record from the machine before it chooses.
    platform::registry::Key::Create(platform::registry::Hive::LocalMachine, RegKeyKovaWow64 + L"KvVyxLumoService")
        .Set(L"Version", platform::registry::Value::String(L"2.0"));
    platform::registry::Key::Create(platform::registry::Hive::LocalMachine, RegKeyKovaWow64 + L"Vyx Pulse Agent")
        .Set(L"Version", platform::registry::Value::String(L"3.0"));
  }
  std::unique_ptr<ScheduleCalls> calls_table_;
};

TEST_F(AutoUpdateTest, CompletedPassesRunEveryTwelveHours) {
  VersionInfo("[NBDTHAL]\nName=KR316\nLocalVersion=1.0\nServerVersion=1.1\n");
  const Sleeps sleeps = Run(4);
  EXPECT_EQ(sleeps, (Sleeps{240000, 3000, 43200000, 3000, 43200000}));
  // The list marks the HAL family as updated, so each pass sends the refresh.
  EXPECT_EQ(calls_, (std::vector<std::string>{"NBDTHalUpdate", "RefreshNotice", "NBDTHalUpdate", "RefreshNotice"}));
  EXPECT_TRUE(IsAutoUpdateDone);
  EXPECT_FALSE(IsUpdating);
  EXPECT_FALSE(NBDTHalUpdated);
  // One start line per pass (the stand-in installs nothing, so each pass also
  // logs the family as not updated).
  EXPECT_EQ(LogCount("[AutoUpdate] NBDTHAL\n"), 2);
  EXPECT_EQ(LogCount("[AutoUpdate] NBDTHAL is not updated: offered 1.1, installed 1.0"), 2);
}

TEST_F(AutoUpdateTest, ExceptionsRetryAfterThirtyMinutesOrAfterTheFirstSleepBeforeAnyPassCompleted) {
  VersionInfo("[NBDTHAL]\nName=KR316\nLocalVersion=1.0\nServerVersion=1.1\n");
  int pass = 0;
  calls_table_ = std::make_unique<ScheduleCalls>(RecordingScheduleCalls());
  // What throws is the pass's own step after the family's item (its refresh
  // notice): an item's flow that throws is a failed item of a pass that goes
  // on (UpdateRunners.AnItemWhoseFlowThrowsFailsAndTheRunGoesOn).
  calls_table_->refreshNotice = [&]() {
    ++pass;
    if (pass != 2) throw std::runtime_error("no response");
  };
  const Sleeps sleeps = Run(6);
  // Pass 1 throws (240 s again), pass 2 completes (12 h), pass 3 throws (30 min).
  EXPECT_EQ(sleeps, (Sleeps{240000, 3000, 240000, 3000, 43200000, 3000, 1800000}));
  EXPECT_TRUE(IsAutoUpdateNoResponse);
  EXPECT_FALSE(IsAutoUpdateDone);
  EXPECT_FALSE(IsUpdating);
  EXPECT_EQ(LogCount("[Server] no response"), 2);
}

TEST_F(AutoUpdateTest, WithoutATokenNothingIsInstalledAndTheFirstSleepRepeats) {
  AllComponentsBehind();
  TokenStored = false;
  const Sleeps sleeps = Run(2);
  EXPECT_EQ(sleeps, (Sleeps{240000, 240000, 240000}));
  EXPECT_TRUE(calls_.empty());
  EXPECT_FALSE(IsUpdating);
  EXPECT_FALSE(IsAutoUpdateDone);
  EXPECT_FALSE(IsAutoUpdateNoResponse);
}

// After a completed pass, a pass without a token leaves no flag: six hours.
TEST_F(AutoUpdateTest, WithoutATokenAfterACompletedPassTheNextTryIsInSixHours) {
  const Sleeps sleeps = Run(3, [](size_t index, uint64_t) {
    if (index == 2) TokenStored = false;
  });
  EXPECT_EQ(sleeps, (Sleeps{240000, 3000, 43200000, 21600000}));
  EXPECT_FALSE(IsAutoUpdateDone);
  EXPECT_FALSE(IsUpdating);
}

TEST_F(AutoUpdateTest, ClosedGateWaitsSixHundredSecondsButARunningCheckDoesNot) {
  struct Case {
    const char* name;
    std::function<void(bool)> close;
  };
  const std::vector<Case> cases = {
      {"update running", RunningFlow(FlowKind::kAppUpdate)},
      {"editor update running", [](bool on) { IsVidodezUpdating = on; }},
      {"control centre app", [](bool on) { IsRampartHouseConnected = on; }},
      {"lighting editor", [](bool on) { IsLumoVidodezConnected = on; }},
      {"network down", [this](bool on) { networkUp_ = !on; }},
  };
  for (const Case& c : cases) {
    ClearFlags();
    TokenInHand();
    networkUp_ = true;
    c.close(true);
    const size_t mark = LogMark();
    const Sleeps sleeps = Run(4, [&](size_t index, uint64_t) {
      if (index == 2) c.close(false);
    });
    EXPECT_EQ(sleeps, (Sleeps{240000, 600000, 600000, 3000, 43200000})) << c.name;
    EXPECT_NE(LogSince(mark).find("[Autoupdate] Wait for update"), std::string::npos) << c.name;
  }
  // The update slot another run holds stays with it.
  ClearFlags();
  TokenInHand();
  FlowTicket other = TryBeginFlow(FlowKind::kAppUpdate);
  Run(1);
  EXPECT_TRUE(IsUpdating);
  other.End();

  ClearFlags();
  TokenInHand();
  const FlowTicket check = TryBeginFlow(FlowKind::kCheck);
  EXPECT_EQ(Run(2), (Sleeps{240000, 3000, 43200000}));
}

TEST_F(AutoUpdateTest, SwitchesEndTheWorkerWithOneLogLine) {
  Setting(L"AutoCheckUpdate", L"disable");
  EXPECT_TRUE(Run(0).empty());
  Setting(L"AutoCheckUpdate", L"Disable");
  EXPECT_EQ(Run(0).size(), 1u);
  Setting(L"AutoCheckUpdate", L"enable");
  BusinessMode(1);
  EXPECT_TRUE(Run(0).empty());
  EXPECT_EQ(LogCount("[AutoUpdate] Disable"), 2);
}

// Which listed component runs what, by its record's update mode and version.
TEST_F(AutoUpdateTest, ListedComponentsRunTheirUpdates) {
  AllComponentsBehind();
  Run(2);
  EXPECT_EQ(calls_, (std::vector<std::string>{"AppUpdate model detectdll", "AppUpdate model vgadetectdll",
                                              "InstallLumoLEADDON", "NBDTHalUpdate", "RefreshNotice",
                                              "AppUpdate parameters 0E536061-3B55-4D45-BF58-0BDA261C94B0",
                                              "SelfUpdate"}));

  // Not updated by the service, or not installed: no update.
  calls_.clear();
  platform::registry::Key::Create(platform::registry::Hive::LocalMachine, RegKeyKovaWow64 + L"KvVyxLumoService")
      .DeleteValue(L"Version");
  OptionInfo(
      "[LUMO lighting effect add-on]\nName=LUMO lighting effect add-on\nLocalVersion=1.0\nServerVersion=1.1\n"
      "UpdateMode=OMAHA\n");
  VersionInfo(
      "[LightingService]\nName=LightingService\nLocalVersion=0\nServerVersion=2.1\nUpdateMode=VPA\n"
      "[VyxPulseAgent]\nName=VyxPulseAgent\nLocalVersion=3.0\nServerVersion=3.1\nUpdateMode=vpa\n");
  const size_t mark = LogMark();
  Run(2);
  EXPECT_TRUE(calls_.empty());
  const std::string log = LogSince(mark);
  EXPECT_NE(log.find("[AutoUpdate] LightingService Version = 0"), std::string::npos);
  EXPECT_EQ(log.find("[AutoUpdate] LumoLEADDON"), std::string::npos);
  EXPECT_EQ(log.find("[AutoUpdate] VyxPulseAgent"), std::string::npos);
}

// A partner store app that connects during a pass gets the check answer and
// the download notice, and the closing notice when the pass ends.
TEST_F(AutoUpdateTest, PartnerAppHearsOfThePass) {
  AllComponentsBehind();
  SuppressPartnerDownloadNotice = false;
  peers::PartnerApp app;
  std::vector<peers::Notice> notices;
  Run(2, [&](size_t, uint64_t ms) {
    if (ms != 3000) return;
    ASSERT_TRUE(app.Connect(SocketToUI::kPartnerPort));
    ASSERT_TRUE(app.SendRequest());
    for (int i = 0; i < 2; ++i) {
      auto notice = app.Receive();
      ASSERT_TRUE(notice);
      notices.push_back(*notice);
    }
  });
  auto closing = app.Receive();
  ASSERT_TRUE(closing);
  notices.push_back(*closing);
  EXPECT_EQ(notices, (std::vector<peers::Notice>{{0x82, 0x01, 0x02, 0, 0, 0, 0, 0},
                                                 {0x82, 0x01, 0x04, 0x02, 0, 0, 0, 0},
                                                 {0x82, 0x01, 0x07, 0, 0, 0, 0, 0}}));
}

// A turn that lets a failure out is logged with what it was doing, and the
// schedule goes on with its next sleep and its next turn.
TEST_F(WorkerTest, AThrowingTurnLeavesTheScheduleRunning) {
  bool thrown = false;
  auto throwOnce = [&thrown]() {
    if (thrown) return;
    thrown = true;
    throw std::runtime_error("probe failed");
  };
  struct Case {
    const char* name;
    void (*worker)(const ScheduleCalls&);
    std::function<void(ScheduleCalls&)> arm;  // makes one call throw on its first use
    Sleeps sleeps;                            // the worker ends at the last one
    std::vector<std::string> calls;
    const char* logged;
  };
  const std::vector<Case> cases = {
      {"daily check, network probe", &RunAutocheck,
       [&](ScheduleCalls& c) { c.networkUp = [&, up = c.networkUp]() { return throwOnce(), up(); }; },
       {120000, 120000, 86400000}, {"CheckVersion"},
       "[Autocheck] The daily check pass ended by an error: probe failed"},
      {"daily check, the check", &RunAutocheck,
       [&](ScheduleCalls& c) { c.checkVersion = [&, check = c.checkVersion]() { return throwOnce(), check(); }; },
       {120000, 120000, 86400000}, {"CheckVersion"},
       "[Autocheck] The daily check pass ended by an error: probe failed"},
      {"unattended update, network probe", &RunAutoUpdate,
       [&](ScheduleCalls& c) { c.networkUp = [&, up = c.networkUp]() { return throwOnce(), up(); }; },
       {240000, 240000, 3000, 43200000}, {"NBDTHalUpdate", "RefreshNotice"},
       "[AutoUpdate] The unattended update turn ended by an error: probe failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearFlags();
    TokenInHand();
    reg::DeleteTree(reg::Hive::LocalMachine, L"SOFTWARE\\Kova\\VPAinfo");
    VersionInfo("[NBDTHAL]\nName=KR316\nLocalVersion=1.0\nServerVersion=1.1\n");
    calls_.clear();
    thrown = false;
    ScheduleCalls calls = RecordingScheduleCalls();
    c.arm(calls);
    const size_t mark = LogMark();
    SleepRecorder recorder(StopAt(c.sleeps.size() - 1));
    try {
      c.worker(calls);
    } catch (const StopWorker&) {
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the schedule ended: " << e.what();
    }
    EXPECT_EQ(recorder.Sleeps(), c.sleeps);
    EXPECT_EQ(calls_, c.calls);
    EXPECT_NE(LogSince(mark).find(c.logged), std::string::npos) << LogSince(mark);
    EXPECT_FALSE(IsUpdating);
  }
}

}  // namespace
