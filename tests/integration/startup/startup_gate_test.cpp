// The start-up's checks at the check/update gate, in this process: the real
// start-up checks against the fake content service (the family series of
// tests/fixtures/nbdt_hal), the real UI socket (127.0.0.1:13030 in the sandbox)
// with the control centre's update all, and the runners' item flows scripted
// so that a family item installs what its record offers. The test holds the
// content state while a check is under way, so that an app's request comes
// in the middle of it.
#include <gtest/gtest.h>

#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/unlocked_frontend.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "content_peer.h"
#include "lumo_app_client.h"
#include "offered_versions.h"
#include "own_root_main.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/clock.h"
#include "service/answers/update_items.h"
#include "service/content/content_state.h"
#include "service/content/server_mode.h"
#include "service/devices/family/component_records.h"
#include "service/host/constants.h"
#include "service/host/flow_gate.h"
#include "service/host/ini_records.h"
#include "service/host/log.h"
#include "service/host/registry_helpers.h"
#include "service/host/run_context.h"
#include "service/host/state.h"
#include "service/ipc/socket_server.h"
#include "service/workers/request_table.h"
#include "service/workers/startup.h"
#include "service/workers/update_flows.h"
#include "temp_root.h"

namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;
using Frames = std::vector<std::pair<int, std::string>>;

constexpr const char* kHost = "content.vyxpulse.test";
constexpr const char* kAccessToken = "a41c7f0e93d2b586e0f71ac34d9e26b8f05c3a17";

fs::path Work() { return platform::MapWindowsPath(std::string_view("C:\\startup-gate-test")); }
fs::path LogPath() { return platform::MapWindowsPath(std::string_view(LogFilePath)); }
std::string LogText() { return vyxtest::ReadFile(LogPath()); }
std::string LogSince(size_t from) {
  const std::string text = LogText();
  return from < text.size() ? text.substr(from) : std::string();
}

void Records(const std::wstring& file, const std::string& text) {
  std::error_code ignored;
  fs::remove(platform::MapWindowsPath(file), ignored);
  if (!text.empty()) vyxtest::WriteFile(platform::MapWindowsPath(file), text);
  platform::ini::ClearCache();
}
std::wstring Family(const wchar_t* key) {
  platform::ini::ClearCache();
  return ReadIniString(NBDTHalSection, key, VersionInfoIniPath);
}

// The family item flow of the runners, scripted: it is called, and installs
// every version the family record offers.
std::atomic<int> familyUpdates{0};
void InstallScriptedFamilyFlow() {
  RunnerFlows().nbdtHalUpdate = [](bool, bool) {
    ++familyUpdates;
    vyxtest::InstallOfferedVersions(VersionInfoIniPath, NBDTHalSection);
    // The desktop's kits, as its catalogue lists them: the board's under its
    // own kit value, the series' under the family's.
    if (ReadIniString(NBDTHalSection, L"DeviceType", VersionInfoIniPath) == L"Desktop") {
      vyxtest::RegisterLumoKit(MainboardSection, ReadIniString(NBDTHalSection, L"ContentServerVersion", VersionInfoIniPath));
      vyxtest::RegisterLumoKit(L"NBDTHAL", ReadIniString(NBDTHalSection, L"ContentServerVersion1", VersionInfoIniPath));
      // Its HAL (the desktop's record names no CLSID), its page and its SDK.
      reg::Key::Create(reg::Hive::ClassesRoot, HalInstanceKey + L"{ABCD-1234}")
          .Set(L"Version", reg::Value::String(ReadIniString(NBDTHalSection, L"ServerVersion", VersionInfoIniPath)));
      reg::Key::Create(reg::Hive::LocalMachine, RegKeyRampartHttp + L"E7C8DA76-C9B9-4297-8681-DD878330AFE7")
          .Set(L"Version", reg::Value::String(ReadIniString(NBDTHalSection, L"HTMLServerVersion", VersionInfoIniPath)));
      reg::Key::Create(reg::Hive::LocalMachine, RegKeyRampartSdk + L"MBLedSDK")
          .Set(L"Version", reg::Value::String(ReadIniString(NBDTHalSection, L"SDKServerVersion", VersionInfoIniPath)));
    }
  };
}

