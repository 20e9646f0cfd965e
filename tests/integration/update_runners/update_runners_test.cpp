// The apps' update runs over the real UI socket (127.0.0.1:13030 in the
// sandbox), with the fake content service handing out tokens, the fake control
// centre on the pipe, a FileCourier stub and framework stubs in the system
// root. The item flows themselves (packages, HAL family, devices) are scripted
// through the runners' flow table, so each case chooses an item's outcome and
// the flags it leaves; everything around them is the agent's own code.
//
// The binary runs itself from inside the system root (as the agent does), so
// that the helper program beside "the service" is the stub in the root.
#include <gtest/gtest.h>
#include <pwd.h>
#include <tinyxml2.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "control_centre_pipe.h"
#include "pipe_centre.h"
#include "runner_support.h"
#include "lumo_app_client.h"
#include "machine_lateness.h"
#include "offered_versions.h"
#include "other_root_program.h"
#include "platform/clock.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "service/companion/companion.h"
#include "service/records/installed_readings.h"
#include "service/records/pending_updates.h"
#include "service/records/item_outcome.h"
#include "service/records/records_internal.h"
#include "service/content/access_token.h"
#include "service/content/check_bound.h"
#include "service/content/installers.h"
#include "service/content/profile_queries.h"
#include "service/content/server_mode.h"
#include "service/host/constants.h"
#include "service/host/log.h"
#include "service/host/lumo_kit.h"
#include "service/content/content_state.h"
#include "service/devices/engine/update_section.h"
#include "service/devices/inventory/device_events.h"
#include "service/devices/inventory/plug_rescan.h"
#include "service/host/flow_gate.h"
#include "service/host/ini_records.h"
#include "service/host/state.h"
#include "service/ipc/kova_value_set.h"
#include "service/ipc/pipe_client.h"
#include "service/ipc/socket_server.h"
#include "service/ipc/vpap_message.h"
#include "service/answers/update_items.h"
#include "service/answers/update_list_xml.h"
#include "service/workers/request_table.h"
#include "service/workers/requests.h"
#include "service/workers/startup.h"
#include "service/workers/update_flows.h"
#include "service/workers/worker_calls.h"
#include "service/workers/workers.h"
#include "sleep_recorder.h"
#include "temp_root.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;
using peers::ControlCentrePipe;
using peers::LumoAppClient;

using runnertest::kAccessToken;
using runnertest::kHost;
constexpr const char* kSelfPath = "C:\\Program Files (x86)\\Kova\\Vyx Pulse Agent\\update_runners_tests";
constexpr const char* kCourierPath = "C:\\Program Files (x86)\\Kova\\Vyx Pulse Agent\\FileCourier.exe";
constexpr const char* kFrameworkPath = "C:\\Program Files (x86)\\Kova\\RampartDevice\\kova_framework.exe";

fs::path Mapped(const char* windowsPath) { return platform::MapWindowsPath(std::string_view(windowsPath)); }
fs::path Work() { return Mapped("C:\\runner-test"); }
fs::path LogFile() { return Mapped("C:\\ProgramData\\Kova\\Vyx Pulse Agent\\VyxPulseAgent.log"); }
std::string LogText() { return vyxtest::ReadFile(LogFile()); }
size_t LogSize() { return LogText().size(); }
std::string LogSince(size_t from) {
  const std::string text = LogText();
  return from < text.size() ? text.substr(from) : std::string();
}
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

using runnertest::WaitFor;
using runnertest::WriteScript;

// Lays out a record file; the machine shows what it says (an item reads what
// is installed from the machine at its start): a case whose machine differs
// registers that after.
void Records(const std::wstring& file, const std::string& text) {
  std::error_code ignored;
  fs::remove(platform::MapWindowsPath(file), ignored);
  if (!text.empty()) vyxtest::WriteFile(platform::MapWindowsPath(file), text);
  platform::ini::ClearCache();
  vyxtest::RegisterRecordedVersions(file);
}

// The device kit behind on the machine and in its records: the framework
// service at 1.0 of 1.1, the main SDK at 2.0 of 2.1; `more` follows them in
// versioninfo.ini.
void DeviceKitBehind(const std::string& more = "") {
  Records(VersionInfoIniPath,
          "[FrameworkServiceSetup]\nLocalVersion=1.0\nServerVersion=1.1\nErrorCode=0\n"
          "[MainSDK]\nLocalVersion=2.0\nServerVersion=2.1\nErrorCode=0\n" + more);
  vyxtest::RegisterCompanionVersion(VersionInfoIniPath, L"FrameworkServiceSetup", L"LocalVersion", L"1.0");
  vyxtest::RegisterCompanionVersion(VersionInfoIniPath, L"MainSDK", L"LocalVersion", L"2.0");
}

// What an installer leaves: `version` registered where the agent reads the
// entry, and written into its record.
void Installs(const std::wstring& file, const std::wstring& section, const std::wstring& key,
              const std::wstring& version) {
  WriteIniString(section, key, version, file);
  vyxtest::RegisterCompanionVersion(file, section, key, version);
  vyxtest::RegisterDeviceVersion(file, section, key, version);
}

// The lines the FileCourier stub wrote, one per start: its arguments joined by "|".
std::vector<std::string> CourierStarts() {
  std::vector<std::string> lines;
  std::ifstream in(Work() / "courier.log");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}
int FrameworkLaunches() { return static_cast<int>(Count(vyxtest::ReadFile(Work() / "framework.log"), "launch")); }

// ---- Scripted item flows ----

// What the flows were called with, in order, and what each call leaves behind.
class Script {
 public:
  void Reset() {
    std::lock_guard<std::mutex> hold(lock_);
    calls_.clear();
    effects_.clear();
    installsNothing_ = false;
  }
  // From now on every call ends without installing anything.
  void InstallNothing() {
    std::lock_guard<std::mutex> hold(lock_);
    installsNothing_ = true;
  }
  bool InstallsNothing() {
    std::lock_guard<std::mutex> hold(lock_);
    return installsNothing_;
  }
  // When a call with this text comes, run `effect` (set UpdateError, flags...).
  void On(const std::string& call, std::function<void()> effect) {
    std::lock_guard<std::mutex> hold(lock_);
    effects_[call] = std::move(effect);
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> hold(lock_);
    return calls_;
  }
  void Called(const std::string& call) {
    std::function<void()> effect;
    {
      std::lock_guard<std::mutex> hold(lock_);
      calls_.push_back(call);
      auto found = effects_.find(call);
      if (found != effects_.end()) effect = found->second;
    }
    if (effect) effect();
  }

 private:
  std::mutex lock_;
  std::vector<std::string> calls_;
  std::map<std::string, std::function<void()>> effects_;
  bool installsNothing_ = false;
};

Script& Flows() {
  static Script* script = new Script;
  return *script;
}

// What a flow that ends without an error leaves on the machine: every version
// the record section offers is installed (each "...ServerVersion..." key's
// value under its "...LocalVersion..." key). Nothing when the flow failed or
// the script installs nothing.
void InstallOffered(const std::wstring& file, const std::wstring& section) {
  if (UpdateError.load() != 0 || Flows().InstallsNothing()) return;
  vyxtest::InstallOfferedVersions(file, section);
}

// The device records a device flow updates: the plugged ones of that Name, or
// the section of that name ("ALL MB").
void InstallOfferedDevice(const std::wstring& name) {
  for (const std::wstring& section : ReadIniSectionNames(DeviceInfoIniPath)) {
    if (section == name || ReadIniString(section, L"Name", DeviceInfoIniPath) == name) {
      InstallOffered(DeviceInfoIniPath, section);
    }
  }
}

void InstallScriptedFlows() {
  UpdateFlows flows;
  flows.appUpdate = [](std::wstring key, std::wstring value) {
    Flows().Called("AppUpdate " + WideToUtf8(key) + " " + WideToUtf8(value));
    InstallOffered(VersionInfoIniPath, value);
  };
  flows.installOptionHal = []() {
    Flows().Called("InstallOptionHal");
    InstallOffered(OptionInfoIniPath, L"OptionHal");
  };
  flows.installLumoLEADDON = []() {
    Flows().Called("InstallLumoLEADDON");
    InstallOffered(OptionInfoIniPath, L"LUMO lighting effect add-on");
  };
  flows.nbdtHalUpdate = [](bool html, bool skip) {
    Flows().Called(std::string("NBDTHalUpdate ") + (html ? "1" : "0") + (skip ? "1" : "0"));
    InstallOffered(VersionInfoIniPath, L"NBDTHAL");
  };
  flows.deviceUpdate = [](std::wstring name, bool forVidodez) {
    Flows().Called("Device " + WideToUtf8(name) + (forVidodez ? " editor" : " centre"));
    InstallOfferedDevice(name);
  };
  flows.vidodezContentUpdate = [](std::wstring section, int32_t count) {
    Flows().Called("Content " + WideToUtf8(section) + " " + std::to_string(count));
  };
  flows.vidodezHalUpdate = [](std::wstring section) { Flows().Called("Hal " + WideToUtf8(section)); };
  flows.vidodezNBDTContentUpdate = [](int32_t count) { Flows().Called("NBDTContent " + std::to_string(count)); };
  flows.vidodezNBDTHalUpdate = []() { Flows().Called("NBDTHal"); };
  flows.lightingRescan = []() { Flows().Called("Rescan"); };
  RunnerFlows() = flows;
}

// An effect that leaves `code` in UpdateError.
std::function<void()> Fails(int32_t code) {
  return [code]() { UpdateError = code; };
}

// ---- Value sets on the pipe ----

struct ValueSetView {
  std::wstring type;
  int32_t action = -1;
  int32_t msgCode = -1;
};

std::vector<ValueSetView> ValueSets(const ControlCentrePipe& centre) {
  std::vector<ValueSetView> sets;
  for (const peers::PipeFrame& frame : centre.Frames()) {
    if (frame.payloadType != kVPAPPayloadValueSet) continue;
    KovaValueSet set;
    int32_t length = static_cast<int32_t>(frame.payload.size());
    if (set.ParseInto(reinterpret_cast<const uint8_t*>(frame.payload.data()), length) != 1) continue;
    ValueSetView view;
    view.type = GetWideStringValue(set, "Type");
    if (const AEFValue* action = set.GetValue("Action"); action && action->AsInt32()) view.action = *action->AsInt32();
    if (const AEFValue* info = set.GetValue("MsgInfo"); info && info->Subset()) {
      if (const AEFValue* entry = info->Subset()->GetValue("0"); entry && entry->Subset()) {
        const AEFValue* code = entry->Subset()->GetValue("Type");
        if (code && code->AsInt32()) view.msgCode = *code->AsInt32();
      }
    }
    sets.push_back(view);
  }
  return sets;
}

// ---- The fixture ----

class UpdateRunners : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fs::create_directories(Work());
    fs::create_directories(LogFile().parent_path());
    DebugLogEnabled = true;
    InitLogging();
    reg::Key package = reg::Key::Create(reg::Hive::LocalMachine, L"SOFTWARE\\Kova\\VyxPulseAgentPackage");
    package.Set(kContentHostSetting, reg::Value::String(Utf8ToWide(kHost)));
    package.Set(kProductionAccessTokenSetting, reg::Value::String(Utf8ToWide(kAccessToken)));
    package.Set(L"Mode", reg::Value::String(L"0"));
    // The console user, for the FileCourier start: whoever runs the test.
    const passwd* self = getpwuid(getuid());
    ASSERT_NE(self, nullptr);
    vyxtest::WriteFile(platform::MachineFolder() / "console-user", std::string(self->pw_name) + "\n");
    WriteScript(Mapped(kCourierPath), "IFS='|'; echo \"$*\" >> '" + (Work() / "courier.log").string() + "'\n");

    peer_ = std::make_unique<vyxtest::ContentPeerLauncher>();
    ASSERT_TRUE(runnertest::StartContentPeer(*peer_, Work(), kAccessToken));
    centre_ = std::make_unique<ControlCentrePipe>();
    ASSERT_TRUE(vyxtest::ConnectPipeClient(*centre_));
    SocketServer* server = SocketServer::GetInstance();
    ASSERT_TRUE(server->IsListening());
    InstallRequestHandlers();
    server->Start();
    InstallScriptedFlows();
    // Another machine's framework runs throughout, as it does when a demo or
    // a second checkout's tests run beside this suite: this machine's runs
    // must neither count it as theirs nor end it.
    otherFramework_ =
        std::make_unique<vyxtest::OtherRootProgram>("Program Files (x86)\\Kova\\RampartDevice", "kova_framework.exe");
  }
  static void TearDownTestSuite() {
    if (otherFramework_) {
      EXPECT_EQ(::kill(otherFramework_->Pid(), 0), 0) << "this machine's runs ended another machine's framework";
    }
    otherFramework_.reset();
    peer_.reset();
    centre_.reset();
  }
  void SetUp() override {
    vyxtest::UnregisterCompanionVersions();
    vyxtest::UnregisterDeviceVersions();
    Records(VersionInfoIniPath, "");
    Records(DeviceInfoIniPath, "");
    Records(OptionInfoIniPath, "");
    std::error_code ignored;
    fs::remove(Work() / "courier.log", ignored);
    fs::remove(Work() / "framework.log", ignored);
    fs::remove(Mapped(kFrameworkPath), ignored);
    reg::Key::Create(reg::Hive::LocalMachine, L"SOFTWARE\\Kova\\RAMPART HOUSE Service").DeleteValue(L"DisplayVersion");
    reg::Key::Create(reg::Hive::LocalMachine, RegKeyUninstallWow64 + L"{0E536061-3B55-4D45-BF58-0BDA261C94B0}")
        .DeleteValue(L"DisplayVersion");
    Flows().Reset();
    centre_->ClearFrames();
    MBName = std::wstring(L"none");
    UpdatePercentage = 0;
    from_ = LogSize();
  }
  void TearDown() override {
    app_.Close();
    if (framework_.Started()) {
      framework_.KillGroup();
    }
    ASSERT_TRUE(WaitFor([]() { return !IsUpdating.load() && !IsVidodezUpdating.load(); }));
  }

  void Connect(uint8_t channel) { ConnectApp(app_, channel); }
  // How long a frame may take to come: the app's 20 s of real time, which a
  // loaded machine running a sanitizer build can spend on one run of the
  // scripted flows, slowed as the machine runs, up to two minutes.
  uint64_t Patience() const {
    const auto real = lateness_.Allow(std::chrono::milliseconds(20000), std::chrono::milliseconds(120000));
    return platform::ProgramMsFor(static_cast<uint64_t>(real.count()));
  }
  static void ConnectApp(LumoAppClient& app, uint8_t channel) {
    ASSERT_TRUE(app.Connect());
    // An unanswered type registers the channel.
    ASSERT_TRUE(app.Send(channel, 200));
    ASSERT_TRUE(WaitFor([channel]() {
      std::lock_guard<std::mutex> hold(ChannelSocketsLock());
      return ChannelSockets().count(channel) != 0;
    }));
  }
  // The next frame must be {type, payload}.
  void Expect(uint8_t type, const std::string& payload) {
    auto frame = app_.Receive();
    ASSERT_TRUE(frame) << "no frame; expected type " << int(type) << " " << payload;
    EXPECT_EQ(int(frame->type), int(type)) << frame->payload;
    EXPECT_EQ(frame->payload, payload) << "type " << int(type);
  }
  // The frames up to and including one of type `last`, each within
  // `patienceMs` (0: the app's usual patience, slowed as this machine runs).
  std::vector<std::pair<int, std::string>> ReceiveUntil(uint8_t last, uint64_t patienceMs = 0) {
    std::vector<std::pair<int, std::string>> frames;
    while (true) {
      auto frame = app_.Receive(patienceMs != 0 ? patienceMs : Patience());
      if (!frame) {
        ADD_FAILURE() << "no frame of type " << int(last);
        return frames;
      }
      frames.emplace_back(frame->type, frame->payload);
      if (frame->type == last) return frames;
    }
  }
  // One update request of `app` for `item` on a connection of its own: what
  // the app was told of each item (its done and failed frames), once the run
  // ended.
  std::vector<std::pair<int, std::string>> Told(const peers::UpdateRequestKind& app, const std::string& item = {}) {
    std::vector<std::pair<int, std::string>> told;
    Connect(app.channel);
    EXPECT_TRUE(app_.Send(app.channel, app.request, item));
    for (const auto& frame : ReceiveUntil(app.end)) {
      if (frame.first == app.done || frame.first == app.failed) told.push_back(frame);
    }
    EXPECT_TRUE(WaitFor([]() { return !IsUpdating.load() && !IsVidodezUpdating.load(); }));
    app_.Close();
    return told;
  }
  // A framework program that stays running, started beforehand.
  void StartRunningFramework() {
    const fs::path copy = Work() / "bin" / "kova_framework.exe";
    fs::create_directories(copy.parent_path());
    if (!fs::exists(copy)) fs::copy_file("/bin/sleep", copy);
    framework_ = platform::process::Spawn(copy, {copy.string(), "600"});
    ASSERT_TRUE(framework_.Started());
    ASSERT_TRUE(WaitFor([]() { return IsFrameworkRunning(); }));
  }
  // A framework program that records each start and ends at once.
  static void FrameworkThatNeverRuns() {
    WriteScript(Mapped(kFrameworkPath), "echo launch >> '" + (Work() / "framework.log").string() + "'\n");
  }

  static std::unique_ptr<vyxtest::ContentPeerLauncher> peer_;
  static std::unique_ptr<ControlCentrePipe> centre_;
  static std::unique_ptr<vyxtest::OtherRootProgram> otherFramework_;
  LumoAppClient app_;
  platform::process::Child framework_;
  size_t from_ = 0;
  vyxtest::MachineLateness lateness_;  // from the case's start
};

std::unique_ptr<vyxtest::ContentPeerLauncher> UpdateRunners::peer_;
std::unique_ptr<ControlCentrePipe> UpdateRunners::centre_;
std::unique_ptr<vyxtest::OtherRootProgram> UpdateRunners::otherFramework_;

// Every kind of control-centre item, one per rule, with the flows' outcomes.
constexpr const char* kAllKindsVersions =
    "[LightingService]\nLocalVersion=1.0\nServerVersion=1.1\n"
    "[KBFW]\nName=Vyx Family\n"
    "[NBDTHAL]\nDeviceType=Laptop\nSeriesName=VX15\nHALCount=1\nLocalVersion=1.0\nServerVersion=2.0\n";
constexpr const char* kAllKindsOptions =
    "[OptionHal]\nCount=1\nLocalVersion=1\nServerVersion=2\n"
    "[LUMO lighting effect add-on]\nCount=1\nLocalVersion=1\nServerVersion=2\n";
constexpr const char* kAllKindsDevices =
    "[Vyx Mouse_046D0001]\nPlugin=1\nName=Vyx Mouse\nPID=046D0001\nDeviceType=Mouse\nHALCount=1\nLocalVersion=1\nServerVersion=2\n";

// The device kit behind (DeviceKitBehind), carried by the mouse, plugged in
// and behind in its HAL.
void KitBehindOnTheMouse() {
  DeviceKitBehind();
  Records(DeviceInfoIniPath, std::string(kAllKindsDevices) + "ErrorCode=0\n");
  CountPendingUpdates();
}

// The desktop: the family, behind in its HAL, carries the device kit in the
// control centre's list; the mouse is plugged in and behind in its HAL.
void DesktopWithTheKitOnTheFamily() {
  DeviceKitBehind(
      "[KBFW]\nName=Vyx Family\n"
      "[NBDTHAL]\nDeviceType=Desktop\nSeriesName=VX15\nHALCount=1\nLocalVersion=1.0\nServerVersion=2.0\n"
      "ErrorCode=0\n");
  Records(DeviceInfoIniPath, std::string(kAllKindsDevices) + "ErrorCode=0\n");
  CountPendingUpdates();
}

TEST_F(UpdateRunners, ControlCentreUpdateAllReportsEveryItemInListOrder) {
  Records(VersionInfoIniPath, kAllKindsVersions);
  Records(OptionInfoIniPath, kAllKindsOptions);
  Records(DeviceInfoIniPath, kAllKindsDevices);
  const std::vector<std::wstring> items = GetNeedUpdateList(0);
  ASSERT_EQ(items, (std::vector<std::wstring>{L"LUMO Service", L"Vyx Family", L"KOVA HAL Central",
                                              L"LUMO lighting effect add-on", L"Vyx Mouse"}));
  Flows().On("NBDTHalUpdate 10", []() {
    UpdateError = 12;
    NeedRestartLightingService = true;
  });
  Flows().On("Device Vyx Mouse centre", []() { NeedRestartLightingService = true; });
  Connect(3);
  ASSERT_TRUE(app_.Send(3, 85));
  const auto frames = ReceiveUntil(91);
  const std::vector<std::pair<int, std::string>> expected = {
      {87, "LUMO Service"}, {95, "0.5,50"}, {89, "LUMO Service,0"},
      {87, "Vyx Family"}, {95, "0.5,30"}, {90, "Vyx Family,12"},
      {87, "KOVA HAL Central"}, {95, "0.5,90"}, {89, "KOVA HAL Central,0"},
      {87, "LUMO lighting effect add-on"}, {95, "0.5,90"}, {89, "LUMO lighting effect add-on,0"},
      {87, "Vyx Mouse"}, {95, "0.5,30"}, {89, "Vyx Mouse,0"},
      {96, "NORMAL"}, {91, "\n"}};
  EXPECT_EQ(frames, expected);
  EXPECT_EQ(Flows().Calls(), (std::vector<std::string>{"AppUpdate model LightingService", "NBDTHalUpdate 10",
                                                       "InstallOptionHal", "InstallLumoLEADDON",
                                                       "Device Vyx Mouse centre"}));
  // The run's last line comes after the end message (the slot is free before it).
  ASSERT_TRUE(WaitFor([this]() { return LogSince(from_).find("[SocketServer][RH] IncludeFrameworkorSDK false") !=
                                        std::string::npos; }));
  const std::string log = LogSince(from_);
  EXPECT_NE(log.find("[SocketServer][RH] UpdateAll count : 5"), std::string::npos);
  // The lighting service is restarted once, after the last item.
  EXPECT_EQ(Count(log, "[SocketServer][RH] Need Restart LS"), 1u);
  EXPECT_GT(log.find("[SocketServer][RH] Need Restart LS"), log.rfind("[SocketServer][RH] Update Success"));
  EXPECT_FALSE(NeedRestartLightingService.load());
  EXPECT_EQ(ServiceUpdateStatus.Get(), L"NORMAL");
  EXPECT_EQ(FrameworkLaunches(), 0);
}

