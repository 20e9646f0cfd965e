// The device update run end to end: the fake content service serves each
// test's catalogue and the packages built here (real zips with installer
// scripts that record their arguments and register versions with vyxreg),
// the service downloads them through the real netpull.dll, and the fake
// control centre (pipe) and a control-centre app (UI socket, channel 3) see
// the notices and the progress texts. The USB devices are those of a
// simulated machine. Program time runs 5 times faster.
#define _TURN_OFF_PLATFORM_STRING
#include <cpprest/json.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "agent_log.h"
#include "control_centre_pipe.h"
#include "fake_lighting_service.h"
#include "pipe_centre.h"
#include "lumo_app_client.h"
#include "own_root_main.h"
#include "program_runs.h"
#include "platform/clock.h"
#include "platform/ini.h"
#include "platform/local_socket.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "offered_versions.h"
#include "platform/usb.h"
#include "service/content/access_token.h"
#include "service/content/check_bound.h"
#include "service/content/content_state.h"
#include "service/content/netpull_binding.h"
#include "service/content/server_mode.h"
#include "service/devices/inventory/device_events.h"
#include "service/answers/update_items.h"
#include "service/companion/companion.h"
#include "service/devices/engine/device_update.h"
#include "service/devices/engine/update_section.h"
#include "service/records/record_schema.h"
#include "service/records/entry_readings.h"
#include "service/records/installed_readings.h"
#include "service/records/item_outcome.h"
#include "service/host/constants.h"
#include "service/host/files.h"
#include "service/host/hashers.h"
#include "service/host/ini_records.h"
#include "service/host/log.h"
#include "service/host/registry_helpers.h"
#include "service/host/flow_gate.h"
#include "service/host/state.h"
#include "service/ipc/kova_value_set.h"
#include "service/ipc/pipe_client.h"
#include "service/ipc/socket_server.h"
#include "service/lighting/lumo_service_helper.h"
#include "service/workers/request_table.h"
#include "service/workers/startup.h"
#include "peer_process.h"
#include "content_peer.h"
#include "temp_root.h"
#include "usb_event_threads.h"
#include "usb_plug_support.h"
#include "zip_builder.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;
using peers::ControlCentrePipe;
using peers::FakeLightingService;
using peers::LumoAppClient;
using web::json::value;

constexpr const char* kAccessToken = "5be0c2d4a9f13e78b6d05a1c92e4f7038d6b1a2c";
constexpr const char* kHost = "content.vyxpulse.test";
constexpr uint8_t kUpdateProgress = 95;

const std::wstring kDevice = L"Kb One_2D191A01";
const std::wstring kSibling = L"Kb One_2D191A02";
const std::wstring kBoot = L"Kb Boot_2D191B01";

// Waits on the agent's threads last up to 30 s of real time.
constexpr uint64_t kWaitMs = 30000;

fs::path Root() { return fs::path(std::getenv("VYX_ROOT")); }
fs::path Calls() { return Root() / "calls.log"; }
fs::path CourierLog() { return Root() / "courier.log"; }
std::string Quote(const std::string& text) { return "'" + text + "'"; }

// A shell line that sets a registry text value through vyxreg.
std::string RegAdd(const std::string& key, const std::string& name, const std::string& data) {
  return "VYX_ROOT=" + Quote(Root().string()) + " " + Quote(VYXREG) + " add " + Quote(key) + " /v " + name + " /d " +
         Quote(data) + " /f >/dev/null\n";
}

// An installer script: records its label and arguments ("HAL|/quiet|/norestart|"),
// then runs `body`.
std::string Script(const std::string& label, const std::string& body) {
  return "#!/bin/sh\nprintf '%s|' " + Quote(label) + " \"$@\" >> " + Quote(Calls().string()) + "\necho >> " +
         Quote(Calls().string()) + "\n" + body;
}

std::vector<std::string> ReadCalls() {
  std::vector<std::string> calls;
  std::ifstream in(Calls());
  for (std::string line; std::getline(in, line);) calls.push_back(line);
  return calls;
}

// One package of the catalogue: a profile and, for rows, its dependency row.
struct Package {
  int id = 0;
  std::string category;
  std::string model;
  std::string version;
  std::string parameters;
  std::string param1;
  std::string param3;
  std::vector<ziptest::Entry> files;
  bool wrongDigest = false;
  std::string param2 = "";  // the firmware row: the product id the device shows its version under
  // The profile's own CLSID (parameters) and name (model), where its package
  // registers elsewhere than its dependency row names.
  std::string profileParameters = "";
  std::string profileModel = "";
};

const std::string kHalKey =
    "HKCR\\WOW6432Node\\CLSID\\{9C9E903E-BBC7-4A0E-8326-ED6AC85B9FCC}\\Instance\\"
    "{E9BBD754-6CF4-492E-BA89-782177A2771B}\\Instance\\{HAL-A1}";
const std::string kPageKey = "HKLM\\SOFTWARE\\WOW6432Node\\Kova\\RampartHttp\\6657";  // 0x1A01
const std::string kSdkKey = "HKLM\\SOFTWARE\\WOW6432Node\\Kova\\RampartSDK\\KbSdk";

// Where the device shows its firmware version: the firmware row names the
// value under the page key of its product id.
const std::string kFirmwareValue = "FWVersion";

// The control-centre service as the machine registers it: what the notices at
// the end of an update ask, whatever its record says.
void RegisterControlCentre(const std::wstring& version) {
  reg::Key::Create(reg::Hive::LocalMachine, RegKeyKovaSoftware + L"RAMPART HOUSE Service")
      .Set(L"DisplayVersion", reg::Value::String(version));
}

// Flash tool: waits while the file "hold" exists (after writing "flashing"),
// registers the firmware 1.2 unless "fwkeep" exists, plugs the device in
// under a new id when "newid" exists, exits with the code in "fwexit" (0
// without it). When "away" exists the tool takes the device (2D19 1A01) away
// through the simulated machine's USB control socket and exits; the device
// comes back after the real seconds "away" holds, the firmware registered
// just before it does, or never when "away" holds "never".
std::string FlashTool() {
  const std::string r = Root().string();
  const std::string usb = Quote(SIMMACHINE) + " usb ";
  const std::string device = " " + Quote(r) + " 2D19 1A01 >/dev/null\n";
  const std::string registers = "[ -e " + Quote(r + "/fwkeep") + " ] || " + RegAdd(kPageKey, kFirmwareValue, "1.2");
  return Script("FW", "touch " + Quote(r + "/flashing") + "\nwhile [ -e " + Quote(r + "/hold") +
                          " ]; do sleep 0.05; done\n"
                          "if [ -e " + Quote(r + "/away") + " ]; then\n" + usb + "unplug" + device +
                          "back=$(cat " + Quote(r + "/away") + ")\n"
                          "[ \"$back\" = never ] || (sleep \"$back\"\n" + registers + usb + "plug" + device +
                          ") </dev/null >/dev/null 2>&1 &\n"
                          "else\n" + registers + "fi\n"
                          "if [ -e " + Quote(r + "/newid") + " ]; then printf '[usb boot]\\nvendor = 2D19\\nproduct = 1B01\\n' >> " +
                          Quote(r + "/machine/machine.txt") + "; fi\n"
                          "code=0; [ -e " + Quote(r + "/fwexit") + " ] && code=$(cat " + Quote(r + "/fwexit") + ")\n"
                          "exit $code\n");
}

std::vector<Package> StandardRows() {
  return {
      {511, "Lumo Kit", "Kb Kit", "20230101", "KIT-1", "", "",
       {{"KitA/effect1.xml", "<effect n=\"1\"/>"}, {"KitA/KitA/effect2.xml", "<effect n=\"2\"/>"}}},
      {512, "HAL", "Kb HAL", "2.0", "HAL-A1", "", "",
       {{"HalPkg/HalSetup.exe", Script("HAL", RegAdd(kHalKey, "Version", "2.0")), AE_IFREG, 0755}}},
      {513, "HTML", "Kb Page", "1.5", "PAGE-1", "", "",
       {{"PagePkg/PageSetup.exe",
         Script("PAGE", "[ \"$1\" = -s ] && " + RegAdd(kPageKey, "Version", "1.5")), AE_IFREG, 0755}}},
      {514, "Firmware", "1_Kb FW", "1.2", "-flash fast", "0,1F", kFirmwareValue,
       {{"FwPkg/FwTool.exe", FlashTool(), AE_IFREG, 0755}}, false, "2D191A01"},
      {515, "SDK", "KbSdk", "3.1", "SDK-1", "", "",
       {{"SdkPkg/SdkSetup.exe", Script("SDK", RegAdd(kSdkKey, "Version", "3.1")), AE_IFREG, 0755}}},
  };
}