// A notebook whose family was never checked ([NBDTHAL] ContentServerVersion
// unknown): its series KX717 is behind on the service in its content, HAL
// and tool, once checked.
constexpr const char* kNotebookNeverChecked =
    "[KBFW]\nName=Vyx Family\n"
    "[NBDTHAL]\nName=KX717PK_US_PERKEY\nSeriesName=KX717\nDeviceType=Laptop\nNBKBLayout=US\n";
// The family's catalogue with what the framework and SDK check and the USB
// identification ask for besides: the framework service and the main SDK at
// 3.1.0.0 (this machine has 3.0.0.0 of each, so the Device Kit is behind once
// they are checked), and the maker's pad 2D191A77, a content-only device.
constexpr const char* kOfferedVersion = "3.1.0.0";
constexpr const wchar_t* kInstalledVersion = L"3.0.0.0";
constexpr const char* kPadVidPid = "2D191A77";
std::string Profile(int id, const std::string& category, const std::string& model, const std::string& version,
                    const std::string& parameters) {
  return "{\"id\": " + std::to_string(id) + ", \"category\": " + category + ", \"model\": \"" + model +
         "\", \"version\": \"" + version + "\", \"parameters\": \"" + parameters +
         "\", \"advanced_param1\": \"\", \"advanced_param2\": \"\", \"advanced_param3\": \"\","
         " \"package\": \"{base}/files/" + std::to_string(id) + ".zip\", \"md5\": \"0\", \"file_hash_sha256\": \"0\","
         " \"prerequisites\": null, \"modify_date\": \"2024-01-01T00:00:00Z\", \"brand\": 1, \"status\": 1},";
}
fs::path Catalogue() {
  std::string text = vyxtest::ReadFile(fs::path(FAMILY_FIXTURES) / "catalogue.json");
  const std::string profiles = "\"profiles\": [";
  const size_t at = text.find(profiles);
  if (at == std::string::npos) return {};
  text.insert(at + profiles.size(), Profile(903, "13", "FrameworkServiceSetup", kOfferedVersion, "FW-GUID") +
                                        Profile(904, "13", "MainSDK", kOfferedVersion, "SDK-GUID") +
                                        Profile(711, "\"Mouse\"", "Vexa Pad", "20240101", kPadVidPid));
  const fs::path path = Work() / "catalogue.json";
  vyxtest::WriteFile(path, text);
  return path;
}
// Where this machine keeps the installed version of the framework service
// and of the main SDK, the Device Kit's two parts.
struct KitPart {
  const wchar_t* model;  // the record section and the content service's model
  std::wstring key;
  const wchar_t* name;
};
const std::vector<KitPart>& KitParts() {
  static const std::vector<KitPart> parts = {{L"FrameworkServiceSetup", RegKeyKovaWow64 + L"RampartDevice", L"Version"},
                                             {L"MainSDK", RegKeyRampartSdk + L"MainSDK", L"Version"}};
  return parts;
}
void Install(const KitPart& part, const std::wstring& version) {
  reg::Key::Create(reg::Hive::LocalMachine, part.key).Set(part.name, reg::Value::String(version));
}
std::wstring Installed(const KitPart& part) { return ReadHklmString(part.key, L"", part.name); }

// The runners' other item flows, scripted like the family's: an install of
// the framework or the main SDK puts the offered version on the machine (its
// registry value) and in the record; a device's update installs what its
// record offers.
std::atomic<int> kitInstalls{0};
void InstallScriptedKitAndDeviceFlows() {
  RunnerFlows().appUpdate = [](std::wstring, std::wstring value) {
    for (const KitPart& part : KitParts()) {
      if (value != part.model) continue;
      Install(part, ReadIniString(value, L"ServerVersion", VersionInfoIniPath));
      vyxtest::InstallOfferedVersions(VersionInfoIniPath, value);
      ++kitInstalls;
    }
  };
  RunnerFlows().deviceUpdate = [](std::wstring name, bool) {
    for (const std::wstring& section : ReadIniSectionNames(DeviceInfoIniPath)) {
      if (ReadIniString(section, L"Name", DeviceInfoIniPath) == name) {
        vyxtest::InstallOfferedVersions(DeviceInfoIniPath, section);
      }
    }
  };
}