TEST_F(UpdateRunners, ControlCentreUpdateOneCases) {
  struct Case {
    const char* name;
    const char* versions;
    const char* devices;
    std::vector<std::pair<int, std::string>> frames;
    std::vector<std::string> calls;
  };
  const char* kitBehind = "[FrameworkServiceSetup]\nLocalVersion=1.0\nServerVersion=1.0\n"
                          "[MainSDK]\nLocalVersion=2.0\nServerVersion=2.1\n";
  const char* board = "[ALL MB]\nPlugin=1\nName=ALL MB\nPID=none\nDisplayName=Vyx Board Z9\nHALCount=1\nLocalVersion=1\n"
                      "ServerVersion=2\n";
  const Case cases[] = {
      // A name no rule knows and no plugged record has is a device that is
      // not there: it fails, and nothing runs, the kit not either.
      {"Nothing Known", "", "", {{87, "Nothing Known"}, {90, "Nothing Known,24"}, {96, "NORMAL"}, {91, "\n"}}, {}},
      {"Nothing Known", kitBehind, "",
       {{87, "Nothing Known"}, {90, "Nothing Known,24"}, {96, "NORMAL"}, {91, "\n"}}, {}},
      {"Nothing Known", kitBehind, "[Nothing Known_2D191A61]\nPlugin=0\nName=Nothing Known\nPID=2D191A61\n",
       {{87, "Nothing Known"}, {90, "Nothing Known,24"}, {96, "NORMAL"}, {91, "\n"}}, {}},
      // The mainboard starts with its display name and ends with "ALL MB".
      {"ALL MB", "", board,
       {{87, "Vyx Board Z9"}, {95, "0.5,30"}, {89, "ALL MB,0"}, {96, "NORMAL"}, {91, "\n"}},
       {"Device ALL MB centre"}},
      // A device with pending packages while the kit is behind: kit first, then the device.
      {"ALL MB", kitBehind, board,
       {{87, "Vyx Board Z9"}, {95, "1,50"}, {89, "ALL MB,0"}, {96, "NORMAL"}, {91, "\n"}},
       {"AppUpdate model MainSDK", "Device ALL MB centre"}},
      {"Device Kit", kitBehind, "",
       {{87, "Device Kit"}, {95, "1,95"}, {89, "Device Kit,0"}, {96, "NORMAL"}, {91, "\n"}},
       {"AppUpdate model MainSDK"}},
      {"KOVA framework service", "", "",
       {{87, "KOVA framework service"}, {95, "0.5,90"}, {89, "KOVA framework service,0"}, {96, "NORMAL"}, {91, "\n"}},
       {"AppUpdate model FrameworkServiceSetup"}},
      {"Device Main SDK", "", "",
       {{87, "Device Main SDK"}, {95, "1,90"}, {89, "Device Main SDK,0"}, {96, "NORMAL"}, {91, "\n"}},
       {"AppUpdate model MainSDK"}},
  };
  Connect(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.versions[0] ? " (kit behind)" : ""));
    Records(VersionInfoIniPath, c.versions);
    Records(DeviceInfoIniPath, c.devices);
    Flows().Reset();
    ASSERT_TRUE(WaitFor([]() { return !IsUpdating.load(); }));
    ASSERT_TRUE(app_.Send(3, 87, c.name));
    EXPECT_EQ(ReceiveUntil(91), c.frames);
    EXPECT_EQ(Flows().Calls(), c.calls);
  }
}

// The device kit keeps the first failure of its two installs.
TEST_F(UpdateRunners, DeviceKitReportsTheFrameworkFailureAfterAGoodMainSdk) {
  Records(VersionInfoIniPath,
          "[FrameworkServiceSetup]\nLocalVersion=1.0\nServerVersion=1.1\n"
          "[MainSDK]\nLocalVersion=2.0\nServerVersion=2.1\n");
  Flows().On("AppUpdate model FrameworkServiceSetup", Fails(6));
  Flows().On("AppUpdate model MainSDK", []() { UpdateError = 0; });  // a good install clears the code
  Connect(3);
  ASSERT_TRUE(app_.Send(3, 87, "Device Kit"));
  EXPECT_EQ(ReceiveUntil(91), (std::vector<std::pair<int, std::string>>{
                                  {87, "Device Kit"}, {95, "1,95"}, {90, "Device Kit,6"}, {96, "NORMAL"}, {91, "\n"}}));
  EXPECT_EQ(Flows().Calls(),
            (std::vector<std::string>{"AppUpdate model FrameworkServiceSetup", "AppUpdate model MainSDK"}));
}

// The recovery worker runs beside an app's update: its install of the updater
// runtime fails (the set-up program is absent, UpdateError 4) while the app's
// item is in its flow. The interleaving is forced: the item's flow waits until
// the recovery's install has failed. The failure stays the recovery's own and
// the item reports its own outcome.
TEST_F(UpdateRunners, ABackgroundRunsFailureStaysOutOfTheAppsItem) {
  Records(OptionInfoIniPath, "[LUMO lighting effect add-on]\nCount=1\nLocalVersion=1\nServerVersion=2\n");
  std::error_code ignored;
  fs::remove(Mapped("C:\\Program Files (x86)\\Kova\\Vyx Pulse Agent\\KovaUpdateSetup.exe"), ignored);
  reg::DeleteTree(reg::Hive::LocalMachine, L"SOFTWARE\\WOW6432Node\\Kova\\Update");
  std::mutex lock;
  std::condition_variable changed;
  bool itemInFlow = false;
  bool recoveryFailed = false;
  int32_t recoveryCode = -1;
  const auto waitFor = [&](const bool& flag) {
    std::unique_lock<std::mutex> hold(lock);
    return changed.wait_for(hold, std::chrono::seconds(60), [&] { return flag; });
  };
  const auto raise = [&](bool& flag) {
    std::lock_guard<std::mutex> hold(lock);
    flag = true;
    changed.notify_all();
  };
  Flows().On("InstallLumoLEADDON", [&]() {
    raise(itemInFlow);
    EXPECT_TRUE(waitFor(recoveryFailed)) << "the recovery's install did not come";
  });

  RecoveryCalls calls;
  calls.updaterRuntime = [&]() {
    EXPECT_TRUE(waitFor(itemInFlow)) << "the app's item did not start";
    KovaUpdateVersion();  // the real step, on the absent set-up program
    recoveryCode = UpdateError.load();
    raise(recoveryFailed);
  };
  IsInitialized = true;
  std::thread recovery([&calls]() { RunRecovery(calls); });

  Connect(3);
  ASSERT_TRUE(app_.Send(3, 87, "LUMO lighting effect add-on"));
  const auto frames = ReceiveUntil(91);
  recovery.join();
  EXPECT_EQ(frames, (std::vector<std::pair<int, std::string>>{{87, "LUMO lighting effect add-on"},
                                                              {95, "0.5,90"},
                                                              {89, "LUMO lighting effect add-on,0"},
                                                              {96, "NORMAL"},
                                                              {91, "\n"}}));
  EXPECT_EQ(recoveryCode, 4) << "the recovery keeps its own outcome";
  const std::string log = LogSince(from_);
  EXPECT_NE(log.find("[KovaUpdateVersion] Version :0"), std::string::npos) << log;
  EXPECT_EQ(log.find("[SocketServer][RH] Update Fail"), std::string::npos) << log;
}

// The end of a run after a framework or SDK install.
TEST_F(UpdateRunners, FrameworkStartAndEndMessages) {
  struct Case {
    const char* what;
    bool restart;          // an installer asked for a restart
    int framework;         // 0: not running and cannot start; 1: already running
    int end;               // 91 or 92
    int launches;
  };
  const Case cases[] = {
      {"framework cannot start", false, 0, 92, 3},
      {"framework already running", false, 1, 91, 0},
      {"restart needed", true, 0, 92, 0},
  };
  Connect(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ignored;
    fs::remove(Work() / "framework.log", ignored);
    FrameworkThatNeverRuns();
    if (c.framework == 1) StartRunningFramework();
    Flows().Reset();
    Flows().On("AppUpdate model MainSDK", [c]() {
      NeedStartFramework = true;
      if (c.restart) RestartNeeded = true;
    });
    centre_->ClearFrames();
    Records(DeviceInfoIniPath, kAllKindsDevices);  // the device list names one device
    const size_t from = LogSize();
    ASSERT_TRUE(WaitFor([]() { return !IsUpdating.load(); }));
    ASSERT_TRUE(app_.Send(3, 87, "Device Main SDK"));
    const auto frames = ReceiveUntil(c.end);
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(frames[frames.size() - 2], (std::pair<int, std::string>{96, "NORMAL"}));
    EXPECT_EQ(frames.back(), (std::pair<int, std::string>{c.end, "\n"}));
    EXPECT_EQ(FrameworkLaunches(), c.launches);
    // The device value set with Action 7 reaches the control centre.
    EXPECT_TRUE(WaitFor([]() {
      for (const ValueSetView& set : ValueSets(*centre_)) {
        if (set.type == L"Device" && set.action == 7) return true;
      }
      return false;
    }));
    EXPECT_NE(LogSince(from).find("[SocketServer][RH] IncludeFrameworkorSDK send DeviceList to RH"),
              std::string::npos);
    if (framework_.Started()) framework_.KillGroup();
    framework_ = platform::process::Child();
  }
}

TEST_F(UpdateRunners, FrameworkStartedByTheRunnerEndsWithSuccess) {
  // The stub records the start and becomes a long-running kova_framework.exe.
  const fs::path copy = Work() / "bin" / "kova_framework.exe";
  fs::create_directories(copy.parent_path());
  if (!fs::exists(copy)) fs::copy_file("/bin/sleep", copy);
  WriteScript(Mapped(kFrameworkPath), "echo launch >> '" + (Work() / "framework.log").string() + "'\nexec '" +
                                          copy.string() + "' 600\n");
  Flows().On("AppUpdate model FrameworkServiceSetup", []() { NeedStartFramework = true; });
  Connect(3);
  ASSERT_TRUE(app_.Send(3, 87, "KOVA framework service"));
  const auto frames = ReceiveUntil(91);
  EXPECT_EQ(frames.back(), (std::pair<int, std::string>{91, "\n"}));
  // The runner does not wait for the started stub to write its line.
  EXPECT_TRUE(WaitFor([]() { return FrameworkLaunches() >= 1; }));
  EXPECT_EQ(FrameworkLaunches(), 1);
  EXPECT_NE(LogSince(from_).find("[SocketServer][RH] UPDATE ALL END - start framework success"), std::string::npos);
  for (const platform::process::RunningProcess& process : platform::process::ListRunningProcesses()) {
    if (process.exeName == "kova_framework.exe") ::kill(process.pid, SIGKILL);
  }
}

TEST_F(UpdateRunners, SecondControlCentreRequestDuringARunIsDropped) {
  Records(VersionInfoIniPath, kAllKindsVersions);
  Connect(3);
  // Both requests in one write: the second is read while the first run holds the slot.
  ASSERT_TRUE(app_.SendRaw(LumoAppClient::Frame(3, 85, "") + LumoAppClient::Frame(3, 87, "Vyx Family")));
  const auto frames = ReceiveUntil(91);
  EXPECT_EQ(frames.front(), (std::pair<int, std::string>{87, "LUMO Service"}));
  EXPECT_EQ(Count(LogSince(from_), "[SocketServer][RH] Update request 87 dropped: an update is running"), 1u);
  EXPECT_FALSE(app_.Receive(500)) << "the dropped request ran after all";
  EXPECT_EQ(Count(LogSince(from_), "[SocketServer][RH] UPDATE ALL END"), 1u);
}

// The app sends its next update the moment it reads that the run ended (96
// "NORMAL", the first of the end messages), on a run that started the
// framework, whose device list goes to the pipe after the end. The slot was
// free before the end message: the second run is served.
TEST_F(UpdateRunners, ARequestSentOnTheEndMessageIsServed) {
  StartRunningFramework();
  Flows().On("AppUpdate model MainSDK", []() { NeedStartFramework = true; });
  Records(DeviceInfoIniPath, kAllKindsDevices);
  Connect(3);
  ASSERT_TRUE(app_.Send(3, 87, "Device Main SDK"));
  const auto first = ReceiveUntil(96);
  ASSERT_EQ(first.back(), (std::pair<int, std::string>{96, "NORMAL"}));
  ASSERT_TRUE(app_.Send(3, 87, "Device Main SDK"));
  // The first run's 91 and the second run's frames come in either order.
  std::vector<std::pair<int, std::string>> rest = ReceiveUntil(91);
  for (const auto& frame : ReceiveUntil(91)) rest.push_back(frame);
  const auto has = [&rest](int type, const std::string& payload) {
    return std::count(rest.begin(), rest.end(), std::pair<int, std::string>{type, payload}) == 1;
  };
  EXPECT_TRUE(has(87, "Device Main SDK") && has(89, "Device Main SDK,0") && has(96, "NORMAL")) << rest.size();
  EXPECT_EQ(rest.back(), (std::pair<int, std::string>{91, "\n"}));
  EXPECT_EQ(LogSince(from_).find("dropped: an update is running"), std::string::npos) << LogSince(from_);
  EXPECT_EQ(Flows().Calls(), (std::vector<std::string>{"AppUpdate model MainSDK", "AppUpdate model MainSDK"}));
}

// The mouse was out of its port; the machine reports it plugged in, and at
// once an app asks to update it (or everything). The run waits for the plug
// entry's flow, which the test plays as the event worker would, beside the
// waiting run; then the mouse is updated, and what the app is told matches
// what was installed.
TEST_F(UpdateRunners, APlugReportedBeforeTheRequestComesFirst) {
  constexpr const char* kOut =
      "[KM520 VORTEX_2D191A61]\nPlugin=0\nName=KM520 VORTEX\nPID=2D191A61\nDeviceType=Mouse\nHALCount=1\n"
      "LocalVersion=1.1.0.0\nServerVersion=1.2.0.0\n";
  struct Case {
    const char* what;
    uint8_t channel, request;
    const char* payload;
    uint8_t end, succeeded;
    const char* call;
  };
  const Case cases[] = {
      {"control centre, update one", 3, 87, "KM520 VORTEX", 91, 89, "Device KM520 VORTEX centre"},
      {"control centre, update all", 3, 85, "", 91, 89, "Device KM520 VORTEX centre"},
      {"editor, update one", 2, 54, "KM520 VORTEX", 57, 55, "Device KM520 VORTEX editor"},
      {"editor, update all", 2, 53, "", 57, 55, "Device KM520 VORTEX editor"},
  };
  IsInitialized = true;
  uint8_t connected = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.channel != connected) {
      app_.Close();
      Connect(c.channel);
      connected = c.channel;
    }
    Records(VersionInfoIniPath, "");
    Records(DeviceInfoIniPath, kOut);
    Flows().Reset();
    Flows().On(c.call, [] {
      WriteIniString(L"KM520 VORTEX_2D191A61", L"LocalVersion", L"1.2.0.0", DeviceInfoIniPath);
    });
    PushDeviceEvent(L"1_2D191A61");
    ASSERT_TRUE(app_.Send(c.channel, c.request, c.payload));
    EXPECT_FALSE(app_.Receive(300)) << "the run waits for the plug entry before it";
    {
      FlowTicket plugIn = BeginPlugFlow(2000);
      ASSERT_TRUE(plugIn) << "the entry's flow gets its turn beside the waiting run";
      ClearDeviceEvents();  // the worker has taken the entry
      WriteIniString(L"KM520 VORTEX_2D191A61", L"Plugin", L"1", DeviceInfoIniPath);
    }
    const std::vector<std::pair<int, std::string>> frames = ReceiveUntil(c.end);
    EXPECT_NE(std::find(frames.begin(), frames.end(), std::pair<int, std::string>{c.succeeded, "KM520 VORTEX,0"}),
              frames.end());
    EXPECT_EQ(Flows().Calls(), std::vector<std::string>{c.call});
    EXPECT_EQ(ReadIniString(L"KM520 VORTEX_2D191A61", L"LocalVersion", DeviceInfoIniPath), L"1.2.0.0");
    ASSERT_TRUE(WaitFor([]() { return !IsUpdating.load() && !IsVidodezUpdating.load(); }));
  }
}

// A run whose wait passes its bound while the check before it still holds the
// content state (mid-query): its items fail with 1 and its end goes out at
// once, without waiting for the content state; the next request is served.
TEST_F(UpdateRunners, ARunPastItsBoundAnswersWithoutTheContentState) {
  using Frames = std::vector<std::pair<int, std::string>>;
  struct Case {
    uint8_t channel, request, end;
    Frames failed;
  };
  const Case cases[] = {
      {3, 85, 91, {{87, "LUMO Service"}, {90, "LUMO Service,1"}, {96, "NORMAL"}, {91, "\n"}}},
      {2, 53, 57, {{54, "LUMO Service"}, {56, "LUMO Service,1"}, {57, "[UPDATEEND]"}}},
  };
  SetFlowWaitBoundForTests(200);
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.channel));
    Records(VersionInfoIniPath, "[LightingService]\nLocalVersion=1.0\nServerVersion=1.1\n");
    Connect(c.channel);
    Flows().Reset();
    {
      FlowTicket check = TryBeginFlow(FlowKind::kCheck);
      ASSERT_TRUE(check);
      const ContentStateGuard midQuery(ContentStateLock());
      const auto sent = std::chrono::steady_clock::now();
      ASSERT_TRUE(app_.Send(c.channel, c.request));
      // Answered while the check and the content state are still held: the
      // run waited for neither. The time only tells the shortened bound from
      // the usual 10 minutes, with room for a late scheduler.
      EXPECT_EQ(ReceiveUntil(c.end), c.failed);
      EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(platform::ScaledMs(200) + 10000));
      EXPECT_TRUE(Flows().Calls().empty());
    }
    ASSERT_TRUE(WaitFor([]() { return !IsUpdating.load() && !IsVidodezUpdating.load(); }));
    ASSERT_TRUE(app_.Send(c.channel, c.request));
    const Frames served = ReceiveUntil(c.end);
    EXPECT_NE(std::find(served.begin(), served.end(),
                        std::pair<int, std::string>{c.channel == 3 ? 89 : 55, "LUMO Service,0"}),
              served.end());
    ASSERT_TRUE(WaitFor([]() { return !IsUpdating.load() && !IsVidodezUpdating.load(); }));
    app_.Close();
  }
  SetFlowWaitBoundForTests(0);
}

// An item whose flow throws is a failed item of its run: the app is told
// "<item>,1", the item's record says 1, one error line names the item and
// what was thrown, and the run goes on to its next item and its end (the
// control centre's 91, as a run that ended normally). The unattended pass does the same with its items
// and ends as a pass that ran (its next wait is the done one's 12 h, not the
// 30 min of a pass that got no response).
TEST_F(UpdateRunners, AnItemWhoseFlowThrowsFailsAndTheRunGoesOn) {
  using Frames = std::vector<std::pair<int, std::string>>;
  struct Case {
    const peers::UpdateRequestKind& kind;
    const char* tag;
  };
  const Case cases[] = {{peers::kControlCentreUpdateAll, "[SocketServer][RH]"},
                        {peers::kEditorUpdateAll, "[SocketServer][Zuvizuz]"}};
  const std::string addOn = "LUMO lighting effect add-on";
  const auto records = []() {
    Records(VersionInfoIniPath, "[LightingService]\nUpdateMode=VPA\nLocalVersion=1.0\nServerVersion=1.1\nErrorCode=0\n");
    Records(OptionInfoIniPath, "[LUMO lighting effect add-on]\nName=add-on\nUpdateMode=VPA\nCount=1\nLocalVersion=1\n"
                               "ServerVersion=2\nErrorCode=0\n");
  };
  // The pass first: no app has connected yet.
  records();
  std::vector<std::string> calls;
  ScheduleCalls schedule;
  schedule.networkUp = []() { return true; };
  schedule.installAddOn = [&calls, &addOn]() {
    calls.push_back("add-on");
    WriteIniString(Utf8ToWide(addOn), L"LocalVersion", L"2", OptionInfoIniPath);
    vyxtest::RegisterCompanionVersion(OptionInfoIniPath, Utf8ToWide(addOn), L"LocalVersion", L"2");
  };
  schedule.appUpdate = [&calls](const std::wstring&, const std::wstring& value) {
    calls.push_back(WideToUtf8(value));
    throw std::runtime_error("installer vanished");
  };
  schedule.nbdtHalUpdate = []() {};
  schedule.selfUpdate = []() {};
  schedule.refreshNotice = []() {};
  std::vector<uint64_t> waits;
  {
    SleepRecorder sleeps([&waits](size_t index, uint64_t ms) {
      if (index > 0 && ms >= 1800000) waits.push_back(ms);
      if ((index > 0 && ms >= 1800000) || index > 20) throw StopWorker{};
    });
    try {
      RunAutoUpdate(schedule);
    } catch (const StopWorker&) {
    }
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"add-on", WideToUtf8(LightingServiceGuid)}));
  EXPECT_EQ(waits, std::vector<uint64_t>{43200000});
  EXPECT_EQ(ReadIniString(L"LightingService", L"ErrorCode", VersionInfoIniPath), L"1");
  EXPECT_EQ(ReadIniString(Utf8ToWide(addOn), L"ErrorCode", OptionInfoIniPath), L"0");
  EXPECT_EQ(Count(LogSince(from_), "[AutoUpdate] The update of LightingService ended by an error: installer vanished"),
            1u)
      << LogSince(from_);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind.name);
    SetUp();
    records();
    Connect(c.kind.channel);
    Flows().On("AppUpdate model LightingService", [] { throw std::runtime_error("installer vanished"); });
    ASSERT_TRUE(app_.Send(c.kind.channel, c.kind.request));
    Frames outcomes;
    bool ended = false;
    for (const auto& frame : ReceiveUntil(c.kind.end)) {
      if (frame.first == c.kind.done || frame.first == c.kind.failed) outcomes.push_back(frame);
      ended = ended || frame.first == c.kind.end;
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(outcomes, (Frames{{c.kind.failed, "LUMO Service,1"}, {c.kind.done, addOn + ",0"}}));
    EXPECT_EQ(Flows().Calls(), (std::vector<std::string>{"AppUpdate model LightingService", "InstallLumoLEADDON"}));
    EXPECT_EQ(ReadIniString(L"LightingService", L"ErrorCode", VersionInfoIniPath), L"1");
    EXPECT_EQ(ReadIniString(L"LightingService", L"LocalVersion", VersionInfoIniPath), L"1.0");
    EXPECT_EQ(ReadIniString(Utf8ToWide(addOn), L"ErrorCode", OptionInfoIniPath), L"0");
    ASSERT_TRUE(WaitFor([]() { return !IsUpdating.load() && !IsVidodezUpdating.load(); }));
    const std::string log = LogSince(from_);
    EXPECT_EQ(Count(log, std::string(c.tag) + " The update of LUMO Service ended by an error: installer vanished"), 1u)
        << log;
    EXPECT_EQ(Count(log, "did not end"), 0u) << log;
    app_.Close();
  }
}

// ---- A check meeting an update ----