class DeviceUpdate : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fs::create_directories(LogFile().parent_path());
    InitLogging();
    DebugLogEnabled = true;
    vyxtest::WriteFile(Root() / "machine" / "network", "0x40");
    reg::Key settings = reg::Key::Create(reg::Hive::LocalMachine, L"SOFTWARE\\Kova\\VyxPulseAgentPackage");
    settings.Set(kContentHostSetting, reg::Value::String(Utf8ToWide(kHost)));
    settings.Set(kProductionAccessTokenSetting, reg::Value::String(Utf8ToWide(kAccessToken)));
    const fs::path library = platform::MapWindowsPath(NetpullLibraryPath);
    fs::create_directories(library.parent_path());
    fs::copy_file(NETPULL_DLL, library, fs::copy_options::overwrite_existing);
    ASSERT_EQ(BindDownloadLibrary(NetpullLibraryPath), 1);
    // The file courier beside the service records each start's arguments
    // ("a|b|c|"), started as the console user: whoever runs the test.
    const passwd* self = ::getpwuid(::geteuid());
    ASSERT_NE(self, nullptr);
    vyxtest::WriteFile(Root() / "machine" / "console-user", std::string(self->pw_name) + "\n");
    const fs::path courier = Courier();
    fs::create_directories(courier.parent_path());
    vyxtest::WriteFile(courier, "#!/bin/sh\nfor a in \"$@\"; do printf '%s|' \"$a\"; done >> " +
                                    Quote(CourierLog().string()) + "\necho >> " + Quote(CourierLog().string()) + "\n");
    fs::permissions(courier, fs::perms::owner_all);
    centre_ = std::make_unique<ControlCentrePipe>();
    ASSERT_TRUE(vyxtest::ConnectPipeClient(*centre_));
    SocketServer* server = SocketServer::GetInstance();
    ASSERT_TRUE(server->IsListening());
    InstallRequestHandlers();
    server->Start();
    app_ = std::make_unique<LumoAppClient>();
    ASSERT_TRUE(app_->Connect());
    ASSERT_TRUE(app_->Send(3, 79, "2.8.0"));  // the control-centre app names its version
    ASSERT_TRUE(app_->Receive());
    ASSERT_TRUE(vyxtest::WaitFor([] { return IsRampartHouseConnected.load(); }, kWaitMs));
    peer_ = std::make_unique<vyxtest::ContentPeer>();
  }
  static void TearDownTestSuite() {
    // A courier the last test started ends before the root goes.
    EXPECT_TRUE(vyxtest::WaitForProgramToEnd(Courier()));
    peer_.reset();
    centre_->Stop();
  }

  // The stand-in file courier beside the service.
  static fs::path Courier() { return platform::MapWindowsPath(GetPathBesideService("FileCourier.exe")); }

  void SetUp() override {
    // A courier the test before started ends before its log is cleared.
    EXPECT_TRUE(vyxtest::WaitForProgramToEnd(Courier()));
    for (const char* file : {"calls.log", "courier.log", "flashing", "hold", "newid", "fwexit", "fwkeep", "away"}) {
      fs::remove(Root() / file);
    }
    vyxtest::WriteFile(Root() / "machine" / "machine.txt", "[usb kb]\nvendor = 2D19\nproduct = 1A01\n");
    fs::remove(Root() / "run" / "usb" / "plugged");
    vyxtest::WriteFile(platform::MapWindowsPath(DeviceInfoIniPath),
                       Record(kDevice, "2D191A01", "1", "Mouse") + Record(kSibling, "2D191A02", "0", "Mouse"));
    vyxtest::WriteFile(platform::MapWindowsPath(VersionInfoIniPath), "[RampartHouseService]\nLocalVersion=2.7.0\n");
    RegisterControlCentre(L"2.7.0");
    fs::copy_file(CATEGORIES, platform::MapWindowsPath(CategoryListIniPath), fs::copy_options::overwrite_existing);
    fs::remove_all(platform::MapWindowsPath(DeviceContentPath));
    platform::ini::ClearCache();
    for (const wchar_t* key : {L"WOW6432Node\\CLSID"}) reg::DeleteTree(reg::Hive::ClassesRoot, key);
    for (const wchar_t* key : {L"SOFTWARE\\WOW6432Node\\Kova", L"SOFTWARE\\Kova\\VPAinfo"}) {
      reg::DeleteTree(reg::Hive::LocalMachine, key);
    }
    reg::Key::Create(reg::Hive::ClassesRoot, Utf8ToWide(kHalKey.substr(5))).Set(L"Version", reg::Value::String(L"1.0"));
    reg::Key page = reg::Key::Create(reg::Hive::LocalMachine, Utf8ToWide(kPageKey.substr(5)));
    page.Set(L"Version", reg::Value::String(L"1.0"));
    page.Set(Utf8ToWide(kFirmwareValue), reg::Value::String(L"1.0"));
    reg::Key::Create(reg::Hive::LocalMachine, Utf8ToWide(kSdkKey.substr(5))).Set(L"Version", reg::Value::String(L"1.0"));
    ClearDeviceEvents();
    AllowFirmwareUpdate = true;
    SuppressDeviceEvents = false;
    UpdateError = 0;
    UpdatePercentage = 0;
    centre_->ClearFrames();
    while (app_->Receive(50)) {
    }
    from_ = LogText().size();
  }

  // The device-change listener (it serves the simulated machine's USB control
  // socket) and the event worker, for the rest of the process.
  static void StartUsbThreads() {
    static std::once_flag once;
    std::call_once(once, [] {
      IsInitialized = true;
      NotifyFlowGate();
      vyxtest::StartUsbEventThreads();
    });
    ASSERT_TRUE(vyxtest::WaitFor(
        [] { return platform::ConnectLocalSocket(platform::usb::ControlSocketPath()).IsOpen(); }, kWaitMs));
  }
  // The control centre answers every device message, so that a plug flow's
  // wait for its rescan ends, until the object goes.
  class RescanAnswers {
   public:
    RescanAnswers()
        : thread_([this] {
            size_t answered = 0;
            while (!stop_) {
              const std::vector<std::string> notices = Notices();
              const size_t devices = static_cast<size_t>(std::count_if(
                  notices.begin(), notices.end(), [](const std::string& n) { return n.rfind("Device", 0) == 0; }));
              if (devices < answered) answered = 0;  // the frames were cleared
              for (; answered < devices; ++answered) centre_->Send(usbplugtest::RescanEnd(L"1"));
              std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
          }) {}
    ~RescanAnswers() {
      stop_ = true;
      thread_.join();
    }

   private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
  };
  // Until the event worker has run every queued entry's flow.
  static void WaitForPlugFlows() {
    EXPECT_TRUE(vyxtest::WaitFor(
        [] {
          std::lock_guard<std::mutex> hold(DeviceEventQueueMutex);
          return DeviceEventQueue.empty() && !IsPlugFlowRunning.load();
        },
        kWaitMs * 4));
  }

  static std::string Record(const std::wstring& section, const std::string& pid, const std::string& plugin,
                            const std::string& type) {
    return "[" + WideToUtf8(section) + "]\nPlugin=" + plugin + "\nName=Kb One\nPID=" + pid +
           "\nGUID=none\nDeviceType=" + type +
           "\nLayout=0\nContentCount=1\nContentLocalVersion=0\nContentServerVersion=20230101\n"
           "HALCount=1\nLocalVersion=1.0\nServerVersion=2.0\nHTMLCount=1\nHTMLLocalVersion=1.0\n"
           "HTMLServerVersion=1.5\nSDKCount=1\nSDKLocalVersion=1.0\nSDKServerVersion=3.1\n"
           "FWCount=1\nFWLocalVersion=1.0\nFWServerVersion=1.2\nErrorCode=0\n";
  }

  // Two plugged records of the mouse "Kb One" (two PIDs), behind in their HAL
  // and content kit only, each PID with a profile of its own and the same rows.
  void ServeTwoPluggedRecordsOfOneName() {
    vyxtest::WriteFile(platform::MapWindowsPath(DeviceInfoIniPath),
                       Record(kDevice, "2D191A01", "1", "Mouse") + Record(kSibling, "2D191A02", "1", "Mouse"));
    platform::ini::ClearCache();
    for (const std::wstring& section : {kDevice, kSibling}) {
      for (const wchar_t* count : {L"HTMLCount", L"SDKCount", L"FWCount"}) {
        WriteIniString(section, count, L"0", DeviceInfoIniPath);
      }
    }
    Package twin = DeviceProfile();
    twin.id = 503;
    twin.parameters = "2D191A02";
    Serve(DeviceProfile(), {StandardRows()[0], StandardRows()[1]}, {}, {twin});
  }

  // Both records of ServeTwoPluggedRecordsOfOneName at the offered HAL and kit,
  // with no failure recorded.
  void ExpectBothRecordsAtTheOffer() {
    for (const std::wstring& section : {kDevice, kSibling}) {
      SCOPED_TRACE(WideToUtf8(section));
      EXPECT_EQ(Key(section, L"LocalVersion"), L"2.0");
      EXPECT_EQ(Key(section, L"ContentLocalVersion"), L"20230101");
      EXPECT_EQ(GetLumoKitValue(section), L"20230101");
      EXPECT_EQ(Key(section, L"ErrorCode"), L"0");
    }
  }

  // Builds the packages, writes the catalogue and (re)starts the content
  // service. `device` is the device profile (its category decides the path);
  // `twins` are more device profiles with the same rows, `extra` profiles
  // without rows.
  void Serve(const Package& device, const std::vector<Package>& rows, const std::vector<Package>& extra = {},
             const std::vector<Package>& twins = {}) {
    const fs::path www = Root() / "www";
    fs::remove_all(www);
    value profiles = value::array();
    value dependencies = value::object();
    size_t n = 0;
    const auto profile = [&](const Package& p, const std::string& prerequisites) {
      value item = value::object();
      item["id"] = value::number(p.id);
      item["category"] = value::string(p.category);
      item["model"] = value::string(p.profileModel.empty() ? p.model : p.profileModel);
      item["version"] = value::string(p.version);
      item["parameters"] = value::string(p.profileParameters.empty() ? p.parameters : p.profileParameters);
      item["advanced_param1"] = value::string(p.param1);
      item["advanced_param2"] = value::string(p.param2);
      item["advanced_param3"] = value::string(p.param3);
      item["package"] = value::string("{base}/files/" + std::to_string(p.id) + ".zip");
      item["md5"] = value::string("");
      std::string sha256;
      if (p.files.empty() || p.wrongDigest) sha256.assign(64, '0');
      if (!p.files.empty()) {
        const fs::path zip = www / (std::to_string(p.id) + ".zip");
        EXPECT_TRUE(ziptest::WriteZip(zip, p.files));
        std::ifstream in(zip, std::ios::binary);
        if (!p.wrongDigest) {
          EXPECT_TRUE(Sha256Hasher->HashStream(in, sha256));
        }
      }
      item["file_hash_sha256"] = value::string(sha256);
      item["prerequisites"] = prerequisites.empty() ? value::null() : value::string(prerequisites);
      item["modify_date"] = value::string("2023-01-01T00:00:00Z");
      item["brand"] = value::number(1);
      item["status"] = value::number(1);
      profiles[n++] = item;
    };
    const auto withRows = [&](const Package& p, const std::vector<Package>& list, bool rowProfiles = true) {
      profile(p, "{base}/developer/lumo/v1/dependencies/" + std::to_string(p.id));
      value table = value::array();
      for (size_t i = 0; i < list.size(); ++i) {
        const Package& r = list[i];
        value row = value::object();
        row["id"] = value::number(r.id);
        row["category"] = value::string(r.category);
        row["model"] = value::string(r.model);
        row["version"] = value::string(r.version);
        row["parameters"] = value::string(r.parameters);
        row["advanced_param1"] = value::string(r.param1);
        row["advanced_param2"] = value::string(r.param2);
        row["advanced_param3"] = value::string(r.param3);
        row["modify_date"] = value::string("2023-01-01T00:00:00Z");
        table[i] = row;
        if (rowProfiles) profile(r, "");
      }
      dependencies[std::to_string(p.id)] = table;
    };
    withRows(device, rows);
    for (const Package& p : twins) withRows(p, rows, false);
    for (const Package& p : extra) withRows(p, {});
    value catalogue = value::object();
    catalogue["profiles"] = profiles;
    catalogue["dependencies"] = dependencies;
    const fs::path file = Root() / "catalogue.json";
    vyxtest::WriteFile(file, catalogue.serialize());
    ASSERT_TRUE(peer_->Start(Root(), {"python3", PEER_SCRIPT, "--catalogue", file.string(), "--categories", CATEGORIES,
                                      "--access-token", kAccessToken, "--files", www.string()}));
    GetLimitedToken(true);
    ASSERT_TRUE(TokenValid.load());
  }

  static Package DeviceProfile(const std::string& category = "Mouse") {
    return {501, category, "Kb One", "20230101", "2D191A01", "", "2D19FA01,2D19FA02", {{"x.txt", "x"}}};
  }

  static fs::path LogFile() { return vyxtest::AgentLogFile(); }
  static std::string LogText() { return vyxtest::AgentLogText(); }
  std::string NewLog() const { return vyxtest::AgentLogSince(from_); }
  static std::wstring Key(const std::wstring& section, const std::wstring& key) {
    return ReadIniString(section, key, DeviceInfoIniPath);
  }
  static std::wstring Hklm(const std::string& key) {
    return ReadHklmString(L"", Utf8ToWide(key.substr(5)), L"Version");
  }
  // The progress texts the control-centre app received so far.
  static std::vector<std::string> Progress() {
    std::vector<std::string> texts;
    while (auto frame = app_->Receive(100)) {
      if (frame->channel == 3 && frame->type == kUpdateProgress) texts.push_back(frame->payload);
    }
    return texts;
  }
  // The Type of each value set the control centre received, with the code of
  // entry "0" of a VPAmsg.
  static std::vector<std::string> Notices() {
    std::vector<std::string> out;
    for (const peers::PipeFrame& frame : centre_->Frames()) {
      KovaValueSet set;
      int32_t length = static_cast<int32_t>(frame.payload.size());
      if (set.ParseInto(reinterpret_cast<const uint8_t*>(frame.payload.data()), length) != 1) continue;
      std::string text = WideToUtf8(GetWideStringValue(set, "Type"));
      const AEFValue* info = set.GetValue("MsgInfo");
      const KovaValueSet* entries = info ? info->Subset() : nullptr;
      const AEFValue* entry = entries ? entries->GetValue("0") : nullptr;
      if (entry && entry->Subset()) {
        const AEFValue* type = entry->Subset()->GetValue("Type");
        if (type && type->AsInt32()) text += " " + std::to_string(*type->AsInt32());
      }
      out.push_back(text);
    }
    return out;
  }

  // Paths of the package files fetched.
  static std::vector<std::string> FileGets() {
    std::vector<std::string> files;
    for (const std::string& path : peer_->Gets()) {
      if (path.rfind("/files/", 0) == 0) files.push_back(path);
    }
    return files;
  }

  static std::unique_ptr<vyxtest::ContentPeer> peer_;
  static std::unique_ptr<ControlCentrePipe> centre_;
  static std::unique_ptr<LumoAppClient> app_;
  size_t from_ = 0;
};
std::unique_ptr<vyxtest::ContentPeer> DeviceUpdate::peer_;
std::unique_ptr<ControlCentrePipe> DeviceUpdate::centre_;
std::unique_ptr<LumoAppClient> DeviceUpdate::app_;

TEST_F(DeviceUpdate, EveryKindIsInstalledInOrderWithProgressAndNotice) {
  Serve(DeviceProfile(), StandardRows());
  DeviceUpdatebydevicename(L"Kb One", false);

  EXPECT_EQ(ReadCalls(), (std::vector<std::string>{"HAL|/quiet|/norestart|", "PAGE|-s|", "FW|-flash|fast|", "SDK|-s|"}));
  // Five pending items: 50 / 5 per report, the last two held at 90.
  EXPECT_EQ(Progress(), (std::vector<std::string>{"0.5,60", "0.5,70", "0.5,80", "2,90", "1,90"}));
  const std::map<std::wstring, std::wstring> expected = {
      {L"ContentLocalVersion", L"20230101"}, {L"LocalVersion", L"2.0"},    {L"ServerVersion", L"2.0"},
      {L"HTMLLocalVersion", L"1.5"},         {L"HTMLServerVersion", L"1.5"}, {L"FWLocalVersion", L"1.2"},
      {L"FWServerVersion", L"1.2"},          {L"SDKLocalVersion", L"3.1"},   {L"SDKServerVersion", L"3.1"},
      {L"ErrorCode", L"0"},                  {L"SyncStatus", L"false"},
  };
  for (const auto& [key, text] : expected) EXPECT_EQ(Key(kDevice, key), text) << WideToUtf8(key);
  // The sibling (same Name, other PID) gets the installed rows' versions, not the kit's.
  EXPECT_EQ(Key(kSibling, L"LocalVersion"), L"2.0");
  EXPECT_EQ(Key(kSibling, L"SDKLocalVersion"), L"3.1");
  EXPECT_EQ(Key(kSibling, L"ContentLocalVersion"), L"0");
  EXPECT_EQ(GetLumoKitValue(kDevice), L"20230101");
  const fs::path kit = platform::MapWindowsPath(DeviceContentPath + L"Kb One");
  EXPECT_EQ(vyxtest::ReadFile(kit / "effect1.xml"), "<effect n=\"1\"/>");
  EXPECT_EQ(vyxtest::ReadFile(kit / "effect2.xml"), "<effect n=\"2\"/>");
  EXPECT_EQ(Hklm(kSdkKey), L"3.1");
  EXPECT_TRUE(NeedRestartLightingService.load());
  EXPECT_TRUE(NeedStartFramework.load());
  EXPECT_EQ(UpdateError.load(), 0);
  EXPECT_EQ(UpdatePercentage.load(), 100);
  EXPECT_FALSE(SuppressDeviceEvents.load());
  const fs::path temp = platform::MapWindowsPath(TempFolderPath);
  EXPECT_TRUE(!fs::exists(temp) || fs::is_empty(temp));
  // A control-centre service newer than 2.6.2: the refresh notice (code 10).
  ASSERT_TRUE(vyxtest::WaitFor(
      [] {
        const auto n = Notices();
        return std::find(n.begin(), n.end(), "VPAmsg 10") != n.end();
      },
      kWaitMs));
  EXPECT_TRUE(DeviceRescanPending.load());
  const std::string log = NewLog();
  EXPECT_NE(log.find("[DeviceUpdatebydevicename] Update Kb One Start"), std::string::npos);
  EXPECT_NE(log.find("[DeviceUpdatebydevicename] New"), std::string::npos);
  EXPECT_NE(log.find("[DeviceUpdatebydevicename] Update End"), std::string::npos);
}