// The start-up's admissions at the gate, counted through its test hook.
std::atomic<int> startupAdmissions{0};
void CountStartupAdmissions(FlowKind kind) {
  if (kind == FlowKind::kStartupCheck) ++startupAdmissions;
}

// A desktop whose family (the maker's HAL GUID) and options were never checked.
const std::string kDesktopNeverChecked = "[KBFW]\nName=Vyx Family\n[NBDTHAL]\nName=KD900A\nSeriesName=KD900\nGUID=" +
                                         WideToUtf8(NBDTHalGuid) + "\n";

// Which of the start-up's checks runs, on what machine.
struct StartupCheck {
  const char* name;     // as its line names it when it is skipped
  const char* line;     // the product line the start-up read
  std::string records;  // versioninfo.ini
  void (*run)(StartupCheckPlace&);
};

void RunHalChecks(StartupCheckPlace& place) { StartupHalChecks(place); }
void RunFrameworkAndSdkCheck(StartupCheckPlace& place) { StartupFrameworkAndSdkCheck(place); }
void RunUsbIdentification(StartupCheckPlace& place) { StartupUsbIdentification(place); }

const std::vector<StartupCheck>& StartupChecks() {
  static const std::vector<StartupCheck> checks = {
      {"NBDTHal check", "Vyx_Laptop", kNotebookNeverChecked, &RunHalChecks},
      {"NBDTHal check", "MB", kDesktopNeverChecked, &RunHalChecks},
      {"Framework and SDK check", "MB", "", &RunFrameworkAndSdkCheck},
      {"USB identification", "MB", "", &RunUsbIdentification},
  };
  return checks;
}

