// The family update of the machine's own HAL, its content-kit step and the
// lighting editor's requests, end to end: the fake content service serves a
// catalogue built here and zips of installer scripts; the scripts record their
// arguments in <root>/installs.log and register versions with vyxreg; netpull
// downloads the packages; a control-centre app and an editor listen on the UI
// socket. Waits run ten times faster (VYX_TIME_SCALE=0.1): the installer scripts
// still get 6 s of their 60 s limit on a loaded machine.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lumo_app_client.h"
#include "platform/clock.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "service/content/access_token.h"
#include "service/content/content_state.h"
#include "service/content/digest_check.h"
#include "service/content/netpull_binding.h"
#include "service/content/server_mode.h"
#include "service/devices/family/nbdt_hal.h"
#include "service/host/constants.h"
#include "service/host/files.h"
#include "service/host/ini_records.h"
#include "service/host/log.h"
#include "service/host/registry_helpers.h"
#include "service/host/state.h"
#include "service/ipc/socket_server.h"
#include "service/workers/request_table.h"
#include "agent_log.h"
#include "content_token.h"
#include "peer_process.h"
#include "content_peer_launcher.h"
#include "real_time.h"
#include "temp_root.h"
#include "zip_builder.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;

constexpr const char* kToken = "a41c7f0e93d2b586e0f71ac34d9e26b8f05c3a17";
constexpr const char* kFamilyGuid = "3F49AD29-52D9-46A5-A608-203D54E7D12A";
const std::string kHalKey =
    "HKCR\\WOW6432Node\\CLSID\\{9C9E903E-BBC7-4A0E-8326-ED6AC85B9FCC}\\Instance\\"
    "{E9BBD754-6CF4-492E-BA89-782177A2771B}\\Instance\\{3F49AD29-52D9-46A5-A608-203D54E7D12A}";
const std::string kHtmlKey = "HKLM\\SOFTWARE\\WOW6432Node\\Kova\\RampartHttp\\E7C8DA76-C9B9-4297-8681-DD878330AFE7";
const std::string kSdkKey = "HKLM\\SOFTWARE\\WOW6432Node\\Kova\\RampartSDK\\MBLedSDK";
const std::string kFirmwareKey = "HKLM\\SOFTWARE\\Kova\\NBFWVersion";
const std::string kDate = "2022-02-03T00:00:00Z";

std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Shell lines of an installer script.
std::string RegAdd(const std::string& key, const std::string& value, const std::string& data) {
  return "'" VYXREG "' add '" + key + "' /v '" + value + "' /d '" + data + "' /f >/dev/null 2>&1\n";
}
std::string RegDelete(const std::string& key, const std::string& value) {
  return "'" VYXREG "' delete '" + key + "' /v '" + value + "' /f >/dev/null 2>&1\n";
}
// A script that records "<name> <arguments>" and then runs `body`.
ziptest::Entry Script(const std::string& path, const std::string& name, const std::string& body = "") {
  return {path, "#!/bin/sh\necho \"" + name + " $*\" >> \"$VYX_ROOT/installs.log\"\n" + body, AE_IFREG, 0755};
}
// A HAL installer: installs register `version`, the uninstall run removes it.
ziptest::Entry HalSetup(const std::string& folder, const std::string& version) {
  return Script(folder + "/setup.exe", "hal",
                "case \"$*\" in *uninstall*) " + RegDelete(kHalKey, "Version") + ";; *) " +
                    RegAdd(kHalKey, "Version", version) + ";; esac\n");
}

// One package item of the catalogue: its dependency row and its profile.
struct Item {
  Item(int i, std::string c, std::string m, std::string v, std::string p, std::string p1,
       std::vector<ziptest::Entry> f)
      : id(i), category(std::move(c)), model(std::move(m)), version(std::move(v)), parameters(std::move(p)),
        param1(std::move(p1)), files(std::move(f)) {}
  int id;
  std::string category, model, version, parameters, param1;
  std::vector<ziptest::Entry> files;
  std::string md5;      // empty: the zip's digest
  std::string package;  // empty: "{base}/files/<id>.zip"
  // The profile's CLSID where its package registers elsewhere than its row
  // names (empty: the row's).
  std::string profileParameters;
};