// The notice after a HAL install goes by the control-centre service the
// machine registers, whatever its record says: the refresh notice (VPAmsg 10)
// to one newer than 2.6.2, the device notice to any other.
TEST_F(DeviceUpdate, TheRegisteredControlCentreServiceChoosesItsNotice) {
  struct Case {
    const char* name;
    const char* recorded;
    std::optional<std::wstring> registered;
    bool refresh;
  };
  const Case cases[] = {
      {"registered 2.6.2, recorded newer", "2.7.0", L"2.6.2", false},
      {"recorded but not registered", "2.7.0", std::nullopt, false},
      {"registered newer than its record", "2.6.2", L"2.7.0", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    vyxtest::WriteFile(platform::MapWindowsPath(VersionInfoIniPath),
                       std::string("[RampartHouseService]\nLocalVersion=") + c.recorded + "\n");
    platform::ini::ClearCache();
    reg::DeleteTree(reg::Hive::LocalMachine, RegKeyKovaSoftware + L"RAMPART HOUSE Service");
    if (c.registered) RegisterControlCentre(*c.registered);
    std::vector<Package> rows = StandardRows();
    rows.resize(2);  // kit and HAL
    Serve(DeviceProfile(), rows);
    DeviceUpdatebydevicename(L"Kb One", false);
    EXPECT_EQ(Key(kDevice, L"LocalVersion"), L"2.0");
    const std::string awaited = c.refresh ? "VPAmsg 10" : "Device";
    ASSERT_TRUE(vyxtest::WaitFor(
        [&awaited] {
          const auto n = Notices();
          return std::find(n.begin(), n.end(), awaited) != n.end();
        },
        kWaitMs));
    const auto n = Notices();
    EXPECT_EQ(std::find(n.begin(), n.end(), c.refresh ? "Device" : "VPAmsg 10"), n.end());
    const std::string log = NewLog();
    EXPECT_NE(log.find(c.refresh ? "[DeviceUpdatebydevicename] New" : "[DeviceUpdatebydevicename] Old"),
              std::string::npos);
    EXPECT_EQ(log.find(c.refresh ? "[DeviceUpdatebydevicename] Old" : "[DeviceUpdatebydevicename] New"),
              std::string::npos);
  }
}

struct FailureCase {
  const char* name;
  int wrongDigestRow;  // index into StandardRows, -1 for none
  const char* fwExit;  // exit code of the flash tool
  std::wstring errorCode;
  std::vector<std::string> calls;
};

TEST_F(DeviceUpdate, FailedRowsEndWithTheirCodes) {
  const std::vector<FailureCase> cases = {
      // A kit that fails its digest check: 19, nothing installed, the later kinds skipped.
      {"kit digest", 0, nullptr, L"19", {}},
      // Any other row: the digest check's 3, nothing installed for that row.
      {"HAL digest", 1, nullptr, L"3", {}},
      {"page digest", 2, nullptr, L"3", {"HAL|/quiet|/norestart|"}},
      // A flash that is not accepted still lets the SDK install; the run reports 18.
      {"refused flash", -1, "2", L"18", {"HAL|/quiet|/norestart|", "PAGE|-s|", "FW|-flash|fast|", "SDK|-s|"}},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    std::vector<Package> rows = StandardRows();
    if (c.wrongDigestRow >= 0) rows[c.wrongDigestRow].wrongDigest = true;
    if (c.fwExit) vyxtest::WriteFile(Root() / "fwexit", c.fwExit);
    Serve(DeviceProfile(), rows);
    DeviceUpdatebydevicename(L"Kb One", false);
    EXPECT_EQ(Key(kDevice, L"ErrorCode"), c.errorCode);
    EXPECT_EQ(UpdateError.load(), std::stoi(c.errorCode));
    EXPECT_EQ(ReadCalls(), c.calls);
    if (c.wrongDigestRow == 0) {
      EXPECT_EQ(Key(kDevice, L"ContentLocalVersion"), L"0");
      EXPECT_FALSE(GetLumoKitValue(kDevice) == L"20230101");
      EXPECT_FALSE(fs::exists(platform::MapWindowsPath(DeviceContentPath + L"Kb One") / "effect1.xml"));
    }
    if (c.wrongDigestRow == 1) {
      EXPECT_EQ(Key(kDevice, L"LocalVersion"), L"1.0");
    }
    if (c.fwExit) {
      EXPECT_EQ(Key(kDevice, L"FWLocalVersion"), L"1.0");
      EXPECT_EQ(Key(kDevice, L"SDKLocalVersion"), L"3.1");
    }
  }
}

// Answers the flow cannot use, for the dependency list or for the rows'
// profiles (the device's own profile passes): nothing is installed and the
// device fails with the look-up code instead of passing as updated.
TEST_F(DeviceUpdate, UnusableAnswersInstallNothingAndFailTheDevice) {
  struct Case {
    const char* name;
    const char* control;
  };
  const Case cases[] = {
      {"dependency list, broken JSON", R"({"faults": {"dependencies": {"mode": "malformed"}}})"},
      {"dependency list, wrong types", R"({"faults": {"dependencies": {"mode": "wrong_types"}}})"},
      {"row profiles, broken JSON", R"({"faults": {"profile": {"mode": "malformed", "skip": 1}}})"},
      {"row profiles, arrays 200,000 deep", R"({"faults": {"profile": {"mode": "nested", "skip": 1}}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Serve(DeviceProfile(), StandardRows());
    peer_->Control(c.control, std::chrono::milliseconds(0));
    UpdateError = 0;
    DeviceUpdatebydevicename(L"Kb One", false);
    EXPECT_EQ(ReadCalls(), std::vector<std::string>{});
    EXPECT_EQ(FileGets(), std::vector<std::string>{});
    EXPECT_EQ(UpdateError.load(), 1);
    EXPECT_EQ(Key(kDevice, L"ErrorCode"), L"1");
    EXPECT_EQ(Key(kDevice, L"ContentLocalVersion"), L"0");
  }
}

struct InstallerCase {
  const char* name;
  size_t row;
  std::string body;  // replaces the installer's own work
  std::wstring errorCode;
  size_t runs;       // how often the installer ran
};

TEST_F(DeviceUpdate, InstallerTimeOutOrFailureGivesItsLabelsCode) {
  const std::vector<InstallerCase> cases = {
      // A HAL that fails and never registers is installed twice.
      // One whose registration appears after the first install is installed once.
      {"HAL registers", 1, RegAdd(kHalKey, "Version", "2.0"), L"0", 1},
      {"HAL exit 1", 1, "exit 1\n", L"12", 2},
      {"HAL time-out", 1, "sleep 20\n", L"11", 2},
      {"page exit 1", 2, "exit 1\n", L"14", 1},
      // The offered 1.5 registered as 1.5.0 is that version; an older one is not.
      {"page registers 1.5.0", 2, "[ \"$1\" = -s ] && " + RegAdd(kPageKey, "Version", "1.5.0"), L"0", 1},
      {"page registers 1.4", 2, "[ \"$1\" = -s ] && " + RegAdd(kPageKey, "Version", "1.4"), L"14", 1},
      {"page time-out", 2, "sleep 20\n", L"13", 1},
      {"SDK exit 1", 4, "exit 1\n", L"16", 1},
  };
  for (const InstallerCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    std::vector<Package> rows = StandardRows();
    ziptest::Entry& exe = rows[c.row].files[0];
    exe.content = Script("X", c.body);
    // A HAL that was never registered, so that only a registration after the
    // install would spare the second try.
    if (c.row == 1) reg::DeleteTree(reg::Hive::ClassesRoot, L"WOW6432Node\\CLSID");
    Serve(DeviceProfile(), rows);
    DeviceUpdatebydevicename(L"Kb One", false);
    EXPECT_EQ(Key(kDevice, L"ErrorCode"), c.errorCode);
    const std::vector<std::string> calls = ReadCalls();
    EXPECT_EQ(static_cast<size_t>(std::count_if(calls.begin(), calls.end(),
                                                 [](const std::string& s) { return s.rfind("X|", 0) == 0; })),
              c.runs);
  }
}

TEST_F(DeviceUpdate, FlashSuppressesTheDevicesEventsAndReprobes) {
  // The device comes back under a new id whose profile has rows of its own.
  Package boot{502, "Mouse", "Kb Boot", "1.0", "2D191B01", "", "", {{"y.txt", "y"}}};
  Serve(DeviceProfile(), StandardRows(), {boot});
  vyxtest::WriteFile(Root() / "hold", "");
  vyxtest::WriteFile(Root() / "newid", "");
  std::thread run([] { DeviceUpdatebydevicename(L"Kb One", false); });
  ASSERT_TRUE(vyxtest::WaitFor([] { return fs::exists(Root() / "flashing"); }, 60000));
  EXPECT_TRUE(SuppressDeviceEvents.load());
  const auto arrive = [](const std::string& pid) {
    DeviceChangeWndProc(0x8000, Utf8ToWide("\\\\?\\USB#VID_2D19&PID_" + pid + "#x#{A5DCBF10-6530-11D2-901F-00C04FB951ED}"));
  };
  arrive("FA01");
  arrive("FA02");
  arrive("1C07");  // not an id of the flashed device
  {
    std::lock_guard<std::mutex> hold(DeviceEventQueueMutex);
    EXPECT_EQ(std::vector<std::wstring>(DeviceEventQueue.begin(), DeviceEventQueue.end()),
              (std::vector<std::wstring>{L"1_2D191C07"}));
  }
  ClearDeviceEvents();
  fs::remove(Root() / "hold");
  run.join();
  EXPECT_FALSE(SuppressDeviceEvents.load());
  // The re-probe recorded the device under its new id, and the SDK step
  // installed the run's own SDK row, not one of the new id's.
  EXPECT_EQ(Key(kBoot, L"PID"), L"2D191B01");
  EXPECT_EQ(ReadCalls(), (std::vector<std::string>{"HAL|/quiet|/norestart|", "PAGE|-s|", "FW|-flash|fast|", "SDK|-s|"}));
  EXPECT_EQ(Key(kDevice, L"SDKLocalVersion"), L"3.1");
  EXPECT_EQ(Key(kDevice, L"ErrorCode"), L"0");
}

TEST_F(DeviceUpdate, FirmwareNeedsConsentOnBothPaths) {
  // The normal path without consent: no flash, the SDK still installs.
  Serve(DeviceProfile(), StandardRows());
  AllowFirmwareUpdate = false;
  DeviceUpdatebydevicename(L"Kb One", false);
  EXPECT_EQ(ReadCalls(), (std::vector<std::string>{"HAL|/quiet|/norestart|", "PAGE|-s|", "SDK|-s|"}));
  EXPECT_EQ(Key(kDevice, L"FWLocalVersion"), L"1.0");

  // A boot loader (its profile is a firmware item): only with consent.
  std::vector<Package> firmware = {StandardRows()[3]};
  for (const bool allowed : {false, true}) {
    SCOPED_TRACE(allowed);
    SetUp();
    Serve(DeviceProfile("Bootloader"), firmware);
    AllowFirmwareUpdate = allowed;
    DeviceUpdatebydevicename(L"Kb One", false);
    EXPECT_EQ(ReadCalls(), allowed ? std::vector<std::string>{"FW|-flash|fast|"} : std::vector<std::string>{});
    EXPECT_EQ(Key(kDevice, L"FWLocalVersion"), allowed ? L"1.2" : L"1.0");
    EXPECT_EQ(Progress(), allowed ? std::vector<std::string>{"2,60"} : std::vector<std::string>{});
    EXPECT_EQ(UpdatePercentage.load(), 100);
  }
}

TEST_F(DeviceUpdate, FlashToolNamesOutsideThePackageRunNothing) {
  const std::string outside = (Root() / "outside.exe").string();
  vyxtest::WriteFile(outside, Script("OUTSIDE", ""));
  fs::permissions(outside, fs::perms::owner_all);
  for (const char* tool : {"..\\..\\..\\outside.exe", "../outside.exe", "..exe\\..", "FwPkg\\FwTool.exe"}) {
    SCOPED_TRACE(tool);
    SetUp();
    std::vector<Package> rows = StandardRows();
    rows[3].parameters = tool;
    Serve(DeviceProfile(), rows);
    DeviceUpdatebydevicename(L"Kb One", false);
    EXPECT_EQ(ReadCalls(), (std::vector<std::string>{"HAL|/quiet|/norestart|", "PAGE|-s|", "SDK|-s|"}));
    EXPECT_EQ(Key(kDevice, L"ErrorCode"), L"18");
    EXPECT_NE(NewLog().find("flash tool name refused"), std::string::npos);
  }
  // A plain file name inside the package folder is run, without arguments.
  SetUp();
  std::vector<Package> rows = StandardRows();
  rows[3].parameters = "FwTool.exe";
  Serve(DeviceProfile(), rows);
  DeviceUpdatebydevicename(L"Kb One", false);
  EXPECT_EQ(ReadCalls(), (std::vector<std::string>{"HAL|/quiet|/norestart|", "PAGE|-s|", "FW|", "SDK|-s|"}));
  EXPECT_EQ(Key(kDevice, L"ErrorCode"), L"0");
}

TEST_F(DeviceUpdate, NamesWithoutARecordWriteNothing) {
  Serve(DeviceProfile(), StandardRows());
  const std::string before = vyxtest::ReadFile(platform::MapWindowsPath(DeviceInfoIniPath));
  for (const wchar_t* name : {L"100", L"Nobody"}) {
    SCOPED_TRACE(WideToUtf8(name));
    UpdatePercentage = 0;
    DeviceUpdatebydevicename(name, false);
    EXPECT_EQ(UpdatePercentage.load(), 100);
  }
  EXPECT_EQ(vyxtest::ReadFile(platform::MapWindowsPath(DeviceInfoIniPath)), before);
  EXPECT_TRUE(ReadCalls().empty());
  EXPECT_TRUE(FileGets().empty());
  EXPECT_NE(NewLog().find("[DeviceUpdatebydevicename] no device record for Nobody"), std::string::npos);
}

// An app's update request for "Kb One" and the frames it is answered with up
// to the run's end (`end`, or for the control centre 92, the end that asks
// for a restart when the framework does not start), without the progress texts.
using Answers = std::vector<std::pair<int, std::string>>;
Answers RequestUpdate(LumoAppClient& app, uint8_t channel, uint8_t request, uint8_t end) {
  Answers answers;
  const bool all = request == peers::kControlCentreUpdateAll.request ||
                   request == peers::kControlCentreUpdateAllNoFirmware.request ||
                   request == peers::kEditorUpdateAll.request;
  if (!app.Send(channel, request, all ? "" : "Kb One")) {
    ADD_FAILURE() << "request " << int(request) << " not sent";
    return answers;
  }
  const auto ended = [&answers, channel, end]() {
    return !answers.empty() && (answers.back().first == end || (channel == 3 && answers.back().first == 92));
  };
  while (!ended()) {
    const auto frame = app.Receive();
    if (!frame) {
      ADD_FAILURE() << "no end of the update";
      return answers;
    }
    if (frame->type != kUpdateProgress && frame->type != 58) answers.emplace_back(frame->type, frame->payload);
  }
  return answers;
}

// A second app client registered on the editor's channel.
void RegisterEditor(LumoAppClient& editor) {
  ASSERT_TRUE(editor.Connect());
  ASSERT_TRUE(editor.Send(2, 200));  // an unanswered type registers the channel
  ASSERT_TRUE(vyxtest::WaitFor([] {
    std::lock_guard<std::mutex> hold(ChannelSocketsLock());
    return ChannelSockets().count(2) != 0;
  }, kWaitMs));
}

bool RunsEnded() {
  return vyxtest::WaitFor([] { return !IsUpdating.load() && !IsVidodezUpdating.load(); }, kWaitMs);
}

using peers::UpdateRequestKind;

// The content service is gone and the stored token is past its reuse window:
// the control centre's item and the editor's item of a device that is behind
// get no token, install nothing and fail with the look-up code, in the app's
// answer and in the record.
TEST_F(DeviceUpdate, DeviceItemWithoutATokenInstallsNothingAndFails) {
  LumoAppClient editor;
  RegisterEditor(editor);
  for (const UpdateRequestKind& c : {peers::kControlCentreUpdateOne, peers::kEditorUpdateOne}) {
    SCOPED_TRACE(c.name);
    SetUp();
    Serve(DeviceProfile(), StandardRows());
    peer_->Stop();
    TokenTime = platform::TickMs() - kTokenReuseMs - 10000;
    const Answers answers = RequestUpdate(c.channel == 3 ? *app_ : editor, c.channel, c.request, c.end);
    const std::pair<int, std::string> failed{c.failed, "Kb One,1"};
    EXPECT_NE(std::find(answers.begin(), answers.end(), failed), answers.end()) << "no answer " << int(c.failed);
    EXPECT_TRUE(ReadCalls().empty());
    EXPECT_EQ(Key(kDevice, L"LocalVersion"), L"1.0");
    EXPECT_EQ(Key(kDevice, L"ContentLocalVersion"), L"0");
    EXPECT_EQ(Key(kDevice, L"ErrorCode"), L"1");
    EXPECT_EQ(Hklm(kSdkKey), L"1.0");
    const std::string log = NewLog();
    EXPECT_NE(log.find("[GetLimitedToken] GetLimitedTimeToken Fail"), std::string::npos) << log;
    EXPECT_NE(log.find("no content-service token, nothing installed for Kb One_2D191A01"), std::string::npos) << log;
    ASSERT_TRUE(RunsEnded());
  }
}

// The content service answers the look-up of the device by its PID with an
// error status or with a page that names no profile: the flow finds no item
// and ends without an error, but nothing is installed, so the item is told 1
// (the record says so too). Once the service answers properly the same
// request updates the device and tells it done. A case per request kind: each
// waits out three failed look-ups and three updates.
class DeviceLookUp : public DeviceUpdate {
 protected:
  void FailsUntilAGoodAnswer(const UpdateRequestKind& c);
};

void DeviceLookUp::FailsUntilAGoodAnswer(const UpdateRequestKind& c) {
  const char* const faults[] = {"500", "401", "empty"};
  LumoAppClient editor;
  RegisterEditor(editor);
  for (const char* fault : faults) {
    SCOPED_TRACE(std::string(c.name) + ", list answer " + fault);
    SetUp();
    Serve(DeviceProfile(), StandardRows());
    peer_->Control(std::string(R"({"faults": {"list": {"mode": ")") + fault + R"("}}})",
                   std::chrono::milliseconds(0));
    LumoAppClient& app = c.channel == 3 ? *app_ : editor;
    const Answers answers = RequestUpdate(app, c.channel, c.request, c.end);
    EXPECT_NE(std::find(answers.begin(), answers.end(), std::make_pair(int(c.failed), std::string("Kb One,1"))),
              answers.end());
    EXPECT_TRUE(ReadCalls().empty());
    EXPECT_TRUE(FileGets().empty());
    EXPECT_EQ(Key(kDevice, L"LocalVersion"), L"1.0");
    EXPECT_EQ(InstalledHalVersion(L"HAL-A1"), L"1.0");
    EXPECT_EQ(Key(kDevice, L"ErrorCode"), L"1");
    const std::string log = NewLog();
    EXPECT_NE(log.find("[DeviceUpdatebydevicename] Pid 2D191A01-id : 0"), std::string::npos) << log;
    EXPECT_NE(log.find(" Kb One is not updated: offered 20230101, installed 0"), std::string::npos) << log;
    if (std::string(fault) != "empty") {
      EXPECT_NE(log.find(std::string("[GetModelNamebyVIDPID] status_code : ") + fault), std::string::npos) << log;
    }
    ASSERT_TRUE(RunsEnded());

    peer_->Control("{}", std::chrono::milliseconds(0));
    const Answers again = RequestUpdate(app, c.channel, c.request, c.end);
    EXPECT_NE(std::find(again.begin(), again.end(), std::make_pair(int(c.done), std::string("Kb One,0"))),
              again.end());
    EXPECT_EQ(Key(kDevice, L"LocalVersion"), L"2.0");
    EXPECT_EQ(Key(kDevice, L"ServerVersion"), L"2.0");
    EXPECT_EQ(InstalledHalVersion(L"HAL-A1"), L"2.0");
    EXPECT_EQ(Key(kDevice, L"ContentLocalVersion"), L"20230101");
    EXPECT_EQ(Key(kDevice, L"ErrorCode"), L"0");
    ASSERT_TRUE(RunsEnded());
  }
}

TEST_F(DeviceLookUp, ControlCentreUpdateOneFailsUntilAGoodAnswer) {
  FailsUntilAGoodAnswer(peers::kControlCentreUpdateOne);
}
TEST_F(DeviceLookUp, ControlCentreUpdateAllFailsUntilAGoodAnswer) {
  FailsUntilAGoodAnswer(peers::kControlCentreUpdateAll);
}
TEST_F(DeviceLookUp, EditorUpdateOneFailsUntilAGoodAnswer) { FailsUntilAGoodAnswer(peers::kEditorUpdateOne); }

// ---- What an item is told: the machine read back, the kinds the run installs ----

// The control centre's told frame for "Kb One" in a run's answers.
std::optional<std::pair<int, std::string>> Told(const Answers& answers, const UpdateRequestKind& c) {
  for (const auto& answer : answers) {
    if ((answer.first == c.done || answer.first == c.failed) && answer.second.rfind("Kb One,", 0) == 0) return answer;
  }
  return std::nullopt;
}

// The control centre's update of "Kb One" on `app`: told done, and every run
// ended.
void ExpectKbOneUpdatedByTheControlCentre(LumoAppClient& app) {
  const Answers answers = RequestUpdate(app, peers::kControlCentreUpdateOne.channel,
                                        peers::kControlCentreUpdateOne.request, peers::kControlCentreUpdateOne.end);
  EXPECT_EQ(Told(answers, peers::kControlCentreUpdateOne),
            std::make_pair(int(peers::kControlCentreUpdateOne.done), std::string("Kb One,0")));
  ASSERT_TRUE(RunsEnded());
}

// The SDK row's package holds an SdkSetup.exe of no bytes while the installed
// SDK's uninstaller is registered: the uninstaller would remove the SDK with
// nothing to install in its place, so neither runs, the SDK stays installed
// and recorded, and the control centre is told the device's code; the other
// rows install.
TEST_F(DeviceUpdate, AnSdkPackageThatCannotReplaceTheInstalledSdkRunsNothingOfIt) {
  const fs::path uninstaller = platform::MapWindowsPath(std::wstring_view(L"C:\\Sdk\\uninstall.exe"));
  vyxtest::WriteFile(uninstaller, Script("SDKUNINSTALL", ""));
  fs::permissions(uninstaller, fs::perms::owner_all);
  reg::Key::Create(reg::Hive::LocalMachine, Utf8ToWide(kSdkKey.substr(5)))
      .Set(L"Uninstall", reg::Value::String(L"C:\\Sdk\\uninstall.exe"));
  std::vector<Package> rows = StandardRows();
  rows[4].files = {{"SdkPkg/SdkSetup.exe", "", AE_IFREG, 0755}};
  Serve(DeviceProfile(), rows);
  ASSERT_EQ(GetNeedUpdateList(kControlCentreUpdateList), std::vector<std::wstring>{L"Kb One"});

  const UpdateRequestKind& c = peers::kControlCentreUpdateOne;
  const std::optional<std::pair<int, std::string>> told = Told(RequestUpdate(*app_, c.channel, c.request, c.end), c);
  ASSERT_TRUE(RunsEnded());

  EXPECT_EQ(ReadCalls(), (std::vector<std::string>{"HAL|/quiet|/norestart|", "PAGE|-s|", "FW|-flash|fast|"}));
  EXPECT_EQ(Hklm(kSdkKey), L"1.0");
  EXPECT_EQ(Key(kDevice, L"SDKLocalVersion"), L"1.0");
  EXPECT_EQ(Key(kDevice, L"LocalVersion"), L"2.0");
  ASSERT_TRUE(told);
  EXPECT_EQ(told->first, int(c.failed));
  EXPECT_NE(told->second, "Kb One,0");
  EXPECT_EQ("Kb One," + WideToUtf8(Key(kDevice, L"ErrorCode")), told->second);
  EXPECT_EQ(GetNeedUpdateList(kControlCentreUpdateList), std::vector<std::wstring>{L"Kb One"});
  EXPECT_NE(NewLog().find("[Package] the unpacked package holds no program "), std::string::npos);
}

// The flash tool's exit code says done, but the item is judged by the
// firmware the device shows after the flash: that goes into the record. A
// device that reads older fails with the firmware's code once the read-back
// has waited its limit for the offered firmware.
TEST_F(DeviceUpdate, AFlashIsJudgedByTheFirmwareTheDeviceShows) {
  struct Case {
    const char* name;
    bool toolFlashes;
    int told;
    const char* answer;
    std::wstring firmware;
    std::wstring errorCode;
  };
  const UpdateRequestKind& c = peers::kControlCentreUpdateOne;
  const Case cases[] = {
      {"the tool exits 0 and changes nothing", false, c.failed, "Kb One,18", L"1.0", L"18"},
      {"the tool flashes", true, c.done, "Kb One,0", L"1.2", L"0"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    SetUp();
    if (!k.toolFlashes) vyxtest::WriteFile(Root() / "fwkeep", "");
    Serve(DeviceProfile(), StandardRows());
    const Answers answers = RequestUpdate(*app_, c.channel, c.request, c.end);
    EXPECT_EQ(Told(answers, c), std::make_pair(k.told, std::string(k.answer)));
    EXPECT_EQ(ReadCalls(), (std::vector<std::string>{"HAL|/quiet|/norestart|", "PAGE|-s|", "FW|-flash|fast|", "SDK|-s|"}));
    EXPECT_EQ(Key(kDevice, L"FWLocalVersion"), k.firmware);
    EXPECT_EQ(Key(kDevice, L"FWServerVersion"), L"1.2");
    EXPECT_EQ(Key(kDevice, L"ErrorCode"), k.errorCode);
    EXPECT_EQ(Key(kDevice, L"SDKLocalVersion"), L"3.1");
    const std::string log = NewLog();
    EXPECT_NE(log.find("[DeviceUpdatebydevicename][FW] Kb One reads " + WideToUtf8(k.firmware) +
                       " after the flash, offered 1.2"),
              std::string::npos) << log;
    ASSERT_TRUE(RunsEnded());
  }
  // A boot loader's flash (its profile is a firmware item) is read back too.
  SetUp();
  vyxtest::WriteFile(Root() / "fwkeep", "");
  Serve(DeviceProfile("Bootloader"), {StandardRows()[3]});
  DeviceUpdatebydevicename(L"Kb One", false);
  EXPECT_EQ(ReadCalls(), std::vector<std::string>{"FW|-flash|fast|"});
  EXPECT_EQ(Key(kDevice, L"FWLocalVersion"), L"1.0");
  EXPECT_EQ(Key(kDevice, L"FWServerVersion"), L"1.2");
  EXPECT_EQ(Key(kDevice, L"ErrorCode"), L"18");
}

// The real milliseconds from the first log line holding `from` to the first
// after it holding `to` (each line starts "[YYYY-MM-DD HH:MM:SS.uuuuuu]");
// 0 when either is missing.
uint64_t MsBetweenLines(const std::string& log, const std::string& from, const std::string& to) {
  const auto stamp = [&log](size_t at) -> std::optional<int64_t> {
    const size_t line = log.rfind('\n', at);
    const size_t begin = line == std::string::npos ? 0 : line + 1;
    int hours = 0, minutes = 0, seconds = 0, micros = 0;
    if (std::sscanf(log.c_str() + begin, "[%*d-%*d-%*d %d:%d:%d.%d]", &hours, &minutes, &seconds, &micros) != 4) {
      return std::nullopt;
    }
    return ((hours * 60LL + minutes) * 60 + seconds) * 1000 + micros / 1000;
  };
  const size_t first = log.find(from);
  const size_t second = first == std::string::npos ? first : log.find(to, first);
  if (second == std::string::npos) return 0;
  const std::optional<int64_t> a = stamp(first), b = stamp(second);
  return a && b && *b >= *a ? static_cast<uint64_t>(*b - *a) : 0;
}

// The flash tool takes the device away and exits 0; the device comes back
// later, or not at all. The read-back waits for it (the listener's arrival
// notice wakes it) up to 60 s of program time: back in time with the offered
// firmware, the item is done and its record at the offer; not back by then,
// it fails with the firmware's code and a line naming it. The device's
// plug-in, when it comes back after the limit (brought back by the test once
// the item has ended, so whatever the load), writes the firmware it shows
// into its record. The real listener and event worker run beside the update.
TEST_F(DeviceUpdate, AFlashedDeviceIsWaitedForUntilItIsBack) {
  StartUsbThreads();
  const RescanAnswers answers;
  struct Case {
    const char* name;
    std::optional<uint64_t> backAfterMs;  // program time; none: not back while the item waits
    bool done;
    bool backOnceEnded;  // brought back by the test once the item has ended
  };
  const uint64_t limitMs = 60000;
  const Case cases[] = {
      {"back 5 s later", 5000, true, false},
      {"back 20 s later", 20000, true, false},
      {"never back", std::nullopt, false, false},
      {"back after the limit", std::nullopt, false, true},
  };
  const UpdateRequestKind& c = peers::kControlCentreUpdateOne;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    WaitForPlugFlows();
    SetUp();
    vyxtest::WriteFile(Root() / "away", k.backAfterMs ? std::to_string(platform::ScaledMs(*k.backAfterMs) / 1000.0)
                                                      : std::string("never"));
    Serve(DeviceProfile(), StandardRows());
    const Answers told = RequestUpdate(*app_, c.channel, c.request, c.end);
    EXPECT_EQ(ReadCalls(), (std::vector<std::string>{"HAL|/quiet|/norestart|", "PAGE|-s|", "FW|-flash|fast|", "SDK|-s|"}));
    const std::string log = NewLog();
    // From the tool's exit to the judgement of the read-back, in real time.
    const uint64_t waitedMs = MsBetweenLines(log, "[Update] DeviceFWUpdateSuccess", "[DeviceUpdatebydevicename][FW] Kb One");
    if (k.done) {
      EXPECT_EQ(Told(told, c), std::make_pair(int(c.done), std::string("Kb One,0")));
      EXPECT_EQ(Key(kDevice, L"FWLocalVersion"), L"1.2");
      EXPECT_EQ(Key(kDevice, L"ErrorCode"), L"0");
      EXPECT_NE(log.find("[DeviceUpdatebydevicename][FW] Kb One reads 1.2 after the flash, offered 1.2"),
                std::string::npos) << log;
      EXPECT_GE(waitedMs, platform::ScaledMs(*k.backAfterMs)) << "the read-back waited for the device";
      EXPECT_LT(waitedMs, platform::ScaledMs(limitMs)) << "the arrival ended the wait, not the limit";
    } else {
      EXPECT_EQ(Told(told, c), std::make_pair(int(c.failed), std::string("Kb One,18")));
      EXPECT_EQ(Key(kDevice, L"FWLocalVersion"), L"1.0");
      EXPECT_EQ(Key(kDevice, L"ErrorCode"), L"18");
      EXPECT_NE(log.find("[DeviceUpdatebydevicename][FW] Kb One is not back after its flash"), std::string::npos)
          << log;
      EXPECT_EQ(log.find("after the flash, offered"), std::string::npos) << log;
      EXPECT_GE(waitedMs, platform::ScaledMs(limitMs)) << "the read-back waited its limit";
    }
    EXPECT_EQ(Key(kDevice, L"FWServerVersion"), L"1.2");
    EXPECT_EQ(Key(kDevice, L"SDKLocalVersion"), L"3.1");
    ASSERT_TRUE(RunsEnded());
    if (k.backOnceEnded) {
      // Back after the limit, and after the item's end whatever the load: the
      // flashed firmware registered, then the device plugged in again. Its
      // plug-in records it.
      reg::Key::Create(reg::Hive::LocalMachine, Utf8ToWide(kPageKey.substr(5)))
          .Set(Utf8ToWide(kFirmwareValue), reg::Value::String(L"1.2"));
      EXPECT_TRUE(platform::usb::SimulatedPlug(0x2D19, 0x1A01));
      EXPECT_TRUE(vyxtest::WaitFor([] { return Key(kDevice, L"FWLocalVersion") == L"1.2"; }, kWaitMs)) << NewLog();
      WaitForPlugFlows();
      EXPECT_EQ(Key(kDevice, L"FWServerVersion"), L"1.2");
      EXPECT_EQ(Key(kDevice, L"Plugin"), L"1");
      // It shows the offer: the flash's failure no longer stands.
      EXPECT_EQ(Key(kDevice, L"ErrorCode"), L"0");
    }
  }
  WaitForPlugFlows();
}

// A device of the flashed one's USB ids (its profile's advanced_param3) that
// arrives while the update waits for the flashed device to come back is
// queued for its plug-in, on both flash paths: the firmware step and a boot
// loader's profile. Its flow runs after the item and records it. The order is
// forced: the arrival comes once the wait has begun (its line), and the
// flashed device comes back only after the arrival was handled.
TEST_F(DeviceUpdate, ADeviceArrivingDuringTheFlashWaitIsQueuedForItsPlugIn) {
  StartUsbThreads();
  const RescanAnswers rescans;
  const Package dock{503, "Mouse", "Kb Dock", "1.0", "2D19FA01", "", "", {{"z.txt", "z"}}};
  const std::wstring dockSection = L"Kb Dock_2D19FA01";
  struct Case {
    const char* path;
    Package device;
    std::vector<Package> rows;
  };
  const Case cases[] = {
      {"the firmware step", DeviceProfile(), StandardRows()},
      {"a boot loader's profile", DeviceProfile("Bootloader"), {StandardRows()[3]}},
  };
  const UpdateRequestKind& c = peers::kControlCentreUpdateOne;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.path);
    WaitForPlugFlows();
    SetUp();
    vyxtest::WriteFile(Root() / "away", "never");
    Serve(k.device, k.rows, {dock});
    std::thread item([] { RequestUpdate(*app_, c.channel, c.request, c.end); });
    const bool waiting = vyxtest::WaitFor(
        [this] {
          return NewLog().find("[DeviceUpdatebydevicename][FW] Waiting up to 60 s for Kb One to come back after its flash") !=
                 std::string::npos;
        },
        kWaitMs);
    EXPECT_TRUE(waiting) << NewLog();
    // The listener has handled the arrival when the plug returns.
    EXPECT_TRUE(platform::usb::SimulatedPlug(0x2D19, 0xFA01));
    {
      std::lock_guard<std::mutex> hold(DeviceEventQueueMutex);
      EXPECT_EQ(std::count(DeviceEventQueue.begin(), DeviceEventQueue.end(), L"1_2D19FA01"), 1);
    }
    EXPECT_TRUE(IsUpdating.load()) << "the item still waits for the flashed device";
    // The flashed device comes back with the offered firmware.
    reg::Key::Create(reg::Hive::LocalMachine, Utf8ToWide(kPageKey.substr(5)))
        .Set(Utf8ToWide(kFirmwareValue), reg::Value::String(L"1.2"));
    EXPECT_TRUE(platform::usb::SimulatedPlug(0x2D19, 0x1A01));
    item.join();
    ASSERT_TRUE(RunsEnded());
    WaitForPlugFlows();
    const std::string log = NewLog();
    EXPECT_EQ(Key(kDevice, L"FWLocalVersion"), L"1.2");
    EXPECT_EQ(Key(dockSection, L"PID"), L"2D19FA01");
    EXPECT_EQ(Key(dockSection, L"Plugin"), L"1");
    const size_t done = log.find("[DeviceUpdatebydevicename][FW] Kb One reads 1.2 after the flash, offered 1.2");
    ASSERT_NE(done, std::string::npos) << log;
    // Recorded by its own plug flow, after the item: not by the item's re-probe.
    const size_t identified = log.find("[addUSBDeviceinfo] 2D19FA01");
    ASSERT_NE(identified, std::string::npos) << log;
    EXPECT_GT(identified, done) << "the item's re-probe recorded it\n" << log;
    EXPECT_NE(log.find("Connected : 2D19FA01", done), std::string::npos) << "its plug-in ran after the item\n" << log;
  }
  WaitForPlugFlows();
}

// The control centre's update one and update all without firmware (88, 86):
// the firmware offered is left alone and is not what the item is judged by.
TEST_F(DeviceUpdate, AnUpdateWithoutFirmwareIsNotJudgedByTheFirmware) {
  for (const UpdateRequestKind& c : {peers::kControlCentreUpdateOneNoFirmware, peers::kControlCentreUpdateAllNoFirmware}) {
    SCOPED_TRACE(c.name);
    SetUp();
    Serve(DeviceProfile(), StandardRows());
    const Answers answers = RequestUpdate(*app_, c.channel, c.request, c.end);
    EXPECT_EQ(Told(answers, c), std::make_pair(int(c.done), std::string("Kb One,0")));
    EXPECT_EQ(ReadCalls(), (std::vector<std::string>{"HAL|/quiet|/norestart|", "PAGE|-s|", "SDK|-s|"}));
    EXPECT_EQ(Key(kDevice, L"LocalVersion"), L"2.0");
    EXPECT_EQ(Key(kDevice, L"FWLocalVersion"), L"1.0");
    EXPECT_EQ(Key(kDevice, L"FWServerVersion"), L"1.2");
    EXPECT_EQ(Key(kDevice, L"ErrorCode"), L"0");
    EXPECT_EQ(NewLog().find("is not updated"), std::string::npos);
    ASSERT_TRUE(RunsEnded());
  }
}

// A second PID of the device with its own lighting kit, plugged in beside the
// first: the Name stands for both records. It is listed once, and its update
// brings both records to the offered HAL and kit.
TEST_F(DeviceUpdate, EveryPluggedRecordOfANameIsUpdatedAndTheNameListedOnce) {
  LumoAppClient editor;
  RegisterEditor(editor);
  struct Case {
    const UpdateRequestKind& kind;
    int32_t list;
  };
  for (const Case& c : {Case{peers::kControlCentreUpdateAll, kControlCentreUpdateList},
                        Case{peers::kEditorUpdateAll, kEditorUpdateList}}) {
    SCOPED_TRACE(c.kind.name);
    SetUp();
    ServeTwoPluggedRecordsOfOneName();
    EXPECT_EQ(GetNeedUpdateList(c.list), std::vector<std::wstring>{L"Kb One"});

    const Answers answers = RequestUpdate(c.kind.channel == 3 ? *app_ : editor, c.kind.channel, c.kind.request,
                                          c.kind.end);
    const auto told = [&answers](int type) {
      return std::count_if(answers.begin(), answers.end(), [type](const auto& a) { return a.first == type; });
    };
    EXPECT_EQ(told(c.kind.done), 1);
    EXPECT_EQ(told(c.kind.failed), 0);
    EXPECT_EQ(Told(answers, c.kind), std::make_pair(int(c.kind.done), std::string("Kb One,0")));
    ExpectBothRecordsAtTheOffer();
    EXPECT_EQ(ReadCalls(), std::vector<std::string>{"HAL|/quiet|/norestart|"});
    EXPECT_TRUE(GetNeedUpdateList(c.list).empty());
    ASSERT_TRUE(RunsEnded());
  }
}

// The recovery of the same two records: each is brought to the offer, and the
// Name is recovered and judged once.
TEST_F(DeviceUpdate, RecoveryBringsEveryRecordOfANameToTheOffer) {
  ServeTwoPluggedRecordsOfOneName();
  RecoveryDevice();
  ExpectBothRecordsAtTheOffer();
  const std::string log = NewLog();
  const size_t first = log.find("[RecoveryDevice] Kb One\n");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(log.find("[RecoveryDevice] Kb One\n", first + 1), std::string::npos) << "the Name is recovered once";
  EXPECT_EQ(log.find("is not updated"), std::string::npos);
}

// The HAL installer exits 0 and registers a text that is not the offered
// 1.2.0.0 by the version rule: the item is told 1, its record says 1 and one
// line names both versions. The offered version written shorter is done.
TEST_F(DeviceUpdate, HalRegistrationIsJudgedByTheVersionRule) {
  struct Case {
    const UpdateRequestKind& kind;
    const char* registers;
    bool done;
  };
  const Case cases[] = {
      {peers::kControlCentreUpdateOne, "1", false},
      {peers::kEditorUpdateOne, "unknown", false},
      {peers::kControlCentreUpdateOne, "1.2", true},
  };
  LumoAppClient editor;
  RegisterEditor(editor);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind.name) + ", registers " + c.registers);
    SetUp();
    // The firmware is current, so that the HAL alone can fall short.
    for (const wchar_t* key : {L"FWLocalVersion", L"FWServerVersion"}) WriteIniString(kDevice, key, L"1.0", DeviceInfoIniPath);
    WriteIniString(kDevice, L"ServerVersion", L"1.2.0.0", DeviceInfoIniPath);
    std::vector<Package> rows = StandardRows();
    rows.erase(rows.begin() + 3);
    rows[1].version = "1.2.0.0";
    rows[1].files[0].content = Script("HAL", RegAdd(kHalKey, "Version", c.registers));
    Serve(DeviceProfile(), rows);
    const Answers answers = RequestUpdate(c.kind.channel == 3 ? *app_ : editor, c.kind.channel, c.kind.request,
                                          c.kind.end);
    const std::pair<int, std::string> told{c.done ? c.kind.done : c.kind.failed,
                                           std::string("Kb One,") + (c.done ? "0" : "1")};
    EXPECT_NE(std::find(answers.begin(), answers.end(), told), answers.end()) << "not told " << told.second;
    EXPECT_EQ(InstalledHalVersion(L"HAL-A1"), Utf8ToWide(c.registers));
    EXPECT_EQ(Key(kDevice, L"LocalVersion"), Utf8ToWide(c.registers));
    EXPECT_EQ(Key(kDevice, L"ErrorCode"), c.done ? L"0" : L"1");
    const std::string line = std::string(" Kb One is not updated: offered 1.2.0.0, installed ") + c.registers;
    EXPECT_EQ(NewLog().find(line) != std::string::npos, !c.done) << NewLog();
    ASSERT_TRUE(RunsEnded());
  }
}