// Stops the thread that writes a log line holding `text`, inside that write,
// until Release: the line is the agent's own, so the thread stops right after
// the step that logged it and before its next one, holding nothing of the
// gate's. Other threads' lines pass.
class PauseAtLine : public boost::log::sinks::basic_sink_backend<boost::log::sinks::concurrent_feeding> {
 public:
  explicit PauseAtLine(std::string text) : text_(std::move(text)) {}
  void consume(const boost::log::record_view& record) {
    const auto message = boost::log::extract<std::string>("Message", record);
    if (!message || message.get().find(text_) == std::string::npos) return;
    std::unique_lock<std::mutex> hold(lock_);
    reached_ = true;
    changed_.notify_all();
    changed_.wait(hold, [this] { return released_; });
  }
  bool WaitReached() {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::seconds(30), [this] { return reached_; });
  }
  void Release() {
    const std::lock_guard<std::mutex> hold(lock_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  const std::string text_;
  std::mutex lock_;
  std::condition_variable changed_;
  bool reached_ = false;
  bool released_ = false;
};

// PauseAtLine attached to the agent's log for as long as it lives.
class LogPause {
 public:
  explicit LogPause(const std::string& text)
      : sink_(boost::make_shared<Sink>(boost::make_shared<PauseAtLine>(text))) {
    boost::log::core::get()->add_sink(sink_);
  }
  ~LogPause() {
    Release();
    boost::log::core::get()->remove_sink(sink_);
  }
  LogPause(const LogPause&) = delete;
  LogPause& operator=(const LogPause&) = delete;
  bool WaitReached() { return sink_->locked_backend()->WaitReached(); }
  void Release() { sink_->locked_backend()->Release(); }

 private:
  using Sink = boost::log::sinks::unlocked_sink<PauseAtLine>;
  boost::shared_ptr<Sink> sink_;
};

class StartupGate : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fs::create_directories(Work());
    fs::create_directories(LogPath().parent_path());
    DebugLogEnabled = true;
    InitLogging();
    fs::copy_file(fs::path(FAMILY_FIXTURES) / "categorylist.ini", platform::MapWindowsPath(CategoryListIniPath),
                  fs::copy_options::overwrite_existing);
    reg::Key package = reg::Key::Create(reg::Hive::LocalMachine, L"SOFTWARE\\Kova\\VyxPulseAgentPackage");
    package.Set(kContentHostSetting, reg::Value::String(Utf8ToWide(kHost)));
    package.Set(kProductionAccessTokenSetting, reg::Value::String(Utf8ToWide(kAccessToken)));
    package.Set(kTestAccessTokenSetting, reg::Value::String(Utf8ToWide(kAccessToken)));
    // The family's installed pieces: its content kit, its HAL (under the
    // second instance key) and its tool.
    reg::Key::Create(reg::Hive::LocalMachine, L"SOFTWARE\\Kova\\VPAinfo\\LumoKit")
        .Set(L"NBDTHAL", reg::Value::String(L"1.0.0.5"));
    reg::Key::Create(reg::Hive::ClassesRoot, HalInstanceKey2 + L"{ABCD-1234}")
        .Set(L"Version", reg::Value::String(L"1.0.1.0"));
    reg::Key::Create(reg::Hive::LocalMachine, RegKeyUninstallWow64 + L"{APP-1}")
        .Set(L"DisplayVersion", reg::Value::String(L"2.0"));
    SelectServerMode();

    for (const KitPart& part : KitParts()) Install(part, kInstalledVersion);
    // The maker's pad is plugged in, without a record.
    fs::create_directories(platform::MachineFolder());
    vyxtest::WriteFile(platform::MachineFolder() / "machine.txt",
                       "[machine]\nname = start-up gate\n[usb]\nvendor = 2D19\nproduct = 1A77\n");

    const fs::path catalogue = Catalogue();
    ASSERT_FALSE(catalogue.empty()) << "the family catalogue has no profile list";
    peer_ = new vyxtest::ContentPeer;
    ASSERT_TRUE(peer_->Start(Work(), {"python3", PEER_SCRIPT, "--catalogue", catalogue.string(), "--categories",
                                      std::string(FAMILY_FIXTURES) + "/categorylist.ini", "--access-token",
                                      kAccessToken}));
    SocketServer* server = SocketServer::GetInstance();
    ASSERT_TRUE(server->IsListening());
    InstallRequestHandlers();
    server->Start();
    InstallScriptedFamilyFlow();
    InstallScriptedKitAndDeviceFlows();
  }

  void SetUp() override {
    Records(OptionInfoIniPath, "");
    Records(DeviceInfoIniPath, "");
    familyUpdates = 0;
    from_ = LogText().size();
  }
  void TearDown() override {
    app_.Close();
    EXPECT_TRUE(vyxtest::WaitFor([] { return !IsUpdating.load() && !IsChecking.load(); }));
    SetFlowWaitBoundForTests(0);
    SetFlowGateTestHook(nullptr);
  }

  // The control centre's app, its channel registered (an unanswered type does it).
  void ConnectControlCentre() {
    ASSERT_TRUE(vyxtest::WaitFor([this] { return app_.Connect(); }));
    ASSERT_TRUE(app_.Send(3, 200));
    ASSERT_TRUE(vyxtest::WaitFor([] {
      std::lock_guard<std::mutex> hold(ChannelSocketsLock());
      return ChannelSockets().count(3) != 0;
    }));
  }
  Frames ReceiveUntil(uint8_t last) {
    Frames frames;
    while (auto frame = app_.Receive()) {
      frames.emplace_back(frame->type, frame->payload);
      if (frame->type == last) return frames;
    }
    ADD_FAILURE() << "no frame of type " << int(last) << " after " << frames.size() << " frames";
    return frames;
  }
  bool LogShows(const std::string& line) {
    return vyxtest::WaitFor([&] { return LogSince(from_).find(line) != std::string::npos; });
  }

  // Runs `check` as the start-up runs it, on a thread of its own, while this
  // thread holds the content state: the check waits for it in the middle of
  // its work (after it took its place at the gate) until the hold is let go.
  class HeldCheck {
   public:
    explicit HeldCheck(const StartupCheck& check) : content_(ContentStateLock()) {
      StartupProductLine = std::string(check.line);
      ChassisType = 10;  // not a desktop's 3: the desktop's option checks do not run before its family check
      Records(VersionInfoIniPath, check.records);
      thread_ = std::thread([run = check.run, this] {
        const RunScope startup;
        StartupCheckPlace place;
        run(place);
        place.End();
        ended_ = true;
      });
    }
    ~HeldCheck() { Release(); }
    HeldCheck(const HeldCheck&) = delete;
    HeldCheck& operator=(const HeldCheck&) = delete;
    void Release() {
      if (content_.owns_lock()) content_.unlock();
      if (thread_.joinable()) thread_.join();
    }
    bool Ended() const { return ended_; }

   private:
    ContentStateGuard content_;
    std::thread thread_;
    std::atomic<bool> ended_{false};
  };

  // The start-up's checks as InitializeService runs them, holding one place,
  // on a thread of their own: the HAL checks, the framework and SDK check and
  // the USB identification. Before the check at `heldAt` the thread waits
  // until this thread holds the content state (Hold), so that check stops in
  // the middle of its work, its place held, until Release.
  class HeldSequence {
   public:
    explicit HeldSequence(size_t heldAt) : content_(ContentStateLock(), std::defer_lock) {
      thread_ = std::thread([this, heldAt] {
        const RunScope startup;
        StartupCheckPlace place;
        void (*const checks[])(StartupCheckPlace&) = {&RunHalChecks, &RunFrameworkAndSdkCheck, &RunUsbIdentification};
        for (size_t i = 0; i < std::size(checks); ++i) {
          if (i == heldAt) {
            reached_ = true;
            while (!held_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
          checks[i](place);
        }
        place.End();
        ended_ = true;
      });
    }
    ~HeldSequence() { Release(); }
    HeldSequence(const HeldSequence&) = delete;
    HeldSequence& operator=(const HeldSequence&) = delete;
    bool Hold() {
      if (!vyxtest::WaitFor([this] { return reached_.load(); })) return false;
      content_.lock();
      held_ = true;
      return true;
    }
    void Release() {
      if (content_.owns_lock()) content_.unlock();
      held_ = true;
      if (thread_.joinable()) thread_.join();
    }
    bool Ended() const { return ended_; }

   private:
    ContentStateGuard content_;
    std::thread thread_;
    std::atomic<bool> reached_{false};
    std::atomic<bool> held_{false};
    std::atomic<bool> ended_{false};
  };

  static vyxtest::ContentPeer* peer_;  // lives as long as the process: the socket server's threads outlive the suite
  peers::LumoAppClient app_;
  size_t from_ = 0;
};

vyxtest::ContentPeer* StartupGate::peer_ = nullptr;

// The control centre's update all, asked while the notebook's start-up family
// check is under way, waits for the check and chooses its items from what the
// check wrote: the family, found behind by the check, is updated and told ",0".
TEST_F(StartupGate, AnUpdateDuringTheNotebooksFamilyCheckChoosesItsItemsAfterIt) {
  ConnectControlCentre();
  HeldCheck check(StartupChecks()[0]);
  EXPECT_TRUE(vyxtest::WaitFor([] { return IsChecking.load(); })) << "the family check holds no place";
  ASSERT_TRUE(app_.Send(3, 85));
  ASSERT_TRUE(LogShows("[SocketServer][RH] UPDATE ALL START"));
  // The run has its slot; it must not end before the check does.
  EXPECT_FALSE(app_.Receive(platform::ProgramMsFor(1500))) << "the run chose its items before the check wrote them";
  EXPECT_FALSE(check.Ended());
  check.Release();
  ASSERT_TRUE(check.Ended());

  const Frames expected = {{87, "Vyx Family"}, {95, "0.5,30"}, {89, "Vyx Family,0"}, {96, "NORMAL"}, {91, "\n"}};
  EXPECT_EQ(ReceiveUntil(91), expected);
  EXPECT_EQ(familyUpdates.load(), 1);
  EXPECT_EQ(Family(L"ContentServerVersion"), L"1.0.0.9");
  EXPECT_EQ(Family(L"LocalVersion"), L"1.0.2.0");
  EXPECT_EQ(Family(L"ContentLocalVersion"), L"1.0.0.9");
  const std::string log = LogSince(from_);
  const size_t lastCheckLine = log.rfind("NBDTHalCheckVerion]");
  const size_t chosen = log.find("[SocketServer][RH] UpdateAll count : 1");
  ASSERT_NE(lastCheckLine, std::string::npos) << log;
  ASSERT_NE(chosen, std::string::npos) << log;
  EXPECT_LT(lastCheckLine, chosen) << log;
}

// The control centre's update all, asked while one of the start-up's checks is
// under way (held in its middle), on the notebook and on the desktop: it waits
// for the last of them, the USB identification, before it chooses its items.
// No start-up check after the one it came in is skipped: the framework and SDK
// check finds the Device Kit behind (3.0.0.0 installed, 3.1.0.0 offered), the
// identification records the plugged pad, and the update installs the kit too
// (riding on the family's item or on the pad's). Every item is told ",0", and
// the machine shows it: the registry holds the offered framework and SDK, and
// the records offer nothing more. The gate's test hook counts the start-up's
// admissions: one place for all its checks.
TEST_F(StartupGate, AnUpdateDuringAnyStartupCheckWaitsForTheLastAndUpdatesTheDeviceKit) {
  struct Case {
    const char* during;
    const char* line;
    const std::string& records;
    int32_t chassis;  // 3: the desktop's non-USB and option checks run before its family check
    size_t heldAt;    // 0 the HAL checks, 1 the framework and SDK check, 2 the USB identification
  };
  const std::string notebook = kNotebookNeverChecked;
  const Case cases[] = {
      {"the notebook's family check", "Vyx_Laptop", notebook, 10, 0},
      {"the notebook's framework and SDK check", "Vyx_Laptop", notebook, 10, 1},
      {"the notebook's USB identification", "Vyx_Laptop", notebook, 10, 2},
      {"the desktop's non-USB and option checks", "MB", kDesktopNeverChecked, 3, 0},
      {"the desktop's family check", "MB", kDesktopNeverChecked, 10, 0},
      {"the desktop's framework and SDK check", "MB", kDesktopNeverChecked, 3, 1},
      {"the desktop's USB identification", "MB", kDesktopNeverChecked, 3, 2},
  };
  ConnectControlCentre();
  SetFlowGateTestHook(&CountStartupAdmissions);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.during);
    Records(VersionInfoIniPath, c.records);
    Records(OptionInfoIniPath, "");
    Records(DeviceInfoIniPath, "");
    for (const KitPart& part : KitParts()) Install(part, kInstalledVersion);
    // Nothing of the family or the pad installed by an earlier case.
    reg::DeleteTree(reg::Hive::ClassesRoot, HalInstanceKey);
    for (const std::wstring& key : {RegKeyKovaSoftware + L"VPAinfo\\LumoKit", RegKeyRampartHttp,
                                    RegKeyRampartSdk + L"MBLedSDK"}) {
      reg::DeleteTree(reg::Hive::LocalMachine, key);
    }
    StartupProductLine = std::string(c.line);
    ChassisType = c.chassis;
    familyUpdates = 0;
    kitInstalls = 0;
    startupAdmissions = 0;
    from_ = LogText().size();
    {
      HeldSequence sequence(c.heldAt);
      ASSERT_TRUE(sequence.Hold());
      EXPECT_TRUE(vyxtest::WaitFor([] { return IsChecking.load(); })) << "the start-up's checks hold no place";
      ASSERT_TRUE(app_.Send(3, 85));
      ASSERT_TRUE(LogShows("[SocketServer][RH] UPDATE ALL START"));
      // The run has its slot; it must not choose its items before the last
      // start-up check has written its records.
      EXPECT_FALSE(app_.Receive(platform::ProgramMsFor(1500))) << "the run chose its items during the start-up";
      EXPECT_FALSE(sequence.Ended());
      sequence.Release();
      ASSERT_TRUE(sequence.Ended());
    }
    const Frames frames = ReceiveUntil(91);
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(Frames(frames.end() - 2, frames.end()), (Frames{{96, "NORMAL"}, {91, "\n"}}));
    int told = 0;
    for (const auto& [type, payload] : frames) {
      if (type != 89) continue;
      ++told;
      EXPECT_TRUE(payload.ends_with(",0")) << payload;
    }
    EXPECT_GE(told, 2) << "the family and the kit's carrier";
    EXPECT_EQ(familyUpdates.load(), 1);
    EXPECT_EQ(kitInstalls.load(), 2);

    // What the machine and the records show.
    platform::ini::ClearCache();
    for (const KitPart& part : KitParts()) {
      EXPECT_EQ(Installed(part), Utf8ToWide(kOfferedVersion)) << WideToUtf8(part.model);
      EXPECT_EQ(ReadIniString(part.model, L"LocalVersion", VersionInfoIniPath), Utf8ToWide(kOfferedVersion));
    }
    EXPECT_EQ(ReadIniString(std::wstring(L"Vexa Pad_") + Utf8ToWide(kPadVidPid), L"Plugin", DeviceInfoIniPath), L"1");
    EXPECT_TRUE(GetNeedUpdateList(kControlCentreUpdateList).empty());

    const std::string log = LogSince(from_);
    EXPECT_EQ(log.find(" skipped: a version check or an update is running"), std::string::npos) << log;
    const size_t identified = log.find("[addUSBDeviceinfo] End");
    const size_t chosen = log.find("[SocketServer][RH] UpdateAll count");
    ASSERT_NE(identified, std::string::npos) << log;
    ASSERT_NE(chosen, std::string::npos) << log;
    EXPECT_LT(identified, chosen) << log;
    EXPECT_EQ(startupAdmissions.load(), 1);
    EXPECT_TRUE(vyxtest::WaitFor([] { return !IsUpdating.load() && !IsChecking.load(); }));
  }
}

