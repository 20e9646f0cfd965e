// The update slot around the apps' runs, driven through the request handlers:
// a run that ends by an exception gives the slot and the flags back, a request
// that finds the slot taken starts nothing, and the device kit keeps the first
// failure of its two installs. The item flows are scripted; no app is
// connected, so the runs' messages go nowhere.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "answers_fixture.h"
#include "machine_lateness.h"
#include "platform/clock.h"
#include "other_root_program.h"
#include "platform/process.h"
#include "service/host/flow_gate.h"
#include "service/host/ini_records.h"
#include "service/host/state.h"
#include "service/ipc/lumo_message.h"
#include "service/workers/requests.h"
#include "service/workers/update_flows.h"
#include "service/workers/version_sweep.h"
#include "service/workers/workers.h"

namespace {

using vyxtest::WaitFor;

LumoMessagePtr Request(uint8_t channel, uint8_t type, const std::string& payload = {}) {
  return MakeLumoMessage(channel, type, reinterpret_cast<const uint8_t*>(payload.data()),
                         static_cast<int32_t>(payload.size()));
}

class UpdateSlot : public AnswersTest {
 protected:
  void SetUp() override {
    AnswersTest::SetUp();
    // Every pause of the runs is a millisecond.
    platform::SetSleeper([](uint64_t) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
    saved_ = RunnerFlows();
    UpdateFlows flows;
    flows.appUpdate = [this](std::wstring, std::wstring value) { Call("AppUpdate " + WideToUtf8(value)); };
    flows.installOptionHal = [this]() { Call("InstallOptionHal"); };
    flows.installLumoLEADDON = [this]() { Call("InstallLumoLEADDON"); };
    flows.nbdtHalUpdate = [this](bool, bool) { Call("NBDTHalUpdate"); };
    flows.deviceUpdate = [this](std::wstring name, bool) { Call("Device " + WideToUtf8(name)); };
    flows.vidodezContentUpdate = [this](std::wstring section, int32_t) { Call("Content " + WideToUtf8(section)); };
    flows.vidodezHalUpdate = [this](std::wstring section) { Call("Hal " + WideToUtf8(section)); };
    flows.vidodezNBDTContentUpdate = [this](int32_t) { Call("NBDTContent"); };
    flows.vidodezNBDTHalUpdate = [this]() { Call("NBDTHal"); };
    flows.lightingRescan = [this]() { Call("Rescan"); };
    RunnerFlows() = flows;
    IsVidodezUpdating = false;
    ServiceUpdateStatus = std::wstring(L"NORMAL");
    // A token that is still fresh, so no run waits for the content service.
    TokenNeverFetched = false;
    TokenStored = true;
    TokenTime = platform::TickMs();
  }
  void TearDown() override {
    EXPECT_TRUE(WaitFor([]() { return !IsUpdating.load() && !IsVidodezUpdating.load(); }));
    RunnerFlows() = saved_;
    platform::SetSleeper({});
    AnswersTest::TearDown();
  }

  void Call(const std::string& call) {
    bool fail = false;
    {
      std::lock_guard<std::mutex> hold(lock_);
      calls_.push_back(call);
      fail = call == throwOn_;
    }
    if (fail) throw std::runtime_error("flow broke: " + call);
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> hold(lock_);
    return calls_;
  }
  void ThrowOn(const std::string& call) {
    std::lock_guard<std::mutex> hold(lock_);
    throwOn_ = call;
  }

  UpdateFlows saved_;
  std::mutex lock_;
  std::vector<std::string> calls_;
  std::string throwOn_;
};

constexpr const char* kDevice =
    "[Vyx Mouse_046D0001]\nPlugin=1\nName=Vyx Mouse\nPID=046D0001\nDeviceType=Mouse\nHALCount=1\n"
    "LocalVersion=1\nServerVersion=2\nContentCount=1\nContentLocalVersion=1\nContentServerVersion=2\n";

// A run whose item's flow throws gives the slot back; the next one runs.
TEST_F(UpdateSlot, RunEndedByAnExceptionFreesTheSlot) {
  DeviceInfo(kDevice);
  struct Case {
    const char* what;
    uint8_t channel, type;
    const char* payload;
    const char* breaks;
  };
  const Case cases[] = {
      {"control centre, update one", 3, 87, "KOVA HAL Central", "InstallOptionHal"},
      {"control centre, update all", 3, 85, "", "Device Vyx Mouse"},
      {"editor, update one", 2, 54, "LUMO lighting effect add-on", "InstallLumoLEADDON"},
      {"editor, update all", 2, 53, "", "Device Vyx Mouse"},
      {"editor, content update", 2, 6, "", "Hal Vyx Mouse_046D0001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int round = 0; round < 2; ++round) {
      {
        std::lock_guard<std::mutex> hold(lock_);
        calls_.clear();
      }
      ThrowOn(round == 0 ? c.breaks : "");
      const auto request = Request(c.channel, c.type, c.payload);
      if (c.channel == 3) {
        HandleRampartHouseMessage(request);
      } else {
        HandleVidodezMessage(request);
      }
      ASSERT_TRUE(WaitFor([&]() {
        const std::vector<std::string> calls = Calls();
        return std::find(calls.begin(), calls.end(), c.breaks) != calls.end();
      })) << "round " << round;
      EXPECT_TRUE(WaitFor([]() { return !IsUpdating.load(); })) << "round " << round;
      EXPECT_TRUE(WaitFor([]() { return !IsVidodezUpdating.load(); })) << "round " << round;
      EXPECT_EQ(ServiceUpdateStatus.Get(), L"NORMAL");
    }
  }
  // The item whose flow broke failed inside its run, once per case.
  EXPECT_EQ(LogCount(" ended by an error: flow broke"), 5);
}

// With the slot held by someone else, no request starts a run or touches it.
TEST_F(UpdateSlot, TakenSlotStartsNothing) {
  DeviceInfo(kDevice);
  FlowTicket other = TryBeginFlow(FlowKind::kAppUpdate);
  ASSERT_TRUE(other);
  UpdateTargetName = std::wstring(L"before");
  const size_t mark = LogMark();
  for (uint8_t type : {85, 86, 87, 88}) HandleRampartHouseMessage(Request(3, type, "Vyx Mouse"));
  HandleVidodezMessage(Request(2, 6));
  HandleVidodezMessage(Request(2, 54, "Vyx Mouse"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(Calls().empty());
  EXPECT_TRUE(IsUpdating.load());
  EXPECT_EQ(UpdateTargetName.Get(), L"before");
  const std::string log = LogSince(mark);
  for (const char* line : {"[SocketServer][RH] Update request 85 dropped: an update is running",
                           "[SocketServer][RH] Update request 88 dropped: an update is running",
                           "[MESSAGE_CONTENT_UPDATE] Refused: an update is running",
                           "[SocketServer][Zuvizuz] UPDATE refused: an update is running"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(log.find("[VidodezUpdate][updateforLumoVidodez] Start"), std::string::npos);
}

// ---- A run and the check or plug flow that began before it ----

// A check or a plug flow that began before the run, or a plug entry reported
// before it whose flow has not begun; the test ends it when it wants.
enum class Earlier { kCheck, kPlugFlow, kPlugEntry };
struct EarlierFlow {
  const char* what;
  Earlier kind;
};

const EarlierFlow kEarlierFlows[] = {
    {"a check", Earlier::kCheck},
    {"a plug flow", Earlier::kPlugFlow},
    {"a plug entry whose flow has not begun", Earlier::kPlugEntry},
};

FlowTicket BeginEarlier(Earlier kind) {
  IsInitialized = true;
  if (kind == Earlier::kCheck) return TryBeginFlow(FlowKind::kCheck);
  ReportPlugEntry();
  if (kind == Earlier::kPlugEntry) return {};
  FlowTicket flow = BeginPlugFlow(1000);
  EXPECT_TRUE(flow);
  return flow;
}

// Ends the earlier flow; a reported entry's flow is begun and ended as the
// event worker would, beside the run that waits for it.
void EndEarlier(FlowTicket& flow, const std::function<void()>& flowBody = {}) {
  if (!flow) flow = BeginPlugFlow(1000);
  ASSERT_TRUE(flow) << "the entry's flow did not get its turn";
  if (flowBody) flowBody();
  flow.End();
}

// An app's update all arrives while a check or a plug flow runs; that flow
// then finds the lighting service outdated and ends. The run chooses its
// items only after it, so the item is updated.
TEST_F(UpdateSlot, AnUpdateAllChoosesItsItemsAfterTheFlowBeforeIt) {
  struct AppRequest {
    const char* what;
    uint8_t channel, type;
  };
  const AppRequest requests[] = {{"control centre", 3, 85}, {"editor", 2, 53}};
  for (const EarlierFlow& flow : kEarlierFlows) {
    for (const AppRequest& request : requests) {
      SCOPED_TRACE(std::string(flow.what) + ", " + request.what);
      VersionInfo("[LightingService]\nLocalVersion=1.0\nServerVersion=1.0\n");
      {
        std::lock_guard<std::mutex> hold(lock_);
        calls_.clear();
      }
      FlowTicket earlier = BeginEarlier(flow.kind);
      const size_t mark = LogMark();
      std::thread app([&request] {
        const auto message = Request(request.channel, request.type);
        if (request.channel == 3) {
          HandleRampartHouseMessage(message);
        } else {
          HandleVidodezMessage(message);
        }
      });
      ASSERT_TRUE(WaitFor([&]() { return LogSince(mark).find("UPDATE ALL START") != std::string::npos; }));
      // Time for a run that did not wait to read its list (it does at once).
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      EndEarlier(earlier, [this] { VersionInfo("[LightingService]\nLocalVersion=1.0\nServerVersion=1.1\n"); });
      app.join();
      ASSERT_TRUE(WaitFor([]() { return !IsUpdating.load(); }));
      EXPECT_EQ(Calls(), std::vector<std::string>{"AppUpdate LightingService"}) << LogSince(mark);
      EXPECT_NE(LogSince(mark).find("UpdateAll count : 1"), std::string::npos) << LogSince(mark);
    }
  }
}

// A flow that still runs when the run's wait reaches its bound: the run's
// items fail with code 1, none of them runs, and the slot is given back.
TEST_F(UpdateSlot, AWaitPastItsBoundFailsTheItems) {
  VersionInfo("[LightingService]\nLocalVersion=1.0\nServerVersion=1.1\n");
  for (const EarlierFlow& flow : kEarlierFlows) {
    SCOPED_TRACE(flow.what);
    FlowTicket earlier = BeginEarlier(flow.kind);
    const size_t mark = LogMark();
    SetFlowWaitBoundForTests(200);
    HandleRampartHouseMessage(Request(3, 87, "LUMO Service"));
    ASSERT_TRUE(WaitFor([]() { return !IsUpdating.load(); }));
    HandleVidodezMessage(Request(2, 54, "LUMO Service"));  // on this thread
    EXPECT_TRUE(Calls().empty());
    const std::string log = LogSince(mark);
    EXPECT_NE(log.find("[SocketServer][RH] Update Fail 1"), std::string::npos) << log;
    EXPECT_NE(log.find("[SocketServer][Zuvizuz] Update Fail 1"), std::string::npos) << log;
    SetFlowWaitBoundForTests(0);
    EndEarlier(earlier);
  }
}

// Every pair of kinds: with a flow of the first kind running, a flow of the
// second is refused, takes its turn once the first ends (the recovery), begins
// and waits for the first before it chooses its items, or runs beside it. A
// wait ends with the flow it waits for, not at a poll (which looked again
// every half second): within the 100 ms a free machine takes, slowed as this
// machine runs, and never as late as a poll's. Whether a flow waits is seen
// over as long a look, as a refused or beside flow is only slower.
TEST_F(UpdateSlot, TheGateDecidesEveryPairOfKinds) {
  using enum FlowKind;
  enum Outcome : char { R = 'R', T = 'T', W = 'W', B = 'B' };  // refused, takes its turn, waits, beside
  // The gate's own rows, in FlowKind order.
  std::vector<FlowKind> kinds;
  for (const FlowRule& rule : FlowRules()) kinds.push_back(rule.kind);
  ASSERT_EQ(kinds, (std::vector<FlowKind>{kStartupCheck, kCheck, kEditorCheck, kAppUpdate, kUnattendedPass,
                                          kRecovery, kPlugFlow}));
  // Rows: the running flow; columns: the flow that asks, in the order above.
  const char* const expected[] = {
      /* start-up check  */ "RRRWBWW",
      /* check           */ "RRRWBWW",
      /* editor's check  */ "RRRRRTW",
      /* app update      */ "RRRRRTW",
      /* unattended pass */ "RRRRRTW",
      /* recovery        */ "RRRRRTW",
      /* plug flow       */ "BWWWWWW",
  };
  IsInitialized = true;
  const auto begin = [](FlowKind kind, uint64_t waitMs) {
    if (kind != kPlugFlow) return TryBeginFlow(kind);
    ReportPlugEntry();
    return BeginPlugFlow(waitMs);
  };
  const vyxtest::MachineLateness lateness;
  const auto look = [&lateness] { return lateness.Allow(std::chrono::milliseconds(150), std::chrono::seconds(2)); };
  // Each wait is ended at another point of the half second between a poll's
  // looks (the waits are as long as the look above, so their phase would
  // otherwise be one): a poll's late wake shows in some case.
  int waitsEnded = 0;
  const auto endTheFirst = [&waitsEnded](FlowTicket& first) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25 * (waitsEnded++ % 20)));
    const auto ended = std::chrono::steady_clock::now();
    first.End();
    return ended;
  };
  uint64_t slowestWakeMs = 0;
  for (size_t row = 0; row < kinds.size(); ++row) {
    for (size_t column = 0; column < kinds.size(); ++column) {
      const FlowKind running = kinds[row];
      const FlowKind asking = kinds[column];
      SCOPED_TRACE(std::string(RuleOf(running).name) + " running, " + RuleOf(asking).name + " asks");
      FlowTicket first = begin(running, 1000);
      ASSERT_TRUE(first);
      char got = '?';
      FlowTicket second;
      std::chrono::steady_clock::time_point ended;
      std::future<FlowTicket> admitted = std::async(std::launch::async, [&] { return begin(asking, 5000); });
      if (admitted.wait_for(look()) == std::future_status::timeout) {
        ended = endTheFirst(first);
        second = admitted.get();
        got = asking == kPlugFlow ? W : T;
      } else {
        second = admitted.get();
        if (!second) {
          got = R;
        } else {
          std::future<bool> waited = std::async(std::launch::async, [&] { return second.WaitForEarlierFlows(); });
          if (waited.wait_for(look()) == std::future_status::ready) {
            got = B;
          } else {
            ended = endTheFirst(first);
            EXPECT_TRUE(waited.get());
            got = W;
          }
        }
      }
      if (got == W || got == T) {
        EXPECT_TRUE(second);
        const auto woke = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - ended);
        slowestWakeMs = std::max<uint64_t>(slowestWakeMs, static_cast<uint64_t>(woke.count()));
      }
      EXPECT_EQ(got, expected[row][column]);
      second.End();
      first.End();
      EXPECT_FALSE(IsChecking.load() || IsUpdating.load() || IsPlugFlowRunning.load());
    }
  }
  const auto allowed = lateness.Allow(std::chrono::milliseconds(100), std::chrono::milliseconds(300));
  EXPECT_LT(slowestWakeMs, static_cast<uint64_t>(allowed.count()))
      << "a wait ended at a poll, not with the flow it waited for (allowed " << allowed.count()
      << " ms at a slowdown of " << lateness.Slowdown() << ", the probe's latest wake "
      << lateness.WorstWake().count() << " ms)";
}

// The item flows' own wait for a running check: its callback (a debug line)
// runs once however long the wait lasts, and the wait ends as the check ends,
// well within the half second at which it used to look again.
TEST_F(UpdateSlot, TheWaitForARunningCheckEndsWithTheCheck) {
  std::atomic<int> callbacks{0};
  const auto onWait = [&callbacks] { ++callbacks; };
  EXPECT_TRUE(WaitForRunningCheck(onWait));
  EXPECT_EQ(callbacks.load(), 0) << "no check runs: no wait";

  FlowTicket check = TryBeginFlow(FlowKind::kCheck);
  ASSERT_TRUE(check);
  std::future<bool> waited = std::async(std::launch::async, [&onWait] { return WaitForRunningCheck(onWait); });
  EXPECT_EQ(waited.wait_for(std::chrono::milliseconds(1200)), std::future_status::timeout);
  const auto ended = std::chrono::steady_clock::now();
  check.End();
  ASSERT_EQ(waited.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - ended, std::chrono::milliseconds(150));
  EXPECT_TRUE(waited.get());
  EXPECT_EQ(callbacks.load(), 1);
}

// A plug flow waits for every flow that began before its entry was reported,
// and not for one that began after it; entries run one at a time, in order.
TEST_F(UpdateSlot, PlugEntriesKeepThePlaceTheyWereReportedIn) {
  IsInitialized = true;
  FlowTicket check = TryBeginFlow(FlowKind::kCheck);
  ReportPlugEntry();
  ReportPlugEntry();
  FlowTicket update = TryBeginFlow(FlowKind::kAppUpdate);
  ASSERT_TRUE(check && update);
  EXPECT_FALSE(BeginPlugFlow(100)) << "the check began before the entry";
  check.End();
  FlowTicket firstEntry = BeginPlugFlow(1000);
  ASSERT_TRUE(firstEntry) << "the update began after the entry: the entry goes first";
  EXPECT_FALSE(BeginPlugFlow(100)) << "one plug flow at a time";
  firstEntry.End();
  FlowTicket secondEntry = BeginPlugFlow(1000);
  ASSERT_TRUE(secondEntry);
  ReportPlugEntry();  // reported while the update runs
  secondEntry.End();
  EXPECT_TRUE(update.WaitForEarlierFlows());
  EXPECT_FALSE(BeginPlugFlow(100)) << "reported after the update began: it waits for the update";
  update.End();
  EXPECT_TRUE(BeginPlugFlow(1000));
}

// Plug flows begin only once the start-up sequence has ended; the start-up
// check waits for none (it runs before that).
TEST_F(UpdateSlot, PlugFlowsWaitForTheStartUpSequence) {
  IsInitialized = false;
  ReportPlugEntry();
  FlowTicket startupCheck = TryBeginFlow(FlowKind::kStartupCheck);
  ASSERT_TRUE(startupCheck);
  EXPECT_TRUE(startupCheck.WaitForEarlierFlows());
  startupCheck.End();
  EXPECT_FALSE(BeginPlugFlow(100));
  IsInitialized = true;
  NotifyFlowGate();
  EXPECT_TRUE(BeginPlugFlow(1000));
}

// The editor's check waits for the plug flow (begun or only reported) before
// it: it reads what the flow wrote.
TEST_F(UpdateSlot, TheEditorsCheckWaitsForThePlugFlowBeforeIt) {
  for (const Earlier kind : {Earlier::kPlugFlow, Earlier::kPlugEntry}) {
    SCOPED_TRACE(static_cast<int>(kind));
    VersionInfo("[LightingService]\nLocalVersion=1.0\n");
    FlowTicket earlier = BeginEarlier(kind);
    std::wstring seen;
    std::thread check([&seen] {
      EXPECT_TRUE(RunHoldingUpdateAndCheck(
          [&seen] { seen = ReadIniString(L"LightingService", L"LocalVersion", VersionInfoIniPath); }));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EndEarlier(earlier, [this] { VersionInfo("[LightingService]\nLocalVersion=1.1\n"); });
    check.join();
    EXPECT_EQ(seen, L"1.1");
  }
}

// A run gives the slot back before its end, so the next run may publish
// itself before the first one's publication ends: the progress question then
// follows the next run, and after it the figure it ended on.
TEST_F(UpdateSlot, OverlappingPublicationsLeaveTheLaterRunsFigure) {
  std::optional<RunScope> first(std::in_place);
  std::optional<AppUpdatePublication> firstPublished(std::in_place);
  UpdatePercentage = 100;
  {
    const RunScope second;
    const AppUpdatePublication secondPublished;
    UpdatePercentage = 40;
    firstPublished.reset();
    EXPECT_EQ(AppUpdateProgress(), 40);
    UpdatePercentage = 70;
  }
  first.reset();
  EXPECT_EQ(AppUpdateProgress(), 70);
}

// The kit's outcome: the first failure of its two installs.
TEST_F(UpdateSlot, DeviceKitKeepsTheFirstFailure) {
  struct Case {
    const char* versions;
    int32_t framework, sdk;  // codes the installs leave (-1: not run)
    int32_t expected;
  };
  const char* both = "[FrameworkServiceSetup]\nLocalVersion=1\nServerVersion=2\n[MainSDK]\nLocalVersion=1\nServerVersion=2\n";
  const char* sdkOnly = "[FrameworkServiceSetup]\nLocalVersion=2\nServerVersion=2\n[MainSDK]\nLocalVersion=1\nServerVersion=2\n";
  const Case cases[] = {
      {both, 6, 0, 6}, {both, 6, 8, 6}, {both, 0, 8, 8}, {both, 0, 0, 0}, {sdkOnly, -1, 8, 8}, {sdkOnly, -1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.framework) + "/" + std::to_string(c.sdk));
    VersionInfo(c.versions);
    std::vector<std::string> order;
    UpdateFlows& flows = RunnerFlows();
    flows.appUpdate = [&](std::wstring, std::wstring value) {
      order.push_back(WideToUtf8(value));
      UpdateError = value == L"MainSDK" ? c.sdk : c.framework;
    };
    UpdateError = 0;
    UpdateDeviceKit();
    EXPECT_EQ(UpdateError.load(), c.expected);
    const std::vector<std::string> expected =
        c.framework < 0 ? std::vector<std::string>{"MainSDK"} : std::vector<std::string>{"FrameworkServiceSetup", "MainSDK"};
    EXPECT_EQ(order, expected);
  }
}

// The framework counts as running under its executable's name in any case,
// when its program lies in this machine's root: the framework stand-ins of
// other roots on the same host (another demo, a soak, a second checkout's
// tests) are not this machine's.
TEST_F(UpdateSlot, FrameworkIsFoundByNameWithoutRegardToCase) {
  const vyxtest::OtherRootProgram other("Program Files (x86)\\Kova\\RampartDevice", "kova_framework.exe");
  const vyxtest::OtherRootProgram otherCase("bin", "KOVA_FRAMEWORK.exe");
  const auto seen = [](pid_t pid) {
    for (const platform::process::RunningProcess& process : platform::process::ListRunningProcesses()) {
      if (process.pid == pid) return true;
    }
    return false;
  };
  EXPECT_FALSE(IsFrameworkRunning());
  EXPECT_FALSE(seen(other.Pid()));
  EXPECT_FALSE(seen(otherCase.Pid()));
  const std::filesystem::path copy = root_ / "bin" / "KOVA_Framework.EXE";
  std::filesystem::create_directories(copy.parent_path());
  std::filesystem::copy_file("/bin/sleep", copy);
  platform::process::Child child = platform::process::Spawn(copy, {"KOVA_Framework.EXE", "600"});
  ASSERT_TRUE(child.Started());
  EXPECT_TRUE(WaitFor([]() { return IsFrameworkRunning(); }));
  bool listed = false;
  for (const platform::process::RunningProcess& process : platform::process::ListRunningProcesses()) {
    if (process.pid == child.Pid()) listed = process.exeName == "KOVA_Framework.EXE";
  }
  EXPECT_TRUE(listed);
  child.KillGroup();
  EXPECT_FALSE(IsFrameworkRunning());
  EXPECT_FALSE(platform::process::IsProcessRunning(""));
  // Nor is a host program outside every root: this test's own.
  EXPECT_FALSE(seen(::getpid()));
}

}  // namespace