// A HAL or SDK package that registers under a name of its own (its profile
// names another CLSID or SDK name than its dependency row): installed once and
// told done; the checks that follow do not list it behind again, and neither
// app installs it again, nor does a run that reads the records afresh, as
// after a restart.
TEST_F(DeviceUpdate, APackageRegisteredUnderANameOfItsOwnIsInstalledOnce) {
  const std::string packageHalKey = kHalKey.substr(0, kHalKey.rfind('{')) + "{HAL-PKG}";
  const std::string packageSdkKey = kSdkKey + "V2";
  struct Case {
    const char* what;
    Package row;
    const wchar_t* localKey;
    std::string call;
  };
  Case cases[] = {
      {"HAL", StandardRows()[1], L"LocalVersion", "HAL|/quiet|/norestart|"},
      {"SDK", StandardRows()[4], L"SDKLocalVersion", "SDK|-s|"},
  };
  cases[0].row.profileParameters = "HAL-PKG";
  cases[0].row.files[0].content = Script("HAL", RegAdd(packageHalKey, "Version", "2.0"));
  cases[1].row.profileModel = "KbSdkV2";
  cases[1].row.files[0].content = Script("SDK", RegAdd(packageSdkKey, "Version", "3.1"));
  LumoAppClient editor;
  RegisterEditor(editor);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    Serve(DeviceProfile(), {c.row});
    const auto listed = [] {
      const std::vector<std::wstring> items = GetNeedUpdateList(kControlCentreUpdateList);
      return std::find(items.begin(), items.end(), L"Kb One") != items.end();
    };
    ASSERT_TRUE(peers::RunCheck(*app_));
    ASSERT_TRUE(listed());
    const struct {
      const char* step;
      LumoAppClient& app;
      const UpdateRequestKind& kind;
    } updates[] = {
        {"the control centre's update", *app_, peers::kControlCentreUpdateOne},
        {"the editor's update after a check", editor, peers::kEditorUpdateOne},
        {"an update over records read afresh", *app_, peers::kControlCentreUpdateOne},
    };
    for (const auto& update : updates) {
      SCOPED_TRACE(update.step);
      if (&update == &updates[2]) platform::ini::ClearCache();
      const Answers answers = RequestUpdate(update.app, update.kind.channel, update.kind.request, update.kind.end);
      EXPECT_EQ(Told(answers, update.kind), std::make_pair(int(update.kind.done), std::string("Kb One,0")));
      ASSERT_TRUE(RunsEnded());
      EXPECT_EQ(ReadCalls(), std::vector<std::string>{c.call});
      EXPECT_EQ(Key(kDevice, L"ErrorCode"), L"0");
      ASSERT_TRUE(peers::RunCheck(*app_));
      EXPECT_EQ(Key(kDevice, c.localKey), Utf8ToWide(c.row.version));
      EXPECT_FALSE(listed());
    }
  }
}