class FamilyUpdate : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SocketServer* server = SocketServer::GetInstance();
    ASSERT_TRUE(server->IsListening());
    InstallRequestHandlers();
    server->Start();
  }
  void SetUp() override {
    folder_ = std::make_unique<vyxtest::TempFolder>("nbdt-update.");
    root_ = folder_->path();
    ::setenv("VYX_ROOT", root_.c_str(), 1);
    platform::ini::ClearCache();
    fs::create_directories(platform::MapWindowsPath(VersionInfoIniPath).parent_path());
    fs::create_directories(platform::MapWindowsPath(DeviceContentPath));
    fs::copy_file(fs::path(FIXTURES) / "categorylist.ini", platform::MapWindowsPath(CategoryListIniPath));
    fs::create_directories(root_ / "machine");
    std::ofstream(root_ / "machine" / "network") << "0x40";  // the network is up
    passwd* me = ::getpwuid(::geteuid());
    ASSERT_NE(me, nullptr);
    std::ofstream(root_ / "machine" / "console-user") << me->pw_name << "\n";
    DebugLogEnabled = true;
    InitLogging();
    const fs::path library = platform::MapWindowsPath(NetpullLibraryPath);
    fs::create_directories(library.parent_path());
    fs::copy_file(NETPULL_DLL, library);
    BindDownloadLibrary(NetpullLibraryPath);
    ASSERT_NE(NetpullModule.load(), nullptr);
    for (const auto& [name, value] : std::map<std::wstring, std::string>{{kContentHostSetting, "content.vyxpulse.test"},
                                                                         {kContentTestHostSetting, "content.vyxpulse.test"},
                                                                         {kProductionAccessTokenSetting, kToken},
                                                                         {kTestAccessTokenSetting, kToken}})
      reg::Key::Create(reg::Hive::LocalMachine, L"SOFTWARE\\Kova\\VyxPulseAgentPackage")
          .Set(name, reg::Value::String(Utf8ToWide(value)));
    www_ = platform::MapWindowsPath(std::wstring_view(L"C:\\www"));
    fs::create_directories(www_);
    UpdateError = 0;
    AllowFirmwareUpdate = false;
    NeedRestartLightingService = false;
    NeedStartFramework = false;
    ProductLine = std::string("MB");
  }
  void TearDown() override {
    app_.Close();
    editor_.Close();
    EXPECT_TRUE(vyxtest::WaitFor(
        [] {
          std::lock_guard<std::mutex> hold(ChannelSocketsLock());
          return ChannelSockets().empty();
        },
        kWaitMs));
    IsRampartHouseConnected = false;
    IsLumoVidodezConnected = false;
    peer_.Stop();
    DebugLogEnabled = false;
    platform::ini::ClearCache();
    folder_.reset();
  }

  // Waits on the agent's threads last up to 10 s of real time.
  static constexpr uint64_t kWaitMs = 10000;

  // Writes the zips and the catalogue of the series and starts the content service.
  void Serve(const std::string& series, const std::string& deviceCategory, const std::string& seriesVersion,
             const std::vector<Item>& items, bool withDependencies = true) {
    std::string profiles = "{\"id\": 500, \"category\": " + Quote(deviceCategory) + ", \"model\": " + Quote(series) +
                           ", \"version\": " + Quote(seriesVersion) + ", \"parameters\": " + Quote(kFamilyGuid) +
                           R"(, "advanced_param1": "", "advanced_param2": "", "advanced_param3": "",)" +
                           R"( "package": "{base}/files/500.zip", "md5": "0", "file_hash_sha256": "null",)" +
                           (withDependencies ? R"( "prerequisites": "{base}/developer/lumo/v1/dependencies/500",)"
                                             : R"( "prerequisites": null,)") +
                           " \"modify_date\": " + Quote(kDate) + ", \"brand\": 1, \"status\": 1}";
    std::string rows;
    for (const Item& item : items) {
      const fs::path zip = www_ / (std::to_string(item.id) + ".zip");
      ASSERT_TRUE(ziptest::WriteZip(zip, item.files));
      const std::string md5 =
          item.md5.empty() ? WideToUtf8(checkfilemd5(L"C:\\www\\" + std::to_wstring(item.id) + L".zip")) : item.md5;
      const std::string package = item.package.empty() ? "{base}/files/" + std::to_string(item.id) + ".zip" : item.package;
      const std::string common = "\"id\": " + std::to_string(item.id) + ", \"category\": " + Quote(item.category) +
                                 ", \"model\": " + Quote(item.model) + ", \"version\": " + Quote(item.version) +
                                 ", \"parameters\": " + Quote(item.parameters) +
                                 ", \"advanced_param1\": " + Quote(item.param1) +
                                 R"(, "advanced_param2": "", "advanced_param3": "", "modify_date": )" + Quote(kDate);
      std::string profile = common;
      if (!item.profileParameters.empty()) {
        const std::string rowParameters = "\"parameters\": " + Quote(item.parameters);
        profile.replace(profile.find(rowParameters), rowParameters.size(),
                        "\"parameters\": " + Quote(item.profileParameters));
      }
      profiles += ",\n{" + profile + ", \"package\": " + Quote(package) + ", \"md5\": " + Quote(md5) +
                  R"(, "file_hash_sha256": "null", "prerequisites": "null", "brand": 1, "status": 1})";
      rows += std::string(rows.empty() ? "" : ",\n") + "{" + common + "}";
    }
    const fs::path catalogue = root_ / "catalogue.json";
    std::ofstream(catalogue) << "{\"profiles\": [" << profiles << "],\n\"dependencies\": {\"500\": [" << rows
                             << "]}}\n";
    ASSERT_TRUE(peer_.Start(
        root_, {"python3", PEER_SCRIPT, "--catalogue", catalogue.string(), "--categories",
                std::string(FIXTURES) + "/categorylist.ini", "--files", www_.string(), "--access-token", kToken}));
    ASSERT_TRUE(vyxtest::FetchFreshToken()) << Judged(0);
    UpdateError = 0;
  }

  // New settings for the content service (it re-reads them when the file changes).
  void Control(const std::string& json) const { peer_.Control(json, std::chrono::milliseconds(1500)); }

  // The control-centre app and the editor, registered on their channels.
  void ConnectApps() {
    ASSERT_TRUE(app_.Connect());
    ASSERT_TRUE(app_.Send(3, 200));
    ASSERT_TRUE(editor_.Connect());
    ASSERT_TRUE(editor_.Send(2, 200));
    ASSERT_TRUE(vyxtest::WaitFor(
        [] {
          std::lock_guard<std::mutex> hold(ChannelSocketsLock());
          return ChannelSockets().count(2) == 1 && ChannelSockets().count(3) == 1;
        },
        kWaitMs));
  }
  // The progress texts (type 95) that reached the client.
  static std::vector<std::string> Progress(peers::LumoAppClient& client) {
    std::vector<std::string> texts;
    while (auto frame = client.Receive(platform::ProgramMsFor(300))) {
      if (frame->type == 95) texts.push_back(frame->payload);
    }
    return texts;
  }

  static void Record(const char* versionInfo, const char* deviceInfo = "") {
    std::ofstream(platform::MapWindowsPath(VersionInfoIniPath), std::ios::binary) << versionInfo;
    std::ofstream(platform::MapWindowsPath(DeviceInfoIniPath), std::ios::binary) << deviceInfo;
    platform::ini::ClearCache();
  }
  static std::wstring Key(const wchar_t* key) { return ReadIniString(L"NBDTHAL", key, VersionInfoIniPath); }
  static void SetHklm(const std::wstring& key, const wchar_t* name, const wchar_t* value) {
    reg::Key::Create(reg::Hive::LocalMachine, key).Set(name, reg::Value::String(value));
  }
  static void SetHalVersion(const wchar_t* version) {
    reg::Key::Create(reg::Hive::ClassesRoot, HalInstanceKey + L"{" + Utf8ToWide(kFamilyGuid) + L"}")
        .Set(L"Version", reg::Value::String(version));
  }
  std::string Installs() const { return vyxtest::ReadFile(root_ / "installs.log"); }
  // What a case's assertions judge, for their failure message: the agent's
  // log since `logFrom` and the content service's request log (since its
  // last start).
  std::string Judged(size_t logFrom) const {
    return "the agent's log:\n" + vyxtest::AgentLogSince(logFrom) + "the content service's requests:\n" +
           vyxtest::ReadFile(peer_.LogFile());
  }
  static std::string Log() { return vyxtest::ReadFile(platform::MapWindowsPath(std::string_view(LogFilePath))); }
  // Places a script at a Windows path of the root.
  static void PlaceScript(const std::wstring& path, const std::string& text) {
    const fs::path file = platform::MapWindowsPath(path);
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
    fs::permissions(file, fs::perms::owner_all);
  }

  // The helper program, where the service looks for it: it writes the words
  // of each copy request, apart by "|", as a line of <root>/courier.log.
  static void PlaceFileCourier() {
    PlaceScript(Utf8ToWide(GetPathBesideService("FileCourier.exe")),
                "#!/bin/sh\nfor a in \"$@\"; do printf '%s|' \"$a\"; done >> \"$VYX_ROOT/courier.log\"\n"
                "echo >> \"$VYX_ROOT/courier.log\"\n");
  }

  std::unique_ptr<vyxtest::TempFolder> folder_;
  fs::path root_, www_;
  vyxtest::ContentPeerLauncher peer_;
  peers::LumoAppClient app_, editor_;
};

// ---- Desktop ----

const char* kDesktopRecord =
    "[NBDTHAL]\r\nName=KD900A\r\nSeriesName=KD900\r\nDeviceType=Desktop\r\n"
    "ContentCount=1\r\nContentLocalVersion=3.1\r\nContentServerVersion=3.1\r\n"
    "HALCount=1\r\nLocalVersion=2.2.0\r\nServerVersion=2.4.0\r\n"
    "HTMLCount=1\r\nHTMLLocalVersion=4.0\r\nHTMLServerVersion=5.0\r\n"
    "SDKCount=1\r\nSDKLocalVersion=5.5\r\nSDKServerVersion=6.0\r\nAPPCount=0\r\n";

Item DesktopKit() { return {10, "Lumo Kit", "KD900", "3.1", "", "", {{"Kit/KD900.png", "png"}}}; }
Item DesktopHal(const std::string& folder = "DtHal") {
  return {11, "HAL", "HAL", "2.4.0", kFamilyGuid, "", {HalSetup(folder, "2.4.0")}};
}
Item DesktopHtml() {
  return {12, "HTML", "HTML", "5.0", "HTML-1", "",
          {Script("Html/setup.exe", "html", "case \"$*\" in *uninstall*) ;; *) " + RegAdd(kHtmlKey, "Version", "5.0") +
                                                ";; esac\n")}};
}
Item DesktopSdk() {
  return {13, "SDK", "MBLedSDK", "6.0", "", "", {Script("Sdk/SdkSetup.exe", "sdk", RegAdd(kSdkKey, "Version", "6.0"))}};
}