// The check held inside its step of the check/update gate, after it has read
// the update flag and before it takes the check flag.
std::atomic<bool> checkAtGate{false};
std::atomic<bool> checkMayGo{false};
void HoldCheckAtGate(FlowKind kind) {
  if (kind != FlowKind::kCheck) return;
  checkAtGate = true;
  while (!checkMayGo) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// However a case ends, no later check is held at the gate.
struct CheckGateRelease {
  CheckGateRelease() = default;
  CheckGateRelease(const CheckGateRelease&) = delete;
  CheckGateRelease& operator=(const CheckGateRelease&) = delete;
  ~CheckGateRelease() {
    SetFlowGateTestHook(nullptr);
    checkMayGo = true;
  }
};

// The content service answers as usual again, and every bound is its own, when
// a case ends.
struct ServiceAnswersAgain {
  explicit ServiceAnswersAgain(vyxtest::ContentPeerLauncher& peer) : peer_(peer) {}
  ~ServiceAnswersAgain() {
    peer_.Control("{}");
    content_http::SetCheckBoundForTests(0);
  }
  ServiceAnswersAgain(const ServiceAnswersAgain&) = delete;
  ServiceAnswersAgain& operator=(const ServiceAnswersAgain&) = delete;
  vyxtest::ContentPeerLauncher& peer_;
};

// The real item flows (not the script) for one case.
class RealFlows {
 public:
  RealFlows() { RunnerFlows() = RealUpdateFlows(); }
  ~RealFlows() { InstallScriptedFlows(); }
  RealFlows(const RealFlows&) = delete;
  RealFlows& operator=(const RealFlows&) = delete;
};

// The control centre's update of the lighting service, the real AppUpdate
// against the content service, while the real full check starts. The check
// is held in its gate step, having read the update flag while no run held the
// slot; the update request comes meanwhile. Released once the run has had time
// to start its item (its start frame, sent holding the content state before
// AppUpdate waits for the check flag, or 2 s), the check takes the check flag.
// Had the run already taken the slot and the content state, the check would
// wait for that lock and AppUpdate for the check for good. Taken in one step
// with the check's, the slot goes to the run only after the check began, and
// the run waits for the check before it takes the content state: both end.
TEST_F(UpdateRunners, ARealItemAndACheckStartingTogetherBothEnd) {
  Records(VersionInfoIniPath, "[LightingService]\nLocalVersion=1.0\nServerVersion=1.1\n");
  const RealFlows real;
  IsCountryQueried = true;  // no country query: the host is not this sandbox's
  Connect(3);
  checkAtGate = false;
  checkMayGo = false;
  SetFlowGateTestHook(&HoldCheckAtGate);
  const CheckGateRelease release;
  static std::atomic<bool> checkEnded;
  checkEnded = false;
  std::thread([]() {
    CheckVersion();
    checkEnded = true;
  }).detach();
  ASSERT_TRUE(WaitFor([]() { return checkAtGate.load(); }));
  SetFlowGateTestHook(nullptr);

  ASSERT_TRUE(app_.Send(3, 87, "LUMO Service"));
  std::vector<std::pair<int, std::string>> frames;
  if (auto first = app_.Receive(platform::ProgramMsFor(2000))) frames.emplace_back(first->type, first->payload);
  checkMayGo = true;
  EXPECT_TRUE(WaitFor([]() { return checkEnded.load(); }, 90000)) << "the check hangs";
  for (;;) {
    auto frame = app_.Receive(platform::ProgramMsFor(90000));
    if (!frame) break;
    frames.emplace_back(frame->type, frame->payload);
    if (frame->type == 91 || frame->type == 92) break;
  }
  ASSERT_FALSE(frames.empty()) << "the update hangs";
  EXPECT_TRUE(frames.back().first == 91 || frames.back().first == 92) << "the update hangs";
  EXPECT_EQ(frames.front(), (std::pair<int, std::string>{87, "LUMO Service"}));
  const std::string log = LogSince(from_);
  // The check ran (it began first), then the item's real flow.
  const size_t checked = log.find("[CheckVersion] LightingService");
  const size_t updated = log.find("[AppUpdate] LightingService Start");
  ASSERT_NE(checked, std::string::npos) << log;
  ASSERT_NE(updated, std::string::npos) << log;
  EXPECT_LT(checked, updated);
}

// The reverse order: the run holds the slot and the content state (its start
// frame came) when a check asks; the check does not begin and returns at
// once, and the run ends.
TEST_F(UpdateRunners, ACheckAskingDuringARealItemDoesNotBegin) {
  Records(VersionInfoIniPath, "[LightingService]\nLocalVersion=1.0\nServerVersion=1.1\n");
  const RealFlows real;
  Connect(3);
  ASSERT_TRUE(app_.Send(3, 87, "LUMO Service"));
  Expect(87, "LUMO Service");
  const size_t before = Count(LogSince(from_), "[CheckVersion]");
  static std::atomic<bool> checkEnded;
  checkEnded = false;
  std::thread([]() {
    CheckVersion();
    checkEnded = true;
  }).detach();
  EXPECT_TRUE(WaitFor([]() { return checkEnded.load(); })) << "the check waits for the run";
  const auto frames = ReceiveUntil(91);
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(Count(LogSince(from_), "[CheckVersion]"), before);
  EXPECT_NE(LogSince(from_).find("[AppUpdate] LightingService Start"), std::string::npos);
}

// ---- The editor ----

TEST_F(UpdateRunners, EditorUpdateAllAndOne) {
  Records(VersionInfoIniPath, kAllKindsVersions);
  Records(OptionInfoIniPath, kAllKindsOptions);
  Records(DeviceInfoIniPath,
          std::string(kAllKindsDevices) +
              "[ALL MB]\nPlugin=1\nName=ALL MB\nPID=none\nDisplayName=Vyx Board Z9\nHALCount=1\nLocalVersion=1\nServerVersion=2\n");
  MBName = std::wstring(L"Z9-BOARD");
  const std::vector<std::wstring> items = GetNeedUpdateList(1);
  ASSERT_EQ(items, (std::vector<std::wstring>{L"LUMO Service", L"Vyx Family", L"LUMO lighting effect add-on",
                                              L"Vyx Mouse", L"ALL MB"}));
  Flows().On("NBDTHalUpdate 00", []() { NeedRestartLightingService = true; });
  Flows().On("Device Vyx Mouse editor", Fails(11));
  Connect(2);
  ASSERT_TRUE(app_.Send(2, 53));
  const auto frames = ReceiveUntil(57);
  const std::vector<std::pair<int, std::string>> expected = {
      {54, "LUMO Service"}, {58, "0.5,70"}, {55, "LUMO Service,0"},
      {54, "Vyx Family"}, {58, "0.5,70"}, {55, "Vyx Family,0"},
      {54, "LUMO lighting effect add-on"}, {58, "0.5,70"}, {55, "LUMO lighting effect add-on,0"},
      {54, "Vyx Mouse"}, {58, "0.5,80"}, {56, "Vyx Mouse,11"},
      {54, "Vyx Board Z9"}, {58, "0.5,80"}, {55, "ALL MB,0"},
      {57, "[UPDATEEND]"}};
  EXPECT_EQ(frames, expected);
  EXPECT_EQ(Flows().Calls(), (std::vector<std::string>{"AppUpdate model LightingService", "NBDTHalUpdate 00",
                                                       "InstallLumoLEADDON", "Device Vyx Mouse editor",
                                                       "Device ALL MB editor"}));
  // FileCourier after each item, the family with its series name.
  // The couriers run side by side, so their lines may land in any order.
  EXPECT_TRUE(WaitFor([]() { return CourierStarts().size() == 5; }));
  std::vector<std::string> starts = CourierStarts();
  std::sort(starts.begin(), starts.end());
  EXPECT_EQ(starts, (std::vector<std::string>{"ALL MB|ALL MB|1", "LUMO Service|LUMO Service|1",
                                              "LUMO lighting effect add-on|LUMO lighting effect add-on|1",
                                              "VX15|VX15|1", "Vyx Mouse|Vyx Mouse|1"}));
  ASSERT_TRUE(WaitFor([]() { return !IsUpdating.load() && !IsVidodezUpdating.load(); }));
  const std::string log = LogSince(from_);
  EXPECT_EQ(Count(log, "[SocketServer][RH] Need Restart LS"), 1u);
  EXPECT_GT(log.find("[SocketServer][RH] Need Restart LS"), log.find("[SocketServer][Zuvizuz] Update End"));

  // One item the rules do not know is a device of that name; with no plugged
  // record it is not there, and it fails without running.
  Flows().Reset();
  std::error_code ignored;
  fs::remove(Work() / "courier.log", ignored);
  ASSERT_TRUE(app_.Send(2, 54, "Odd Name"));
  EXPECT_EQ(ReceiveUntil(57), (std::vector<std::pair<int, std::string>>{
                                  {54, "Odd Name"}, {58, "0.5,80"}, {56, "Odd Name,24"}, {57, "[UPDATEEND]"}}));
  EXPECT_TRUE(Flows().Calls().empty());
  EXPECT_TRUE(WaitFor([]() { return CourierStarts() == std::vector<std::string>{"Odd Name|Odd Name|1"}; }));
}

// The item flows end without an error but install nothing: each item whose
// records offered a newer version is told 1, its records' ErrorCode says 1 and
// one line names what was offered and what is installed. An item whose flow
// failed with its own code keeps it, and its record and line say so too.
TEST_F(UpdateRunners, ItemsWhoseFlowsInstallNothingAreToldFailed) {
  struct Case {
    peers::UpdateRequestKind kind;
    const char* tag;
    std::vector<std::pair<int, std::string>> outcomes;
  };
  const Case cases[] = {
      {peers::kControlCentreUpdateAll, "[SocketServer][RH]",
       {{90, "LUMO Service,1"}, {90, "Vyx Family,12"}, {90, "KOVA HAL Central,1"},
        {90, "LUMO lighting effect add-on,1"}, {90, "Vyx Mouse,1"}, {90, "ALL MB,1"}}},
      {peers::kEditorUpdateAll, "[SocketServer][Zuvizuz]",
       {{56, "LUMO Service,1"}, {56, "Vyx Family,12"}, {56, "LUMO lighting effect add-on,1"},
        {56, "Vyx Mouse,1"}, {56, "ALL MB,1"}}},
  };
  for (const Case& test : cases) {
    const peers::UpdateRequestKind& c = test.kind;
    SCOPED_TRACE(c.name);
    SetUp();
    Records(VersionInfoIniPath, kAllKindsVersions);
    Records(OptionInfoIniPath, kAllKindsOptions);
    Records(DeviceInfoIniPath, std::string(kAllKindsDevices) +
                                   "[ALL MB]\nPlugin=1\nName=ALL MB\nPID=none\nDisplayName=Vyx Board Z9\n"
                                   "ContentCount=1\nContentLocalVersion=3\nContentServerVersion=4\n");
    Flows().InstallNothing();
    Flows().On(c.channel == 3 ? "NBDTHalUpdate 10" : "NBDTHalUpdate 00", Fails(12));
    Connect(c.channel);
    ASSERT_TRUE(app_.Send(c.channel, c.request));
    std::vector<std::pair<int, std::string>> outcomes;
    for (const auto& frame : ReceiveUntil(c.end)) {
      if (frame.first == c.done || frame.first == c.failed) outcomes.push_back(frame);
    }
    EXPECT_EQ(outcomes, test.outcomes);
    EXPECT_EQ(ReadIniString(L"LightingService", L"ErrorCode", VersionInfoIniPath), L"1");
    EXPECT_EQ(ReadIniString(L"LUMO lighting effect add-on", L"ErrorCode", OptionInfoIniPath), L"1");
    EXPECT_EQ(ReadIniString(L"Vyx Mouse_046D0001", L"ErrorCode", DeviceInfoIniPath), L"1");
    EXPECT_EQ(ReadIniString(L"ALL MB", L"ErrorCode", DeviceInfoIniPath), L"1");
    // The family's flow failed with its own code: its record holds that code.
    EXPECT_EQ(ReadIniString(L"NBDTHAL", L"ErrorCode", VersionInfoIniPath), L"12");
    ASSERT_TRUE(WaitFor([]() { return !IsUpdating.load() && !IsVidodezUpdating.load(); }));
    const std::string log = LogSince(from_);
    const std::string tag = test.tag;
    for (const char* line : {" LUMO Service is not updated: offered 1.1, installed 1.0",
                             " Vyx Mouse is not updated: offered 2, installed 1",
                             " ALL MB is not updated: offered 4, installed 3",
                             " Vyx Family is not updated: offered 2.0, installed 1.0"}) {
      EXPECT_EQ(Count(log, tag + line), 1u) << line << "\n" << log;
    }
    EXPECT_EQ(Count(log, tag + " Update Success"), 0u);
    app_.Close();
  }
}

// One pass of the unattended update with the given calls: the schedule's own
// waits pass at once; the one after the first pass ends it.
void RunOneUnattendedPass(const ScheduleCalls& schedule) {
  SleepRecorder sleeps([](size_t index, uint64_t ms) {
    if (index > 0 && ms >= 1800000) throw StopWorker{};
  });
  try {
    RunAutoUpdate(schedule);
  } catch (const StopWorker&) {
  }
}

// The add-on's stand-in flow installs the offered version into its 32-bit
// half only (LocalVersion). Where the record holds a 64-bit version that half
// is judged as well, and the item is told 1; a record without one is done.
TEST_F(UpdateRunners, TheAddOnIsDoneOnlyWhenBothHalvesAre) {
  struct Case {
    const peers::UpdateRequestKind& kind;
    const char* x64;
    bool done;
  };
  const Case cases[] = {
      {peers::kControlCentreUpdateOne, "2.0.0.0", false},
      {peers::kEditorUpdateOne, "2.0.0.0", false},
      {peers::kControlCentreUpdateOne, "0", true},
  };
  const std::string item = "LUMO lighting effect add-on";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind.name) + ", 64-bit half " + c.x64);
    SetUp();
    Records(OptionInfoIniPath, "[" + item + "]\nCount=1\nLocalVersion=2.0.0.0\nLocalVersionX64=" + c.x64 +
                                   "\nServerVersion=2.1.0.0\nErrorCode=0\n");
    Connect(c.kind.channel);
    ASSERT_TRUE(app_.Send(c.kind.channel, c.kind.request, item));
    std::vector<std::pair<int, std::string>> outcomes;
    for (const auto& frame : ReceiveUntil(c.kind.end)) {
      if (frame.first == c.kind.done || frame.first == c.kind.failed) outcomes.push_back(frame);
    }
    EXPECT_EQ(outcomes, (std::vector<std::pair<int, std::string>>{
                            {c.done ? c.kind.done : c.kind.failed, item + (c.done ? ",0" : ",1")}}));
    EXPECT_EQ(Flows().Calls(), std::vector<std::string>{"InstallLumoLEADDON"});
    EXPECT_EQ(ReadIniString(Utf8ToWide(item), L"LocalVersion", OptionInfoIniPath), L"2.1.0.0");
    EXPECT_EQ(ReadIniString(Utf8ToWide(item), L"ErrorCode", OptionInfoIniPath), c.done ? L"0" : L"1");
    ASSERT_TRUE(WaitFor([]() { return !IsUpdating.load() && !IsVidodezUpdating.load(); }));
    EXPECT_EQ(Count(LogSince(from_), " " + item + " is not updated: offered 2.1.0.0, installed 2.0.0.0"),
              c.done ? 0u : 1u);
    app_.Close();
  }
}

// The unattended pass with stand-in flows: the add-on's and the lighting
// service's end without installing, the detection library's installs. The
// pass tells no app; the items not updated get their line and ErrorCode 1,
// the one updated keeps its record as it was.
TEST_F(UpdateRunners, UnattendedItemsWhoseFlowsInstallNothingFailTheirRecords) {
  Records(VersionInfoIniPath, "[LightingService]\nUpdateMode=VPA\nLocalVersion=1.0\nServerVersion=1.1\nErrorCode=0\n");
  Records(OptionInfoIniPath,
          "[detectdll]\nName=detectdll\nLocalVersion=1\nServerVersion=2\nErrorCode=0\n"
          "[LUMO lighting effect add-on]\nName=add-on\nUpdateMode=VPA\nCount=1\nLocalVersion=1\nServerVersion=2\n"
          "ErrorCode=0\n");
  std::vector<std::string> calls;
  ScheduleCalls schedule;
  schedule.networkUp = []() { return true; };
  schedule.installAddOn = [&calls]() { calls.push_back("add-on"); };
  schedule.appUpdate = [&calls](const std::wstring& key, const std::wstring& value) {
    calls.push_back(WideToUtf8(key) + " " + WideToUtf8(value));
    if (value == L"detectdll") WriteIniString(value, L"LocalVersion", L"2", OptionInfoIniPath);
  };
  schedule.nbdtHalUpdate = [&calls]() { calls.push_back("family"); };
  schedule.selfUpdate = [&calls]() { calls.push_back("self"); };
  schedule.refreshNotice = []() {};
  RunOneUnattendedPass(schedule);
  EXPECT_EQ(calls, (std::vector<std::string>{"model detectdll", "add-on",
                                             "parameters " + WideToUtf8(LightingServiceGuid)}));
  EXPECT_EQ(ReadIniString(L"detectdll", L"ErrorCode", OptionInfoIniPath), L"0");
  EXPECT_EQ(ReadIniString(L"LUMO lighting effect add-on", L"ErrorCode", OptionInfoIniPath), L"1");
  EXPECT_EQ(ReadIniString(L"LightingService", L"ErrorCode", VersionInfoIniPath), L"1");
  const std::string log = LogSince(from_);
  EXPECT_EQ(Count(log, "[AutoUpdate] LUMO lighting effect add-on is not updated: offered 2, installed 1"), 1u) << log;
  EXPECT_EQ(Count(log, "[AutoUpdate] LightingService is not updated: offered 1.1, installed 1.0"), 1u) << log;
  EXPECT_EQ(Count(log, "detectdll is not updated"), 0u) << log;
}