// The mouse's record names a place of another kind for its HAL entry (a
// program, an SDK, the lid display) or one the agent cannot read, where the
// machine shows a version past the offer: the place is dropped, the HAL is
// judged by what its own place shows, installed and told done.
TEST_F(DeviceUpdate, AHalEntryIsNotReadFromAPlaceOfAnotherKind) {
  const char* const places[] = {"program:{APP-7}", "sdk:KbSdk", "lid", "hal:", "registry:HAL-A1"};
  for (const char* where : places) {
    SCOPED_TRACE(where);
    SetUp();
    reg::Key::Create(reg::Hive::LocalMachine, RegKeyUninstallWow64 + L"{APP-7}")
        .Set(L"DisplayVersion", reg::Value::String(L"7.1.0.0"));
    reg::Key::Create(reg::Hive::LocalMachine, Utf8ToWide(kSdkKey.substr(5))).Set(L"Version", reg::Value::String(L"7.0"));
    reg::Key::Create(reg::Hive::LocalMachine, RegKeyKovaSoftware + L"NBFWVersion")
        .Set(L"Mosai Version", reg::Value::String(L"7.7.7.7"));
    Serve(DeviceProfile(), {StandardRows()[1]});  // the HAL alone
    ASSERT_TRUE(peers::RunCheck(*app_));
    WriteIniString(kDevice, L"LocalVersionReadFrom", Utf8ToWide(where), DeviceInfoIniPath);
    ExpectKbOneUpdatedByTheControlCentre(*app_);
    EXPECT_EQ(ReadCalls(), std::vector<std::string>{"HAL|/quiet|/norestart|"});
    EXPECT_EQ(Key(kDevice, L"LocalVersion"), L"2.0");
    EXPECT_EQ(Key(kDevice, L"LocalVersionReadFrom"), L"hal:HAL-A1");
    EXPECT_EQ(vyxtest::CountOf(NewLog(), "names no place the agent reads"), 1);
  }
}