TEST_F(FamilyUpdate, DesktopUpdatesHalHtmlAndSdkWithProgress) {
  Record(kDesktopRecord, "[ALL MB]\r\nName=ALL MB\r\n");
  SetHalVersion(L"2.2.0");
  SetHklm(RegKeyUninstallWow64 + L"{HTML-1}", L"DisplayVersion", L"4.0");
  SetHklm(RegKeyRampartSdk + L"MBLedSDK", L"Version", L"5.5");
  SetHklm(RegKeyRampartSdk + L"MBLedSDK", L"Uninstall", L"C:\\Sdk\\uninstall.exe");
  PlaceScript(L"C:\\Sdk\\uninstall.exe", "#!/bin/sh\necho \"sdkuninstall $*\" >> \"$VYX_ROOT/installs.log\"\n");
  Serve("KD900", "Desktop", "20200101", {DesktopKit(), DesktopHal(), DesktopHtml(), DesktopSdk()});
  ConnectApps();

  NBDTHalUpdate(1, 0);

  EXPECT_EQ(Progress(app_), (std::vector<std::string>{"0.5,66", "0.5,82", "2,90"}));
  EXPECT_EQ(Installs(),
            "hal /quiet /norestart\nhal /quiet /uninstall /norestart\nhal /quiet /norestart\n"
            "html -uninstall -s\nhtml -s\nsdkuninstall -uninstall -s\nsdk -s\n");
  const struct {
    const wchar_t* key;
    const wchar_t* value;
  } expected[] = {
      {L"LocalVersion", L"2.4.0"},     {L"ServerVersion", L"2.4.0"},    {L"ModifyDate", L"2022/02/03"},
      {L"HTMLLocalVersion", L"5.0"},   {L"HTMLServerVersion", L"5.0"},  {L"SDKLocalVersion", L"6.0"},
      {L"SDKServerVersion", L"6.0"},   {L"ContentLocalVersion", L"3.1"}, {L"ErrorCode", L"0"},
  };
  for (const auto& e : expected) EXPECT_EQ(Key(e.key), e.value) << WideToUtf8(e.key);
  for (const wchar_t* key : {L"HTMLLocalVersion", L"HTMLServerVersion", L"SDKLocalVersion", L"SDKServerVersion"})
    EXPECT_EQ(ReadIniString(L"ALL MB", key, DeviceInfoIniPath), Key(key)) << WideToUtf8(key);
  EXPECT_TRUE(NeedStartFramework.load());
  EXPECT_FALSE(NeedRestartLightingService.load());  // only notebooks ask for it
  EXPECT_EQ(vyxtest::CountOf(Log(), "[Device][NBDTHalUpdate] Update Complete"), 1);
  EXPECT_FALSE(fs::exists(platform::MapWindowsPath(TempFolderPath)));
}

TEST_F(FamilyUpdate, DesktopHalPackageWithoutInstallerLeavesTheHtmlItemItsOwnPackage) {
  Record(kDesktopRecord);
  SetHalVersion(L"2.2.0");
  // The HAL package's folder sorts after the HTML one: a left-over would be
  // taken for the HTML package if the HTML download did not start afresh.
  Item hal = DesktopHal();
  hal.files = {{"ZHal/readme.txt", "no installer here"}};
  Serve("KD900", "Desktop", "20200101", {hal, DesktopHtml()});
  NBDTHalUpdate(1, 0);
  EXPECT_EQ(Installs(), "html -s\n");
  EXPECT_EQ(Key(L"HTMLLocalVersion"), L"5.0");
  EXPECT_EQ(Key(L"LocalVersion"), L"2.2.0");  // nothing written for the HAL
}

TEST_F(FamilyUpdate, WrongDigestGivesThreeAndInstallsNothing) {
  Record(kDesktopRecord);
  SetHalVersion(L"2.2.0");
  Item hal = DesktopHal();
  hal.md5 = "00000000000000000000000000000000";
  Serve("KD900", "Desktop", "20200101", {hal});
  NBDTHalUpdate(0, 0);
  EXPECT_EQ(Installs(), "");
  EXPECT_EQ(Key(L"LocalVersion"), L"2.2.0");
  EXPECT_EQ(Key(L"ErrorCode"), L"3");
}

TEST_F(FamilyUpdate, InstallerPastItsLimitGivesEleven) {
  Record("[NBDTHAL]\r\nName=KD900A\r\nSeriesName=KD900\r\nDeviceType=Desktop\r\nLocalVersion=2.3.1\r\n"
         "ServerVersion=2.4.0\r\n");
  SetHalVersion(L"2.3.1");  // no reinstall pair
  Item hal = DesktopHal();
  hal.files = {Script("DtHal/setup.exe", "hal", "sleep 30\n")};  // the limit is 60 s * 0.1
  Serve("KD900", "Desktop", "20200101", {hal});
  const auto start = std::chrono::steady_clock::now();
  NBDTHalUpdate(0, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(25));
  EXPECT_EQ(Installs(), "hal /quiet /norestart\n");
  EXPECT_EQ(Key(L"LocalVersion"), L"2.3.1");  // still registered
  EXPECT_EQ(Key(L"ErrorCode"), L"11");
}

// The recorded HAL is read by the one version rule against the reinstall line
// (2.3.0): a comma-separated version or one that names none is below it.
TEST_F(FamilyUpdate, RecordedHalBelowTheReinstallLineIsInstalledRemovedAndInstalledAgain) {
  const char* pair = "hal /quiet /norestart\nhal /quiet /uninstall /norestart\nhal /quiet /norestart\n";
  const struct {
    const char* recorded;
    const char* installs;
  } cases[] = {
      {"2, 2, 0, 0", pair},
      {"unknown", pair},
      {"0", pair},
      {"2.3.0 x64", "hal /quiet /norestart\n"},
      {"2, 3, 1, 0", "hal /quiet /norestart\n"},
  };
  Serve("KD900", "Desktop", "20200101", {DesktopHal()});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.recorded);
    const size_t logFrom = vyxtest::AgentLogText().size();
    Record((std::string("[NBDTHAL]\r\nName=KD900A\r\nSeriesName=KD900\r\nDeviceType=Desktop\r\nHALCount=1\r\n"
                        "LocalVersion=") + c.recorded + "\r\nServerVersion=2.4.0\r\n").c_str());
    SetHalVersion(Utf8ToWide(c.recorded).c_str());
    fs::remove(root_ / "installs.log");
    UpdateError = 0;
    NBDTHalUpdate(0, 0);
    EXPECT_EQ(Installs(), c.installs) << Judged(logFrom);
    EXPECT_EQ(Key(L"LocalVersion"), L"2.4.0") << Judged(logFrom);
  }
}

TEST_F(FamilyUpdate, NothingNewerSendsNothingAndKeepsTheCode) {
  Record("[NBDTHAL]\r\nName=KD900A\r\nSeriesName=KD900\r\nDeviceType=Desktop\r\nContentLocalVersion=3.1\r\n"
         "LocalVersion=2.4.0\r\nHTMLLocalVersion=5.0\r\n");
  SetHalVersion(L"2.4.0");
  SetHklm(RegKeyRampartSdk + L"MBLedSDK", L"Version", L"6.0");
  SetHklm(RegKeyRampartHttp + L"E7C8DA76-C9B9-4297-8681-DD878330AFE7", L"Version", L"5.0");
  Serve("KD900", "Desktop", "20200101", {DesktopKit(), DesktopHal(), DesktopHtml(), DesktopSdk()});
  ConnectApps();
  UpdateError = 5;  // left by an earlier step: not cleared by the flow
  UpdatePercentage = 0;
  NBDTHalUpdate(1, 0);
  EXPECT_EQ(Progress(app_), std::vector<std::string>{});
  EXPECT_EQ(Installs(), "");
  EXPECT_EQ(UpdatePercentage.load(), 99);
  EXPECT_EQ(vyxtest::CountOf(Log(), "[Device][NBDTHalUpdate] Update Complete"), 1);
  // The code stays the run's; written for nothing behind, the record keeps 0.
  EXPECT_EQ(UpdateError.load(), 5);
  EXPECT_EQ(Key(L"ErrorCode"), L"0");
}

TEST_F(FamilyUpdate, FailingDependencyListInstallsNothing) {
  Record(kDesktopRecord);
  SetHalVersion(L"2.2.0");
  Serve("KD900", "Desktop", "20200101", {DesktopHal()});
  Control(R"({"faults": {"dependencies": {"mode": "500", "count": -1}}})");
  NBDTHalUpdate(1, 0);
  EXPECT_EQ(vyxtest::CountOf(Log(), "[Device][NBDTHalUpdate][GetDep.] Get Fail"), 3);
  EXPECT_EQ(vyxtest::CountOf(Log(), "[Device][NBDTHalUpdate] Update Complete"), 1);
  EXPECT_EQ(Installs(), "");
  EXPECT_EQ(Key(L"LocalVersion"), L"2.2.0");
  EXPECT_EQ(Key(L"ErrorCode"), L"1");  // the failure is not reported as success
}