// The effect add-on of the unattended pass is updated only when both its
// halves are: an installer that brings the 32-bit half to the offered version
// and leaves the 64-bit half old fails the record. A record without a 64-bit
// half is judged by its one half.
TEST_F(UpdateRunners, UnattendedAddOnIsUpdatedOnlyWhenBothHalvesAre) {
  struct Case {
    const char* what;
    const char* x64Line;        // the record's 64-bit half, if any
    const wchar_t* x64After;    // what the installer leaves there (nullptr: nothing)
    const wchar_t* errorCode;
  };
  const Case cases[] = {
      {"64-bit half left old", "LocalVersionX64=1\n", nullptr, L"1"},
      {"both halves installed", "LocalVersionX64=1\n", L"2", L"0"},
      {"no 64-bit half", "", nullptr, L"0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t from = LogSize();
    Records(VersionInfoIniPath, "");
    Records(OptionInfoIniPath, std::string("[LUMO lighting effect add-on]\nName=add-on\nUpdateMode=VPA\nCount=1\n"
                                           "LocalVersion=1\nServerVersion=2\nErrorCode=0\n") +
                                   c.x64Line);
    ScheduleCalls schedule;
    schedule.networkUp = []() { return true; };
    schedule.installAddOn = [&c]() {
      const std::wstring section = L"LUMO lighting effect add-on";
      WriteIniString(section, L"LocalVersion", L"2", OptionInfoIniPath);
      vyxtest::RegisterCompanionVersion(OptionInfoIniPath, section, L"LocalVersion", L"2");
      if (c.x64After) {
        WriteIniString(section, L"LocalVersionX64", c.x64After, OptionInfoIniPath);
        vyxtest::RegisterCompanionVersion(OptionInfoIniPath, section, L"LocalVersionX64", c.x64After);
      }
    };
    schedule.appUpdate = [](const std::wstring&, const std::wstring&) {};
    schedule.nbdtHalUpdate = []() {};
    schedule.selfUpdate = []() {};
    schedule.refreshNotice = []() {};
    RunOneUnattendedPass(schedule);
    EXPECT_EQ(ReadIniString(L"LUMO lighting effect add-on", L"LocalVersion", OptionInfoIniPath), L"2");
    EXPECT_EQ(ReadIniString(L"LUMO lighting effect add-on", L"ErrorCode", OptionInfoIniPath), c.errorCode);
    const std::string log = LogSince(from);
    EXPECT_EQ(Count(log, "[AutoUpdate] LUMO lighting effect add-on is not updated: offered 2, installed 1"),
              std::wstring(c.errorCode) == L"1" ? 1u : 0u)
        << log;
  }
}

// ---- The editor's content update (type 6) ----

std::string Int32(int32_t value) {
  std::string bytes(4, '\0');
  std::memcpy(bytes.data(), &value, 4);
  return bytes;
}

class ContentUpdate : public UpdateRunners {
 protected:
  // Polls type 130 until the figure is 100 (or 813); the figures seen, in order.
  std::vector<int32_t> Poll() {
    std::vector<int32_t> figures;
    for (int serial = 1; serial < 2000; ++serial) {
      if (!app_.Send(2, 130, Int32(serial))) break;
      auto frame = app_.Receive();
      if (!frame || frame->type != 130 || frame->payload.size() != 8) {
        ADD_FAILURE() << "no answer to a poll";
        break;
      }
      int32_t figure = 0;
      std::memcpy(&figure, frame->payload.data() + 4, 4);
      figures.push_back(figure);
      if (figure == 100 || figure == 813) break;
    }
    return figures;
  }
  int32_t LastFigure() {
    const std::vector<int32_t> figures = Poll();
    return figures.empty() ? -1 : figures.back();
  }
};

// Three items: one device's HAL and content, the family's content.
constexpr const char* kEditorDevices =
    "[Vyx Mouse_046D0001]\nPlugin=1\nName=Vyx Mouse\nPID=046D0001\nDeviceType=Mouse\nHALCount=1\nLocalVersion=1\nServerVersion=2\n"
    "ContentCount=1\nContentLocalVersion=1\nContentServerVersion=2\n";
constexpr const char* kEditorVersions =
    "[KBFW]\nName=Vyx Family\n"
    "[NBDTHAL]\nDeviceType=Laptop\nSeriesName=VX15\nContentCount=1\nContentLocalVersion=1\nContentServerVersion=2\n";

TEST_F(ContentUpdate, FigureClimbsThroughEachItemsTopAndEndsAt100) {
  Records(DeviceInfoIniPath, kEditorDevices);
  Records(VersionInfoIniPath, kEditorVersions);
  // Each item takes long enough for the figure to reach its top.
  for (const char* call : {"Hal Vyx Mouse_046D0001", "Content Vyx Mouse_046D0001 3", "NBDTContent 3"}) {
    Flows().On(call, []() { platform::SleepMs(25000); });
  }
  Connect(2);
  ASSERT_TRUE(app_.Send(2, 6));
  const std::vector<int32_t> figures = Poll();
  ASSERT_FALSE(figures.empty());
  EXPECT_EQ(figures.back(), 100);
  // Never down, never past the current top before the end, and every top reached.
  for (size_t i = 1; i < figures.size(); ++i) EXPECT_GE(figures[i], figures[i - 1]) << i;
  for (int32_t top : {32, 65, 98}) {
    EXPECT_NE(std::find(figures.begin(), figures.end(), top), figures.end()) << top;
  }
  for (int32_t figure : figures) EXPECT_TRUE(figure <= 98 || figure == 100) << figure;
  EXPECT_EQ(Flows().Calls(), (std::vector<std::string>{"Hal Vyx Mouse_046D0001", "Content Vyx Mouse_046D0001 3",
                                                       "NBDTContent 3"}));
  EXPECT_TRUE(WaitFor([]() { return CourierStarts() == std::vector<std::string>{"VX15|VX15|1"}; }));
}

TEST_F(ContentUpdate, RescanGoesToTheLightingServiceOrToTheControlCentre) {
  Records(DeviceInfoIniPath, kEditorDevices);
  struct Case {
    const char* what;
    bool lightingService, controlCentreService;
    bool toLightingService;
  };
  const Case cases[] = {
      {"lighting service only", true, false, true},
      {"both installed", true, true, false},
      {"lighting service missing", false, false, false},
  };
  Connect(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reg::Key uninstall = reg::Key::Create(
        reg::Hive::LocalMachine, RegKeyUninstallWow64 + L"{0E536061-3B55-4D45-BF58-0BDA261C94B0}");
    if (c.lightingService) {
      uninstall.Set(L"DisplayVersion", reg::Value::String(L"3.2.1"));
    } else {
      uninstall.DeleteValue(L"DisplayVersion");
    }
    reg::Key centreKey = reg::Key::Create(reg::Hive::LocalMachine, L"SOFTWARE\\Kova\\RAMPART HOUSE Service");
    if (c.controlCentreService) {
      centreKey.Set(L"DisplayVersion", reg::Value::String(L"2.9.0"));
    } else {
      centreKey.DeleteValue(L"DisplayVersion");
    }
    Flows().Reset();
    centre_->ClearFrames();
    ASSERT_TRUE(WaitFor([]() { return !IsUpdating.load(); }));
    ASSERT_TRUE(app_.Send(2, 6));
    ASSERT_EQ(LastFigure(), 100);
    const std::vector<std::string> calls = Flows().Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Rescan"), c.toLightingService ? 1 : 0);
    bool noticed = false;
    WaitFor([&]() {
      for (const ValueSetView& set : ValueSets(*centre_)) {
        if (set.type == L"VPAmsg" && set.msgCode == 10) noticed = true;
      }
      return noticed;
    }, c.toLightingService ? 300 : 20000);
    EXPECT_EQ(noticed, !c.toLightingService);
  }
  // No HAL item: no rescan and no notice.
  Records(DeviceInfoIniPath, "");
  Records(VersionInfoIniPath, kEditorVersions);
  Flows().Reset();
  centre_->ClearFrames();
  ASSERT_TRUE(WaitFor([]() { return !IsUpdating.load(); }));
  ASSERT_TRUE(app_.Send(2, 6));
  ASSERT_EQ(LastFigure(), 100);
  EXPECT_EQ(Flows().Calls(), (std::vector<std::string>{"NBDTContent 1"}));
  EXPECT_TRUE(ValueSets(*centre_).empty());
}

TEST_F(ContentUpdate, SecondRequestDuringARunStartsNothing) {
  Records(DeviceInfoIniPath, kEditorDevices);
  Flows().On("Hal Vyx Mouse_046D0001", []() { platform::SleepMs(4000); });
  Connect(2);
  ASSERT_TRUE(app_.SendRaw(LumoAppClient::Frame(2, 6, "") + LumoAppClient::Frame(2, 6, "")));
  Expect(255, "");
  EXPECT_EQ(LastFigure(), 100);
  EXPECT_EQ(Count(LogSince(from_), "[VidodezUpdate][updateforLumoVidodez] Start"), 1u);
  EXPECT_EQ(Count(LogSince(from_), "[MESSAGE_CONTENT_UPDATE] Refused: an update is running"), 1u);
  EXPECT_EQ(Flows().Calls(), (std::vector<std::string>{"Hal Vyx Mouse_046D0001", "Content Vyx Mouse_046D0001 2"}));
}

// Each item of the content update is judged by its records after its flow:
// one whose flow installed nothing gets its log line and ErrorCode 1 in its
// record, one that installed keeps its record's code, and the figure still
// ends at 100 (the run is over).
TEST_F(ContentUpdate, ItemsThatAreNotUpdatedFailTheirRecords) {
  const std::string lightingCall = "AppUpdate parameters " + WideToUtf8(LightingServiceGuid);
  struct Case {
    const char* what;
    std::vector<std::string> installing;  // the flows that install what was offered
    const wchar_t* mouseCode;
    const wchar_t* familyCode;
    std::vector<std::pair<std::string, size_t>> lines;  // after "[VidodezUpdate] ", how often
  };
  const Case cases[] = {
      {"nothing installed", {}, L"1", L"1",
       {{"Vyx Mouse_046D0001 Hal is not updated: offered 2, installed 1", 1},
        {"Vyx Mouse_046D0001 Content is not updated: offered 2, installed 1", 1},
        {"LightingService is not updated: offered 1.1, installed 1.0", 1},
        {"NBDTHAL Content is not updated: offered 2, installed 1", 1}}},
      {"the mouse's HAL and the family's content installed",
       {"Hal Vyx Mouse_046D0001", "NBDTContent 4"}, L"1", L"0",
       {{"Vyx Mouse_046D0001 Hal is not updated", 0},
        {"Vyx Mouse_046D0001 Content is not updated: offered 2, installed 1", 1},
        {"LightingService is not updated: offered 1.1, installed 1.0", 1},
        {"NBDTHAL Content is not updated", 0}}},
  };
  // What each installing flow leaves: the offered version of its own entry.
  const std::map<std::string, std::function<void()>> installs = {
      {"Hal Vyx Mouse_046D0001",
       []() { Installs(DeviceInfoIniPath, L"Vyx Mouse_046D0001", L"LocalVersion", L"2"); }},
      {"NBDTContent 4", []() { Installs(VersionInfoIniPath, L"NBDTHAL", L"ContentLocalVersion", L"2"); }},
  };
  Connect(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(WaitFor([]() { return !IsUpdating.load(); }));
    const size_t from = LogSize();
    Records(DeviceInfoIniPath, std::string(kEditorDevices) + "ErrorCode=0\n");
    Records(VersionInfoIniPath, std::string(kEditorVersions) + "ErrorCode=0\n"
                                "[LightingService]\nLocalVersion=1.0\nServerVersion=1.1\nErrorCode=0\n");
    Flows().Reset();
    for (const std::string& call : c.installing) Flows().On(call, installs.at(call));
    ASSERT_TRUE(app_.Send(2, 6));
    EXPECT_EQ(LastFigure(), 100);
    EXPECT_EQ(Flows().Calls(), (std::vector<std::string>{"Hal Vyx Mouse_046D0001", "Content Vyx Mouse_046D0001 4",
                                                         lightingCall, "NBDTContent 4"}));
    EXPECT_EQ(ReadIniString(L"Vyx Mouse_046D0001", L"ErrorCode", DeviceInfoIniPath), c.mouseCode);
    EXPECT_EQ(ReadIniString(L"NBDTHAL", L"ErrorCode", VersionInfoIniPath), c.familyCode);
    EXPECT_EQ(ReadIniString(L"LightingService", L"ErrorCode", VersionInfoIniPath), L"1");
    const std::string log = LogSince(from);
    for (const auto& [line, times] : c.lines) {
      EXPECT_EQ(Count(log, "[VidodezUpdate] " + line), times) << line << "\n" << log;
    }
  }
}

// Two items of one run share a record: a device's HAL and its kit (deviceinfo),
// the family's HAL and its kit (versioninfo). The HAL's installer registers
// nothing, the kit's is copied: the kit's item is done, but the HAL's failure
// stays in the record the two share for the rest of the run. A later run that
// installs the HAL clears it.
TEST_F(ContentUpdate, AFailureStaysInItsRecordForTheRestOfItsRun) {
  const std::map<std::string, std::function<void()>> installs = {
      {"Hal Vyx Mouse_046D0001",
       []() { Installs(DeviceInfoIniPath, L"Vyx Mouse_046D0001", L"LocalVersion", L"2"); }},
      {"Content Vyx Mouse_046D0001 4",
       []() { Installs(DeviceInfoIniPath, L"Vyx Mouse_046D0001", L"ContentLocalVersion", L"2"); }},
      {"NBDTHal", []() { Installs(VersionInfoIniPath, L"NBDTHAL", L"LocalVersion", L"2.0"); }},
      {"NBDTContent 4", []() { Installs(VersionInfoIniPath, L"NBDTHAL", L"ContentLocalVersion", L"2"); }},
  };
  struct Run {
    const char* what;
    std::vector<std::string> installing;
    const wchar_t* code;  // both records'
    size_t halLines;      // each HAL's "is not updated" line
  };
  const Run runs[] = {
      {"the HALs register nothing, the kits are copied", {"Content Vyx Mouse_046D0001 4", "NBDTContent 4"}, L"1", 1},
      {"a later run installs the HALs", {"Hal Vyx Mouse_046D0001", "NBDTHal"}, L"0", 0},
  };
  Records(DeviceInfoIniPath, std::string(kEditorDevices) + "ErrorCode=0\n");
  Records(VersionInfoIniPath,
          std::string(kEditorVersions) + "HALCount=1\nLocalVersion=1.0\nServerVersion=2.0\nErrorCode=0\n");
  Connect(2);
  for (const Run& run : runs) {
    SCOPED_TRACE(run.what);
    ASSERT_TRUE(WaitFor([]() { return !IsUpdating.load(); }));
    const size_t from = LogSize();
    Flows().Reset();
    for (const std::string& call : run.installing) Flows().On(call, installs.at(call));
    ASSERT_TRUE(app_.Send(2, 6));
    EXPECT_EQ(LastFigure(), 100);
    ASSERT_TRUE(WaitFor([]() { return !IsUpdating.load(); }));
    platform::ini::ClearCache();
    EXPECT_EQ(ReadIniString(L"Vyx Mouse_046D0001", L"ErrorCode", DeviceInfoIniPath), run.code);
    EXPECT_EQ(ReadIniString(L"NBDTHAL", L"ErrorCode", VersionInfoIniPath), run.code);
    const std::string log = LogSince(from);
    EXPECT_EQ(Count(log, "[VidodezUpdate] Vyx Mouse_046D0001 Hal is not updated: offered 2, installed 1"),
              run.halLines) << log;
    EXPECT_EQ(Count(log, "[VidodezUpdate] NBDTHAL Hal is not updated: offered 2.0, installed 1.0"), run.halLines)
        << log;
    EXPECT_EQ(Count(log, "Content is not updated"), 0u) << log;
  }
}

// A device kit whose framework service or main SDK registers nothing fails
// its item with the kit's code, and the update list shows it where it reads
// the item: the notebook's own "Device Kit" entry reads [MainSDK], a kit that
// rides on a device shows in that device's record. The code stands while the
// kit is behind and no longer once both are installed.
TEST_F(UpdateRunners, AFailedDeviceKitShowsWhereTheUpdateListReadsIt) {
  // The other installs of the item do install: the main SDK after a failed
  // framework, the device the kit rides on.
  const auto sdkInstalls = []() { UpdateError = 0; };
  const auto mouseInstalls = []() { vyxtest::InstallOfferedVersions(DeviceInfoIniPath, L"Vyx Mouse_046D0001"); };
  struct Case {
    const char* what;
    const char* devices;  // a device the kit rides on, or none
    const char* item;
    std::map<std::string, std::function<void()>> effects;
    int32_t code;
    const wchar_t* section;  // where the list reads the item
    const std::wstring& file;
  };
  const Case cases[] = {
      {"the notebook's kit, its framework failing", "", "Device Kit",
       {{"AppUpdate model FrameworkServiceSetup", Fails(6)}, {"AppUpdate model MainSDK", sdkInstalls}}, 6,
       L"MainSDK", VersionInfoIniPath},
      {"the notebook's kit, its SDK failing", "", "Device Kit", {{"AppUpdate model MainSDK", Fails(8)}}, 8,
       L"MainSDK", VersionInfoIniPath},
      {"the kit riding on a device, its framework failing", kAllKindsDevices, "Vyx Mouse",
       {{"AppUpdate model FrameworkServiceSetup", Fails(6)},
        {"AppUpdate model MainSDK", sdkInstalls},
        {"Device Vyx Mouse centre", mouseInstalls}},
       6, L"Vyx Mouse_046D0001", DeviceInfoIniPath},
      {"the kit riding on a device, its SDK failing", kAllKindsDevices, "Vyx Mouse",
       {{"AppUpdate model MainSDK", Fails(8)}, {"Device Vyx Mouse centre", mouseInstalls}}, 8,
       L"Vyx Mouse_046D0001", DeviceInfoIniPath},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    DeviceKitBehind();
    Records(DeviceInfoIniPath, std::string(c.devices) + (*c.devices != 0 ? "ErrorCode=0\n" : ""));
    CountPendingUpdates();
    for (const auto& [call, effect] : c.effects) Flows().On(call, effect);
    Connect(3);
    ASSERT_TRUE(app_.Send(3, 87, c.item));
    const auto frames = ReceiveUntil(91);
    const std::pair<int, std::string> told{90, std::string(c.item) + "," + std::to_string(c.code)};
    EXPECT_NE(std::find(frames.begin(), frames.end(), told), frames.end());
    ASSERT_TRUE(WaitFor([]() { return !IsUpdating.load(); }));
    platform::ini::ClearCache();
    EXPECT_EQ(ReadIniString(c.section, L"ErrorCode", c.file), std::to_wstring(c.code));
    // The failure stands while the kit is behind: a look at every record keeps it.
    ClearSettledFailuresInEveryRecord();
    platform::ini::ClearCache();
    EXPECT_EQ(ReadIniString(c.section, L"ErrorCode", c.file), std::to_wstring(c.code));
    // Both installed by other means: the next look clears it.
    vyxtest::RegisterCompanionVersion(VersionInfoIniPath, L"FrameworkServiceSetup", L"LocalVersion", L"1.1");
    vyxtest::RegisterCompanionVersion(VersionInfoIniPath, L"MainSDK", L"LocalVersion", L"2.1");
    ClearSettledFailuresInEveryRecord();
    platform::ini::ClearCache();
    EXPECT_EQ(ReadIniString(c.section, L"ErrorCode", c.file), L"0");
    app_.Close();
  }
}

// A step of the device kit fails (the framework's uninstall exits 1, or passes
// its limit) and a later step of the same flow installs the offer: the
// machine shows every offer installed, so the item is told ",0" and its
// records keep 0 and the installed version. A failing step that installs
// nothing still fails the item with its code. The kit's own names note the
// kit's records also while the list carries the kit on a device (the mouse,
// behind in its HAL), where the list never names them.
TEST_F(UpdateRunners, AStepsFailureDoesNotFailAnItemWhoseOffersAreInstalled) {
  struct Case {
    const char* what;
    int32_t stepCode;
    bool installs;
    int32_t told;
    const char* item;
    const char* devices;
  };
  const Case cases[] = {
      {"the uninstall exits 1, the install works", 6, true, 0, "Device Kit", ""},
      {"the uninstall passes its limit, the install works", 5, true, 0, "Device Kit", ""},
      {"the install registers nothing", 6, false, 6, "Device Kit", ""},
      {"the kit on the mouse, asked by name: the uninstall exits 1", 6, true, 0, "Device Kit", kAllKindsDevices},
      {"the kit on the mouse, asked by name: past its limit", 5, true, 0, "Device Kit", kAllKindsDevices},
      {"the kit on the mouse, asked by name: nothing registered", 6, false, 6, "Device Kit", kAllKindsDevices},
      {"the kit on the mouse, the framework by name", 6, true, 0, "KOVA framework service", kAllKindsDevices},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    Records(VersionInfoIniPath,
            "[FrameworkServiceSetup]\nLocalVersion=3.0.0.0\nServerVersion=3.1.0.0\nErrorCode=0\n"
            "[MainSDK]\nLocalVersion=3.0.0.0\nServerVersion=3.1.0.0\nErrorCode=0\n");
    Records(DeviceInfoIniPath, *c.devices != 0 ? std::string(c.devices) + "ErrorCode=0\n" : std::string());
    vyxtest::RegisterCompanionVersion(VersionInfoIniPath, L"FrameworkServiceSetup", L"LocalVersion", L"3.0.0.0");
    vyxtest::RegisterCompanionVersion(VersionInfoIniPath, L"MainSDK", L"LocalVersion", L"3.0.0.0");
    CountPendingUpdates();
    Flows().On("AppUpdate model FrameworkServiceSetup", [&c]() {
      UpdateError = c.stepCode;
      if (c.installs) vyxtest::InstallOfferedVersions(VersionInfoIniPath, L"FrameworkServiceSetup");
    });
    Flows().On("AppUpdate model MainSDK", []() { vyxtest::InstallOfferedVersions(VersionInfoIniPath, L"MainSDK"); });
    Connect(3);
    ASSERT_TRUE(app_.Send(3, 87, c.item));
    const auto frames = ReceiveUntil(91);
    const std::pair<int, std::string> told{c.told == 0 ? 89 : 90, std::string(c.item) + "," + std::to_string(c.told)};
    EXPECT_NE(std::find(frames.begin(), frames.end(), told), frames.end()) << "not told " << told.second;
    ASSERT_TRUE(WaitFor([]() { return !IsUpdating.load(); }));
    platform::ini::ClearCache();
    EXPECT_EQ(ReadIniString(L"FrameworkServiceSetup", L"ErrorCode", VersionInfoIniPath), std::to_wstring(c.told));
    EXPECT_EQ(ReadIniString(L"FrameworkServiceSetup", L"LocalVersion", VersionInfoIniPath),
              c.installs ? L"3.1.0.0" : L"3.0.0.0");
    app_.Close();
  }
}

// A device kit's code kept in a record the kit rode on marks only that code:
// the record's ErrorCode written again (its own failure, or 0) takes the mark
// away, so a later kit failure on another device, in another code, does not
// hold the record's own old code.
TEST_F(UpdateRunners, ADeviceKitsMarkGoesWithTheCodeItMarked) {
  KitBehindOnTheMouse();
  const std::wstring mouse = L"Vyx Mouse_046D0001";
  const auto mark = [&mouse]() {
    platform::ini::ClearCache();
    return platform::ini::Read(platform::MapWindowsPath(DeviceInfoIniPath), mouse, L"DeviceKitErrorCode");
  };
  // The kit fails (1) on the mouse, whose own HAL installs.
  Flows().On("AppUpdate model FrameworkServiceSetup", Fails(1));
  Flows().On("AppUpdate model MainSDK", []() { vyxtest::InstallOfferedVersions(VersionInfoIniPath, L"MainSDK"); });
  Flows().On("Device Vyx Mouse centre", [&mouse]() { vyxtest::InstallOfferedVersions(DeviceInfoIniPath, mouse); });
  Connect(3);
  ASSERT_TRUE(app_.Send(3, 87, "Vyx Mouse"));
  ReceiveUntil(91);
  ASSERT_TRUE(WaitFor([]() { return !IsUpdating.load(); }));
  ASSERT_EQ(mark(), L"1");
  // The mouse's own update fails (1), with the kit installed by other means:
  // the code is the mouse's own now.
  vyxtest::InstallOfferedVersions(VersionInfoIniPath, L"FrameworkServiceSetup");
  WriteIniString(mouse, L"ServerVersion", L"3", DeviceInfoIniPath);
  Flows().Reset();
  Flows().On("Device Vyx Mouse centre", Fails(1));
  ASSERT_TRUE(app_.Send(3, 87, "Vyx Mouse"));
  ReceiveUntil(91);
  ASSERT_TRUE(WaitFor([]() { return !IsUpdating.load(); }));
  EXPECT_EQ(ReadIniString(mouse, L"ErrorCode", DeviceInfoIniPath), L"1");
  EXPECT_EQ(mark(), std::nullopt);
  // It stands for the mouse's own HAL alone.
  EXPECT_EQ(platform::ini::Read(platform::MapWindowsPath(DeviceInfoIniPath), mouse, L"ErrorCodeFor"), L"LocalVersion=3");
  app_.Close();
}

// Within a run, the device kit fails (6) on the family it rides on; a later
// item's flow writes the family's ErrorCode 0 on its own. The later item's
// end writes the run's failure back, with the kit's mark beside it, so a
// check after the run still holds the family's code while the kit stands.
TEST_F(UpdateRunners, AFailureAFlowClearedIsWrittenBackWithTheKitsMark) {
  DeviceKitBehind(
      "[KBFW]\nName=Vyx Family\n"
      "[NBDTHAL]\nDeviceType=Desktop\nSeriesName=VX15\nHALCount=1\nLocalVersion=1.0\nServerVersion=2.0\n"
      "ErrorCode=0\n");
  Records(OptionInfoIniPath, "[LUMO lighting effect add-on]\nCount=1\nLocalVersion=1\nServerVersion=2\n");
  Records(DeviceInfoIniPath, "");
  CountPendingUpdates();
  Flows().On("AppUpdate model FrameworkServiceSetup", Fails(6));
  Flows().On("AppUpdate model MainSDK", []() { vyxtest::InstallOfferedVersions(VersionInfoIniPath, L"MainSDK"); });
  Flows().On("NBDTHalUpdate 10", []() { vyxtest::InstallOfferedVersions(VersionInfoIniPath, L"NBDTHAL"); });
  Flows().On("InstallLumoLEADDON", []() {
    vyxtest::InstallOfferedVersions(OptionInfoIniPath, L"LUMO lighting effect add-on");
    ClearRecordErrorCode(VersionInfoIniPath, L"NBDTHAL");
  });
  Connect(3);
  ASSERT_TRUE(app_.Send(3, 85));
  ReceiveUntil(91);
  ASSERT_TRUE(WaitFor([]() { return !IsUpdating.load(); }));
  platform::ini::ClearCache();
  EXPECT_EQ(ReadIniString(L"NBDTHAL", L"ErrorCode", VersionInfoIniPath), L"6");
  EXPECT_EQ(ReadIniString(L"NBDTHAL", L"DeviceKitErrorCode", VersionInfoIniPath), L"6");
  // A check's look at the family keeps the code while the kit stands.
  ClearSettledFailure(VersionInfoIniPath, L"NBDTHAL");
  platform::ini::ClearCache();
  EXPECT_EQ(ReadIniString(L"NBDTHAL", L"ErrorCode", VersionInfoIniPath), L"6");
  app_.Close();
}

// The device kit's step inside the mouse's item fails (the framework's
// uninstall exits 1). Where its install works the machine shows the kit
// installed, so the mouse's own step runs (it sees no error) and the mouse is
// told ",0"; where the kit is still behind, its step stops the item.
TEST_F(UpdateRunners, AKitStepWhoseOffersAreInstalledDoesNotStopItsCarrier) {
  struct Case {
    const char* what;
    bool kitInstalls;
    int32_t mouseSees;
    int32_t told;
  };
  const Case cases[] = {
      {"the framework installs", true, 0, 0},
      {"the framework installs nothing", false, 6, 6},
  };
  const std::wstring mouse = L"Vyx Mouse_046D0001";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    KitBehindOnTheMouse();
    Flows().On("AppUpdate model FrameworkServiceSetup", [&c]() {
      UpdateError = 6;
      if (c.kitInstalls) vyxtest::InstallOfferedVersions(VersionInfoIniPath, L"FrameworkServiceSetup");
    });
    Flows().On("AppUpdate model MainSDK", []() { vyxtest::InstallOfferedVersions(VersionInfoIniPath, L"MainSDK"); });
    // Like the device's flow, whose HAL step does not run after an error.
    int32_t seen = -1;
    Flows().On("Device Vyx Mouse centre", [&seen, &mouse]() {
      seen = UpdateError.load();
      if (seen == 0) vyxtest::InstallOfferedVersions(DeviceInfoIniPath, mouse);
    });
    Connect(3);
    ASSERT_TRUE(app_.Send(3, 87, "Vyx Mouse"));
    const auto frames = ReceiveUntil(91);
    const std::pair<int, std::string> told{c.told == 0 ? 89 : 90, "Vyx Mouse," + std::to_string(c.told)};
    EXPECT_NE(std::find(frames.begin(), frames.end(), told), frames.end()) << "not told " << told.second;
    EXPECT_EQ(seen, c.mouseSees);
    ASSERT_TRUE(WaitFor([]() { return !IsUpdating.load(); }));
    platform::ini::ClearCache();
    EXPECT_EQ(ReadIniString(mouse, L"LocalVersion", DeviceInfoIniPath), c.told == 0 ? L"2" : L"1");
    EXPECT_EQ(ReadIniString(mouse, L"ErrorCode", DeviceInfoIniPath), std::to_wstring(c.told));
    app_.Close();
  }
}