// Each of the start-up's checks holds the start-up check's place for its whole
// duration: while it is under way an app's check is answered at once without
// a check, and an app's update waits for it before it chooses its items (here
// with its wait cut to 4 s of program time, so that it gives up and says so).
TEST_F(StartupGate, EveryStartupCheckHoldsItsPlaceWhileItRuns) {
  ConnectControlCentre();
  SetFlowWaitBoundForTests(4000);
  for (const StartupCheck& row : StartupChecks()) {
    SCOPED_TRACE(std::string(row.name) + " on " + row.line);
    from_ = LogText().size();
    HeldCheck check(row);
    EXPECT_TRUE(vyxtest::WaitFor([] { return IsChecking.load(); })) << "the check holds no place";

    ASSERT_TRUE(app_.Send(3, 83));
    const auto checkEnd = app_.Receive(platform::ProgramMsFor(3000));
    ASSERT_TRUE(checkEnd) << "the app's check ran beside the start-up's";
    EXPECT_EQ(checkEnd->type, 84);
    EXPECT_EQ(LogSince(from_).find("[CheckVersion] "), std::string::npos) << LogSince(from_);

    ASSERT_TRUE(app_.Send(3, 85));
    EXPECT_TRUE(LogShows("[SocketServer][RH] a version check or a device plug flow is still running; the items fail"))
        << LogSince(from_);
    EXPECT_EQ(ReceiveUntil(91), (Frames{{96, "NORMAL"}, {91, "\n"}}));
    EXPECT_FALSE(check.Ended());
    check.Release();
    EXPECT_TRUE(vyxtest::WaitFor([] { return !IsChecking.load() && !IsUpdating.load(); }));
  }
}