// The mouse's place names, beside its row, a learned name that is another
// record's row: the board's HAL CLSID, another record's SDK name, each
// showing a version past the offer. The check keeps the row alone with one
// line, lists the mouse behind, and its update installs and is told done.
TEST_F(DeviceUpdate, ALearnedNameThatIsAnotherRecordsRowIsDropped) {
  const struct {
    const char* what;
    Package row;
    const wchar_t* placeKey;
    const char* place;  // the mouse's, with the board's name learned
    std::wstring rowAlone;
    std::string boardKey;  // where the board's name shows a newer version
    const char* call;
  } cases[] = {
      {"HAL", StandardRows()[1], L"LocalVersionReadFrom", "hal:HAL-A1|HAL-B9", L"hal:HAL-A1",
       kHalKey.substr(0, kHalKey.rfind('{')) + "{HAL-B9}", "HAL|/quiet|/norestart|"},
      {"SDK", StandardRows()[4], L"SDKLocalVersionReadFrom", "sdk:KbSdk|BoardSdk", L"sdk:KbSdk",
       kSdkKey.substr(0, kSdkKey.rfind('\\')) + "\\BoardSdk", "SDK|-s|"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    vyxtest::WriteFile(platform::MapWindowsPath(DeviceInfoIniPath),
                       Record(kDevice, "2D191A01", "1", "Mouse") +
                           "[ALL MB]\nName=ALL MB\nPID=none\nGUID=HAL-B9\nPlugin=0\nHALCount=1\nLocalVersion=9.0\n"
                           "SDKCount=1\nSDKLocalVersion=9.0\nSDKLocalVersionReadFrom=sdk:BoardSdk\n");
    platform::ini::ClearCache();
    reg::Key::Create(c.boardKey.rfind("HKCR", 0) == 0 ? reg::Hive::ClassesRoot : reg::Hive::LocalMachine,
                     Utf8ToWide(c.boardKey.substr(5)))
        .Set(L"Version", reg::Value::String(L"9.0"));
    Serve(DeviceProfile(), {c.row});
    WriteIniString(kDevice, c.placeKey, Utf8ToWide(c.place), DeviceInfoIniPath);

    ASSERT_TRUE(peers::RunCheck(*app_));
    EXPECT_EQ(Key(kDevice, c.placeKey), c.rowAlone);
    EXPECT_EQ(vyxtest::CountOf(NewLog(), "drops the learned name"), 1);
    const std::vector<std::wstring> listed = GetNeedUpdateList(kControlCentreUpdateList);
    EXPECT_NE(std::find(listed.begin(), listed.end(), L"Kb One"), listed.end());

    ExpectKbOneUpdatedByTheControlCentre(*app_);
    EXPECT_EQ(ReadCalls(), std::vector<std::string>{c.call});
    EXPECT_EQ(Key(kDevice, c.placeKey), c.rowAlone);
    EXPECT_EQ(vyxtest::CountOf(NewLog(), "drops the learned name"), 1);
  }
}

// A place that holds more learned names than one (50 names, a text of 10,000
// characters): after the next install it holds the row and the one name the
// install's package registers under.
TEST_F(DeviceUpdate, AnInstallLeavesTheRowAndOneLearnedName) {
  const auto names = [](int n, size_t width) {
    std::string text = "hal:HAL-A1";
    for (int i = 0; i < n; ++i) {
      const std::string name = "HAL-OLD-" + std::to_string(i);
      text += "|" + name + std::string(width > name.size() ? width - name.size() : 0, 'X');
    }
    return text;
  };
  const struct {
    const char* what;
    std::string place;
  } cases[] = {
      {"50 learned names", names(50, 0)},
      {"a text of 10,000 characters", names(250, 40)},
  };
  Package row = StandardRows()[1];
  row.profileParameters = "HAL-PKG";
  row.files[0].content = Script("HAL", RegAdd(kHalKey.substr(0, kHalKey.rfind('{')) + "{HAL-PKG}", "Version", "2.0"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    Serve(DeviceProfile(), {row});
    ASSERT_TRUE(peers::RunCheck(*app_));
    WriteIniString(kDevice, L"LocalVersionReadFrom", Utf8ToWide(c.place), DeviceInfoIniPath);
    ExpectKbOneUpdatedByTheControlCentre(*app_);
    EXPECT_EQ(Key(kDevice, L"LocalVersionReadFrom"), L"hal:HAL-A1|HAL-PKG");
  }
}

// A row field that names nothing (a firmware row's VIDPID or value, a HAL
// row's CLSID) gives the entry no place: the agent's own checks and item
// starts, round after round, drop no place it wrote.
TEST_F(DeviceUpdate, ARowFieldThatNamesNothingGivesNoPlace) {
  const struct {
    const char* what;
    Package row;
    const wchar_t* placeKey;
  } cases[] = {
      {"firmware without its VIDPID", [] { Package p = StandardRows()[3]; p.param2 = ""; return p; }(),
       L"FWLocalVersionReadFrom"},
      {"firmware without its value", [] { Package p = StandardRows()[3]; p.param3 = ""; return p; }(),
       L"FWLocalVersionReadFrom"},
      {"HAL without its CLSID", [] { Package p = StandardRows()[1]; p.parameters = ""; return p; }(),
       L"LocalVersionReadFrom"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    Serve(DeviceProfile(), {c.row});
    for (int round = 0; round < 3; ++round) {
      ASSERT_TRUE(peers::RunCheck(*app_));
      installed::RecordWhatIsInstalled(DeviceInfoIniPath, kDevice);
    }
    EXPECT_EQ(platform::ini::Read(platform::MapWindowsPath(DeviceInfoIniPath), kDevice, c.placeKey), std::nullopt);
    EXPECT_EQ(vyxtest::CountOf(NewLog(), "names no place the agent reads"), 0);
  }
}

// ---- What a check and a run without firmware make of the records ----

// What other means (another installer, the maker's tool) leave installed of
// the standard rows: the kit, the page and the SDK, the HAL as `hal` (none:
// left as it is) and the firmware when asked.
void InstallOfferByOtherMeans(const wchar_t* hal, bool firmware) {
  vyxtest::RegisterLumoKit(kDevice, L"20230101");
  reg::Key page = reg::Key::Open(reg::Hive::LocalMachine, Utf8ToWide(kPageKey.substr(5)));
  page.Set(L"Version", reg::Value::String(L"1.5"));
  if (firmware) page.Set(Utf8ToWide(kFirmwareValue), reg::Value::String(L"1.2"));
  reg::Key::Create(reg::Hive::LocalMachine, Utf8ToWide(kSdkKey.substr(5))).Set(L"Version", reg::Value::String(L"3.1"));
  if (hal != nullptr) {
    reg::Key::Create(reg::Hive::ClassesRoot, Utf8ToWide(kHalKey.substr(5))).Set(L"Version", reg::Value::String(hal));
  }
}

// The mouse's HAL went back to 1.0 while it was unplugged, and a check ran
// while it was out (a check reads no device that is out): its record still
// says 2.0 is installed. Plugged in again, the item of either app reads what
// the machine shows at its start, installs the offer and is told done only
// when the machine shows it.
TEST_F(DeviceUpdate, AnItemIsChosenByWhatTheMachineShowsNotByItsRecord) {
  LumoAppClient editor;
  RegisterEditor(editor);
  for (const UpdateRequestKind& c : {peers::kControlCentreUpdateOne, peers::kEditorUpdateOne}) {
    SCOPED_TRACE(c.name);
    SetUp();
    Serve(DeviceProfile(), {StandardRows()[1]});  // the HAL alone
    const auto setHal = [](const wchar_t* version) {
      reg::Key::Create(reg::Hive::ClassesRoot, Utf8ToWide(kHalKey.substr(5))).Set(L"Version", reg::Value::String(version));
    };
    setHal(L"2.0");
    ASSERT_TRUE(peers::RunCheck(*app_));
    ASSERT_EQ(Key(kDevice, L"LocalVersion"), L"2.0");

    vyxtest::WriteFile(Root() / "machine" / "machine.txt", "");
    WriteIniString(kDevice, L"Plugin", L"0", DeviceInfoIniPath);
    setHal(L"1.0");
    ASSERT_TRUE(peers::RunCheck(*app_));
    ASSERT_EQ(Key(kDevice, L"LocalVersion"), L"2.0") << "a check while the device was out read it";

    vyxtest::WriteFile(Root() / "machine" / "machine.txt", "[usb kb]\nvendor = 2D19\nproduct = 1A01\n");
    WriteIniString(kDevice, L"Plugin", L"1", DeviceInfoIniPath);
    const Answers answers = RequestUpdate(c.channel == 3 ? *app_ : editor, c.channel, c.request, c.end);
    EXPECT_EQ(Told(answers, c), std::make_pair(int(c.done), std::string("Kb One,0")));
    EXPECT_EQ(ReadCalls(), std::vector<std::string>{"HAL|/quiet|/norestart|"});
    EXPECT_EQ(InstalledHalVersion(L"HAL-A1"), L"2.0");
    EXPECT_EQ(Key(kDevice, L"LocalVersion"), L"2.0");
    EXPECT_EQ(Key(kDevice, L"ErrorCode"), L"0");
    ASSERT_TRUE(RunsEnded());
  }
}

// The mouse told ",1" (its look-up answered 500), its offer then installed by
// other means, and a check: found installed, its record's ErrorCode is 0 and
// the update list shows it not failed, nor behind. Found still behind in its
// HAL or its firmware, it keeps its code and stays listed. A HAL offered as
// "unknown" with "unknown" installed is offered nothing newer: its failure
// goes too.
TEST_F(DeviceUpdate, ACheckClearsTheFailureOfADeviceItFindsInstalled) {
  struct Case {
    const char* what;
    const char* halOffered;
    const wchar_t* halInstalled;
    bool firmware;
    const char* errorCode;
  };
  const Case cases[] = {
      {"every kind installed, the HAL as 2.0.0.0 for 2.0", "2.0", L"2.0.0.0", true, "0"},
      {"the firmware still behind", "2.0", L"2.0.0.0", false, "1"},
      {"the HAL still behind", "2.0", nullptr, true, "1"},
      // The record no longer offers anything newer than the HAL shows.
      {"the HAL unknown where unknown is offered", "unknown", L"unknown", true, "0"},
  };
  const UpdateRequestKind& c = peers::kControlCentreUpdateOne;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    SetUp();
    std::vector<Package> rows = StandardRows();
    rows[1].version = k.halOffered;
    Serve(DeviceProfile(), rows);
    peer_->Control(R"({"faults": {"list": {"mode": "500"}}})", std::chrono::milliseconds(0));
    const Answers answers = RequestUpdate(*app_, c.channel, c.request, c.end);
    EXPECT_EQ(Told(answers, c), std::make_pair(int(c.failed), std::string("Kb One,1")));
    EXPECT_EQ(Key(kDevice, L"ErrorCode"), L"1");
    ASSERT_TRUE(RunsEnded());

    peer_->Control("{}", std::chrono::milliseconds(0));
    InstallOfferByOtherMeans(k.halInstalled, k.firmware);
    ASSERT_TRUE(peers::RunCheck(*app_));
    EXPECT_EQ(Key(kDevice, L"LocalVersion"), k.halInstalled != nullptr ? k.halInstalled : L"1.0");
    EXPECT_EQ(Key(kDevice, L"ServerVersion"), Utf8ToWide(k.halOffered));
    EXPECT_EQ(Key(kDevice, L"FWLocalVersion"), k.firmware ? L"1.2" : L"1.0");
    EXPECT_EQ(Key(kDevice, L"HTMLLocalVersion"), L"1.5");
    EXPECT_EQ(Key(kDevice, L"ErrorCode"), Utf8ToWide(k.errorCode));
    EXPECT_EQ(peers::ListedErrorCode(*app_, "Kb One"), k.errorCode);
    const std::vector<std::wstring> listed = GetNeedUpdateList(kControlCentreUpdateList);
    // A HAL offered as "unknown" names no version: nothing is behind for it.
    const bool behind = std::string(k.errorCode) != "0" && std::string(k.halOffered) != "unknown";
    EXPECT_EQ(std::find(listed.begin(), listed.end(), L"Kb One") != listed.end(), behind);
  }
}

// The mouse's HAL, page, kit and SDK current, its firmware 1.0 with 1.2
// offered. The update all without firmware (86) leaves it out: not started,
// nothing asked of the content service, nothing run, and its count says so.
// The update one without firmware (88) of it runs nothing and tells ",0",
// which its record shows. With firmware (85) it is listed and flashed.
TEST_F(DeviceUpdate, ARunWithoutFirmwareLeavesADeviceBehindOnlyInItsFirmware) {
  struct Case {
    const UpdateRequestKind& kind;
    Answers expected;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {peers::kControlCentreUpdateAllNoFirmware, {{96, "NORMAL"}, {91, "\n"}}, {}},
      {peers::kControlCentreUpdateOneNoFirmware, {{87, "Kb One"}, {89, "Kb One,0"}, {96, "NORMAL"}, {91, "\n"}}, {}},
      {peers::kControlCentreUpdateAll, {{87, "Kb One"}, {89, "Kb One,0"}, {96, "NORMAL"}, {91, "\n"}},
       {"FW|-flash|fast|"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind.name);
    SetUp();
    Serve(DeviceProfile(), StandardRows());
    InstallOfferByOtherMeans(L"2.0", false);
    ASSERT_TRUE(peers::RunCheck(*app_));
    ASSERT_EQ(Key(kDevice, L"FWLocalVersion"), L"1.0");
    ASSERT_EQ(Key(kDevice, L"FWServerVersion"), L"1.2");
    ASSERT_EQ(CountDeviceUpdates(L"Kb One", false), 0);
    ASSERT_EQ(CountDeviceUpdates(L"Kb One", true), 1);
    const size_t requestsBefore = peer_->Gets().size();
    from_ = LogText().size();
    const Answers answers = RequestUpdate(*app_, c.kind.channel, c.kind.request, c.kind.end);
    EXPECT_EQ(answers, c.expected);
    EXPECT_EQ(ReadCalls(), c.calls);
    EXPECT_EQ(Key(kDevice, L"ErrorCode"), L"0");
    const std::string log = NewLog();
    if (c.calls.empty()) {
      EXPECT_EQ(peer_->Gets().size(), requestsBefore) << "the content service was asked";
      EXPECT_EQ(log.find("[DeviceUpdatebydevicename] Update Kb One Start"), std::string::npos) << log;
      EXPECT_EQ(Key(kDevice, L"FWLocalVersion"), L"1.0");
    }
    if (c.kind.request == peers::kControlCentreUpdateAllNoFirmware.request) {
      EXPECT_NE(log.find("[SocketServer][RH] UpdateAll count : 0"), std::string::npos) << log;
    }
    ASSERT_TRUE(RunsEnded());
  }
}

// The HAL installer registers a text that does not install the offer: "1"
// for 1.2.0.0, "unknown", or 1.2.0.0 where 1.2.0.0.1 is offered. The item is
// told failed, and the next check, the lists and counts and the update all
// offer it again, and run it again; an update one of it is not told ",0"
// until the offer is installed.
TEST_F(DeviceUpdate, AHalShortOfItsOfferIsOfferedAgainUntilInstalled) {
  struct Case {
    const char* registers;
    const char* offered;
  };
  const Case cases[] = {{"1", "1.2.0.0"}, {"unknown", "1.2.0.0"}, {"1.2.0.0", "1.2.0.0.1"}};
  LumoAppClient editor;
  RegisterEditor(editor);
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string("registers ") + k.registers + " for " + k.offered);
    SetUp();
    // Everything but the HAL is current.
    InstallOfferByOtherMeans(nullptr, true);
    std::vector<Package> rows = StandardRows();
    rows[1].version = k.offered;
    rows[1].files[0].content = Script("HAL", RegAdd(kHalKey, "Version", k.registers));
    Serve(DeviceProfile(), rows);
    ASSERT_TRUE(peers::RunCheck(*app_));
    EXPECT_EQ(Key(kDevice, L"ServerVersion"), Utf8ToWide(k.offered));

    const UpdateRequestKind& one = peers::kControlCentreUpdateOne;
    EXPECT_EQ(Told(RequestUpdate(*app_, one.channel, one.request, one.end), one),
              std::make_pair(int(one.failed), std::string("Kb One,1")));
    ASSERT_TRUE(RunsEnded());
    EXPECT_EQ(InstalledHalVersion(L"HAL-A1"), Utf8ToWide(k.registers));

    ASSERT_TRUE(peers::RunCheck(*app_));
    EXPECT_EQ(Key(kDevice, L"LocalVersion"), Utf8ToWide(k.registers));
    EXPECT_EQ(Key(kDevice, L"ErrorCode"), L"1");
    EXPECT_EQ(peers::ListedErrorCode(*app_, "Kb One"), "1");
    for (const int32_t list : {kControlCentreUpdateList, kEditorUpdateList}) {
      EXPECT_EQ(GetNeedUpdateList(list), std::vector<std::wstring>{L"Kb One"}) << "list " << list;
    }
    EXPECT_EQ(GetNeedUpdateCount(), L"1");
    EXPECT_EQ(CountDeviceUpdates(L"Kb One", true), 1);

    const UpdateRequestKind& all = peers::kControlCentreUpdateAll;
    EXPECT_EQ(Told(RequestUpdate(*app_, all.channel, all.request, all.end), all),
              std::make_pair(int(all.failed), std::string("Kb One,1")));
    ASSERT_TRUE(RunsEnded());
    const UpdateRequestKind& editorOne = peers::kEditorUpdateOne;
    EXPECT_EQ(Told(RequestUpdate(editor, editorOne.channel, editorOne.request, editorOne.end), editorOne),
              std::make_pair(int(editorOne.failed), std::string("Kb One,1")));
    ASSERT_TRUE(RunsEnded());
    // Each of the three runs tries the installer again, as its registration
    // does not install the offer: two tries each.
    EXPECT_EQ(ReadCalls(), (std::vector<std::string>(6, "HAL|/quiet|/norestart|")));

    // The offer installed by the next package: done.
    rows[1].files[0].content = Script("HAL", RegAdd(kHalKey, "Version", k.offered));
    Serve(DeviceProfile(), rows);
    EXPECT_EQ(Told(RequestUpdate(*app_, one.channel, one.request, one.end), one),
              std::make_pair(int(one.done), std::string("Kb One,0")));
    ASSERT_TRUE(RunsEnded());
    EXPECT_EQ(Key(kDevice, L"ErrorCode"), L"0");
    EXPECT_TRUE(GetNeedUpdateList(kControlCentreUpdateList).empty());
  }
}

// ---- An entry is the row it names ----

const std::string kOtherHalKey = kHalKey.substr(0, kHalKey.rfind('{')) + "{HAL-B1}";

// The mouse's own HAL row (HAL-A1, 1.0 on the machine) offering `offer`, its
// installer registering `registers` (nothing where it is empty); before it,
// where `other` is given, a HAL row of another package (HAL-B1) offering the
// version `other` the machine shows for it already.
std::vector<Package> HalRows(const char* offer, const char* registers, const char* other = nullptr) {
  std::vector<Package> rows;
  if (other != nullptr) {
    reg::Key::Create(reg::Hive::ClassesRoot, Utf8ToWide(kOtherHalKey.substr(5)))
        .Set(L"Version", reg::Value::String(Utf8ToWide(other)));
    Package b = StandardRows()[1];
    b.id = 516;
    b.model = "Kb HAL B";
    b.version = other;
    b.parameters = "HAL-B1";
    b.files[0].content = Script("HALB", RegAdd(kOtherHalKey, "Version", other));
    rows.push_back(b);
  }
  Package a = StandardRows()[1];
  a.version = offer;
  a.files[0].content = Script("HAL", *registers != '\0' ? RegAdd(kHalKey, "Version", registers) : "");
  rows.push_back(a);
  return rows;
}

// What the records and both apps show for the mouse: its ErrorCode, what the
// code was written for, the code the list gives it and whether it is listed.
void ExpectTheMouseShows(LumoAppClient& app, const char* code, const char* writtenFor) {
  platform::ini::ClearCache();
  EXPECT_EQ(ReadIniString(kDevice, L"ErrorCode", DeviceInfoIniPath), Utf8ToWide(code));
  EXPECT_EQ(ReadIniString(kDevice, L"ErrorCodeFor", DeviceInfoIniPath),
            Utf8ToWide(*writtenFor != '\0' ? writtenFor : "0"));
  EXPECT_EQ(peers::ListedErrorCode(app, "Kb One"), code);
  const std::vector<std::wstring> listed = GetNeedUpdateList(kControlCentreUpdateList);
  EXPECT_EQ(std::find(listed.begin(), listed.end(), L"Kb One") != listed.end(), std::string(code) != "0");
}

// The restart's reading of every record, as the start-up does before an app
// is answered.
void ReadAsAfterARestart() {
  platform::ini::ClearCache();
  ReadEveryRecordFromTheMachine();
}

// The mouse's HAL at 1.0 was offered 1.2.0.0 at its first row. The content
// list then puts another HAL row first, and the control centre's update of
// the mouse runs after a restart with no check before it: its flow writes the
// rows in the new order, the mouse's at LocalVersion1. The item is judged,
// and its failure written, by the mouse's row, not by the row that took its
// key; the editor and a check agree.
TEST_F(DeviceUpdate, AnItemIsJudgedByTheRowItNotedWhereverItsFlowPutsIt) {
  struct Case {
    const char* what;
    const char* other;      // the other row's version, installed and offered
    const char* registers;  // what the mouse's installer registers
    const char* code;       // what the item is told
  };
  const Case cases[] = {
      {"the other row at 1.5.0.0, the installer registering nothing", "1.5.0.0", "", "1"},
      {"the other row at 1.0.0.0, the installer working", "1.0.0.0", "1.2.0.0", "0"},
      {"the other row at 1.0.0.0, the installer registering nothing", "1.0.0.0", "", "1"},
  };
  LumoAppClient editor;
  RegisterEditor(editor);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    InstallOfferByOtherMeans(nullptr, true);
    Serve(DeviceProfile(), HalRows("1.2.0.0", c.registers));
    ASSERT_TRUE(peers::RunCheck(*app_));
    ASSERT_EQ(Key(kDevice, L"ServerVersion"), L"1.2.0.0");
    ASSERT_EQ(Key(kDevice, L"LocalVersionReadFrom"), L"hal:HAL-A1");

    Serve(DeviceProfile(), HalRows("1.2.0.0", c.registers, c.other));
    ReadAsAfterARestart();
    const std::string failedFor = std::string(c.code) != "0" ? "LocalVersion1#hal:HAL-A1=1.2.0.0" : "";
    const bool done = std::string(c.code) == "0";
    const UpdateRequestKind& one = peers::kControlCentreUpdateOne;
    EXPECT_EQ(Told(RequestUpdate(*app_, one.channel, one.request, one.end), one),
              std::make_pair(int(done ? one.done : one.failed), std::string("Kb One,") + c.code));
    ASSERT_TRUE(RunsEnded());
    EXPECT_EQ(Key(kDevice, L"LocalVersion1ReadFrom"), L"hal:HAL-A1");
    EXPECT_EQ(InstalledHalVersion(L"HAL-A1"), done ? L"1.2.0.0" : L"1.0");
    ExpectTheMouseShows(*app_, c.code, failedFor.c_str());

    const UpdateRequestKind& editorOne = peers::kEditorUpdateOne;
    EXPECT_EQ(Told(RequestUpdate(editor, editorOne.channel, editorOne.request, editorOne.end), editorOne),
              std::make_pair(int(done ? editorOne.done : editorOne.failed), std::string("Kb One,") + c.code));
    ASSERT_TRUE(RunsEnded());
    ASSERT_TRUE(peers::RunCheck(*app_));
    ExpectTheMouseShows(*app_, c.code, failedFor.c_str());
    ReadAsAfterARestart();
    ExpectTheMouseShows(*app_, c.code, failedFor.c_str());
  }
}