// A record's failure is kept with what it was written for, and goes exactly
// when the machine shows that installed, whoever looks: a later run's item
// that installs the kit (the kit rode on the mouse, whose own update worked),
// or the start-up after the kit was installed while the agent was down. Then
// either app's update of the mouse is told ",0" and leaves 0.
TEST_F(UpdateRunners, AKitFailureOnItsCarrierGoesWhenTheMachineShowsTheKit) {
  const std::wstring mouse = L"Vyx Mouse_046D0001";
  const auto keyOf = [](const std::wstring& section, const wchar_t* key, const std::wstring& file) {
    platform::ini::ClearCache();
    return platform::ini::Read(platform::MapWindowsPath(file), section, key);
  };
  enum class Then { kUpdateAllInstallsTheKit, kRestartAfterTheKitWasInstalled };
  struct Case {
    const char* what;
    Then then;
    const peers::UpdateRequestKind& after;
  };
  const Case cases[] = {
      {"a second update all installs the kit", Then::kUpdateAllInstallsTheKit, peers::kControlCentreUpdateOne},
      {"a restart after the kit was installed, the control centre's update",
       Then::kRestartAfterTheKitWasInstalled, peers::kControlCentreUpdateOne},
      {"a restart after the kit was installed, the editor's update", Then::kRestartAfterTheKitWasInstalled,
       peers::kEditorUpdateOne},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    KitBehindOnTheMouse();
    Flows().On("AppUpdate model FrameworkServiceSetup", Fails(6));
    Flows().On("AppUpdate model MainSDK", []() { vyxtest::InstallOfferedVersions(VersionInfoIniPath, L"MainSDK"); });
    Flows().On("Device Vyx Mouse centre", [&mouse]() { vyxtest::InstallOfferedVersions(DeviceInfoIniPath, mouse); });
    Connect(3);
    ASSERT_TRUE(app_.Send(3, 85));
    ReceiveUntil(91);
    ASSERT_TRUE(WaitFor([]() { return !IsUpdating.load(); }));
    ASSERT_EQ(keyOf(mouse, L"ErrorCode", DeviceInfoIniPath), L"6");
    ASSERT_EQ(keyOf(mouse, L"DeviceKitErrorCode", DeviceInfoIniPath), L"6");
    ASSERT_EQ(keyOf(L"FrameworkServiceSetup", L"ErrorCode", VersionInfoIniPath), L"6");
    app_.Close();

    Flows().Reset();
    if (c.then == Then::kUpdateAllInstallsTheKit) {
      Flows().On("AppUpdate model FrameworkServiceSetup",
                 []() { vyxtest::InstallOfferedVersions(VersionInfoIniPath, L"FrameworkServiceSetup"); });
      Connect(3);
      ASSERT_TRUE(app_.Send(3, 85));
      const auto frames = ReceiveUntil(91);
      EXPECT_NE(std::find(frames.begin(), frames.end(), std::pair<int, std::string>{89, "Vyx Mouse,0"}), frames.end());
      ASSERT_TRUE(WaitFor([]() { return !IsUpdating.load(); }));
      app_.Close();
    } else {
      vyxtest::InstallOfferedVersions(VersionInfoIniPath, L"FrameworkServiceSetup");
      ReadEveryRecordFromTheMachine();
    }
    // What the list reads for the mouse and the kit: no failure left.
    for (const auto& [section, file] : {std::pair{mouse, DeviceInfoIniPath},
                                        std::pair{std::wstring(L"FrameworkServiceSetup"), VersionInfoIniPath},
                                        std::pair{std::wstring(L"MainSDK"), VersionInfoIniPath}}) {
      SCOPED_TRACE(WideToUtf8(section));
      EXPECT_EQ(keyOf(section, L"ErrorCode", file), L"0");
      EXPECT_EQ(keyOf(section, L"DeviceKitErrorCode", file), std::nullopt);
      EXPECT_EQ(keyOf(section, L"ErrorCodeFor", file), std::nullopt);
    }
    if (c.then == Then::kUpdateAllInstallsTheKit) continue;
    Flows().Reset();
    Connect(c.after.channel);
    ASSERT_TRUE(app_.Send(c.after.channel, c.after.request, "Vyx Mouse"));
    std::vector<std::pair<int, std::string>> outcomes;
    for (const auto& frame : ReceiveUntil(c.after.end)) {
      if (frame.first == c.after.done || frame.first == c.after.failed) outcomes.push_back(frame);
    }
    EXPECT_EQ(outcomes, (std::vector<std::pair<int, std::string>>{{c.after.done, "Vyx Mouse,0"}}));
    ASSERT_TRUE(WaitFor([]() { return !IsUpdating.load() && !IsVidodezUpdating.load(); }));
    EXPECT_EQ(keyOf(mouse, L"ErrorCode", DeviceInfoIniPath), L"0");
    app_.Close();
  }
}

// The mouse's SDK failed (4) in the control centre's update and is still
// behind. The editor's update of the mouse installs a newer HAL, and its flow
// writes the record's code 0 as a device's flow does: the failure stands, in
// the record and so in the list, while the SDK is behind; the control
// centre's next update that installs the SDK clears it.
TEST_F(UpdateRunners, AFailureStandsWhileWhatItWasWrittenForIsBehind) {
  const std::wstring mouse = L"Vyx Mouse_046D0001";
  Records(DeviceInfoIniPath, std::string(kAllKindsDevices) +
                                 "SDKCount=1\nSDKLocalVersion=1\nSDKServerVersion=2\nErrorCode=0\n");
  Records(VersionInfoIniPath, "");
  CountPendingUpdates();
  const auto installsHal = [&mouse](const wchar_t* version) {
    return [&mouse, version]() { Installs(DeviceInfoIniPath, mouse, L"LocalVersion", version); };
  };
  const auto code = [&mouse]() {
    platform::ini::ClearCache();
    return ReadIniString(mouse, L"ErrorCode", DeviceInfoIniPath);
  };
  Flows().On("Device Vyx Mouse centre", [&installsHal]() {
    installsHal(L"2")();
    UpdateError = 4;
  });
  Connect(3);
  ASSERT_TRUE(app_.Send(3, 87, "Vyx Mouse"));
  ReceiveUntil(91);
  ASSERT_TRUE(WaitFor([]() { return !IsUpdating.load(); }));
  ASSERT_EQ(code(), L"4");
  app_.Close();

  WriteIniString(mouse, L"ServerVersion", L"3", DeviceInfoIniPath);
  Flows().Reset();
  Flows().InstallNothing();
  Flows().On("Device Vyx Mouse editor", [&installsHal, &mouse]() {
    installsHal(L"3")();
    ClearRecordErrorCode(DeviceInfoIniPath, mouse);
  });
  Connect(2);
  ASSERT_TRUE(app_.Send(2, 54, "Vyx Mouse"));
  const auto frames = ReceiveUntil(57);
  EXPECT_NE(std::find(frames.begin(), frames.end(), std::pair<int, std::string>{55, "Vyx Mouse,0"}), frames.end());
  ASSERT_TRUE(WaitFor([]() { return !IsVidodezUpdating.load(); }));
  EXPECT_EQ(code(), L"4");
  ClearSettledFailure(DeviceInfoIniPath, mouse);
  EXPECT_EQ(code(), L"4");
  app_.Close();

  Flows().Reset();
  Flows().On("Device Vyx Mouse centre", [&mouse]() { Installs(DeviceInfoIniPath, mouse, L"SDKLocalVersion", L"2"); });
  Connect(3);
  ASSERT_TRUE(app_.Send(3, 87, "Vyx Mouse"));
  ReceiveUntil(91);
  ASSERT_TRUE(WaitFor([]() { return !IsUpdating.load(); }));
  EXPECT_EQ(code(), L"0");
  app_.Close();
}

// The list's entry for `name` as the list answer shows it ("" when it is not
// listed): its ErrorCode attribute.
std::string ListedCode(const std::string& name) {
  const std::string xml = GetUpdateListXml();
  const size_t at = xml.find("\"" + name + "\"");
  if (at == std::string::npos) return "";
  const size_t code = xml.find("ErrorCode=\"", xml.rfind('<', at));
  if (code == std::string::npos) return "";
  const size_t from = code + std::strlen("ErrorCode=\"");
  return xml.substr(from, xml.find('"', from) - from);
}

// The mouse's failure (12) is written for what it names; then the record no
// longer offers it, or what it names is gone. An item end (here the control
// centre's update of LUMO Service, told ",0") clears it: the record keeps 0
// and the list shows no failure for the mouse; an entry whose record, section
// or key is gone costs one line, however often the records are looked at. An
// entry still offered and behind keeps the failure.
TEST_F(UpdateRunners, AFailureGoesOnceWhatItWasWrittenForIsInstalledOrNoLongerOffered) {
  const std::wstring mouse = L"Vyx Mouse_046D0001";
  struct Case {
    const char* what;
    const char* writtenFor;
    std::function<void()> then;
    const char* code;  // the mouse's ErrorCode after the item end
    size_t lines;      // lines about an entry no record holds
  };
  const Case cases[] = {
      {"the HAL's offer lowered to the version installed", "LocalVersion=1.2.0.0",
       [&mouse] { WriteIniString(mouse, L"ServerVersion", L"1.1.0.0", DeviceInfoIniPath); }, "0", 0},
      {"the SDK's row dropped", "SDKLocalVersion=2.0",
       [&mouse] { WriteIniString(mouse, L"SDKCount", L"0", DeviceInfoIniPath); }, "0", 0},
      {"the HAL installed by other means", "LocalVersion=1.2.0.0",
       [&mouse] { WriteIniString(mouse, L"LocalVersion", L"1.2.0.0", DeviceInfoIniPath); }, "0", 0},
      {"a section no record holds", "deviceinfo.ini|NoSuchSection|LocalVersion=1.0.0.0", [] {}, "0", 1},
      {"a key no record holds", "HTMLLocalVersion7=1.0.0.0", [] {}, "0", 1},
      {"the HAL still offered and behind", "LocalVersion=1.2.0.0", [] {}, "12", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Records(VersionInfoIniPath, "[LightingService]\nLocalVersion=1.0\nServerVersion=1.1\nErrorCode=0\n");
    Records(DeviceInfoIniPath, std::string("[Vyx Mouse_046D0001]\nPlugin=1\nName=Vyx Mouse\nPID=046D0001\n"
                                           "DeviceType=Mouse\nHALCount=1\nLocalVersion=1.1.0.0\n"
                                           "ServerVersion=1.2.0.0\nSDKCount=1\nSDKLocalVersion=1.0\n"
                                           "SDKServerVersion=2.0\nErrorCode=12\nErrorCodeFor=") +
                                   c.writtenFor + "\n");
    CountPendingUpdates();
    c.then();
    const size_t from = LogSize();
    Flows().Reset();
    for (int run = 0; run < 2; ++run) {
      Connect(3);
      ASSERT_TRUE(app_.Send(3, 87, "LUMO Service"));
      const auto frames = ReceiveUntil(91);
      EXPECT_NE(std::find(frames.begin(), frames.end(), std::pair<int, std::string>{89, "LUMO Service,0"}),
                frames.end());
      ASSERT_TRUE(WaitFor([]() { return !IsUpdating.load(); }));
      app_.Close();
      WriteIniString(L"LightingService", L"ServerVersion", L"1.2", VersionInfoIniPath);
    }
    platform::ini::ClearCache();
    EXPECT_EQ(WideToUtf8(ReadIniString(mouse, L"ErrorCode", DeviceInfoIniPath)), c.code);
    const bool stands = std::string(c.code) != "0";
    EXPECT_EQ(platform::ini::Read(platform::MapWindowsPath(DeviceInfoIniPath), mouse, L"ErrorCodeFor").has_value(),
              stands);
    const std::string listed = ListedCode("Vyx Mouse");
    EXPECT_TRUE(stands ? listed == c.code : listed.empty() || listed == "0") << listed;
    EXPECT_EQ(Count(LogSince(from), "names an entry no record holds"), c.lines);
  }
}

// The mouse's own HAL registered at `version` by its CLSID.
void MouseHalShows(const wchar_t* version) {
  reg::Key::Create(reg::Hive::ClassesRoot, HalInstanceKey + L"{MOUSE-HAL}").Set(L"Version", reg::Value::String(version));
}

// The mouse's two HAL rows, as a check writes them: its own HAL (CLSID
// MOUSE-HAL, at 1.1.0.0 on the machine) offering `offer`, and a HAL of
// another package (OTHER-HAL, installed as offered), in the list's order:
// the mouse's own row first unless `otherFirst`.
void MouseHalRows(const std::wstring& offer, bool otherFirst) {
  if (!otherFirst) {
    MouseHalShows(L"1.1.0.0");
    reg::Key::Create(reg::Hive::ClassesRoot, HalInstanceKey + L"{OTHER-HAL}")
        .Set(L"Version", reg::Value::String(L"1.0.0.0"));
  }
  const std::wstring mouse = L"Vyx Mouse_046D0001";
  const std::wstring own[] = {L"1.1.0.0", offer, L"hal:MOUSE-HAL"};
  const std::wstring other[] = {L"1.0.0.0", L"1.0.0.0", L"hal:OTHER-HAL"};
  for (int32_t index = 0; index < 2; ++index) {
    const std::wstring* row = (index == 0) != otherFirst ? own : other;
    WriteIniString(mouse, IndexedKey(L"LocalVersion", index), row[0], DeviceInfoIniPath);
    WriteIniString(mouse, IndexedKey(L"ServerVersion", index), row[1], DeviceInfoIniPath);
    WriteIniString(mouse, IndexedKey(L"LocalVersion", index) + L"ReadFrom", row[2], DeviceInfoIniPath);
  }
  platform::ini::ClearCache();
}

// A failure's entry follows what its row names, whatever the text of its
// offer, and is settled by the pair's rule for the add-on's halves. Each case
// first fails an item in the control centre's update (or lays out a failure
// as a hand might), then looks at the records as the start-up does after a
// restart, step by step: the record's code, what it was written for and the
// list's code side by side, and where a step says so what both apps are told
// for the item.
TEST_F(UpdateRunners, AFailuresEntryIsWhatItsRowNamesWhateverItsOfferSays) {
  const std::wstring mouse = L"Vyx Mouse_046D0001";
  const std::string addOn = "LUMO lighting effect add-on";
  const std::string mouseRecord =
      "[Vyx Mouse_046D0001]\nPlugin=1\nName=Vyx Mouse\nPID=046D0001\nDeviceType=Mouse\nGUID=MOUSE-HAL\nHALCount=2\n";
  struct Step {
    const char* what;
    std::function<void()> then;
    const char* code;        // the record's ErrorCode after the look
    const char* writtenFor;  // its "ErrorCodeFor"; "" where it has none
    bool askBoth;            // then both apps ask for the item: each is told ",0"
  };
  struct Case {
    const char* what;
    std::function<void()> layOut;
    const char* item;  // the item the control centre updates first; none where null
    const char* call;  // its flow, failing with `fails` (else installing nothing)
    int32_t fails;
    const std::wstring& file;
    std::wstring section;
    const char* listed;  // its name in the list
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"a HAL row offering \"1.2.0.0;rc\", its installer registering nothing",
       [&] {
         Records(DeviceInfoIniPath, mouseRecord + "ErrorCode=0\n");
         MouseHalRows(L"1.2.0.0;rc", false);
       },
       "Vyx Mouse", "Device Vyx Mouse centre", 0, DeviceInfoIniPath, mouse, "Vyx Mouse",
       {{"after a restart", [] {}, "1", "LocalVersion#hal:MOUSE-HAL=1.2.0.0", false},
        {"1.2.0.0 installed", [] { MouseHalShows(L"1.2.0.0"); }, "0", "", false}}},
      {"the list puts another HAL row before the mouse's own",
       [&] {
         Records(DeviceInfoIniPath, mouseRecord + "ErrorCode=0\n");
         MouseHalRows(L"1.2.0.0", false);
       },
       "Vyx Mouse", "Device Vyx Mouse centre", 0, DeviceInfoIniPath, mouse, "Vyx Mouse",
       {{"the rows as the list has them now", [] { MouseHalRows(L"1.2.0.0", true); }, "1",
         "LocalVersion1#hal:MOUSE-HAL=1.2.0.0", false},
        {"the mouse's HAL shows 1.2.0.0", [] { MouseHalShows(L"1.2.0.0"); }, "0", "", false}}},
      {"the add-on failed for both halves, then its 64-bit half shows nothing",
       [&] {
         Records(OptionInfoIniPath, "[" + addOn +
                                        "]\nCount=1\nUpdateMode=VPA\nLocalVersion=2.0.0.0\nLocalVersionX64=2.0.0.0\n"
                                        "ServerVersion=2.1.0.0\nErrorCode=0\n");
       },
       "LUMO lighting effect add-on", "InstallLumoLEADDON", 22, OptionInfoIniPath, Utf8ToWide(addOn), addOn.c_str(),
       {{"both halves still behind", [] {}, "22", "LocalVersion=2.1.0.0;LocalVersionX64=2.1.0.0", false},
        {"the 32-bit half at 2.1.0.0, the 64-bit half \"0\"",
         [&] {
           Installs(OptionInfoIniPath, Utf8ToWide(addOn), L"LocalVersion", L"2.1.0.0");
           Installs(OptionInfoIniPath, Utf8ToWide(addOn), L"LocalVersionX64", L"0");
         },
         "0", "", true}}},
      {"an entry written with code 0 beside ErrorCode 1, by hand",
       [&] {
         Records(DeviceInfoIniPath, mouseRecord + "ErrorCode=1\nErrorCodeFor=LocalVersion=1.2.0.0@0\n");
         MouseHalRows(L"1.2.0.0", false);
       },
       nullptr, nullptr, 0, DeviceInfoIniPath, mouse, "Vyx Mouse",
       {{"after a restart", [] {}, "0", "", false}}},
  };
  const auto keyOf = [](const Case& c, const wchar_t* key) {
    platform::ini::ClearCache();
    return WideToUtf8(platform::ini::Read(platform::MapWindowsPath(c.file), c.section, key).value_or(L""));
  };
  // What `kind` is told for `item`: its done or failed frames.
  const auto told = [this](const peers::UpdateRequestKind& kind, const std::string& item) {
    Connect(kind.channel);
    EXPECT_TRUE(app_.Send(kind.channel, kind.request, item));
    std::vector<std::pair<int, std::string>> outcomes;
    for (const auto& frame : ReceiveUntil(kind.end)) {
      if (frame.first == kind.done || frame.first == kind.failed) outcomes.push_back(frame);
    }
    EXPECT_TRUE(WaitFor([]() { return !IsUpdating.load() && !IsVidodezUpdating.load(); }));
    app_.Close();
    return outcomes;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    c.layOut();
    CountPendingUpdates();
    Flows().InstallNothing();
    if (c.item != nullptr) {
      if (c.fails != 0) Flows().On(c.call, Fails(c.fails));
      const int32_t code = c.fails != 0 ? c.fails : 1;
      EXPECT_EQ(told(peers::kControlCentreUpdateOne, c.item),
                (std::vector<std::pair<int, std::string>>{{90, std::string(c.item) + "," + std::to_string(code)}}));
      EXPECT_EQ(keyOf(c, L"ErrorCode"), std::to_string(code));
      EXPECT_EQ(ListedCode(c.listed), std::to_string(code));
    }
    for (const Step& step : c.steps) {
      SCOPED_TRACE(step.what);
      step.then();
      ReadEveryRecordFromTheMachine();
      EXPECT_EQ(keyOf(c, L"ErrorCode"), step.code);
      EXPECT_EQ(keyOf(c, L"ErrorCodeFor"), step.writtenFor);
      const std::string listed = ListedCode(c.listed);
      EXPECT_TRUE(std::string(step.code) != "0" ? listed == step.code : listed.empty() || listed == "0") << listed;
      if (!step.askBoth) continue;
      Flows().Reset();
      for (const peers::UpdateRequestKind* kind : {&peers::kControlCentreUpdateOne, &peers::kEditorUpdateOne}) {
        SCOPED_TRACE(kind->name);
        EXPECT_EQ(told(*kind, c.item),
                  (std::vector<std::pair<int, std::string>>{{kind->done, std::string(c.item) + ",0"}}));
        EXPECT_EQ(keyOf(c, L"ErrorCode"), "0");
        EXPECT_EQ(GetNeedUpdateList(0), std::vector<std::wstring>{});
      }
    }
    // Every entry was read whole: none was dropped as unreadable, except the
    // one coded 0, with its one line.
    EXPECT_EQ(Count(LogSince(from_), "names an entry the agent cannot read"), c.item == nullptr ? 1u : 0u);
  }
}

// The notebook's family failed (6) on a cut kit, and the kit's value came
// back without its content folder while the agent was down. The start-up
// reads the kit as its repair of the kits does (no folder, no kit): the first
// list shows the family's failure and offers the item again.
TEST_F(UpdateRunners, TheStartupReadsAKitWithoutItsFolderAsNotInstalled) {
  Records(VersionInfoIniPath,
          "[KBFW]\nName=Vyx Family\n"
          "[NBDTHAL]\nDeviceType=Laptop\nSeriesName=VX15\nContentCount=1\nContentLocalVersion=2\n"
          "ContentServerVersion=2\nErrorCode=6\nErrorCodeFor=ContentLocalVersion=2\n");
  Records(DeviceInfoIniPath, "");
  std::filesystem::remove_all(platform::MapWindowsPath(LumoKitContentFolder(L"NBDTHAL")));
  ReadEveryRecordFromTheMachine();
  platform::ini::ClearCache();
  EXPECT_EQ(ReadIniString(L"NBDTHAL", L"ErrorCode", VersionInfoIniPath), L"6");
  EXPECT_EQ(ReadIniString(L"NBDTHAL", L"ContentLocalVersion", VersionInfoIniPath), L"0");
  EXPECT_EQ(ListedCode("Vyx Family"), "6");
  const std::vector<std::wstring> items = GetNeedUpdateList(0);
  EXPECT_NE(std::find(items.begin(), items.end(), L"Vyx Family"), items.end());
}

// The mouse's SDK failed (4) and is still behind; the editor's update of the
// mouse then fails its HAL (12). The record shows the later code with both
// entries, the SDK's carrying its own code; once the HAL is installed the
// record shows the SDK's 4 again, and its code goes only with the SDK
// installed too.
TEST_F(UpdateRunners, ALaterFailureKeepsTheEarlierEntriesStillBehind) {
  const std::wstring mouse = L"Vyx Mouse_046D0001";
  Records(DeviceInfoIniPath, std::string(kAllKindsDevices) +
                                 "SDKCount=1\nSDKLocalVersion=1\nSDKServerVersion=2\nErrorCode=0\n");
  Records(VersionInfoIniPath, "");
  CountPendingUpdates();
  const auto keyOf = [&mouse](const wchar_t* key) {
    platform::ini::ClearCache();
    return WideToUtf8(ReadIniString(mouse, key, DeviceInfoIniPath));
  };
  Flows().InstallNothing();
  Flows().On("Device Vyx Mouse centre", Fails(4));
  Connect(3);
  ASSERT_TRUE(app_.Send(3, 87, "Vyx Mouse"));
  ReceiveUntil(91);
  ASSERT_TRUE(WaitFor([]() { return !IsUpdating.load(); }));
  app_.Close();
  // The control centre's item noted the HAL and the SDK: put the HAL's
  // failure aside, so the record holds the SDK's alone.
  Installs(DeviceInfoIniPath, mouse, L"LocalVersion", L"2");
  ClearSettledFailure(DeviceInfoIniPath, mouse);
  ASSERT_EQ(keyOf(L"ErrorCode"), "4");
  ASSERT_EQ(keyOf(L"ErrorCodeFor"), "SDKLocalVersion=2");

  WriteIniString(mouse, L"ServerVersion", L"3", DeviceInfoIniPath);
  Flows().Reset();
  Flows().InstallNothing();
  Flows().On("Device Vyx Mouse editor", Fails(12));
  Connect(2);
  ASSERT_TRUE(app_.Send(2, 54, "Vyx Mouse"));
  auto frames = ReceiveUntil(57);
  EXPECT_NE(std::find(frames.begin(), frames.end(), std::pair<int, std::string>{56, "Vyx Mouse,12"}), frames.end());
  ASSERT_TRUE(WaitFor([]() { return !IsVidodezUpdating.load(); }));
  app_.Close();
  EXPECT_EQ(keyOf(L"ErrorCode"), "12");
  EXPECT_EQ(keyOf(L"ErrorCodeFor"), "SDKLocalVersion=2@4;LocalVersion=3");
  EXPECT_EQ(ListedCode("Vyx Mouse"), "12");

  // The HAL installed: the SDK's failure stands, with its own code.
  Installs(DeviceInfoIniPath, mouse, L"LocalVersion", L"3");
  ClearSettledFailure(DeviceInfoIniPath, mouse);
  EXPECT_EQ(keyOf(L"ErrorCode"), "4");
  EXPECT_EQ(keyOf(L"ErrorCodeFor"), "SDKLocalVersion=2");
  EXPECT_EQ(ListedCode("Vyx Mouse"), "4");
  Installs(DeviceInfoIniPath, mouse, L"SDKLocalVersion", L"2");
  ClearSettledFailure(DeviceInfoIniPath, mouse);
  EXPECT_EQ(keyOf(L"ErrorCode"), "0");
  EXPECT_EQ(keyOf(L"ErrorCodeFor"), "0");
}