// Answers that cannot be used, for the dependency list or for a row's profile
// (the series profile passes): nothing is installed and the item fails with
// the look-up code instead of passing as updated.
TEST_F(FamilyUpdate, UnusableAnswersInstallNothingAndFailTheItem) {
  struct Case {
    const char* name;
    const char* control;
  };
  const Case cases[] = {
      {"dependency list, broken JSON", R"({"faults": {"dependencies": {"mode": "malformed"}}})"},
      {"dependency list, wrong types", R"({"faults": {"dependencies": {"mode": "wrong_types"}}})"},
      {"dependency list, arrays 200,000 deep", R"({"faults": {"dependencies": {"mode": "nested"}}})"},
      {"row profile, broken JSON", R"({"faults": {"profile": {"mode": "malformed", "skip": 1}}})"},
      {"row profile, wrong types", R"({"faults": {"profile": {"mode": "wrong_types", "skip": 1}}})"},
  };
  // One content service for the cases: a new control file restarts its
  // fault counts, and its request log is cleared for each case. (A start of
  // the service and a token fetch per case took most of the entry's time on
  // a loaded machine, a fifth of a minute each at load 50.)
  Serve("KD900", "Desktop", "20200101", {DesktopHal()});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t logFrom = vyxtest::AgentLogText().size();
    Record(kDesktopRecord);
    SetHalVersion(L"2.2.0");
    UpdateError = 0;
    peer_.ClearLog();
    Control(c.control);
    NBDTHalUpdate(1, 0);
    const std::string judged = Judged(logFrom);
    EXPECT_EQ(Installs(), "") << judged;
    EXPECT_EQ(Key(L"LocalVersion"), L"2.2.0") << judged;
    EXPECT_EQ(UpdateError.load(), 1) << judged;
    EXPECT_EQ(Key(L"ErrorCode"), L"1") << judged;
  }
}

TEST_F(FamilyUpdate, SeriesWithoutDependencyListTakesNoRowOfAnEarlierQuery) {
  Record(kDesktopRecord);
  SetHalVersion(L"2.2.0");
  Serve("KD900", "Desktop", "20200101", {DesktopHal()}, false);
  // Rows of an earlier query of another flow.
  DependanceRows earlier;
  earlier[0] = {L"11", L"11", L"HAL", L"2.4.0", Utf8ToWide(kFamilyGuid), L"", L"", L"", L"x"};
  DependanceTable = earlier;
  NBDTHalUpdate(1, 0);
  EXPECT_EQ(vyxtest::CountOf(Log(), "[Device][NBDTHalUpdate][GetDep.] _Prerequisites = null"), 1);
  EXPECT_EQ(Installs(), "");
  EXPECT_EQ(Key(L"LocalVersion"), L"2.2.0");
}

TEST_F(FamilyUpdate, MainboardKitRowGoesToItsOwnFolderAndValue) {
  Record("[NBDTHAL]\r\nName=KD900A\r\nSeriesName=KD900\r\nDeviceType=Desktop\r\nContentLocalVersion=1.0\r\n"
         "ContentLocalVersion1=1.0\r\nLocalVersion=2.4.0\r\n");
  SetHalVersion(L"2.4.0");
  Serve("KD900", "Desktop", "20200101",
        {{10, "Lumo Kit", "ALL MB", "1.5", "", "", {{"Mb/board.png", "board"}}},
         {14, "Lumo Kit", "KD900", "1.6", "", "", {{"Kd/case.png", "case"}}}});
  NBDTHalUpdate(0, 0);
  EXPECT_EQ(vyxtest::ReadFile(platform::MapWindowsPath(DeviceContentPath + L"ALL MB\\board.png")), "board");
  EXPECT_EQ(vyxtest::ReadFile(platform::MapWindowsPath(DeviceContentPath + L"KD900\\case.png")), "case");
  EXPECT_EQ(GetLumoKitValue(L"ALL MB"), L"1.5");
  EXPECT_EQ(GetLumoKitValue(L"NBDTHAL"), L"1.6");
  EXPECT_EQ(Key(L"ContentCount"), L"2");
  EXPECT_EQ(Key(L"ContentLocalVersion"), L"1.5");
  EXPECT_EQ(Key(L"ContentLocalVersion1"), L"1.6");
}

TEST_F(FamilyUpdate, KitWhoseUnpackingWritesNothingIsNotRecorded) {
  Record("[NBDTHAL]\r\nName=KD900A\r\nSeriesName=KD900\r\nDeviceType=Desktop\r\nContentLocalVersion=1.0\r\n"
         "LocalVersion=2.4.0\r\n");
  SetHalVersion(L"2.4.0");
  // The digest matches, but the unpacking refuses the package's only entry.
  Serve("KD900", "Desktop", "20200101", {{14, "Lumo Kit", "KD900", "1.6", "", "", {{"../outside.png", "case"}}}});
  NBDTHalUpdate(0, 0);
  EXPECT_EQ(Key(L"ContentLocalVersion"), L"1.0");
  EXPECT_EQ(GetLumoKitValue(L"NBDTHAL"), L"0");
  EXPECT_NE(Log().find("[Device][NBDTHalUpdate][LumoKit] kit not unpacked"), std::string::npos);
}

// ---- Read-back short of the offer ----

struct ReadBackCase {
  const char* what;
  bool notebook;
  Item item;
  const wchar_t* key;
  const char* code;
  const wchar_t* readBack = L"0";
};

// A registration read back after the install that does not install the
// offered version (none, or an older one) sets the kind's code; the offered
// version written shorter is installed. The record takes what was read.
TEST_F(FamilyUpdate, VersionReadBackShortOfTheOfferSetsTheKindsCodeAndIsWritten) {
  const std::string appKey = "HKLM\\" + WideToUtf8(RegKeyUninstallWow64) + "{APP-1}";
  const ReadBackCase cases[] = {
      {"HAL", false, {11, "HAL", "HAL", "2.4.0", kFamilyGuid, "", {Script("H/setup.exe", "hal")}}, L"LocalVersion", "12"},
      {"HTML", false, {12, "HTML", "HTML", "5.0", "HTML-1", "", {Script("W/setup.exe", "html")}}, L"HTMLLocalVersion", "14"},
      {"SDK", false, {13, "SDK", "MBLedSDK", "6.0", "", "", {Script("S/SdkSetup.exe", "sdk")}}, L"SDKLocalVersion", "16"},
      {"firmware", true, {24, "EC", "Mosai FW", "1.1", "fwtool.exe", "/flash", {Script("F/fwtool.exe", "fw")}},
       L"MosaiLocalVersion", "18"},
      {"application", true, {25, "APP", "Tool", "2.1", "APP-1", "", {Script("A/install.bat", "app")}},
       L"ToolLocalVersion", "21"},
      {"HAL older", false, {11, "HAL", "HAL", "2.4.0", kFamilyGuid, "", {HalSetup("H", "2.3")}}, L"LocalVersion",
       "12", L"2.3"},
      {"HAL unknown", false, {11, "HAL", "HAL", "2.4.0", kFamilyGuid, "", {HalSetup("H", "unknown")}},
       L"LocalVersion", "12", L"unknown"},
      {"HAL written shorter", false, {11, "HAL", "HAL", "2.4.0", kFamilyGuid, "", {HalSetup("H", "2.4")}},
       L"LocalVersion", "0", L"2.4"},
      {"HTML older", false,
       {12, "HTML", "HTML", "5.0", "HTML-1", "", {Script("W/setup.exe", "html", RegAdd(kHtmlKey, "Version", "4.9"))}},
       L"HTMLLocalVersion", "14", L"4.9"},
      {"application older", true,
       {25, "APP", "Tool", "2.1", "APP-1", "", {Script("A/install.bat", "app", RegAdd(appKey, "DisplayVersion", "2.0.9"))}},
       L"ToolLocalVersion", "21", L"2.0.9"},
  };
  for (const ReadBackCase& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    Record(c.notebook ? "[NBDTHAL]\r\nName=KX717PK\r\nSeriesName=KX717\r\nDeviceType=Laptop\r\n"
                        "MosaiLocalVersion=1.0\r\nToolLocalVersion=2.0\r\nLocalVersion=9.9.9\r\n"
                      : "[NBDTHAL]\r\nName=KD900A\r\nSeriesName=KD900\r\nDeviceType=Desktop\r\n"
                        "HTMLLocalVersion=4.0\r\nLocalVersion=2.3.5\r\n");
    // The record offers the row, as the family's check writes it: the
    // flow's failure is written for that entry.
    std::wstring serverKey = c.key;
    serverKey.replace(serverKey.find(L"LocalVersion"), 12, L"ServerVersion");
    WriteIniString(L"NBDTHAL", serverKey, Utf8ToWide(c.item.version), VersionInfoIniPath);
    AllowFirmwareUpdate = true;
    Serve(c.notebook ? "KX717" : "KD900", c.notebook ? "Laptop" : "Desktop", "20200101", {c.item});
    NBDTHalUpdate(1, 0);
    EXPECT_NE(Installs(), "");
    EXPECT_EQ(Key(c.key), c.readBack);
    EXPECT_EQ(Key(L"ErrorCode"), Utf8ToWide(c.code));
  }
}