// The mouse's HAL failed for 1.2.0.0. A failure is followed, judged and
// listed only among the rows its record counts: after the list goes back to
// one HAL row (the check leaving the longer list's keys past HALCount), and
// with two rows of the mouse's CLSID (1.0.0.0 first), it stands while 1.2.0.0
// is offered and not installed, also across a restart, and goes once it is
// installed.
TEST_F(DeviceUpdate, AFailureIsFollowedAmongTheRowsItsRecordCounts) {
  struct Case {
    const char* what;
    const char* other;  // a row before the mouse's when the item fails, where given
    const char* failedFor;
    std::vector<Package> (*next)();  // the rows of the check after the failure
    const char* standsFor;
  };
  const Case cases[] = {
      {"the list back to one HAL row", "1.5.0.0", "LocalVersion1#hal:HAL-A1=1.2.0.0",
       [] { return HalRows("1.2.0.0", ""); }, "LocalVersion#hal:HAL-A1=1.2.0.0"},
      {"two rows of the mouse's CLSID, 1.0.0.0 first", nullptr, "LocalVersion#hal:HAL-A1=1.2.0.0",
       [] {
         std::vector<Package> rows = HalRows("1.0.0.0", "");
         rows.push_back(HalRows("1.2.0.0", "")[0]);
         rows.back().id = 517;
         return rows;
       },
       "LocalVersion1#hal:HAL-A1=1.2.0.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    InstallOfferByOtherMeans(nullptr, true);
    Serve(DeviceProfile(), HalRows("1.2.0.0", "", c.other));
    ASSERT_TRUE(peers::RunCheck(*app_));
    const UpdateRequestKind& one = peers::kControlCentreUpdateOne;
    EXPECT_EQ(Told(RequestUpdate(*app_, one.channel, one.request, one.end), one),
              std::make_pair(int(one.failed), std::string("Kb One,1")));
    ASSERT_TRUE(RunsEnded());
    ExpectTheMouseShows(*app_, "1", c.failedFor);

    Serve(DeviceProfile(), c.next());
    ASSERT_TRUE(peers::RunCheck(*app_));
    ExpectTheMouseShows(*app_, "1", c.standsFor);
    ReadAsAfterARestart();
    ExpectTheMouseShows(*app_, "1", c.standsFor);

    reg::Key::Create(reg::Hive::ClassesRoot, Utf8ToWide(kHalKey.substr(5)))
        .Set(L"Version", reg::Value::String(L"1.2.0.0"));
    ReadAsAfterARestart();
    ExpectTheMouseShows(*app_, "0", "");
  }
}

// ---- Device recovery of a device the look-up does not find ----

TEST_F(DeviceUpdate, RecoveryOfADeviceTheLookUpDoesNotFindFailsItsRecord) {
  Serve(DeviceProfile(), StandardRows());
  peer_->Control(R"({"faults": {"list": {"mode": "500"}}})", std::chrono::milliseconds(0));
  RecoveryDevice();
  EXPECT_TRUE(ReadCalls().empty());
  EXPECT_EQ(Key(kDevice, L"LocalVersion"), L"1.0");
  EXPECT_EQ(Key(kDevice, L"ErrorCode"), L"1");
  // The unplugged sibling is not judged.
  EXPECT_EQ(Key(kSibling, L"ErrorCode"), L"0");
  EXPECT_NE(NewLog().find("[RecoveryDevice] Kb One is not updated: offered 20230101, installed 0"), std::string::npos);
}

// ---- The lighting editor's items ----

TEST_F(DeviceUpdate, EditorContentInstallsTheNewerKits) {
  // Three kits offered, the third one current: two newer kits in a run of three items.
  const std::string records = Record(kDevice, "2D191A01", "1", "Mouse") +
                              "ContentLocalVersion1=0\nContentServerVersion1=20230202\n"
                              "ContentLocalVersion2=0\nContentServerVersion2=0\n";
  for (const bool secondFails : {false, true}) {
    SCOPED_TRACE(secondFails);
    SetUp();
    vyxtest::WriteFile(platform::MapWindowsPath(DeviceInfoIniPath), records);
    platform::ini::ClearCache();
    std::vector<Package> rows = {StandardRows()[0],
                                 {516, "Lumo Kit", "Kb Kit B", "20230202", "KIT-2", "", "",
                                  {{"KitB/effect3.xml", "<effect n=\"3\"/>"}}},
                                 {517, "Lumo Kit", "Kb Kit C", "1", "KIT-3", "", "", {{"KitC/c.xml", "c"}}}};
    rows[1].wrongDigest = secondFails;
    Serve(DeviceProfile(), rows);
    LumoVidodez_UpdateContent(kDevice, 3);
    EXPECT_EQ(Progress(), (std::vector<std::string>{"0.5,33", "0.5,66"}));
    const std::wstring last = secondFails ? L"20230101" : L"20230202";
    EXPECT_EQ(Key(kDevice, L"ContentCount"), L"3");
    EXPECT_EQ(Key(kDevice, L"ContentLocalVersion"), last);
    EXPECT_EQ(Key(kDevice, L"ContentLocalVersion1"), L"0");
    EXPECT_EQ(GetLumoKitValue(kDevice), last);
    const fs::path kit = platform::MapWindowsPath(DeviceContentPath + L"Kb One");
    EXPECT_TRUE(fs::exists(kit / "effect1.xml"));
    EXPECT_TRUE(fs::exists(kit / "effect2.xml"));
    EXPECT_EQ(fs::exists(kit / "effect3.xml"), !secondFails);
    EXPECT_FALSE(fs::exists(kit / "c.xml"));
    const std::vector<std::string> gets = FileGets();
    EXPECT_EQ(std::count(gets.begin(), gets.end(), "/files/517.zip"), 0);
    EXPECT_NE(NewLog().find("[VidodezUpdate] Copy DeviceContent to app folder : Kb One"), std::string::npos);
    // The courier copies the device's folder for the editor: the folder name
    // twice and 1, whether or not every kit installed.
    EXPECT_TRUE(vyxtest::WaitFor([] { return vyxtest::ReadFile(CourierLog()) == "Kb One|Kb One|1|\n"; }, kWaitMs))
        << vyxtest::ReadFile(CourierLog());
  }
}

TEST_F(DeviceUpdate, EditorHalInstallsAndAnnouncesTheDevice) {
  std::vector<Package> rows = StandardRows();
  rows.resize(2);
  for (const bool protocolV2 : {true, false}) {
    SCOPED_TRACE(protocolV2);
    SetUp();
    Serve(DeviceProfile(), rows);
    ControlCenterProtocolV2 = protocolV2;
    NeedRestartLightingService = false;
    LumoVidodez_UpdateHal(kDevice);
    ControlCenterProtocolV2 = true;
    EXPECT_EQ(ReadCalls(), (std::vector<std::string>{"HAL|/quiet|/norestart|"}));
    EXPECT_EQ(Key(kDevice, L"LocalVersion"), L"2.0");
    EXPECT_EQ(Key(kSibling, L"LocalVersion"), L"1.0");  // no sibling write
    EXPECT_FALSE(NeedRestartLightingService.load());
    EXPECT_TRUE(DevicePlugChanged.load());
    EXPECT_FALSE(DeviceRescanPending.load());
    EXPECT_TRUE(Progress().empty());
    // The old protocol also gets the binary device message (code 0xAE, plug-in).
    ASSERT_TRUE(vyxtest::WaitFor([] { return !centre_->Frames().empty(); }, kWaitMs));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    size_t deviceMessages = 0;
    for (const peers::PipeFrame& frame : centre_->Frames()) {
      if (frame.payloadType == 1 && !frame.payload.empty() && static_cast<uint8_t>(frame.payload[0]) == 0xAE) {
        ++deviceMessages;
      }
    }
    EXPECT_EQ(deviceMessages, protocolV2 ? 0u : 1u);
    // A second run finds the HAL current: nothing is fetched or announced.
    centre_->ClearFrames();
    const size_t before = FileGets().size();
    LumoVidodez_UpdateHal(kDevice);
    EXPECT_EQ(FileGets().size(), before);
    EXPECT_EQ(ReadCalls().size(), 1u);
  }
}

// The editor's HAL row whose package does not come down whole (its digest
// does not match, or nothing of it unpacks) installed nothing: nothing is
// run, the record keeps its version, and no change is announced.
TEST_F(DeviceUpdate, EditorHalAnnouncesNothingForAPackageThatDidNotComeDownWhole) {
  struct Case {
    const char* what;
    bool wrongDigest;
    std::vector<ziptest::Entry> files;
  };
  const Case cases[] = {
      {"digest not matching", true, StandardRows()[1].files},
      {"nothing unpacked: every entry refused", false, {{"../HalSetup.exe", "#!/bin/sh\n", AE_IFREG, 0755}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    std::vector<Package> rows = StandardRows();
    rows.resize(2);
    rows[1].wrongDigest = c.wrongDigest;
    rows[1].files = c.files;
    Serve(DeviceProfile(), rows);
    const std::wstring before = Key(kDevice, L"LocalVersion");
    DevicePlugChanged = false;
    const size_t gets = FileGets().size();

    LumoVidodez_UpdateHal(kDevice);

    EXPECT_GT(FileGets().size(), gets);  // fetched
    EXPECT_TRUE(ReadCalls().empty());
    EXPECT_EQ(Key(kDevice, L"LocalVersion"), before);
    EXPECT_FALSE(DevicePlugChanged.load());
    EXPECT_EQ(NewLog().find("[LumoVidodez_UpdateHal] Send Msg to LS <rescan>"), std::string::npos);
  }
}

// The editor's content update runs a device's HAL item row by row: each row's
// profile look-up, its download and installer, then the wait for the control
// centre's rescan. Here the device has three newer HAL rows and the control
// centre never answers the rescan left pending before the run (120 s), with
// the item's bound cut to 60 s: the waits are not the item's request time,
// so every row's look-up is sent and every row installed. Charged with its
// wall time, the item would have refused the look-ups after the wait.
TEST_F(DeviceUpdate, EditorHalRowsApartByAnUnansweredRescanAreEachLookedUp) {
  constexpr uint64_t kBoundMs = 60000;
  std::vector<Package> rows;
  for (const int row : {1, 2, 3}) {
    const std::string parameters = "HAL-A" + std::to_string(row);
    std::string key = kHalKey;
    key.replace(key.find("HAL-A1"), 6, parameters);
    rows.push_back({502 + 10 * row, "HAL", "Kb HAL " + std::to_string(row), "2.0", parameters, "", "",
                    {{"HalPkg/HalSetup.exe", Script("HAL" + std::to_string(row), RegAdd(key, "Version", "2.0")),
                      AE_IFREG, 0755}}});
  }
  Serve(DeviceProfile(), rows);
  WriteIniString(kDevice, L"HALCount", L"3", DeviceInfoIniPath);
  content_http::SetCheckBoundForTests(kBoundMs);
  DeviceRescanPending = true;  // asked by an earlier flow; the control centre never answers
  const uint64_t started = platform::TickMs();
  RunJudgedItem("[VidodezUpdate]", kDevice + L" Hal", {}, [] { LumoVidodez_UpdateHal(kDevice); });
  const uint64_t took = platform::TickMs() - started;
  content_http::SetCheckBoundForTests(0);
  const std::string log = NewLog();
  EXPECT_GT(took, kBoundMs) << "the run's waits did not outlast the bound";
  EXPECT_NE(log.find("[removeUSBDevice] RH no response"), std::string::npos) << log;
  EXPECT_EQ(UpdateError.load(), 0) << log;
  EXPECT_EQ(log.find("Not sent: the item's time is up"), std::string::npos) << log;
  EXPECT_EQ(log.find("The item's time is up"), std::string::npos) << log;
  // Every row's profile was asked of the content service, and each row installed.
  const std::vector<std::string> gets = peer_->Gets();
  for (const Package& row : rows) {
    const std::string profile = "/developer/lumo/v1/profiles/" + std::to_string(row.id) + "/";
    EXPECT_EQ(std::count(gets.begin(), gets.end(), profile), 1) << profile;
  }
  EXPECT_EQ(ReadCalls(), (std::vector<std::string>{"HAL1|/quiet|/norestart|", "HAL2|/quiet|/norestart|",
                                                   "HAL3|/quiet|/norestart|"}));
  EXPECT_EQ(Key(kDevice, L"LocalVersion"), L"2.0");
  EXPECT_EQ(Key(kDevice, L"LocalVersion1"), L"2.0");
  EXPECT_EQ(Key(kDevice, L"LocalVersion2"), L"2.0");
}

// Without the control centre's pipe the HAL item rescans the lighting service
// itself and tells the editor (channel 2) about the device, unless the
// control-centre service is installed; the rescan wait follows either way.
struct DirectRescanCase {
  const char* name;
  bool controlCentreInstalled;
  const wchar_t* contentLocal;  // the record's installed kit
  bool rescanPending;           // left pending by an earlier flow
  std::vector<std::string> editorTexts;
  int32_t rescanState;          // after the wait
};

TEST_F(DeviceUpdate, EditorHalWithoutThePipeRescansAndTellsTheEditor) {
  const std::vector<DirectRescanCase> cases = {
      // The kit is still older: the device still needs an update.
      {"kit pending", false, L"0", true, {"[PlugIn]Kb One,true\n"}, 2},
      {"all current", false, L"20230101", false, {"[PlugIn] \n"}, 7},
      {"control-centre service installed", true, L"0", false, {}, 7},
  };
  std::vector<Package> rows = StandardRows();
  rows.resize(2);
  const std::wstring lightingUninstall =
      RegKeyUninstallWow64 + L"{0E536061-3B55-4D45-BF58-0BDA261C94B0}";
  const std::wstring controlCentreService = RegKeyKovaSoftware + L"RAMPART HOUSE Service";

  // The control centre goes away: the agent's pipe breaks.
  centre_->Stop();
  ASSERT_TRUE(vyxtest::WaitFor([] { return !PipeConnected.load(); }, kWaitMs));
  LumoAppClient editor;
  ASSERT_TRUE(editor.Connect());
  ASSERT_TRUE(editor.Send(2, 200));
  ASSERT_TRUE(vyxtest::WaitFor(
      [] {
        std::lock_guard<std::mutex> hold(ChannelSocketsLock());
        return ChannelSockets().count(2) == 1;
      },
      kWaitMs));

  for (const DirectRescanCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    WriteIniString(kDevice, L"ContentLocalVersion", c.contentLocal, DeviceInfoIniPath);
    reg::Key::Create(reg::Hive::LocalMachine, lightingUninstall).Set(L"DisplayVersion", reg::Value::String(L"5.1"));
    reg::DeleteTree(reg::Hive::LocalMachine, controlCentreService);
    if (c.controlCentreInstalled) {
      reg::Key::Create(reg::Hive::LocalMachine, controlCentreService)
          .Set(L"DisplayVersion", reg::Value::String(L"2.7.0"));
    }
    Serve(DeviceProfile(), rows);
    FakeLightingService lighting;
    lighting.SetCapabilities("<root><led key=\"Mouse\"/></root>");
    lighting.SetStatus("<r><ingroupdevice key=\"Mouse\"/></r>");
    ASSERT_TRUE(lighting.Start());
    LumoServiceHelper::Release();
    while (editor.Receive(50)) {
    }
    DeviceRescanPending = c.rescanPending;
    DeviceRescanState = 7;

    LumoVidodez_UpdateHal(kDevice);

    EXPECT_EQ(ReadCalls(), (std::vector<std::string>{"HAL|/quiet|/norestart|"}));
    EXPECT_EQ(Key(kDevice, L"LocalVersion"), L"2.0");
    // The direct rescan: the lighting service resets every device, then is asked again.
    const auto resets = lighting.Calls(FakeLightingService::kSetProfile);
    const bool rescanned = std::any_of(resets.begin(), resets.end(), [](const peers::LightingCall& call) {
      return call.Text(1).find("<resetall />") != std::string::npos;
    });
    EXPECT_EQ(rescanned, !c.controlCentreInstalled);
    std::vector<std::string> texts;
    while (auto frame = editor.Receive(300)) {
      if (frame->channel == 2 && frame->type == 5) texts.push_back(frame->payload);
    }
    EXPECT_EQ(texts, c.editorTexts);
    // The final refresh reads the lighting service's groups in every case.
    EXPECT_EQ(Key(kDevice, L"SyncStatus"), L"true");
    // The rescan wait: a pending rescan nobody answers ends as unanswered.
    EXPECT_FALSE(DeviceRescanPending.load());
    EXPECT_EQ(DeviceRescanState.load(), c.rescanState);
    const std::string log = NewLog();
    const size_t sent = log.find("[LumoVidodez_UpdateHal] Send Msg to LS <rescan>");
    EXPECT_EQ(sent != std::string::npos, !c.controlCentreInstalled);
    if (c.rescanPending) {
      const size_t unanswered = log.find("[removeUSBDevice] RH no response");
      ASSERT_NE(unanswered, std::string::npos);
      EXPECT_GT(unanswered, sent);
    }
    lighting.Stop();
    LumoServiceHelper::Release();
  }

  editor.Close();
  reg::DeleteTree(reg::Hive::LocalMachine, lightingUninstall);
  reg::DeleteTree(reg::Hive::LocalMachine, controlCentreService);
  ASSERT_TRUE(centre_->Start());
  ASSERT_TRUE(vyxtest::WaitFor([] { return PipeConnected.load(); }, kWaitMs));
}

// ---- Device recovery ----

TEST_F(DeviceUpdate, RecoveryReinstallsTheStaleHalAndKit) {
  std::vector<Package> rows = StandardRows();
  rows.resize(2);
  Serve(DeviceProfile(), rows);
  ReocveryDeviceHalContent(L"Kb One");
  EXPECT_EQ(ReadCalls(), (std::vector<std::string>{"HAL|/quiet|/norestart|"}));
  EXPECT_EQ(Key(kDevice, L"LocalVersion"), L"2.0");
  EXPECT_EQ(Key(kDevice, L"ContentLocalVersion"), L"20230101");
  EXPECT_EQ(GetLumoKitValue(kDevice), L"20230101");
  EXPECT_TRUE(fs::exists(platform::MapWindowsPath(DeviceContentPath + L"Kb One") / "effect2.xml"));
  EXPECT_EQ(Key(kSibling, L"LocalVersion"), L"1.0");  // only the device's own record
  EXPECT_TRUE(Progress().empty());
  const std::string log = NewLog();
  EXPECT_EQ(log.find("Retry : "), std::string::npos);
  EXPECT_NE(log.find("[ReocveryDeviceHalContent] Device Update End"), std::string::npos);
}

TEST_F(DeviceUpdate, RecoveryOfAHalThatNeverRegistersEndsAfterFourPasses) {
  std::vector<Package> rows = StandardRows();
  rows.resize(2);
  rows[1].files[0].content = Script("X", "");
  reg::DeleteTree(reg::Hive::ClassesRoot, L"WOW6432Node\\CLSID");
  Serve(DeviceProfile(), rows);
  ReocveryDeviceHalContent(L"Kb One");
  // Two tries per pass while the HAL is not registered, four passes.
  EXPECT_EQ(ReadCalls().size(), 8u);
  EXPECT_EQ(Key(kDevice, L"LocalVersion"), L"0");
  const std::string log = NewLog();
  for (int pass = 1; pass <= 4; ++pass) {
    EXPECT_NE(log.find("[Server][ReocveryDeviceHalContent] Retry : " + std::to_string(pass)), std::string::npos) << pass;
  }
  EXPECT_EQ(log.find("Retry : 5"), std::string::npos);
  EXPECT_GT(log.rfind("[ReocveryDeviceHalContent] Device Update End"), log.rfind("Retry : 4"));
}

TEST_F(DeviceUpdate, RecoveryOfACurrentDeviceContactsNothing) {
  Serve(DeviceProfile(), StandardRows());
  WriteIniString(kDevice, L"LocalVersion", L"2.0", DeviceInfoIniPath);
  WriteIniString(kDevice, L"ContentLocalVersion", L"20230101", DeviceInfoIniPath);
  const std::string before = vyxtest::ReadFile(platform::MapWindowsPath(DeviceInfoIniPath));
  ReocveryDeviceHalContent(L"Kb One");
  const std::string log = NewLog();
  EXPECT_NE(log.find("[ReocveryDeviceHalContent] Skip update"), std::string::npos);
  EXPECT_EQ(log.find("[GetModelName]"), std::string::npos);
  EXPECT_EQ(vyxtest::ReadFile(platform::MapWindowsPath(DeviceInfoIniPath)), before);
  EXPECT_TRUE(ReadCalls().empty());
}

TEST_F(DeviceUpdate, WaitForARunningCheckIsBounded) {
  Serve(DeviceProfile(), StandardRows());
  uint64_t waited = 0;
  const std::thread::id self = std::this_thread::get_id();
  platform::SetSleeper([&waited, self](uint64_t ms) {
    if (std::this_thread::get_id() == self) waited += ms;
  });
  SetFlowWaitBoundForTests(50);
  FlowTicket check = TryBeginFlow(FlowKind::kCheck);
  ASSERT_TRUE(check);
  DeviceUpdatebydevicename(L"Kb One", false);
  platform::SetSleeper({});
  check.End();
  SetFlowWaitBoundForTests(0);
  // The wait gave up at its bound; then the closing pause. Nothing was updated.
  EXPECT_EQ(waited, 200u);
  EXPECT_EQ(UpdateError.load(), 1);
  EXPECT_EQ(UpdatePercentage.load(), 100);
  EXPECT_TRUE(ReadCalls().empty());
  EXPECT_EQ(Key(kDevice, L"LocalVersion"), L"1.0");
  EXPECT_NE(NewLog().find("a version check is still running"), std::string::npos);
}

TEST_F(DeviceUpdate, EditorRunStopsAfterTheHal) {
  Serve(DeviceProfile(), StandardRows());
  DeviceUpdatebydevicename(L"Kb One", true);
  EXPECT_EQ(ReadCalls(), (std::vector<std::string>{"HAL|/quiet|/norestart|"}));
  EXPECT_EQ(Key(kDevice, L"ContentLocalVersion"), L"20230101");
  EXPECT_EQ(Key(kDevice, L"HTMLLocalVersion"), L"1.0");
  EXPECT_EQ(Key(kDevice, L"ErrorCode"), L"0");
}

// The editor's run installs the kit and the HAL alone: its HAL's failure is
// written for the HAL's entry, not for the page or the SDK, which are behind
// too. Once the editor installs the HAL the record shows 0, while the SDK is
// still offered and the device still listed for it.
TEST_F(DeviceUpdate, TheEditorsFailureIsWrittenForTheHalAloneThoughThePageAndSdkAreBehind) {
  std::vector<Package> rows = StandardRows();
  rows[1].files[0].content = Script("X", "exit 1\n");
  reg::DeleteTree(reg::Hive::ClassesRoot, L"WOW6432Node\\CLSID");
  Serve(DeviceProfile(), rows);
  DeviceUpdatebydevicename(L"Kb One", true);
  EXPECT_EQ(Key(kDevice, L"ErrorCode"), L"12");
  // The entry names its row's CLSID, which its place keeps.
  EXPECT_EQ(Key(kDevice, L"ErrorCodeFor"), L"LocalVersion#hal:HAL-A1=2.0");
  EXPECT_EQ(Key(kDevice, L"HTMLLocalVersion"), L"1.0");
  EXPECT_EQ(Key(kDevice, L"SDKLocalVersion"), L"1.0");

  Serve(DeviceProfile(), StandardRows());
  UpdateError = 0;  // as the editor's next item begins
  DeviceUpdatebydevicename(L"Kb One", true);
  EXPECT_EQ(Key(kDevice, L"LocalVersion"), L"2.0");
  EXPECT_EQ(Key(kDevice, L"ErrorCode"), L"0");
  EXPECT_EQ(Key(kDevice, L"SDKLocalVersion"), L"1.0");
  EXPECT_EQ(Key(kDevice, L"SDKServerVersion"), L"3.1");
  const std::vector<std::wstring> listed = GetNeedUpdateList(kControlCentreUpdateList);
  EXPECT_NE(std::find(listed.begin(), listed.end(), L"Kb One"), listed.end());
}

// A device's run inside an item whose device kit failed before it begins
// from the kit's code: with no content kit of its own to install, no step
// after the kit runs, and the run writes no failure for the HAL, page,
// firmware and SDK it did not run: they are behind, not failed (the item's
// end writes the kit's code for the kit's entries). Both apps' runs alike.
TEST_F(DeviceUpdate, ARunAfterTheKitsFailureWritesNoFailureForTheStepsItDidNotRun) {
  for (const bool fromEditor : {false, true}) {
    SCOPED_TRACE(fromEditor ? "the editor's run" : "the control centre's run");
    SetUp();
    WriteIniString(kDevice, L"ContentCount", L"0", DeviceInfoIniPath);
    const std::vector<Package> rows = StandardRows();
    Serve(DeviceProfile(), {rows.begin() + 1, rows.end()});
    UpdateError = 6;  // as the device kit's step leaves it
    DeviceUpdatebydevicename(L"Kb One", fromEditor);
    EXPECT_EQ(UpdateError.load(), 6);
    EXPECT_EQ(ReadCalls(), std::vector<std::string>{});
    EXPECT_EQ(Key(kDevice, L"LocalVersion"), L"1.0");
    EXPECT_EQ(Key(kDevice, L"ErrorCode"), L"0");
    EXPECT_EQ(Key(kDevice, L"ErrorCodeFor"), L"0");
    UpdateError = 0;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A second of the run is 200 ms here: the 60 s installer limit takes 12 s.
  vyxtest::RunTestsInOwnRoot(argc, argv, "vyx-devupdate-");
}