// The desktop's start-up with an update that began before its first check
// and ended after the gate refused that check: the non-USB and option checks
// are skipped, and the family check asks for the place again, gets it and is
// made, as are the framework and SDK check and the USB identification after
// it. The start-up is stopped at its line of the refusal while the update ends.
TEST_F(StartupGate, TheDesktopsFamilyCheckAsksAgainAfterItsOptionChecksWereRefused) {
  StartupProductLine = std::string("MB");
  ChassisType = 3;
  Records(VersionInfoIniPath, kDesktopNeverChecked);
  const std::string recordsBefore = vyxtest::ReadFile(platform::MapWindowsPath(VersionInfoIniPath));
  startupAdmissions = 0;
  SetFlowGateTestHook(&CountStartupAdmissions);
  peer_->ClearLog();
  FlowTicket update = TryBeginFlow(FlowKind::kAppUpdate);
  ASSERT_TRUE(update);
  LogPause pause("[InitializeService] NonUSB and option checks skipped");
  std::thread startup([] {
    const RunScope run;
    StartupCheckPlace place;
    StartupHalChecks(place);
    StartupFrameworkAndSdkCheck(place);
    StartupUsbIdentification(place);
    place.End();
  });
  const bool reached = pause.WaitReached();
  update.End();
  pause.Release();
  startup.join();
  ASSERT_TRUE(reached) << LogSince(from_);

  const std::string log = LogSince(from_);
  const std::string skipped = " skipped: a version check or an update is running";
  EXPECT_EQ(vyxtest::CountOf(log, skipped), 1) << log;
  EXPECT_NE(log.find("[InitializeService] NonUSB and option checks" + skipped), std::string::npos) << log;
  EXPECT_EQ(startupAdmissions.load(), 2) << "the family check asks for the place again";
  // The family check was made: it asked the content service and wrote its records.
  const std::vector<std::string> gets = peer_->Gets();
  EXPECT_TRUE(std::any_of(gets.begin(), gets.end(),
                          [](const std::string& path) { return path.find("/developer/lumo/v1/") != std::string::npos; }));
  EXPECT_NE(vyxtest::ReadFile(platform::MapWindowsPath(VersionInfoIniPath)), recordsBefore);
  EXPECT_NE(log.find("NBDTHalCheckVerion]"), std::string::npos) << log;
  EXPECT_EQ(ReadIniString(std::wstring(L"Vexa Pad_") + Utf8ToWide(kPadVidPid), L"Plugin", DeviceInfoIniPath), L"1");
  EXPECT_FALSE(IsChecking.load());
}