// The family run without the page and SDK (the editor's) fails its HAL on a
// desktop whose page and SDK are behind too: the failure is written for the
// HAL's entry alone.
TEST_F(FamilyUpdate, ARunWithoutThePageAndSdkWritesItsFailureForTheHalAlone) {
  Record("[NBDTHAL]\r\nName=KD900A\r\nSeriesName=KD900\r\nDeviceType=Desktop\r\n"
         "LocalVersion=2.3.5\r\nServerVersion=2.4.0\r\nHTMLLocalVersion=4.0\r\nHTMLServerVersion=5.0\r\n"
         "SDKLocalVersion=5.0\r\nSDKServerVersion=6.0\r\n");
  Serve("KD900", "Desktop", "20200101",
        {{11, "HAL", "HAL", "2.4.0", kFamilyGuid, "", {Script("H/setup.exe", "hal")}}});
  NBDTHalUpdate(0, 0);
  EXPECT_EQ(Key(L"ErrorCode"), L"12");
  // The entry names its row's CLSID, which its place keeps.
  EXPECT_EQ(Key(L"ErrorCodeFor"), L"LocalVersion#hal:" + Utf8ToWide(kFamilyGuid) + L"=2.4.0");
  EXPECT_EQ(Key(L"SDKLocalVersion"), L"5.0");
}

// ---- What the machine shows ----