// Within a run, a failure is cleared by the item that installs what failed:
// the desktop family's item carries the device kit, whose framework service
// fails (6); the mouse's item, next, carries the kit again and installs it.
// After the run no record keeps the kit's code: neither the framework's nor
// the family's, which showed it. The family's own entries were installed.
TEST_F(UpdateRunners, AFailureIsClearedByALaterItemOfTheRunThatInstallsIt) {
  DesktopWithTheKitOnTheFamily();
  int frameworkTries = 0;
  Flows().On("AppUpdate model FrameworkServiceSetup", [&frameworkTries]() {
    if (++frameworkTries == 1) {
      UpdateError = 6;
      return;
    }
    vyxtest::InstallOfferedVersions(VersionInfoIniPath, L"FrameworkServiceSetup");
  });
  Flows().On("AppUpdate model MainSDK", []() { vyxtest::InstallOfferedVersions(VersionInfoIniPath, L"MainSDK"); });
  Flows().On("NBDTHalUpdate 10", []() { vyxtest::InstallOfferedVersions(VersionInfoIniPath, L"NBDTHAL"); });
  Flows().On("Device Vyx Mouse centre",
             []() { vyxtest::InstallOfferedVersions(DeviceInfoIniPath, L"Vyx Mouse_046D0001"); });
  Connect(3);
  ASSERT_TRUE(app_.Send(3, 85));
  const auto frames = ReceiveUntil(91);
  const auto told = [&frames](const std::string& text) {
    return std::find(frames.begin(), frames.end(), std::pair<int, std::string>{90, text}) != frames.end() ||
           std::find(frames.begin(), frames.end(), std::pair<int, std::string>{89, text}) != frames.end();
  };
  EXPECT_TRUE(told("Vyx Family,6"));
  EXPECT_TRUE(told("Vyx Mouse,0"));
  EXPECT_EQ(frameworkTries, 2);
  ASSERT_TRUE(WaitFor([]() { return !IsUpdating.load(); }));
  platform::ini::ClearCache();
  EXPECT_EQ(ReadIniString(L"FrameworkServiceSetup", L"ErrorCode", VersionInfoIniPath), L"0");
  EXPECT_EQ(ReadIniString(L"MainSDK", L"ErrorCode", VersionInfoIniPath), L"0");
  EXPECT_EQ(ReadIniString(L"NBDTHAL", L"ErrorCode", VersionInfoIniPath), L"0");
  EXPECT_EQ(ReadIniString(L"Vyx Mouse_046D0001", L"ErrorCode", DeviceInfoIniPath), L"0");
}

// What the control centre's update list shows: each entry's name with its
// ErrorCode, in list order.
std::vector<std::pair<std::string, std::string>> ListedCodes() {
  platform::ini::ClearCache();
  tinyxml2::XMLDocument doc;
  std::vector<std::pair<std::string, std::string>> codes;
  if (doc.Parse(GetUpdateListXml().c_str()) != tinyxml2::XML_SUCCESS || doc.RootElement() == nullptr) return codes;
  for (const tinyxml2::XMLElement* entry = doc.RootElement()->FirstChildElement("Name"); entry != nullptr;
       entry = entry->NextSiblingElement("Name")) {
    const char* key = entry->Attribute("key");
    const char* code = entry->Attribute("ErrorCode");
    codes.emplace_back(key != nullptr ? key : "", code != nullptr ? code : "");
  }
  return codes;
}

// The board's record carries the device kit in the control centre's list,
// as on the demo desktop; the mouse is plugged in and behind in its HAL.
void BoardWithTheKit() {
  DeviceKitBehind();
  Records(DeviceInfoIniPath,
          "[ALL MB]\nPlugin=1\nName=ALL MB\nPID=none\nDisplayName=Vyx Board Z9\nHALCount=1\nLocalVersion=1\n"
          "ServerVersion=2\nErrorCode=0\n" +
              std::string(kAllKindsDevices) + "ErrorCode=0\n");
  CountPendingUpdates();
}

// The list carries the device kit on another item (the desktop family, or the
// board's record), but the control centre's update of the mouse runs the kit
// too ("Device + Device Kit"): the mouse's item owns the kit's entries. Its
// framework installs nothing (6), so the mouse's own step does not run: the
// mouse is told 6, and its record keeps 6 for the framework with the kit's
// mark (its HAL is behind, not failed). The editor then installs the mouse's HAL: the mouse is told
// ",0" but keeps the kit's failure while the framework is behind, and the
// list shows it; once the kit installs, both go.
TEST_F(UpdateRunners, AnItemWhoseFlowRunsTheDeviceKitOwnsTheKitsFailure) {
  const std::wstring mouse = L"Vyx Mouse_046D0001";
  const auto key = [](const std::wstring& section, const wchar_t* name, const std::wstring& file) {
    platform::ini::ClearCache();
    return platform::ini::Read(platform::MapWindowsPath(file), section, name).value_or(L"-");
  };
  struct Machine {
    const char* what;
    void (*lay)();
    std::vector<std::wstring> listed;
  };
  const Machine machines[] = {
      {"the family carries the kit", &DesktopWithTheKitOnTheFamily, {L"Vyx Family", L"Vyx Mouse"}},
      {"the board carries the kit", &BoardWithTheKit, {L"ALL MB", L"Vyx Mouse"}},
  };
  struct Step {
    const char* what;
    const peers::UpdateRequestKind& app;
    std::function<void()> script;
    std::pair<int, std::string> told;
    std::string listed;           // the mouse's ErrorCode in the list
    std::wstring mark;            // the mouse's DeviceKitErrorCode
    std::wstring frameworkCode;   // [FrameworkServiceSetup] ErrorCode
    std::wstring mouseHal;        // the mouse's LocalVersion
  };
  const auto frameworkInstallsNothing = []() {
    Flows().On("AppUpdate model FrameworkServiceSetup", Fails(6));
    Flows().On("AppUpdate model MainSDK", []() { vyxtest::InstallOfferedVersions(VersionInfoIniPath, L"MainSDK"); });
  };
  const Step steps[] = {
      {"the control centre's update of the mouse, the framework installing nothing", peers::kControlCentreUpdateOne,
       frameworkInstallsNothing, {90, "Vyx Mouse,6"}, "6", L"6", L"6", L"1"},
      {"the editor installs the mouse's HAL", peers::kEditorUpdateOne, []() {}, {55, "Vyx Mouse,0"}, "6", L"6", L"6",
       L"2"},
      {"the control centre's update of the mouse installs the kit", peers::kControlCentreUpdateOne, []() {},
       {89, "Vyx Mouse,0"}, "0", L"-", L"0", L"2"},
  };
  // Each app on a connection of its own, for every step.
  LumoAppClient editor;
  Connect(peers::kControlCentreUpdateOne.channel);
  ConnectApp(editor, peers::kEditorUpdateOne.channel);
  for (const Machine& machine : machines) {
    SetUp();
    machine.lay();
    ASSERT_EQ(GetNeedUpdateList(kControlCentreUpdateList), machine.listed);
    for (const Step& step : steps) {
      SCOPED_TRACE(std::string(machine.what) + ": " + step.what);
      Flows().Reset();
      step.script();
      LumoAppClient& app = &step.app == &peers::kEditorUpdateOne ? editor : app_;
      ASSERT_TRUE(app.Send(step.app.channel, step.app.request, "Vyx Mouse"));
      std::vector<std::pair<int, std::string>> told;
      for (auto frame = app.Receive(); frame; frame = frame->type == step.app.end ? std::nullopt : app.Receive()) {
        if (frame->type == step.app.done || frame->type == step.app.failed) told.emplace_back(frame->type, frame->payload);
      }
      ASSERT_TRUE(WaitFor([]() { return !IsUpdating.load() && !IsVidodezUpdating.load(); }));
      EXPECT_EQ(told, (std::vector<std::pair<int, std::string>>{step.told}));
      const auto listed = ListedCodes();
      const auto shown =
          std::find_if(listed.begin(), listed.end(), [](const auto& e) { return e.first == "Vyx Mouse"; });
      ASSERT_NE(shown, listed.end());
      EXPECT_EQ(shown->second, step.listed);
      EXPECT_EQ(key(mouse, L"DeviceKitErrorCode", DeviceInfoIniPath), step.mark);
      EXPECT_EQ(key(L"FrameworkServiceSetup", L"ErrorCode", VersionInfoIniPath), step.frameworkCode);
      EXPECT_EQ(key(mouse, L"LocalVersion", DeviceInfoIniPath), step.mouseHal);
      const std::wstring failedFor = key(mouse, L"ErrorCodeFor", DeviceInfoIniPath);
      EXPECT_EQ(failedFor.find(L"versioninfo.ini|FrameworkServiceSetup|LocalVersion=1.1") != std::wstring::npos,
                step.listed != "0")
          << WideToUtf8(failedFor);
    }
  }
  editor.Close();
}