// A start-up check that the gate refuses (an app's update holds the slot)
// is not made, and a line names it: nothing is asked of the content service
// and its records stay as they were (the plugged pad stays without a record).
TEST_F(StartupGate, ARefusedStartupCheckSaysWhichCheckItSkipped) {
  struct Row {
    StartupCheck check;
    std::vector<std::string> lines;
  };
  const std::vector<StartupCheck>& checks = StartupChecks();
  const Row rows[] = {
      {checks[0], {"[InitializeService] NBDTHal check skipped: a version check or an update is running"}},
      {checks[1],
       {"[CheckNonUSB_OptionVersion] Start",
        "[InitializeService] NonUSB and option checks skipped: a version check or an update is running",
        "[CheckNonUSB_OptionVersion] End",
        "[InitializeService] NBDTHal check skipped: a version check or an update is running"}},
      {checks[2], {"[InitializeService] Framework and SDK check skipped: a version check or an update is running"}},
      {checks[3], {"[InitializeService] USB identification skipped: a version check or an update is running"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.check.name) + " on " + row.check.line);
    StartupProductLine = std::string(row.check.line);
    ChassisType = 3;  // the desktop's option checks would run
    Records(VersionInfoIniPath, row.check.records);
    const std::string recordsBefore = vyxtest::ReadFile(platform::MapWindowsPath(VersionInfoIniPath));
    const std::string devicesBefore = vyxtest::ReadFile(platform::MapWindowsPath(DeviceInfoIniPath));
    const FlowTicket update = TryBeginFlow(FlowKind::kAppUpdate);
    ASSERT_TRUE(update);
    const size_t from = LogText().size();
    peer_->ClearLog();
    {
      const RunScope startup;
      StartupCheckPlace place;
      row.check.run(place);
    }
    const std::string log = LogSince(from);
    size_t at = 0;
    for (const std::string& line : row.lines) {
      at = log.find(line, at);
      ASSERT_NE(at, std::string::npos) << line << "\n" << log;
    }
    for (const std::string& path : peer_->Gets()) {
      EXPECT_EQ(path.find("/developer/lumo/v1/"), std::string::npos) << path;
    }
    EXPECT_EQ(vyxtest::ReadFile(platform::MapWindowsPath(VersionInfoIniPath)), recordsBefore);
    EXPECT_EQ(vyxtest::ReadFile(platform::MapWindowsPath(DeviceInfoIniPath)), devicesBefore);
    EXPECT_FALSE(IsChecking.load());
  }
}

}  // namespace

int main(int argc, char** argv) { vyxtest::RunTestsInOwnRoot(argc, argv, "vyx-startup-gate-"); }