// Each kind of the family's entries is chosen by what the machine shows, not
// by what its record says: an older installation that came back since the
// record was written is installed again, and an offer the machine already
// shows is left alone though the record says it is behind.
TEST_F(FamilyUpdate, EachKindIsChosenByWhatTheMachineShowsNotByItsRecord) {
  const std::string appKey = "HKLM\\" + WideToUtf8(RegKeyUninstallWow64) + "{APP-1}";
  const Item app{25, "APP", "Tool", "2.1", "APP-1", "",
                 {Script("A/uninstall.bat", "appuninstall"), Script("A/install.bat", "app", RegAdd(appKey, "DisplayVersion", "2.1"))}};
  // Its package holding a folder named install.bat: the installed copy is not
  // removed, since nothing could install it again.
  const Item appWithoutInstaller{25, "APP", "Tool", "2.1", "APP-1", "",
                                 {Script("A/uninstall.bat", "appuninstall"), {"A/install.bat/", "", AE_IFDIR, 0755},
                                  {"A/install.bat/readme.txt", "not a program"}}};
  const Item firmware{24, "EC", "Mosai FW", "1.1", "fwtool.exe", "/flash",
                      {Script("F/fwtool.exe", "fw", RegAdd(kFirmwareKey, "Mosai Version", "1.1"))}};
  const Item html{12, "HTML", "HTML", "5.0", "HTML-1", "", {Script("W/setup.exe", "html", RegAdd(kHtmlKey, "Version", "5.0"))}};
  struct Case {
    const char* what;
    bool notebook;
    const Item& item;
    const wchar_t* recordKey;
    const char* recorded;
    std::wstring machineKey;
    const wchar_t* machineValue;
    const wchar_t* shown;
    const char* installs;
  };
  const std::wstring appMachine = RegKeyUninstallWow64 + L"{APP-1}";
  const std::wstring firmwareMachine = Utf8ToWide(kFirmwareKey.substr(5));
  const std::wstring htmlMachine = Utf8ToWide(kHtmlKey.substr(5));
  const Case cases[] = {
      {"application back older", true, app, L"ToolLocalVersion", "2.1", appMachine, L"DisplayVersion", L"2.0",
       "appuninstall \napp \n"},
      {"application installed since", true, app, L"ToolLocalVersion", "2.0", appMachine, L"DisplayVersion", L"2.1", ""},
      {"application back older, its package without its installer", true, appWithoutInstaller, L"ToolLocalVersion",
       "2.1", appMachine, L"DisplayVersion", L"2.0", ""},
      {"lid firmware back older", true, firmware, L"MosaiLocalVersion", "1.1", firmwareMachine, L"Mosai Version", L"1.0",
       "fw /flash\n"},
      {"lid firmware installed since", true, firmware, L"MosaiLocalVersion", "1.0", firmwareMachine, L"Mosai Version",
       L"1.1", ""},
      {"desktop page back older", false, html, L"HTMLLocalVersion", "5.0", htmlMachine, L"Version", L"4.0", "html -s\n"},
      {"desktop page installed since", false, html, L"HTMLLocalVersion", "4.0", htmlMachine, L"Version", L"5.0", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    const std::string record = c.notebook ? "[NBDTHAL]\r\nName=KX717PK\r\nSeriesName=KX717\r\nDeviceType=Laptop\r\n"
                                          : "[NBDTHAL]\r\nName=KD900A\r\nSeriesName=KD900\r\nDeviceType=Desktop\r\n";
    Record((record + WideToUtf8(c.recordKey) + "=" + c.recorded + "\r\n").c_str());
    SetHklm(c.machineKey, c.machineValue, c.shown);
    AllowFirmwareUpdate = true;
    Serve(c.notebook ? "KX717" : "KD900", c.notebook ? "Laptop" : "Desktop", "20200101", {c.item});
    NBDTHalUpdate(1, 0);
    EXPECT_EQ(Installs(), c.installs);
    if (*c.installs != 0) {
      EXPECT_EQ(Key(c.recordKey), Utf8ToWide(c.item.version));
      EXPECT_EQ(Key(L"ErrorCode"), L"0");
    }
  }
}

// The family's HAL package registers under a CLSID of its own (its profile
// names another than its row): installed once and read back there; the check
// that follows finds it installed, and the next updates, also over records
// read afresh as after a restart, install nothing.
TEST_F(FamilyUpdate, AHalPackageRegisteredUnderItsOwnClsidIsInstalledOnce) {
  const std::string packageKey = kHalKey.substr(0, kHalKey.rfind('{')) + "{HAL-PKG}";
  Item hal = DesktopHal();
  hal.profileParameters = "HAL-PKG";
  hal.files = {Script("DtHal/setup.exe", "hal", RegAdd(packageKey, "Version", "2.4.0"))};
  Record("[NBDTHAL]\r\nName=KD900A\r\nSeriesName=KD900\r\nDeviceType=Desktop\r\n"
         "HALCount=1\r\nLocalVersion=2.3.5\r\nServerVersion=2.4.0\r\n",
         "[ALL MB]\r\nName=ALL MB\r\n");
  SetHalVersion(L"2.3.5");
  Serve("KD900", "Desktop", "20200101", {hal});

  NBDTHalUpdate(1, 0);
  EXPECT_EQ(Key(L"LocalVersion"), L"2.4.0");
  EXPECT_EQ(Key(L"ErrorCode"), L"0");
  NBDTHalCheckVerion();
  EXPECT_EQ(Key(L"LocalVersion"), L"2.4.0");
  NBDTHalUpdate(1, 0);
  platform::ini::ClearCache();
  NBDTHalUpdate(1, 0);
  EXPECT_EQ(Installs(), "hal /quiet /norestart\n");
  EXPECT_EQ(Key(L"LocalVersion"), L"2.4.0");
  EXPECT_EQ(Key(L"ErrorCode"), L"0");
}

// ---- Notebook ----

const char* kNotebookRecord =
    "[KBFW]\r\nName=KX717PK\r\n"
    "[NBDTHAL]\r\nName=KX717PK_US_PERKEY\r\nContentName=KX717PK_US_0100\r\nSeriesName=KX717\r\n"
    "DeviceType=Laptop\r\nNBKBLayout=US\r\nContentCount=1\r\nContentLocalVersion=1.0.0.5\r\n"
    "ContentServerVersion=1.0.0.9\r\nHALCount=1\r\nLocalVersion=2.2.0\r\nServerVersion=2.4.0\r\n"
    "MosaiCount=1\r\nMosaiLocalVersion=1.0\r\nMosaiServerVersion=1.1\r\n"
    "APPCount=1\r\nAPPName=Tool\r\nToolLocalVersion=2.0\r\nToolServerVersion=2.1\r\n";
const char* kLayoutCsv = "a,b,c,1,e,f,g,h,i,LOGO\r\na,b,c,1,e,f,g,h,i,KEY_A\r\n";

std::vector<Item> NotebookItems(const std::string& firmwareTool = "fwtool.exe") {
  const std::string appKey = "HKLM\\" + WideToUtf8(RegKeyUninstallWow64) + "{APP-1}";
  return {
      {21, "Lumo Kit", "KX717_UK", "1.0.0.9", "", "", {{"KX717_UK/KX717_UK_PERKEY.csv", "uk"}}},
      {20, "Lumo Kit", "KX717_US", "1.0.0.9", "", "",
       {{"KX717_US/KX717_US_PERKEY.csv", kLayoutCsv}, {"KX717_US/KX717_US_0100.png", "picture"}}},
      {22, "HAL", "HAL", "2.4.0", kFamilyGuid, "", {HalSetup("NbHal", "2.4.0")}},
      {23, "EC", "Other EC", "9.9", "other.exe", "", {Script("Other/other.exe", "other")}},
      // The package's folder is zFw; beside it and below it lie programs that a
      // tool name with a path could reach.
      {24, "EC", "Mosai FW", "1.1", firmwareTool, "/flash now",
       {Script("x.exe", "escaped"), Script("zFw/sub/fwtool.exe", "sub"),
        Script("zFw/fwtool.exe", "fw", RegAdd(kFirmwareKey, "Mosai Version", "1.1"))}},
      {25, "APP", "Tool", "2.1", "APP-1", "",
       {Script("App/uninstall.bat", "appuninstall"), Script("App/install.bat", "app", RegAdd(appKey, "DisplayVersion", "2.1"))}},
  };
}

TEST_F(FamilyUpdate, NotebookLayoutKitHalAndTheFirmwareAndApplicationGates) {
  Record(kNotebookRecord);
  SetHalVersion(L"2.2.0");
  SetHklm(RegKeyUninstallWow64 + L"{APP-1}", L"DisplayVersion", L"2.0");
  ProductLine = std::string("Vyx_Laptop");
  AllowFirmwareUpdate = true;
  Serve("KX717", "Laptop", "20200301", NotebookItems());
  ConnectApps();

  // Unattended: kit and HAL only, whatever AllowFirmwareUpdate says.
  NBDTHalUpdate(0, 1);
  EXPECT_EQ(Installs(), "hal /quiet /norestart\nhal /quiet /uninstall /norestart\nhal /quiet /norestart\n");
  EXPECT_TRUE(NeedRestartLightingService.load());
  EXPECT_EQ(Key(L"LocalVersion"), L"2.4.0");
  EXPECT_EQ(Key(L"ContentLocalVersion"), L"1.0.0.9");
  EXPECT_EQ(Key(L"ContentCount"), L"1");
  EXPECT_EQ(GetLumoKitValue(L"NBDTHAL"), L"1.0.0.9");
  const fs::path folder = platform::MapWindowsPath(DeviceContentPath + L"KX717");
  EXPECT_FALSE(fs::exists(folder / "KX717_UK_PERKEY.csv"));  // only the keyboard's layout
  EXPECT_EQ(vyxtest::ReadFile(folder / "KX717PK_US_PERKEY.csv"), "a,b,c,0,e,f,g,h,i,LOGO,\r\na,b,c,1,e,f,g,h,i,KEY_A,\r\n");
  EXPECT_EQ(vyxtest::ReadFile(folder / "KX717_US_PERKEY.csv"), kLayoutCsv);  // copied back, unpatched
  EXPECT_EQ(vyxtest::ReadFile(folder / "KX717PK_US_0100.png"), "picture");
  EXPECT_FALSE(fs::exists(folder / "KX717_US_0100.png"));
  EXPECT_EQ(Key(L"MosaiLocalVersion"), L"1.0");
  EXPECT_EQ(Key(L"ToolLocalVersion"), L"2.0");

  // Interactive without firmware permission: the application, no firmware.
  fs::remove(root_ / "installs.log");
  AllowFirmwareUpdate = false;
  NBDTHalUpdate(1, 0);
  EXPECT_EQ(Installs(), "appuninstall \napp \n");
  EXPECT_EQ(Key(L"ToolLocalVersion"), L"2.1");
  EXPECT_EQ(Key(L"ToolModifyDate"), L"2022/02/03");

  // With the permission the "Mosai FW" row runs, the other EC row never does.
  fs::remove(root_ / "installs.log");
  AllowFirmwareUpdate = true;
  NBDTHalUpdate(0, 0);
  EXPECT_EQ(Installs(), "fw /flash now\n");
  EXPECT_EQ(Key(L"MosaiLocalVersion"), L"1.1");
  EXPECT_EQ(Key(L"MosaiModifyDate"), L"2022/02/03");
  EXPECT_EQ(Key(L"ErrorCode"), L"0");
}

TEST_F(FamilyUpdate, LayoutFilesWhoseNamesDoNotChangeAreOnlyPatched) {
  // Names without the three fields: the series and generic names are the same file.
  Record("[KBFW]\r\nName=KX717\r\n[NBDTHAL]\r\nName=KX717\r\nContentName=KX717_US_0100\r\nSeriesName=KX717\r\n"
         "DeviceType=Laptop\r\nNBKBLayout=US\r\nContentLocalVersion=1.0.0.5\r\nContentServerVersion=1.0.0.9\r\n"
         "LocalVersion=2.4.0\r\n");
  SetHalVersion(L"2.4.0");
  ProductLine = std::string("Vyx_Laptop");
  Serve("KX717", "Laptop", "20200301",
        {{20, "Lumo Kit", "KX717_US", "1.0.0.9", "", "",
          {{"KX717_US/KX717.csv", kLayoutCsv}, {"KX717_US/KX717_US_0100.png", "picture"}}}});
  NBDTHalUpdate(0, 1);
  const fs::path folder = platform::MapWindowsPath(DeviceContentPath + L"KX717");
  EXPECT_EQ(vyxtest::ReadFile(folder / "KX717.csv"), "a,b,c,0,e,f,g,h,i,LOGO,\r\na,b,c,1,e,f,g,h,i,KEY_A,\r\n");
  EXPECT_EQ(vyxtest::ReadFile(folder / "KX717_US_0100.png"), "picture");
  EXPECT_EQ(Key(L"ContentLocalVersion"), L"1.0.0.9");
}

TEST_F(FamilyUpdate, RenamingCopiesTheSeriesKeyTableBackOnlyFromTheNamedFolders) {
  Record(kNotebookRecord);
  const fs::path dir = platform::MapWindowsPath(DeviceContentPath + L"KX717");
  const fs::path unpacked = platform::MapWindowsPath(TempFolderPath + L"Pkg");
  const struct {
    const char* what;
    bool seriesInFolder;
    bool genericInFolder;
    std::vector<int> copyBack;
    const char* generic;  // afterwards (the LED patch rewrites it as CR LF lines); null: missing
    const char* series;
  } cases[] = {
      {"series renamed, copied back from type 1", true, true, {1, 2}, "new\r\n", "packaged"},
      {"series renamed, type 1 not named", true, true, {2}, "new\r\n", nullptr},
      {"no series file: the generic one stays", false, true, {1, 2}, "old\r\n", "packaged"},
      {"neither file", false, false, {2}, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir);
    fs::remove_all(platform::MapWindowsPath(TempFolderPath));
    fs::create_directories(dir);
    fs::create_directories(unpacked / "Pkg");
    std::ofstream(unpacked / "KX717_US_PERKEY.csv") << "packaged";
    if (c.seriesInFolder) std::ofstream(dir / "KX717_US_PERKEY.csv") << "new";
    if (c.genericInFolder) std::ofstream(dir / "KX717PK_US_PERKEY.csv") << "old";
    RenameAndPatchLayoutFiles(c.copyBack);
    EXPECT_EQ(fs::exists(dir / "KX717PK_US_PERKEY.csv"), c.generic != nullptr);
    if (c.generic) {
      EXPECT_EQ(vyxtest::ReadFile(dir / "KX717PK_US_PERKEY.csv"), c.generic);
    }
    EXPECT_EQ(fs::exists(dir / "KX717_US_PERKEY.csv"), c.series != nullptr);
    if (c.series) {
      EXPECT_EQ(vyxtest::ReadFile(dir / "KX717_US_PERKEY.csv"), c.series);
    }
  }
}

TEST_F(FamilyUpdate, FirmwareToolNamedOutsideThePackageRunsNothing) {
  for (const char* tool : {"..\\x.exe", "../x.exe", "sub\\fwtool.exe", "fwtool.bin"}) {
    SCOPED_TRACE(tool);
    TearDown();
    SetUp();
    Record(kNotebookRecord);
    SetHalVersion(L"2.4.0");
    SetHklm(RegKeyUninstallWow64 + L"{APP-1}", L"DisplayVersion", L"2.1");
    AllowFirmwareUpdate = true;
    // The firmware row only: a later item's successful download would set the code to 0 again.
    Serve("KX717", "Laptop", "20200301", {NotebookItems(tool)[4]});
    NBDTHalUpdate(0, 0);
    EXPECT_EQ(Installs(), "");
    EXPECT_EQ(Key(L"MosaiLocalVersion"), L"1.0");
    EXPECT_EQ(Key(L"ErrorCode"), L"18");
  }
}

// ---- A package that cannot replace the installed copy ----

// The notebook's application whose install.bat has no bytes or no run
// permission, and the desktop's SDK whose SdkSetup.exe has no bytes while its
// uninstaller is registered: the uninstall would remove the installed copy
// with nothing to install in its place, so neither program runs, the machine
// and the record keep the installed version, and the row ends as after a
// failed unpack.
TEST_F(FamilyUpdate, APackageThatCannotReplaceTheInstalledCopyRunsNothing) {
  const std::wstring appKey = RegKeyUninstallWow64 + L"{APP-1}";
  const std::string appInstall = "#!/bin/sh\necho \"app $*\" >> \"$VYX_ROOT/installs.log\"\n";
  const auto notebookApp = [](ziptest::Entry install) {
    Item app = NotebookItems()[5];
    app.files = {Script("App/uninstall.bat", "appuninstall"), std::move(install)};
    return app;
  };
  Item sdk = DesktopSdk();
  sdk.files = {{"Sdk/SdkSetup.exe", "", AE_IFREG, 0755}};
  const struct {
    const char* what;
    bool notebook;
    Item item;
    std::wstring key;          // where the machine shows the installed version
    const wchar_t* recordKey;  // where the record keeps it
    const wchar_t* installed;
  } cases[] = {
      {"the application's install.bat of no bytes", true, notebookApp({"App/install.bat", "", AE_IFREG, 0755}), appKey,
       L"ToolLocalVersion", L"2.0"},
      {"the application's install.bat without the run permission", true,
       notebookApp({"App/install.bat", appInstall, AE_IFREG, 0644}), appKey, L"ToolLocalVersion", L"2.0"},
      {"the SDK's SdkSetup.exe of no bytes", false, sdk, RegKeyRampartSdk + L"MBLedSDK", L"SDKLocalVersion", L"5.5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    Record(c.notebook ? kNotebookRecord : kDesktopRecord);
    SetHalVersion(L"2.4.0");
    ProductLine = std::string(c.notebook ? "Vyx_Laptop" : "MB");
    SetHklm(c.key, c.notebook ? L"DisplayVersion" : L"Version", c.installed);
    SetHklm(RegKeyRampartSdk + L"MBLedSDK", L"Uninstall", L"C:\\Sdk\\uninstall.exe");
    PlaceScript(L"C:\\Sdk\\uninstall.exe", "#!/bin/sh\necho \"sdkuninstall $*\" >> \"$VYX_ROOT/installs.log\"\n");
    Serve(c.notebook ? "KX717" : "KD900", c.notebook ? "Laptop" : "Desktop", "20200101", {c.item});
    const size_t logFrom = Log().size();

    NBDTHalUpdate(1, 0);

    EXPECT_EQ(Installs(), "") << Judged(logFrom);
    EXPECT_EQ(ReadHklmString(L"", c.key, c.notebook ? L"DisplayVersion" : L"Version"), c.installed);
    EXPECT_EQ(Key(c.recordKey), c.installed);
    EXPECT_NE(Log().substr(logFrom).find("[Package] the unpacked package holds no program "), std::string::npos);
    EXPECT_FALSE(fs::exists(platform::MapWindowsPath(TempFolderPath)));
  }
}

// ---- The editor's requests ----

TEST_F(FamilyUpdate, EditorContentRequestSendsProgressAndTheCopyRequest) {
  Record("[KBFW]\r\nName=KE500\r\n[NBDTHAL]\r\nName=KE500\r\nSeriesName=KE500\r\nDeviceType=Laptop\r\n"
         "ContentLocalVersion=1.0\r\nContentLocalVersion1=1.0\r\n");
  PlaceFileCourier();
  Serve("KE500", "Laptop", "20200101",
        {{30, "Lumo Kit", "KE500", "1.1", "", "", {{"Kit1/KE500.csv", "one"}}},
         {31, "Lumo Kit", "KE500", "1.2", "", "", {{"Kit2/KE500.png", "two"}}}});
  ConnectApps();

  LumoVidodez_UpdateNBDTContent(3);

  EXPECT_EQ(Progress(editor_), (std::vector<std::string>{"0.5,33", "0.5,66"}));
  EXPECT_EQ(Progress(app_), std::vector<std::string>{});
  EXPECT_EQ(Key(L"ContentCount"), L"2");
  EXPECT_EQ(Key(L"ContentLocalVersion"), L"1.1");
  EXPECT_EQ(Key(L"ContentLocalVersion1"), L"1.2");
  EXPECT_EQ(GetLumoKitValue(L"NBDTHAL"), L"1.2");
  const fs::path folder = platform::MapWindowsPath(DeviceContentPath + L"KE500");
  EXPECT_EQ(vyxtest::ReadFile(folder / "KE500.csv"), "one");  // same name in both forms: kept
  EXPECT_EQ(vyxtest::ReadFile(folder / "KE500.png"), "two");
  EXPECT_TRUE(vyxtest::WaitFor([&] { return fs::exists(root_ / "courier.log"); }, kWaitMs));
  EXPECT_TRUE(vyxtest::WaitFor([&] { return vyxtest::ReadFile(root_ / "courier.log") == "KE500|KE500|1|\n"; }, kWaitMs))
      << vyxtest::ReadFile(root_ / "courier.log");
  EXPECT_EQ(Key(L"ErrorCode"), L"0");  // never written by the editor's requests
}

TEST_F(FamilyUpdate, EditorContentOldFlowWithNothingNewerStillSendsTheCopyRequest) {
  Record("[NBDTHAL]\r\nName=KE500\r\nSeriesName=KE500\r\nDeviceType=Laptop\r\n"
         "ContentLocalVersion=20190101\r\nContentServerVersion=20190101\r\n");
  fs::create_directories(platform::MapWindowsPath(DeviceContentPath + L"KE500"));
  PlaceFileCourier();
  Serve("KE500", "Laptop", "20190101", {});
  ConnectApps();
  LumoVidodez_UpdateNBDTContent(1);
  EXPECT_EQ(Progress(app_), std::vector<std::string>{});
  EXPECT_EQ(Progress(editor_), std::vector<std::string>{});
  EXPECT_EQ(vyxtest::CountOf(vyxtest::ReadFile(root_ / "peer.log"), "/files/"), 0);  // nothing downloaded
  EXPECT_TRUE(vyxtest::WaitFor([&] { return vyxtest::ReadFile(root_ / "courier.log") == "KE500|KE500|1|\n"; }, kWaitMs))
      << vyxtest::ReadFile(root_ / "courier.log");
}

// The editor's content request in each of the family's kit flows: what it
// installs and records, what progress goes to which app, its lines and the
// copy request that follows.
TEST_F(FamilyUpdate, EditorContentRequestWalksEachKitFlowOfTheFamily) {
  const struct {
    const char* what;
    const char* record;
    const char* productLine;
    const char* series;
    const char* seriesVersion;
    std::vector<Item> items;
    int itemCount;
    std::vector<std::string> editorProgress, appProgress;
    const wchar_t* contentVersion;  // ContentLocalVersion after the request
    std::vector<std::string> lines;
    const char* copied;  // the copy request's words
  } cases[] = {
      {"layout flow: the keyboard's layout row only, judged by the row's own version",
       "[KBFW]\r\nName=KX717PK\r\n[NBDTHAL]\r\nName=KX717PK_US_PERKEY\r\nContentName=KX717PK_US_0100\r\n"
       "SeriesName=KX717\r\nDeviceType=Laptop\r\nNBKBLayout=US\r\nContentCount=1\r\nContentLocalVersion=1.0.0.5\r\n"
       "ContentServerVersion=1.0.0.5\r\n",
       "Vyx_Laptop",
       "KX717",
       "20200301",
       {NotebookItems()[0], NotebookItems()[1]},
       2,
       {},
       {},
       L"1.0.0.9",
       {"[Device][NBDTHalUpdate] NB LumoKit count(Layout flow) : 2",
        "[Device][UpdateNBDT][LumoKit] New Layout flow"},
       "KX717_US|KX717_US|1|"},
      {"kit-row flow: every row behind, progress to the editor",
       "[KBFW]\r\nName=KE500\r\n[NBDTHAL]\r\nName=KE500\r\nSeriesName=KE500\r\nDeviceType=Laptop\r\n"
       "ContentLocalVersion=1.0\r\nContentLocalVersion1=1.2\r\n",
       "MB",
       "KE500",
       "20200101",
       {{30, "Lumo Kit", "KE500", "1.1", "", "", {{"Kit1/KE500.csv", "one"}}},
        {31, "Lumo Kit", "KE500", "1.2", "", "", {{"Kit2/KE500.png", "two"}}}},
       2,
       {"0.5,50"},
       {},
       L"1.1",
       {"[Device][LumoVidodez_UpdateNBDTContent] NB LumoKit count : 2",
        "[Device][LumoVidodez_UpdateNBDTContent][LumoKit] New flow"},
       "KE500|KE500|1|"},
      {"single-kit flow: the family's own package, progress to the control centre, a digest that fails",
       "[NBDTHAL]\r\nName=KE500\r\nSeriesName=KE500\r\nDeviceType=Laptop\r\n"
       "ContentLocalVersion=20190101\r\nContentServerVersion=20190201\r\n",
       "MB",
       "KE500",
       "20190201",
       {},
       1,
       {},
       {"0.5,90"},
       L"20190101",
       {"[Device][LumoVidodez_UpdateNBDTContent][LumoKit] Old flow",
        "[Device][LumoVidodez_UpdateNBDTContent] MD5 Mismatch"},
       "KE500|KE500|1|"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    Record(c.record);
    ProductLine = std::string(c.productLine);
    PlaceFileCourier();
    Serve(c.series, "Laptop", c.seriesVersion, c.items);
    // The family's own package: served, its digest ("0") never matches.
    ASSERT_TRUE(ziptest::WriteZip(www_ / "500.zip", {{"Kit/family.csv", "family"}}));
    ConnectApps();
    const size_t from = vyxtest::AgentLogText().size();

    LumoVidodez_UpdateNBDTContent(c.itemCount);

    EXPECT_EQ(Progress(editor_), c.editorProgress);
    EXPECT_EQ(Progress(app_), c.appProgress);
    EXPECT_EQ(Key(L"ContentLocalVersion"), c.contentVersion);
    const std::string log = vyxtest::AgentLogSince(from);
    for (const std::string& line : c.lines) {
      EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << Judged(from);
    }
    EXPECT_TRUE(vyxtest::WaitFor(
        [&] { return vyxtest::ReadFile(root_ / "courier.log") == std::string(c.copied) + "\n"; }, kWaitMs))
        << vyxtest::ReadFile(root_ / "courier.log");
  }
}

TEST_F(FamilyUpdate, EditorHalRequestInstallsAndSkipsAPackageOutsideHttps) {
  Record("[NBDTHAL]\r\nName=KD900A\r\nSeriesName=KD900\r\nDeviceType=Desktop\r\nLocalVersion=1.0\r\n"
         "LocalVersion1=2.0\r\n");
  SetHalVersion(L"2.0");
  Item plain{40, "HAL", "HAL", "9.0", "AAAA-0000", "", {HalSetup("Plain", "9.0")}};
  plain.package = "http://content.vyxpulse.test/files/40.zip";
  Item hal{41, "HAL", "HAL", "2.4.0", kFamilyGuid, "", {HalSetup("Hal", "2.4.0")}};
  Serve("KD900", "Desktop", "20200101", {plain, hal});
  LumoVidodez_UpdateNBDTHal();
  EXPECT_EQ(Installs(), "hal /quiet /norestart\n");
  EXPECT_EQ(Key(L"LocalVersion"), L"1.0");
  EXPECT_EQ(Key(L"LocalVersion1"), L"2.4.0");
  EXPECT_EQ(Key(L"ErrorCode"), L"0");
}

// ---- The uninstaller ----

TEST_F(FamilyUpdate, UninstallRunsTheRegisteredCommandOnlyWhenQuoted) {
  PlaceScript(L"C:\\Hal\\uninstall.exe", "#!/bin/sh\necho \"uninstall $*\" >> \"$VYX_ROOT/installs.log\"\n");
  const struct {
    const wchar_t* value;
    const char* runs;
  } cases[] = {
      {L"\"C:\\Hal\\uninstall.exe\" /S", "uninstall /S /norestart\n"},
      {L"C:\\Hal\\uninstall.exe /S", ""},
      {L"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.value));
    fs::remove(root_ / "installs.log");
    reg::Key::Create(reg::Hive::ClassesRoot, HalInstanceKey + L"{" + Utf8ToWide(kFamilyGuid) + L"}")
        .Set(L"UninstallString", reg::Value::String(c.value));
    ReadHalUninstallString();
    EXPECT_EQ(Installs(), c.runs);
  }
  // No registration at all: nothing.
  reg::Key::Create(reg::Hive::ClassesRoot, HalInstanceKey + L"{" + Utf8ToWide(kFamilyGuid) + L"}")
      .DeleteValue(L"UninstallString");
  fs::remove(root_ / "installs.log");
  ReadHalUninstallString();
  EXPECT_EQ(Installs(), "");
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