// The mouse and the keyboard, plugged and behind in their HAL, each run the
// device kit in their item (the list carries it on the mouse) and fail on it
// (6): each record holds 6 for the kit's entry with the kit's mark, and not
// for its HAL, which the kit's step kept from running. Once the kit's entry
// settles, by the keyboard's next item that installs the kit or by the
// start-up after the kit was installed while the agent was down, the mouse's
// record shows 0 without the mark, the list offers the mouse with no failure,
// and the mouse's next update installs its HAL.
TEST_F(UpdateRunners, AKitsFailureOnADevicesRecordGoesWithTheKitsEntries) {
  const std::wstring mouse = L"Vyx Mouse_046D0001";
  const std::wstring keyboard = L"Vyx Keys_046D0002";
  const auto key = [](const std::wstring& section, const wchar_t* name) {
    platform::ini::ClearCache();
    return platform::ini::Read(platform::MapWindowsPath(DeviceInfoIniPath), section, name).value_or(L"-");
  };
  using Listed = std::vector<std::pair<std::string, std::string>>;
  using Frames = std::vector<std::pair<int, std::string>>;
  enum class Then { kTheKeyboardsItemInstallsTheKit, kRestartAfterTheKitWasInstalled };
  struct Case {
    const char* what;
    Then then;
    Frames told;                        // what the keyboard's item is told, if it runs
    std::vector<std::wstring> offered;  // the items behind once the kit is installed
  };
  const Case cases[] = {
      {"the keyboard's next item installs the kit", Then::kTheKeyboardsItemInstallsTheKit, {{89, "Vyx Keys,0"}},
       {L"Vyx Mouse"}},
      {"the start-up after the kit was installed while the agent was down", Then::kRestartAfterTheKitWasInstalled,
       {}, {L"Vyx Mouse", L"Vyx Keys"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    DeviceKitBehind();
    Records(DeviceInfoIniPath, std::string(kAllKindsDevices) +
                                   "ErrorCode=0\n[Vyx Keys_046D0002]\nPlugin=1\nName=Vyx Keys\nPID=046D0002\n"
                                   "DeviceType=Keyboard\nHALCount=1\nLocalVersion=1\nServerVersion=2\nErrorCode=0\n");
    CountPendingUpdates();
    ASSERT_EQ(GetNeedUpdateList(kControlCentreUpdateList), (std::vector<std::wstring>{L"Vyx Mouse", L"Vyx Keys"}));
    Flows().On("AppUpdate model FrameworkServiceSetup", Fails(6));
    Flows().On("AppUpdate model MainSDK", []() { vyxtest::InstallOfferedVersions(VersionInfoIniPath, L"MainSDK"); });
    EXPECT_EQ(Told(peers::kControlCentreUpdateAll), (Frames{{90, "Vyx Mouse,6"}, {90, "Vyx Keys,6"}}));
    EXPECT_EQ(ListedCodes(), (Listed{{"Vyx Mouse", "6"}, {"Vyx Keys", "6"}}));
    for (const std::wstring& device : {mouse, keyboard}) {
      SCOPED_TRACE(WideToUtf8(device));
      EXPECT_EQ(key(device, L"ErrorCode"), L"6");
      EXPECT_EQ(key(device, L"DeviceKitErrorCode"), L"6");
      EXPECT_EQ(key(device, L"ErrorCodeFor"), L"versioninfo.ini|FrameworkServiceSetup|LocalVersion=1.1");
      EXPECT_EQ(key(device, L"LocalVersion"), L"1");
    }

    Flows().Reset();
    if (c.then == Then::kTheKeyboardsItemInstallsTheKit) {
      EXPECT_EQ(Told(peers::kControlCentreUpdateOne, "Vyx Keys"), c.told);
      EXPECT_EQ(key(keyboard, L"LocalVersion"), L"2");
    } else {
      vyxtest::InstallOfferedVersions(VersionInfoIniPath, L"FrameworkServiceSetup");
      ReadEveryRecordFromTheMachine();
    }
    EXPECT_EQ(ListedCodes(), (Listed{{"Vyx Mouse", "0"}, {"Vyx Keys", "0"}}));
    EXPECT_EQ(GetNeedUpdateList(kControlCentreUpdateList), c.offered);
    EXPECT_EQ(key(mouse, L"ErrorCode"), L"0");
    EXPECT_EQ(key(mouse, L"DeviceKitErrorCode"), L"-");
    EXPECT_EQ(key(mouse, L"ErrorCodeFor"), L"-");

    EXPECT_EQ(Told(peers::kControlCentreUpdateOne, "Vyx Mouse"), (Frames{{89, "Vyx Mouse,0"}}));
    EXPECT_EQ(key(mouse, L"LocalVersion"), L"2");
    EXPECT_EQ(key(mouse, L"ErrorCode"), L"0");
    EXPECT_EQ(ListedCodes(), (Listed{{"Vyx Mouse", "0"}, {"Vyx Keys", "0"}}));
    const std::vector<std::wstring> offered = GetNeedUpdateList(kControlCentreUpdateList);
    EXPECT_EQ(std::count(offered.begin(), offered.end(), L"Vyx Mouse"), 0);
  }
}

// Whether an item runs the device kit is decided once: an item the decision
// says runs it notes the kit's offers and its flow runs the kit; any other
// does neither. The kit's install here ends without an error and installs
// nothing, so an item that noted the kit and ran it is told 1, one that did
// neither ",0"; an item that noted it without running it would be told 1
// with no kit call, one that ran it without noting it ",0" with one.
TEST_F(UpdateRunners, TheDeviceKitIsRunByTheItemsTheOneDecisionNames) {
  const std::string notebookFamily =
      "[KBFW]\nName=Vyx Family\n[NBDTHAL]\nDeviceType=Laptop\nSeriesName=VX15\nHALCount=1\nLocalVersion=1.0\n"
      "ServerVersion=2.0\nErrorCode=0\n";
  const std::string desktopFamily =
      "[KBFW]\nName=Vyx Family\n[NBDTHAL]\nDeviceType=Desktop\nSeriesName=VX15\nHALCount=1\nLocalVersion=1.0\n"
      "ServerVersion=2.0\nErrorCode=0\n";
  const std::string board =
      "[ALL MB]\nPlugin=1\nName=ALL MB\nPID=none\nDisplayName=Vyx Board Z9\nHALCount=1\nLocalVersion=1\n"
      "ServerVersion=2\nErrorCode=0\n";
  struct Case {
    const char* what;
    std::string versions;  // after the kit's records
    std::string devices;
    const char* item;
    bool runsKit;
  };
  const Case cases[] = {
      {"the desktop family", desktopFamily, "", "Vyx Family", true},
      {"the notebook family", notebookFamily, "", "Vyx Family", false},
      {"a plugged device", "", kAllKindsDevices, "Vyx Mouse", true},
      {"a plugged device on the desktop", desktopFamily, kAllKindsDevices, "Vyx Mouse", true},
      {"the board's record", "", board, "ALL MB", true},
      {"the lighting service", "[LightingService]\nLocalVersion=1.0\nServerVersion=1.1\n", "", "LUMO Service",
       false},
  };
  const auto install = [](const std::wstring& file, const std::wstring& section) {
    return [file, section]() { vyxtest::InstallOfferedVersions(file, section); };
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    DeviceKitBehind(c.versions);
    Records(DeviceInfoIniPath, c.devices);
    CountPendingUpdates();
    // Every flow installs its own offers; the kit's installs nothing.
    Flows().InstallNothing();
    Flows().On("NBDTHalUpdate 10", install(VersionInfoIniPath, L"NBDTHAL"));
    Flows().On("Device Vyx Mouse centre", install(DeviceInfoIniPath, L"Vyx Mouse_046D0001"));
    Flows().On("Device ALL MB centre", install(DeviceInfoIniPath, L"ALL MB"));
    Flows().On("AppUpdate model LightingService", install(VersionInfoIniPath, L"LightingService"));
    const auto told = Told(peers::kControlCentreUpdateOne, c.item);
    const std::vector<std::string> calls = Flows().Calls();
    const bool ranKit =
        std::find(calls.begin(), calls.end(), "AppUpdate model FrameworkServiceSetup") != calls.end();
    EXPECT_EQ(ranKit, c.runsKit);
    EXPECT_EQ(told, (std::vector<std::pair<int, std::string>>{
                        c.runsKit ? std::pair<int, std::string>{90, std::string(c.item) + ",1"}
                                  : std::pair<int, std::string>{89, std::string(c.item) + ",0"}}));
  }
}

// The board's names (its record's Name, the detected board's name, its
// record's DisplayName before and after the detection named the board) reach
// the board's record from either app, on the notebook as on the desktop: the
// item stands for the record and its flow is given it; the device flows'
// sections and presence answer the same record. The notebook's item notes the
// record's offers (its flow installs nothing, so the item is told 1); on the
// desktop the family stands for the board in the lists, which count none of
// the record's entries, so the item is told ",0".
TEST_F(UpdateRunners, TheBoardsNamesReachItsRecordFromEitherApp) {
  struct Machine {
    const char* what;
    const char* family;
    bool offersCounted;
  };
  const Machine machines[] = {{"the notebook", "Laptop", true}, {"the desktop", "Desktop", false}};
  struct Name {
    const char* sent;
    const wchar_t* detected;  // MBName
  };
  const Name names[] = {{"ALL MB", L"Z9-BOARD"},
                        {"Z9-BOARD", L"Z9-BOARD"},
                        {"Vyx Board Z9", L"Vyx Board Z9"},
                        {"Vyx Board Z9", L"none"}};
  for (const Machine& machine : machines) {
    for (const Name& name : names) {
      for (const peers::UpdateRequestKind* app : {&peers::kControlCentreUpdateOne, &peers::kEditorUpdateOne}) {
        SCOPED_TRACE(std::string(machine.what) + ", " + app->name + ": " + name.sent + " (detected " +
                     WideToUtf8(name.detected) + ")");
        SetUp();
        Records(VersionInfoIniPath, std::string("[KBFW]\nName=Vyx Family\n[NBDTHAL]\nDeviceType=") + machine.family +
                                        "\nSeriesName=VX15\n");
        Records(DeviceInfoIniPath, std::string(kAllKindsDevices) +
                                       "[ALL MB]\nPlugin=1\nName=ALL MB\nPID=none\nDisplayName=Vyx Board Z9\n"
                                       "HALCount=1\nLocalVersion=1\nServerVersion=2\nErrorCode=0\n");
        MBName = std::wstring(name.detected);
        const std::wstring sent = Utf8ToWide(name.sent);
        EXPECT_EQ(UpdateItemOf(sent, kControlCentreUpdateList).records, (ItemRecords{{DeviceInfoIniPath, L"ALL MB"}}));
        EXPECT_EQ(UpdateItemOf(sent, kEditorUpdateList).records, (ItemRecords{{DeviceInfoIniPath, L"ALL MB"}}));
        {
          const ContentStateGuard content(ContentStateLock());
          EXPECT_EQ(DeviceRecordSections(sent), std::vector<std::wstring>{L"ALL MB"});
        }
        EXPECT_TRUE(IsDevicePresent(sent));
        Flows().InstallNothing();
        const std::string code = machine.offersCounted ? "1" : "0";
        EXPECT_EQ(Told(*app, name.sent), (std::vector<std::pair<int, std::string>>{
                                             {machine.offersCounted ? app->failed : app->done, name.sent + ("," + code)}}));
        const bool editor = app == &peers::kEditorUpdateOne;
        EXPECT_EQ(Flows().Calls(), std::vector<std::string>{editor ? "Device ALL MB editor" : "Device ALL MB centre"});
        platform::ini::ClearCache();
        EXPECT_EQ(ReadIniString(L"ALL MB", L"ErrorCode", DeviceInfoIniPath), Utf8ToWide(code));
      }
    }
  }
}

// The editor sends a kit's name down the device path, where it matches no
// plugged device: told 24, its flow never runs, and no record is written,
// on the desktop (the kit on the family or on the board) as on the notebook
// (the kit an item of its own, after an earlier failure of its SDK).
TEST_F(UpdateRunners, TheEditorsKitNamesMatchNoDeviceAndWriteNoRecord) {
  struct Machine {
    const char* what;
    std::function<void()> lay;
  };
  const Machine machines[] = {
      {"the desktop, the kit on the family", []() { DesktopWithTheKitOnTheFamily(); }},
      {"the desktop, the kit on the board", []() { BoardWithTheKit(); }},
      {"the notebook",
       []() {
         DeviceKitBehind("[KBFW]\nName=Vyx Family\n[NBDTHAL]\nDeviceType=Laptop\nHALCount=1\nLocalVersion=2.0\n"
                         "ServerVersion=2.0\nErrorCode=0\n");
         WriteFailedCode({VersionInfoIniPath, L"MainSDK"}, 8, OfferedVersionsOf(L"Device Main SDK", 0, true), false);
         CountPendingUpdates();
       }},
  };
  const auto file = [](const std::wstring& records) { return vyxtest::ReadFile(platform::MapWindowsPath(records)); };
  Connect(2);
  for (const Machine& machine : machines) {
    for (const char* item : {"Device Kit", "KOVA framework service", "Device Main SDK"}) {
      SCOPED_TRACE(std::string(machine.what) + ", " + item);
      SetUp();
      machine.lay();
      const std::string versions = file(VersionInfoIniPath);
      const std::string devices = file(DeviceInfoIniPath);
      const auto listed = ListedCodes();
      const auto items = GetNeedUpdateList(kControlCentreUpdateList);
      ASSERT_TRUE(app_.Send(2, 54, item));
      EXPECT_EQ(ReceiveUntil(57), (std::vector<std::pair<int, std::string>>{
                                      {54, item}, {58, "0.5,80"}, {56, std::string(item) + ",24"}, {57, "[UPDATEEND]"}}));
      ASSERT_TRUE(WaitFor([]() { return !IsVidodezUpdating.load(); }));
      EXPECT_TRUE(Flows().Calls().empty());
      EXPECT_EQ(file(VersionInfoIniPath), versions);
      EXPECT_EQ(file(DeviceInfoIniPath), devices);
      EXPECT_EQ(ListedCodes(), listed);
      EXPECT_EQ(GetNeedUpdateList(kControlCentreUpdateList), items);
    }
  }
}

// Every item of the content update over the real flows (the devices', the
// family's and the lighting service's, asked by its GUID) against a content
// service whose look-ups fail (status 500), or whose list pages never end so
// that each item's bound (cut to 8 s) stops it: each item keeps its versions
// and offers, its record's ErrorCode says 1 and its line names it; the
// lighting service's outcome is in [LightingService], no section is named by
// its GUID, and the run ends (the figure 100).
// The editor's content update whose items are all stopped, each case an
// entry of its own (each runs a whole update at real time).
class StoppedItems : public ContentUpdate {
 protected:
  struct Case {
    const char* what;
    const char* control;
    uint64_t boundMs;  // 0: the usual bound
  };
  void Run(const Case& c);
};

void StoppedItems::Run(const Case& c) {
  // Each item's record, the version it offers and the one installed.
  struct Item {
    const char* label;
    const wchar_t* section;
    const std::wstring& file;
    const wchar_t* localKey;
    const wchar_t* serverKey;
    const char* installed;
    const char* offered;
  };
  const Item items[] = {
      {"Vyx Mouse_046D0001 Hal", L"Vyx Mouse_046D0001", DeviceInfoIniPath, L"LocalVersion", L"ServerVersion", "1",
       "2"},
      {"Vyx Mouse_046D0001 Content", L"Vyx Mouse_046D0001", DeviceInfoIniPath, L"ContentLocalVersion",
       L"ContentServerVersion", "1", "2"},
      {"LightingService", L"LightingService", VersionInfoIniPath, L"LocalVersion", L"ServerVersion", "1.0", "1.1"},
      {"NBDTHAL Hal", L"NBDTHAL", VersionInfoIniPath, L"LocalVersion", L"ServerVersion", "1.0", "2.0"},
      {"NBDTHAL Content", L"NBDTHAL", VersionInfoIniPath, L"ContentLocalVersion", L"ContentServerVersion", "1", "2"},
  };
  IsCountryQueried = true;  // no country query: the host is not this sandbox's
  const ServiceAnswersAgain answersAgain(*peer_);
  const RealFlows real;
  Connect(2);
  SCOPED_TRACE(c.what);
  ASSERT_TRUE(WaitFor([]() { return !IsUpdating.load(); }));
  const size_t from = LogSize();
  Records(DeviceInfoIniPath, std::string(kEditorDevices) + "ErrorCode=0\n");
  Records(VersionInfoIniPath, std::string(kEditorVersions) +
                                  "HALCount=1\nLocalVersion=1.0\nServerVersion=2.0\nErrorCode=0\n"
                                  "[LightingService]\nLocalVersion=1.0\nServerVersion=1.1\nErrorCode=0\n");
  content_http::SetCheckBoundForTests(c.boundMs);
  peer_->Control(c.control);
  ASSERT_TRUE(app_.Send(2, 6));
  EXPECT_EQ(LastFigure(), 100);
  ASSERT_TRUE(WaitFor([]() { return !IsUpdating.load(); }));
  platform::ini::ClearCache();
  const std::string log = LogSince(from);
  for (const Item& item : items) {
    SCOPED_TRACE(item.label);
    EXPECT_EQ(ReadIniString(item.section, L"ErrorCode", item.file), L"1");
    EXPECT_EQ(WideToUtf8(ReadIniString(item.section, item.localKey, item.file)), item.installed);
    EXPECT_EQ(WideToUtf8(ReadIniString(item.section, item.serverKey, item.file)), item.offered);
    EXPECT_EQ(Count(log, std::string("[VidodezUpdate] ") + item.label + " is not updated: offered " + item.offered +
                             ", installed " + item.installed),
              1u)
        << log;
  }
  const std::vector<std::wstring> sections = ReadIniSectionNames(VersionInfoIniPath);
  EXPECT_EQ(std::find(sections.begin(), sections.end(), LightingServiceGuid), sections.end());
  if (c.boundMs != 0) {
    EXPECT_EQ(Count(log, "[VidodezUpdate] The item's time is up for LightingService"), 1u) << log;
  }
}

TEST_F(StoppedItems, ByAFailedLookUpEachFailsItsRecord) {
  Run({"look-ups answered 500", R"({"faults": {"list": {"mode": "500"}}})", 0});
}

TEST_F(StoppedItems, ByItsBoundEachFailsItsRecord) {
  Run({"list pages that never end", R"({"endless_pages": {"delay": 0.3}})", 8000});
}

// LUMO Service current, every look-up of the content service answered 500:
// the control centre's update of it is told 1, and its record keeps 0, since
// that code was written for no entry behind; after a restart the start-up's
// reading of every record leaves it 0 and the list shows no failure.
TEST_F(StoppedItems, ACurrentItemWhoseLookUpsFailIsToldItsCodeAndLeavesNoFailure) {
  IsCountryQueried = true;
  const ServiceAnswersAgain answersAgain(*peer_);
  const RealFlows real;
  Records(DeviceInfoIniPath, "");
  Records(VersionInfoIniPath, "[LightingService]\nLocalVersion=1.1\nServerVersion=1.1\nErrorCode=0\n");
  peer_->Control(R"({"faults": {"list": {"mode": "500"}}})");
  Connect(3);
  ASSERT_TRUE(app_.Send(3, 87, "LUMO Service"));
  const auto frames = ReceiveUntil(91);
  EXPECT_NE(std::find(frames.begin(), frames.end(), std::pair<int, std::string>{90, "LUMO Service,1"}), frames.end());
  ASSERT_TRUE(WaitFor([]() { return !IsUpdating.load(); }));
  platform::ini::ClearCache();
  EXPECT_EQ(ReadIniString(L"LightingService", L"ErrorCode", VersionInfoIniPath), L"0");
  EXPECT_FALSE(platform::ini::Read(platform::MapWindowsPath(VersionInfoIniPath), L"LightingService", L"ErrorCodeFor"));
  ReadEveryRecordFromTheMachine();
  platform::ini::ClearCache();
  EXPECT_EQ(ReadIniString(L"LightingService", L"ErrorCode", VersionInfoIniPath), L"0");
  EXPECT_EQ(ListedCode("LUMO Service"), "");
}

// Runs last in this binary: the content service goes away, so no token.
TEST_F(ContentUpdate, ZNoTokenGives813) {
  Records(DeviceInfoIniPath, kEditorDevices);
  peer_->Stop();
  TokenStored = false;
  TokenNeverFetched = true;
  Connect(2);
  ASSERT_TRUE(app_.Send(2, 6));
  EXPECT_EQ(LastFigure(), 813);
  EXPECT_TRUE(Flows().Calls().empty());
}

// The same with a real check, held inside the content state by a content
// service that trickles its list answer: both apps' runs past their bound are
// answered at once (within the second a free machine takes, slowed as this
// one runs: a run that waited for the check would wait for its request's
// deadline, and the check would have ended), and the check ends at its
// request's deadline.
TEST_F(UpdateRunners, ARunPastItsBoundIsAnsweredWhileATrickleHoldsTheCheck) {
  using Frames = std::vector<std::pair<int, std::string>>;
  Records(VersionInfoIniPath, "[LightingService]\nLocalVersion=1.0\nServerVersion=1.1\n");
  const RealFlows real;
  IsCountryQueried = true;  // no country query: the host is not this sandbox's
  peer_->Control(R"({"faults": {"list": {"mode": "trickle", "interval": 0.2, "seconds": 120, "count": 1}}})");
  std::atomic<bool> checkEnded{false};
  std::thread check([&checkEnded] {
    CheckVersion();
    checkEnded = true;
  });
  // The check is in its trickled list query, holding the content state.
  ASSERT_TRUE(WaitFor([]() {
    if (!ContentStateLock().try_lock()) return true;
    ContentStateLock().unlock();
    return false;
  }));
  SetFlowWaitBoundForTests(200);
  const vyxtest::MachineLateness lateness;
  const struct {
    uint8_t channel, request, end;
    Frames failed;
  } cases[] = {
      {3, 85, 91, {{87, "LUMO Service"}, {90, "LUMO Service,1"}, {96, "NORMAL"}, {91, "\n"}}},
      {2, 53, 57, {{54, "LUMO Service"}, {56, "LUMO Service,1"}, {57, "[UPDATEEND]"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.channel));
    Connect(c.channel);
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(app_.Send(c.channel, c.request));
    EXPECT_EQ(ReceiveUntil(c.end), c.failed);
    const auto took = std::chrono::steady_clock::now() - sent;
    const auto allowed = lateness.Allow(std::chrono::milliseconds(1000), std::chrono::milliseconds(3000));
    EXPECT_LT(took, std::chrono::milliseconds(platform::ScaledMs(200)) + allowed)
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms, allowed "
        << allowed.count() << " ms past the bound at a slowdown of " << lateness.Slowdown();
    EXPECT_FALSE(checkEnded.load()) << "the trickle no longer held the check";
    ASSERT_TRUE(WaitFor([]() { return !IsUpdating.load() && !IsVidodezUpdating.load(); }));
    app_.Close();
  }
  SetFlowWaitBoundForTests(0);
  EXPECT_TRUE(WaitFor([&checkEnded]() { return checkEnded.load(); }, 60000)) << "the check outlived its deadline";
  check.join();
}

// ---- A run whose thread cannot start ----

// While it lives, the system refuses every update thread.
class UpdateThreadsRefused {
 public:
  UpdateThreadsRefused() { SetUpdateThreadStartFailsForTests(true); }
  ~UpdateThreadsRefused() { SetUpdateThreadStartFailsForTests(false); }
  UpdateThreadsRefused(const UpdateThreadsRefused&) = delete;
  UpdateThreadsRefused& operator=(const UpdateThreadsRefused&) = delete;
};

// An accepted update whose thread the system refuses: the slot is free and
// the flags are down again, and the app is told as when an exception ended
// the run. The control centre gets the service's status and the end; the
// editor's content update, which has no end message of its own, the answer
// of a refused request. The app's next request is served.
TEST_F(UpdateRunners, ARunWhoseThreadCannotStartTellsItsApp) {
  using Frames = std::vector<std::pair<int, std::string>>;
  struct Case {
    const char* name;
    uint8_t channel, request;
    const char* payload;
    Frames told;
    const char* logLine;
  };
  const Frames centreTold = {{96, "NORMAL"}, {92, "\n"}};
  const Case cases[] = {
      {"update one", 3, 87, "LUMO Service", centreTold, "[SocketServer][RH] Update thread cannot start: "},
      {"update all", 3, 85, "", centreTold, "[SocketServer][RH] Update thread cannot start: "},
      {"content update", 2, 6, "", {{255, ""}}, "[MESSAGE_CONTENT_UPDATE] Thread cannot start: "},
  };
  Records(VersionInfoIniPath, "[LightingService]\nLocalVersion=1.0\nServerVersion=1.1\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Connect(c.channel);
    Flows().Reset();
    size_t from = LogSize();
    {
      const UpdateThreadsRefused refused;
      ASSERT_TRUE(app_.Send(c.channel, c.request, c.payload));
      EXPECT_EQ(ReceiveUntil(static_cast<uint8_t>(c.told.back().first)), c.told);
    }
    EXPECT_NE(LogSince(from).find(c.logLine), std::string::npos) << LogSince(from);
    EXPECT_FALSE(IsUpdating.load());
    EXPECT_FALSE(IsVidodezUpdating.load());
    EXPECT_EQ(ServiceUpdateStatus.Get(), L"NORMAL");
    EXPECT_TRUE(Flows().Calls().empty());

    from = LogSize();
    if (c.channel == 3) {
      ASSERT_TRUE(app_.Send(3, 87, "LUMO Service"));
      EXPECT_EQ(ReceiveUntil(91), (Frames{{87, "LUMO Service"}, {95, "0.5,50"}, {89, "LUMO Service,0"},
                                          {96, "NORMAL"}, {91, "\n"}}));
    } else {
      ASSERT_TRUE(app_.Send(2, 6));
      EXPECT_TRUE(WaitFor([from]() {
        return LogSince(from).find("[VidodezUpdate][updateforLumoVidodez] End") != std::string::npos;
      }));
    }
    ASSERT_TRUE(WaitFor([]() { return !IsUpdating.load() && !IsVidodezUpdating.load(); }));
    app_.Close();
  }
}

// ---- A check against a content service that trickles every answer ----

// Every profile-list answer trickles past the request's deadline for as long
// as the client waits; the token and the profiles answer as usual.
void TrickleEveryList(vyxtest::ContentPeerLauncher& peer) {
  peer.ClearLog();
  peer.Control(R"({"faults": {"list": {"mode": "trickle", "interval": 0.2, "seconds": 900}}})");
}
size_t ListRequests(const vyxtest::ContentPeerLauncher& peer) {
  return Count(vyxtest::ReadFile(peer.LogFile()), "/developer/lumo/v1/profiles/?");
}

// Plugged devices the checks look up, the last one's record as it stood.
std::string PluggedPads(int count) {
  std::string records;
  for (int i = 1; i <= count; ++i) {
    const std::string pid = "1A2B3C0" + std::to_string(i);
    records += "[Pad " + std::to_string(i) + "_" + pid + "]\nPlugin=1\nName=Pad " + std::to_string(i) + "\nPID=" +
               pid + "\nDeviceType=Mouse\nHALCount=1\nLocalVersion=1\nServerVersion=2\n";
  }
  return records;
}
std::vector<std::wstring> PadRecord(int pad) {
  const std::wstring section = L"Pad " + std::to_wstring(pad) + L"_1A2B3C0" + std::to_wstring(pad);
  std::vector<std::wstring> values;
  for (const wchar_t* key : {L"HALCount", L"LocalVersion", L"ServerVersion", L"ContentCount"}) {
    values.push_back(ReadIniString(section, key, DeviceInfoIniPath));
  }
  return values;
}
const std::vector<std::wstring> kPadAsItStood = {L"1", L"1", L"2", L"0"};

// However a case ends, the service answers again and checks have their bound.
// The content-service token fetched before the flows under test ask for it,
// which then reuse it: on a loaded machine (ThreadSanitizer beside a second
// suite) a token request at the suite's scale can outlast its deadline, and
// the cases that call this are not about the token.
void FetchTokenFirst() {
  EXPECT_TRUE(vyxtest::WaitFor(
      []() {
        GetLimitedToken(false);
        return TokenValid.load();
      },
      60000))
      << "no token";
}

// The control centre's check against a service whose every list answer runs
// to its deadline (30 s, eleven look-ups here); while it runs the mouse is
// reported plugged in and the editor asks to update it. The check ends
// within its bound of 3 min with its usual end message, sends nothing after
// it, and the items it did not reach keep their records. The plug entry's
// flow, played as the event worker would beside the check, gets its turn only
// once the check has ended; then the editor's run updates the mouse.
TEST_F(UpdateRunners, ACheckAgainstATricklingServiceEndsWithinItsBound) {
  constexpr const char* kAgentRecord =
      "[VyxPulseAgent]\nAPCount=1\nUpdateMode=VPA\nLocalVersion=1.0\nServerVersion=1.1\n";
  Records(VersionInfoIniPath, kAgentRecord);
  Records(DeviceInfoIniPath,
          "[KM520 VORTEX_2D191A61]\nPlugin=0\nName=KM520 VORTEX\nPID=2D191A61\nDeviceType=Mouse\nHALCount=1\n"
          "LocalVersion=1.1.0.0\nServerVersion=1.2.0.0\n" +
              PluggedPads(4));
  Flows().On("Device KM520 VORTEX editor", [] {
    WriteIniString(L"KM520 VORTEX_2D191A61", L"LocalVersion", L"1.2.0.0", DeviceInfoIniPath);
  });
  IsCountryQueried = true;  // no country query: the host is not this sandbox's
  IsInitialized = true;
  const ServiceAnswersAgain answersAgain(*peer_);
  TrickleEveryList(*peer_);

  LumoAppClient centreApp;
  ConnectApp(centreApp, 3);
  Connect(2);
  const vyxtest::MachineLateness lateness;
  const uint64_t asked = platform::TickMs();
  ASSERT_TRUE(centreApp.Send(3, 83));
  ASSERT_TRUE(WaitFor([]() { return ListRequests(*peer_) >= 1; })) << "the check sent no look-up";
  ASSERT_TRUE(IsChecking.load());

  // Reported during the check; the editor's request right after it.
  PushDeviceEvent(L"1_2D191A61");
  ASSERT_TRUE(app_.Send(2, 54, "KM520 VORTEX"));
  std::atomic<bool> checkRanAtPlugFlow{true};
  std::atomic<bool> plugFlowRan{false};
  std::thread worker([&] {
    FlowTicket plugIn = BeginPlugFlow(platform::ProgramMsFor(120000));
    if (!plugIn) return;
    checkRanAtPlugFlow = IsChecking.load();
    ClearDeviceEvents();  // the worker has taken the entry
    WriteIniString(L"KM520 VORTEX_2D191A61", L"Plugin", L"1", DeviceInfoIniPath);
    plugFlowRan = true;
  });

  std::optional<peers::LumoFrame> end;
  do {
    end = centreApp.Receive(platform::ProgramMsFor(120000));
  } while (end && end->type != 84);
  const uint64_t checkTook = platform::TickMs() - asked;
  ASSERT_TRUE(end) << "the check did not end";
  EXPECT_EQ(end->payload, "[CHECKEND]\n");
  // Past the bound, the check's end takes a free machine under 5 s of real
  // time; one more look-up would take its 30 s deadline.
  const auto pastTheBound = lateness.Allow(std::chrono::seconds(5), std::chrono::seconds(15));
  EXPECT_LT(checkTook, content_http::kCheckBoundMs + platform::ProgramMsFor(static_cast<uint64_t>(pastTheBound.count())))
      << "allowed " << pastTheBound.count() << " ms of real time past the bound at a slowdown of "
      << lateness.Slowdown();
  // No look-up past the bound: one a 30 s deadline, the one cut short included.
  const size_t asks = ListRequests(*peer_);
  EXPECT_LE(asks, 7u);
  EXPECT_EQ(Count(LogSince(from_), "[CheckVersion] The check's time is up"), 1u) << LogSince(from_);
  // The sweep's last item was not reached.
  platform::ini::ClearCache();
  EXPECT_EQ(ReadIniString(L"VyxPulseAgent", L"APCount", VersionInfoIniPath), L"1");
  EXPECT_EQ(ReadIniString(L"VyxPulseAgent", L"ServerVersion", VersionInfoIniPath), L"1.1");

  const std::vector<std::pair<int, std::string>> frames = ReceiveUntil(57);
  worker.join();
  EXPECT_TRUE(plugFlowRan.load()) << "the plug entry's flow never got its turn";
  EXPECT_FALSE(checkRanAtPlugFlow.load()) << "the plug flow began beside the check";
  EXPECT_NE(std::find(frames.begin(), frames.end(), std::pair<int, std::string>{55, "KM520 VORTEX,0"}), frames.end());
  EXPECT_EQ(Flows().Calls(), std::vector<std::string>{"Device KM520 VORTEX editor"});
  EXPECT_EQ(ReadIniString(L"KM520 VORTEX_2D191A61", L"LocalVersion", DeviceInfoIniPath), L"1.2.0.0");
  EXPECT_EQ(ListRequests(*peer_), asks) << "a look-up after the check ended";
}

// Every kind of check holds its bound, here cut to 12 s: the look-up under
// way is cut short at it, nothing is asked after it, its end is logged once
// under the check's name, and the device it had not reached keeps its record.
// Uncut, each would take 30 s a look-up: its entry runs at real time, where
// that is far past the bound with the machine's allowance. The token is
// fetched before each check: a loaded machine's token request is not what the
// bound is judged by.
TEST_F(UpdateRunners, EveryKindOfCheckHoldsItsBound) {
  constexpr uint64_t kBoundMs = 12000;
  // Two devices the start-up's non-USB check looks up by their GUID.
  const std::string boardParts =
      "[Strip Three]\nPlugin=1\nName=Strip Three\nPID=none\nGUID={G3}\nHALCount=1\nLocalVersion=1\nServerVersion=2\n"
      "[Pad 2_1A2B3C02]\nPlugin=1\nName=Pad 2\nPID=none\nGUID={G3}\nHALCount=1\nLocalVersion=1\nServerVersion=2\n";
  struct Case {
    const char* kind;
    std::function<void()> check;
    const char* tag;
    std::string devices;
  };
  const Case cases[] = {
      {"an app's check", [] { CheckVersion(); }, "[CheckVersion]", PluggedPads(2)},
      {"the daily check", [] { DefaultScheduleCalls().checkVersion(); }, "[CheckVersion]", PluggedPads(2)},
      {"the recovery's check", [] { DefaultRecoveryCalls().checkVersion(); }, "[CheckVersion]", PluggedPads(2)},
      {"the editor's check", [] { creatorcheckversion(); }, "[Zuvizuz][creatorcheckversion]", PluggedPads(2)},
      {"the start-up's HAL checks",
       [] {
         const RunScope startup;
         const int32_t chassis = ChassisType.exchange(3);  // a desktop: its non-USB devices are checked
         StartupCheckPlace place;
         StartupHalChecks(place);
         ChassisType = chassis;
       },
       "[InitializeService][HAL checks]", boardParts},
      {"the start-up's framework and SDK check",
       [] {
         const RunScope startup;
         StartupCheckPlace place;
         StartupFrameworkAndSdkCheck(place);
       },
       "[InitializeService][Framework and SDK check]", PluggedPads(2)},
  };
  IsCountryQueried = true;
  const ServiceAnswersAgain answersAgain(*peer_);
  content_http::SetCheckBoundForTests(kBoundMs);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    Records(DeviceInfoIniPath, c.devices);
    TrickleEveryList(*peer_);
    FetchTokenFirst();
    const size_t from = LogSize();
    const vyxtest::MachineLateness lateness;
    const uint64_t started = platform::TickMs();
    c.check();
    const uint64_t took = platform::TickMs() - started;
    // Past the bound, the check's end takes a free machine under 5 s of real
    // time; a look-up not cut at the bound takes its 30 s deadline.
    const auto pastTheBound = lateness.Allow(std::chrono::seconds(5), std::chrono::seconds(12));
    EXPECT_LT(took, kBoundMs + platform::ProgramMsFor(static_cast<uint64_t>(pastTheBound.count())))
        << "allowed " << pastTheBound.count() << " ms of real time past the bound at a slowdown of "
        << lateness.Slowdown();
    EXPECT_LE(ListRequests(*peer_), 1u);
    EXPECT_EQ(Count(LogSince(from), std::string(c.tag) + " The check's time is up"), 1u) << LogSince(from);
    platform::ini::ClearCache();
    EXPECT_EQ(PadRecord(2), kPadAsItStood);
    EXPECT_FALSE(IsChecking.load());
  }
}

// ---- A list walk that does not reach its last page ----

// LUMO Service's versions on the content service, two a page: its newest,
// 5.2.0.0, is alone on page 2, and page 1's newest (5.0.1.0) is older than the
// 5.1.0.0 installed.
std::string LumoServiceListWith(const std::string& faults) {
  return R"({"series": {"model": "LightingService", "category": 13, "versions": ["5.0.0.0", "5.0.1.0", "5.2.0.0"]},)"
         R"( "faults": )" + faults + "}";
}
void LumoServiceInstalled(const wchar_t* version) {
  reg::Key::Create(reg::Hive::LocalMachine, RegKeyKovaWow64 + L"KvVyxLumoService")
      .Set(L"Version", reg::Value::String(version));
  reg::Key::Create(reg::Hive::LocalMachine, RegKeyUninstallWow64 + L"{0E536061-3B55-4D45-BF58-0BDA261C94B0}")
      .Set(L"DisplayVersion", reg::Value::String(version));
}

// Page 2 of LUMO Service's list is cut by the check's bound, runs to its own
// deadline, or is answered 200 with an empty body: the check's walk is a
// failed query, and the record keeps the offer it had (5.2.0.0), not page 1's
// newest. The control centre's update of LUMO Service then walks the same
// list and fails with the failed query's code, where page 1's newest would
// have told it done with 5.1.0.0 installed. A walk cut short is a failed try:
// each try that reaches page 2 logs it (the bound's cut leaves no time for
// another try; a page's own deadline or an empty page does).
TEST_F(UpdateRunners, AListWalkCutShortKeepsTheOfferAndFailsItsItem) {
  struct Case {
    const char* name;
    uint64_t boundMs;  // 0: the bound of 3 min, which the page's deadline comes well within
    size_t walksCut;   // per look-up
    const char* page2;  // how page 2 is answered
  };
  const char* trickle = R"({"list": {"mode": "trickle", "page": 2, "interval": 0.2, "seconds": 900}})";
  const Case cases[] = {{"page 2 cut by the bound", 12000, 1, trickle},
                        {"page 2 runs to its own deadline", 0, 3, trickle},
                        {"page 2 answered with an empty body", 0, 3, R"({"list": {"mode": "empty_body", "page": 2}})"}};
  IsCountryQueried = true;  // no country query: the host is not this sandbox's
  const ServiceAnswersAgain answersAgain(*peer_);
  const RealFlows real;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Records(VersionInfoIniPath,
            "[LightingService]\nAPCount=1\nUpdateMode=VPA\nLocalVersion=5.1.0.0\nServerVersion=5.2.0.0\n");
    LumoServiceInstalled(L"5.1.0.0");
    content_http::SetCheckBoundForTests(c.boundMs);
    peer_->ClearLog();
    peer_->Control(LumoServiceListWith(c.page2));
    FetchTokenFirst();
    CheckVersion();
    platform::ini::ClearCache();
    EXPECT_EQ(ReadIniString(L"LightingService", L"ServerVersion", VersionInfoIniPath), L"5.2.0.0");
    EXPECT_EQ(ReadIniString(L"LightingService", L"LocalVersion", VersionInfoIniPath), L"5.1.0.0");
    const std::string checkLog = LogSince(from_);
    EXPECT_EQ(Count(checkLog, "[GetNewestIdbykey2] The list was not read to its last page (page 2 not read)"),
              c.walksCut)
        << checkLog;

    Connect(3);
    ASSERT_TRUE(app_.Send(3, 87, "LUMO Service"));
    const std::vector<std::pair<int, std::string>> frames = ReceiveUntil(91);
    EXPECT_NE(std::find(frames.begin(), frames.end(), std::pair<int, std::string>{90, "LUMO Service,1"}),
              frames.end());
    EXPECT_EQ(std::find(frames.begin(), frames.end(), std::pair<int, std::string>{89, "LUMO Service,0"}),
              frames.end());
    ASSERT_TRUE(WaitFor([]() { return !IsUpdating.load() && !IsVidodezUpdating.load(); }));
    platform::ini::ClearCache();
    EXPECT_EQ(ReadIniString(L"LightingService", L"ServerVersion", VersionInfoIniPath), L"5.2.0.0");
    EXPECT_EQ(ReadIniString(L"LightingService", L"ErrorCode", VersionInfoIniPath), L"1");
    const std::string log = LogSince(from_);
    EXPECT_EQ(Count(log, "[GetNewestIdbykey] The list was not read to its last page (page 2 not read)"), c.walksCut)
        << log;
    app_.Close();
  }
}

// ---- Runs behind a list whose pages never end ----

// Every list page answers after `delaySeconds` of real time, well within its
// deadline, and names a next page.
void EndlessLists(vyxtest::ContentPeerLauncher& peer, double delaySeconds) {
  peer.ClearLog();
  peer.Control(R"({"endless_pages": {"delay": )" + std::to_string(delaySeconds) + "}}");
}

// The scripted flows, but LUMO Service's update is the real AppUpdate, which
// walks the content service's list.
class RealLumoServiceUpdate {
 public:
  RealLumoServiceUpdate() {
    UpdateFlows flows = RunnerFlows();
    flows.appUpdate = [scripted = flows.appUpdate](std::wstring key, std::wstring value) {
      if (value == L"LightingService" || value == LightingServiceGuid) {
        AppUpdate(key, value);
      } else {
        scripted(key, value);
      }
    };
    RunnerFlows() = flows;
  }
  ~RealLumoServiceUpdate() { InstallScriptedFlows(); }
  RealLumoServiceUpdate(const RealLumoServiceUpdate&) = delete;
  RealLumoServiceUpdate& operator=(const RealLumoServiceUpdate&) = delete;
};

// A run behind a check, both against a content service whose list pages never
// end: the check is in its walk when the run is asked for, so the run waits
// for the check's end (its bound), and then its LUMO Service item walks the
// endless list. The item fails with 1 within its own bound, keeps its record
// and logs the item's line once; the run goes on to its next item and its
// end. Uncut, the walk would read 1,000 pages.
class EndlessList : public UpdateRunners {
 protected:
  using Frames = std::vector<std::pair<int, std::string>>;
  struct Run {
    const char* name;
    std::function<Frames(EndlessList&)> run;  // the item outcomes the app was told
    Frames told;
    const char* itemLine;
  };

  static Frames AppRun(EndlessList& test, const peers::UpdateRequestKind& kind, const std::string& payload) {
    test.Connect(kind.channel);
    EXPECT_TRUE(test.app_.Send(kind.channel, kind.request, payload));
    Frames outcomes;
    bool ended = false;
    for (const auto& frame : test.ReceiveUntil(kind.end)) {
      if (frame.first == kind.done || frame.first == kind.failed) outcomes.push_back(frame);
      ended = ended || frame.first == kind.end;
    }
    EXPECT_TRUE(ended) << "no end message";
    EXPECT_TRUE(WaitFor([]() { return !IsUpdating.load() && !IsVidodezUpdating.load(); }));
    test.app_.Close();
    return outcomes;
  }

  // The unattended pass, its schedule's own waits passing at once; the pass
  // tells no app, so its outcomes are read from the records.
  static Frames UnattendedPass(EndlessList&) {
    ScheduleCalls schedule;
    schedule.networkUp = []() { return true; };
    schedule.installAddOn = []() { InstallOffered(OptionInfoIniPath, L"LUMO lighting effect add-on"); };
    schedule.appUpdate = [](const std::wstring& key, const std::wstring& value) { AppUpdate(key, value); };
    schedule.nbdtHalUpdate = []() {};
    schedule.selfUpdate = []() {};
    schedule.refreshNotice = []() {};
    bool ended = false;
    {
      SleepRecorder sleeps([&ended](size_t index, uint64_t ms) {
        if (index > 0 && ms >= 1800000) {
          ended = true;
          throw StopWorker{};
        }
      });
      try {
        RunAutoUpdate(schedule);
      } catch (const StopWorker&) {
      }
    }
    EXPECT_TRUE(ended) << "the pass did not end";
    platform::ini::ClearCache();
    const auto outcome = [](const wchar_t* section, const std::wstring& records) {
      return WideToUtf8(ReadIniString(section, L"ErrorCode", records)) + "," +
             WideToUtf8(ReadIniString(section, L"LocalVersion", records));
    };
    // LUMO Service's record with its versions as they stood and the item's 1,
    // and no section named by the GUID it was looked up by.
    const std::vector<std::wstring> sections = ReadIniSectionNames(VersionInfoIniPath);
    const bool guidSection = std::find(sections.begin(), sections.end(), LightingServiceGuid) != sections.end();
    return {{0, "LUMO Service," + outcome(L"LightingService", VersionInfoIniPath) +
                    (guidSection ? ", a GUID section" : "")},
            {0, "add-on," + outcome(L"LUMO lighting effect add-on", OptionInfoIniPath)}};
  }

  static std::vector<Run> Runs() {
    return {
        // The pass tells no app: its LUMO Service item's end is its line, its
        // record's versions kept and its 1; the pass's other item (the
        // add-on) is installed, and the pass ends.
        {"the unattended pass", &EndlessList::UnattendedPass, {{0, "LUMO Service,1,1.0"}, {0, "add-on,0,2"}},
         "[AutoUpdate] The item's time is up for LightingService"},
        {"the control centre's update all",
         [](EndlessList& test) { return AppRun(test, peers::kControlCentreUpdateAll, ""); },
         {{90, "LUMO Service,1"}, {89, "KOVA HAL Central,0"}, {89, "LUMO lighting effect add-on,0"}},
         "[SocketServer][RH] The item's time is up for LUMO Service"},
        {"the editor's update one",
         [](EndlessList& test) { return AppRun(test, peers::kEditorUpdateOne, "LUMO Service"); },
         {{56, "LUMO Service,1"}},
         "[SocketServer][Zuvizuz] The item's time is up for LUMO Service"},
    };
  }

  // Runs `run` behind a check with every bound cut to `boundMs` and every
  // list page answering after `delaySeconds`.
  void RunBehindAnEndlessList(const Run& run, uint64_t boundMs, double delaySeconds) {
    SCOPED_TRACE(run.name);
    SetUp();
    Records(VersionInfoIniPath,
            "[LightingService]\nUpdateMode=VPA\nLocalVersion=1.0\nServerVersion=1.1\nErrorCode=0\n");
    Records(OptionInfoIniPath,
            "[OptionHal]\nCount=1\nLocalVersion=1\nServerVersion=2\n"
            "[LUMO lighting effect add-on]\nName=add-on\nUpdateMode=VPA\nCount=1\nLocalVersion=1\nServerVersion=2\n"
            "ErrorCode=0\n");
    // The machine shows what the records say.
    vyxtest::RegisterCompanionVersion(VersionInfoIniPath, L"LightingService", L"LocalVersion", L"1.0");
    vyxtest::RegisterCompanionVersion(OptionInfoIniPath, L"OptionHal", L"LocalVersion", L"1");
    vyxtest::RegisterCompanionVersion(OptionInfoIniPath, L"LUMO lighting effect add-on", L"LocalVersion", L"1");
    content_http::SetCheckBoundForTests(boundMs);
    EndlessLists(*peer_, delaySeconds);
    FetchTokenFirst();
    const vyxtest::MachineLateness lateness;
    const uint64_t started = platform::TickMs();
    std::atomic<bool> checkEnded{false};
    std::thread check([&checkEnded] {
      CheckVersion();
      checkEnded = true;
    });
    // The order forced: the check is in its walk before the run is asked for.
    const bool walking = WaitFor([]() { return ListRequests(*peer_) >= 1 && IsChecking.load(); });
    EXPECT_TRUE(walking) << "the check sent no look-up";
    EXPECT_EQ(run.run(*this), run.told);
    const uint64_t took = platform::TickMs() - started;
    EXPECT_TRUE(checkEnded.load()) << "the run ended before the check it waits for";
    check.join();
    // The check's bound, then the item's: a page's answer at most past each,
    // and what a free machine does in 8 s of real time; uncut, the walks
    // would go on for a thousand pages.
    const auto quiet = std::chrono::milliseconds(static_cast<uint64_t>(2000 * delaySeconds) + 8000);
    const auto pastTheBounds = lateness.Allow(quiet, 4 * quiet);
    EXPECT_LT(took, 2 * boundMs + platform::ProgramMsFor(static_cast<uint64_t>(pastTheBounds.count())))
        << "allowed " << pastTheBounds.count() << " ms of real time past the bounds at a slowdown of "
        << lateness.Slowdown();
    platform::ini::ClearCache();
    EXPECT_EQ(ReadIniString(L"LightingService", L"LocalVersion", VersionInfoIniPath), L"1.0");
    EXPECT_EQ(ReadIniString(L"LightingService", L"ServerVersion", VersionInfoIniPath), L"1.1");
    const std::string log = LogSince(from_);
    EXPECT_EQ(Count(log, run.itemLine), 1u) << log;
    EXPECT_EQ(Count(log, "[CheckVersion] The check's time is up"), 1u) << log;
  }
};

TEST_F(EndlessList, EachRunFailsItsItemWithinTheBoundAndEnds) {
  IsCountryQueried = true;  // no country query: the host is not this sandbox's
  IsInitialized = true;
  const ServiceAnswersAgain answersAgain(*peer_);
  const RealLumoServiceUpdate real;
  for (const Run& run : Runs()) RunBehindAnEndlessList(run, 10000, 0.3);
}

// The control centre's update all at real time (its own ctest entry, which
// runs the program at scale 1; skipped at the program's own scale, where its
// pages of 2 s real would outlast the cut bound), with the bound cut to 15 s.
TEST_F(EndlessList, AtRealTime) {
  if (platform::TimeScale() != 1.0) GTEST_SKIP() << "runs at real time in its own entry";
  IsCountryQueried = true;
  IsInitialized = true;
  const ServiceAnswersAgain answersAgain(*peer_);
  const RealLumoServiceUpdate real;
  RunBehindAnEndlessList(Runs()[1], 15000, 2.0);
}

// Each kind of item holds its bound, here cut to 12 s: the walk under way is
// cut short at it, nothing is asked after it but at once-refused tries, and
// its end is logged once under the item's name. Uncut, each would walk 1,000
// pages. (The unattended pass's items and the apps' runs: EndlessList.)
TEST_F(UpdateRunners, EveryKindOfItemHoldsItsBound) {
  constexpr uint64_t kBoundMs = 12000;
  struct Case {
    const char* kind;
    std::function<void()> item;
    const char* line;
    std::function<bool()> ended;  // the item's end, for an item that runs on another thread
    // Program time the item may still spend past its bound in waits that are
    // not requests, which the bound does not charge.
    uint64_t waitsMs = 0;
  };
  static std::atomic<bool> eventWorker{false};
  const auto logged = [](const std::string& line) {
    return [line, from = LogSize()]() { return LogSince(from).find(line) != std::string::npos; };
  };
  const Case cases[] = {
      {"an app's update item",
       [] {
         EXPECT_EQ(RunJudgedItem("[SocketServer][RH]", L"LUMO Service", {},
                                 [] { AppUpdate(L"model", L"LightingService"); }),
                   1);
       },
       "[SocketServer][RH] The item's time is up for LUMO Service", nullptr},
      {"a component of the recovery",
       [] {
         RecoveryCalls calls;
         const auto nothing = [] {};
         calls.checkVersion = calls.updaterRuntime = calls.vcRuntime = calls.nbdtHal = calls.framework =
             calls.mainSdk = calls.optionHal = calls.deviceHals = calls.addOn = nothing;
         calls.lightingService = &RecoveryLightingService;
         calls.controlCentreService = calls.renameLayoutFiles = [](const std::string&) {};
         reg::Key package = reg::Key::Create(reg::Hive::LocalMachine, L"SOFTWARE\\Kova\\VyxPulseAgentPackage");
         package.Set(L"RecoveryAP", reg::Value::String(L"Recovery"));
         for (const wchar_t* gate : {L"StepTest-FrameworkMainSDK", L"StepTest-OHal", L"StepTest-DHal", L"StepTest-RHS"}) {
           package.Set(gate, reg::Value::String(L"N"));
         }
         RunRecovery(calls);
       },
       "[Recovery] The item's time is up for LightingService", nullptr,
       // Up to three pauses between the step's cycles (2 s) and a token fetch
       // before each further cycle, refused, with its pauses (2 x 1 s).
       3 * (2000 + 2000)},
      {"a plug entry's look-up",
       [] {
         BusinessModeValue = std::wstring(L"0");
         if (!eventWorker.exchange(true)) std::thread(ProcessDeviceEvents).detach();
         PushDeviceEvent(L"1_2D191A61");
       },
       "[DeviceChange] The item's time is up for 1_2D191A61", []() { return !IsPlugFlowRunning.load(); }},
      {"the agent's own update (an item of the unattended pass)", [] { SelfUpdate(); },
       "[AutoUpdate] The item's time is up for VyxPulseAgent", nullptr},
  };
  IsCountryQueried = true;
  IsInitialized = true;
  const ServiceAnswersAgain answersAgain(*peer_);
  content_http::SetCheckBoundForTests(kBoundMs);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    SetUp();
    GetLimitedToken(false);
    EndlessLists(*peer_, 0.3);
    const auto lineLogged = logged(c.line);
    const uint64_t started = platform::TickMs();
    c.item();
    EXPECT_TRUE(WaitFor(lineLogged, platform::ScaledMs(kBoundMs) + 30000)) << LogSince(from_);
    // The bound charges requests only: the time between them (reading each
    // page) and the waits that are not requests come on top, with room for a
    // loaded machine. The pages counted below are what the bound holds.
    EXPECT_LT(platform::TickMs() - started, kBoundMs + c.waitsMs + platform::ProgramMsFor(20000));
    if (c.ended) {
      EXPECT_TRUE(WaitFor(c.ended));
    }
    // The pages a bound's time holds (one 0.3 s real each), the one cut at it
    // included: none asked after it (the service logs a page once answered).
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_LE(ListRequests(*peer_), static_cast<size_t>(platform::ScaledMs(kBoundMs) / 300 + 2));
    EXPECT_EQ(Count(LogSince(from_), c.line), 1u) << LogSince(from_);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // First start: make the system root, link this program into it beside where
  // the agent lives, and run it from there.
  if (std::getenv("VYX_RUNNERS_ROOTED") == nullptr) {
    std::random_device seed;
    const fs::path root = fs::temp_directory_path() / ("vyx-runners-" + std::to_string(seed()));
    fs::create_directories(root);
    setenv("VYX_ROOT", root.c_str(), 1);
    setenv("VYX_RUNNERS_ROOTED", "1", 1);
    const fs::path self = Mapped(kSelfPath);
    fs::create_directories(self.parent_path());
    fs::create_symlink(fs::read_symlink("/proc/self/exe"), self);
    std::vector<std::string> args{self.string()};
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    platform::process::Child child = platform::process::Spawn(self, args);
    int result = 1;
    if (child.Started() && child.Wait(platform::process::kInfinite)) result = child.ExitCode();
    std::error_code error;
    fs::remove_all(root, error);
    return result;
  }
  ::testing::InitGoogleTest(&argc, argv);
  int result = RUN_ALL_TESTS();
  // The channels' threads live as long as the process: end without static destructors.
#if defined(__SANITIZE_ADDRESS__)
  if (__lsan_do_recoverable_leak_check() != 0 && result == 0) result = 1;
#endif
  std::fflush(nullptr);
  std::_Exit(result);
}

// The device kit's two components each look their package up; between the
// two look-ups the first component waits for things that are not requests:
// its installer, which in the first case ends only once the item's wall time
// has passed the item's bound (3 min), and in the second case two rescan
// waits that the control centre never answers (120 s each) and a slow
// installer. Each keeps its own limit and none is the item's request time:
// the second component's look-up is still sent against the healthy service
// and the item is done. Charged with its wall time, the item would have
// refused the second look-up ("Device Kit,1"). The installer's end is ordered
// after the bound from the item's own start, so the case holds whatever the load.
TEST_F(UpdateRunners, AnItemsWaitsBetweenItsRequestsAreNotItsRequestTime) {
  constexpr const char* kSlowSetup = "C:\\runner-test\\slow_setup.exe";
  struct Case {
    const char* what;
    int rescanWaits;       // unanswered, 120 s each
    bool pastTheBound;     // the installer ends once the item's wall time has passed its bound
    uint64_t installerMs;  // otherwise its program time
  };
  const Case cases[] = {
      {"an installer that ends past the item's bound", 0, true, 0},
      {"two unanswered rescan waits and a slow installer", 2, false, 60000},
  };
  static std::atomic<int> lookUpsFailed{0};
  static std::atomic<int> rescanWaits{0};
  static std::atomic<bool> pastTheBound{false};
  static std::atomic<uint64_t> installerMs{0};
  // The installer sleeps the real seconds this file holds, written as it starts.
  const fs::path installerSeconds = Work() / "installer-seconds";
  const auto lookUp = [](const wchar_t* model) {
    GetNewestIdbykey(L"model", model).get();
    if (UpdateError.load() != 0) ++lookUpsFailed;
  };
  const ServiceAnswersAgain answersAgain(*peer_);
  Connect(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    Records(VersionInfoIniPath,
            "[FrameworkServiceSetup]\nLocalVersion=1.0\nServerVersion=1.1\n"
            "[MainSDK]\nLocalVersion=2.0\nServerVersion=2.1\n");
    WriteScript(Mapped(kSlowSetup), "sleep \"$(cat '" + installerSeconds.string() + "')\"\n");
    lookUpsFailed = 0;
    rescanWaits = c.rescanWaits;
    pastTheBound = c.pastTheBound;
    installerMs = c.installerMs;
    Flows().On("AppUpdate model FrameworkServiceSetup", [lookUp, installerSeconds]() {
      const uint64_t began = platform::TickMs();  // the item's bound was made before its flow
      lookUp(L"FrameworkServiceSetup");
      for (int i = 0; i < rescanWaits.load(); ++i) {
        ArmRescanWait(true);  // the control centre was asked to rescan and never answers
        WaitForControlCentreRescan();
      }
      uint64_t ms = installerMs.load();
      if (pastTheBound) {
        const uint64_t spent = platform::TickMs() - began;
        ms = content_http::kCheckBoundMs - std::min(spent, content_http::kCheckBoundMs) + 5000;
      }
      vyxtest::WriteFile(installerSeconds, std::to_string(platform::ScaledMs(ms) / 1000.0));
      Install_300s(Utf8ToWide(kSlowSetup), L"", L"FW");
    });
    Flows().On("AppUpdate model MainSDK", [lookUp]() { lookUp(L"MainSDK"); });
    content_http::SetCheckBoundForTests(0);
    peer_->ClearLog();
    ASSERT_TRUE(app_.Send(3, 87, "Device Kit"));
    // The item's waits pass without a frame.
    const auto frames = ReceiveUntil(91, LumoAppClient::Patience() + c.rescanWaits * 120000 +
                                             (c.pastTheBound ? content_http::kCheckBoundMs : 0) + c.installerMs);
    const std::string log = LogSince(from_);
    EXPECT_NE(std::find(frames.begin(), frames.end(), std::pair<int, std::string>{89, "Device Kit,0"}), frames.end())
        << log;
    EXPECT_EQ(Count(log, "[removeUSBDevice] RH no response"), static_cast<size_t>(c.rescanWaits)) << log;
    EXPECT_EQ(lookUpsFailed.load(), 0);
    EXPECT_EQ(log.find("Not sent: the item's time is up"), std::string::npos) << log;
    EXPECT_EQ(log.find("The item's time is up"), std::string::npos) << log;
    EXPECT_EQ(Count(vyxtest::ReadFile(peer_->LogFile()), "model=MainSDK"), 1u) << "the second look-up was not sent";
    platform::ini::ClearCache();
    EXPECT_EQ(ReadIniString(L"MainSDK", L"LocalVersion", VersionInfoIniPath), L"2.1");
    ASSERT_TRUE(WaitFor([]() { return !IsUpdating.load(); }));
  }
}
