// The recovery's reinstall of the machine's own HAL family, end to end in the
// sandbox: the fake content service serves the family item, its dependency
// list and zips of installer scripts (they record their arguments in
// <root>/installs.log and register versions with vyxreg); netpull downloads
// them. Waits run ten times faster (VYX_TIME_SCALE=0.1): the installer scripts
// still get 6 s of their 60 s limit on a loaded machine.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lumo_app_client.h"
#include "platform/clock.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "offered_versions.h"
#include "service/answers/update_items.h"
#include "service/companion/companion.h"
#include "service/content/access_token.h"
#include "service/content/content_state.h"
#include "service/content/digest_check.h"
#include "service/content/netpull_binding.h"
#include "service/content/server_mode.h"
#include "service/devices/family/nbdt_hal.h"
#include "service/host/constants.h"
#include "service/host/ini_records.h"
#include "service/host/log.h"
#include "service/host/registry_helpers.h"
#include "service/host/state.h"
#include "service/ipc/socket_server.h"
#include "service/workers/request_table.h"
#include "peer_process.h"
#include "content_peer_launcher.h"
#include "temp_root.h"
#include "zip_builder.h"

namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;

constexpr const char* kToken = "6e21b0c9d47fa3852e1c90b7d4a6f03e8c15b279";
constexpr const char* kFamilyGuid = "3F49AD29-52D9-46A5-A608-203D54E7D12A";
const std::string kHalKey =
    "HKCR\\WOW6432Node\\CLSID\\{9C9E903E-BBC7-4A0E-8326-ED6AC85B9FCC}\\Instance\\"
    "{E9BBD754-6CF4-492E-BA89-782177A2771B}\\Instance\\{3F49AD29-52D9-46A5-A608-203D54E7D12A}";
const std::string kDate = "2022-02-03T00:00:00Z";
const char* kComplete = "[RecoveryNBDTHal] Complete";

using vyxtest::CountOf;
using vyxtest::ReadFile;
std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A script that records "<name> <arguments>" and then runs `body`.
ziptest::Entry Script(const std::string& path, const std::string& name, const std::string& body = "") {
  return {path, "#!/bin/sh\necho \"" + name + " $*\" >> \"$VYX_ROOT/installs.log\"\n" + body, AE_IFREG, 0755};
}
// A HAL installer that registers `version` under `key` (no version:
// registers nothing).
ziptest::Entry HalSetup(const std::string& folder, const std::string& version, const std::string& key = kHalKey) {
  return Script(folder + "/setup.exe", "hal",
                version.empty() ? ""
                                : "'" VYXREG "' add '" + key + "' /v Version /d '" + version + "' /f >/dev/null 2>&1\n");
}

// One row of the family's dependency list with its profile and package.
struct Item {
  int id;
  std::string category, model, version;
  std::vector<ziptest::Entry> files;
  std::string md5 = "";  // empty: the zip's digest
  double keep = 1;       // below 1: the zip cut to that part of its bytes (its digest the cut file's)
  // A HAL profile's own CLSID, where its package registers elsewhere than
  // the family's (empty: the family's).
  std::string profileParameters = "";
};

// The family item, looked up by the base-board product.
struct Family {
  std::string model;
  std::string version;
  bool withDependencies = true;
  std::vector<ziptest::Entry> files = {};  // empty: no package
};

class NbdtRecovery : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SocketServer* server = SocketServer::GetInstance();
    ASSERT_TRUE(server->IsListening());
    InstallRequestHandlers();
    server->Start();
  }
  void SetUp() override {
    folder_ = std::make_unique<vyxtest::TempFolder>("nbdt-recovery.");
    root_ = folder_->path();
    ::setenv("VYX_ROOT", root_.c_str(), 1);
    platform::ini::ClearCache();
    fs::create_directories(platform::MapWindowsPath(VersionInfoIniPath).parent_path());
    fs::create_directories(platform::MapWindowsPath(DeviceContentPath));
    fs::copy_file(fs::path(FIXTURES) / "categorylist.ini", platform::MapWindowsPath(CategoryListIniPath));
    fs::create_directories(root_ / "machine");
    std::ofstream(root_ / "machine" / "network") << "0x40";  // the network is up
    DebugLogEnabled = true;
    InitLogging();
    const fs::path library = platform::MapWindowsPath(NetpullLibraryPath);
    fs::create_directories(library.parent_path());
    fs::copy_file(NETPULL_DLL, library);
    BindDownloadLibrary(NetpullLibraryPath);
    ASSERT_NE(NetpullModule.load(), nullptr);
    reg::Key settings = reg::Key::Create(reg::Hive::LocalMachine, L"SOFTWARE\\Kova\\VyxPulseAgentPackage");
    for (const wchar_t* name : {kContentHostSetting, kContentTestHostSetting})
      settings.Set(name, reg::Value::String(L"content.vyxpulse.test"));
    for (const wchar_t* name : {kProductionAccessTokenSetting, kTestAccessTokenSetting})
      settings.Set(name, reg::Value::String(Utf8ToWide(kToken)));
    www_ = platform::MapWindowsPath(std::wstring_view(L"C:\\www"));
    fs::create_directories(www_);
    UpdateError = 0;
    UpdatePercentage = 0;
    NBDTHalUpdated = false;
  }
  void TearDown() override {
    app_.Close();
    EXPECT_TRUE(vyxtest::WaitFor(
        [] {
          std::lock_guard<std::mutex> hold(ChannelSocketsLock());
          return ChannelSockets().empty();
        },
        kWaitMs));
    IsRampartHouseConnected = false;
    peer_.Stop();
    DebugLogEnabled = false;
    platform::ini::ClearCache();
    folder_.reset();
  }

  // Waits on the agent's threads last up to 10 s of real time.
  static constexpr uint64_t kWaitMs = 10000;

  std::string Zip(int id, const std::vector<ziptest::Entry>& files, double keep = 1) const {
    const fs::path zip = www_ / (std::to_string(id) + ".zip");
    EXPECT_TRUE(ziptest::WriteZip(zip, files));
    if (keep < 1) {
      EXPECT_TRUE(ziptest::CutFile(zip, keep));
    }
    return WideToUtf8(checkfilemd5(L"C:\\www\\" + std::to_wstring(id) + L".zip"));
  }

  // Writes the zips and the catalogue and starts the content service.
  void Serve(const Family& family, const std::vector<Item>& items) {
    const std::string familyMd5 = family.files.empty() ? "0" : Zip(500, family.files);
    std::string profiles =
        "{\"id\": 500, \"category\": \"Laptop\", \"model\": " + Quote(family.model) +
        ", \"version\": " + Quote(family.version) + ", \"parameters\": " + Quote(kFamilyGuid) +
        R"(, "advanced_param1": "", "advanced_param2": "", "advanced_param3": "",)" +
        " \"package\": " + Quote(family.files.empty() ? "null" : "{base}/files/500.zip") +
        ", \"md5\": " + Quote(familyMd5) + R"(, "file_hash_sha256": "null",)" +
        (family.withDependencies ? R"( "prerequisites": "{base}/developer/lumo/v1/dependencies/500",)"
                                 : R"( "prerequisites": null,)") +
        " \"modify_date\": " + Quote(kDate) + ", \"brand\": 1, \"status\": 1}";
    std::string rows;
    for (const Item& item : items) {
      const std::string zipMd5 = Zip(item.id, item.files, item.keep);
      const std::string md5 = item.md5.empty() ? zipMd5 : item.md5;
      const auto common = [&](const std::string& parameters) {
        return "\"id\": " + std::to_string(item.id) + ", \"category\": " + Quote(item.category) +
               ", \"model\": " + Quote(item.model) + ", \"version\": " + Quote(item.version) +
               ", \"parameters\": " + Quote(parameters) +
               R"(, "advanced_param1": "", "advanced_param2": "", "advanced_param3": "", "modify_date": )" +
               Quote(kDate);
      };
      const std::string parameters = item.category == "HAL" ? kFamilyGuid : "";
      profiles += ",\n{" + common(item.profileParameters.empty() ? parameters : item.profileParameters) +
                  ", \"package\": \"{base}/files/" + std::to_string(item.id) + ".zip\", \"md5\": " + Quote(md5) +
                  R"(, "file_hash_sha256": "null", "prerequisites": "null", "brand": 1, "status": 1})";
      rows += std::string(rows.empty() ? "" : ",\n") + "{" + common(parameters) + "}";
    }
    const fs::path catalogue = root_ / "catalogue.json";
    std::ofstream(catalogue) << "{\"profiles\": [" << profiles << "],\n\"dependencies\": {\"500\": [" << rows
                             << "]}}\n";
    ASSERT_TRUE(peer_.Start(
        root_, {"python3", PEER_SCRIPT, "--catalogue", catalogue.string(), "--categories",
                std::string(FIXTURES) + "/categorylist.ini", "--files", www_.string(), "--access-token", kToken}));
    TokenNeverFetched = true;
    TokenStored = false;
    TokenTime = 0;
    SelectServerMode();
  }

  // New settings for the content service (it re-reads them when the file changes).
  void Control(const std::string& json) const { peer_.Control(json, std::chrono::milliseconds(1500)); }

  // The machine: its records, base-board product, product line and HAL.
  static void Machine(const char* versionInfo, const wchar_t* board, const char* productLine,
                      const wchar_t* halVersion) {
    std::ofstream(platform::MapWindowsPath(VersionInfoIniPath), std::ios::binary) << versionInfo;
    platform::ini::ClearCache();
    reg::Key::Create(reg::Hive::LocalMachine, L"HARDWARE\\DESCRIPTION\\System\\BIOS")
        .Set(L"BaseBoardProduct", reg::Value::String(board));
    ProductLine = std::string(productLine);
    if (halVersion != nullptr)
      reg::Key::Create(reg::Hive::ClassesRoot, HalInstanceKey + L"{" + Utf8ToWide(kFamilyGuid) + L"}")
          .Set(L"Version", reg::Value::String(halVersion));
  }
  static std::wstring Key(const wchar_t* key) { return ReadIniString(L"NBDTHAL", key, VersionInfoIniPath); }
  std::string Installs() const { return ReadFile(root_ / "installs.log"); }
  std::string PeerLog() const { return ReadFile(root_ / "peer.log"); }
  static std::string Log() { return ReadFile(platform::MapWindowsPath(std::string_view(LogFilePath))); }
  static fs::path Content(const wchar_t* folder) { return platform::MapWindowsPath(DeviceContentPath + folder); }

  // The control-centre app, registered on its channel.
  void ConnectApp() {
    ASSERT_TRUE(app_.Connect());
    ASSERT_TRUE(app_.Send(3, 200));
    ASSERT_TRUE(vyxtest::WaitFor(
        [] {
          std::lock_guard<std::mutex> hold(ChannelSocketsLock());
          return ChannelSockets().count(3) == 1;
        },
        kWaitMs));
  }
  // Frames that reached the app within `ms` of real time.
  int FramesReceived(uint64_t ms) {
    int n = 0;
    while (app_.Receive(ms)) ++n;
    return n;
  }

  std::unique_ptr<vyxtest::TempFolder> folder_;
  fs::path root_, www_;
  vyxtest::ContentPeerLauncher peer_;
  peers::LumoAppClient app_;
};

const char* kLayoutCsv = "a,b,c,1,e,f,g,h,i,LOGO\r\na,b,c,1,e,f,g,h,i,KEY_A\r\n";
const char* kPatchedCsv = "a,b,c,0,e,f,g,h,i,LOGO,\r\na,b,c,1,e,f,g,h,i,KEY_A,\r\n";

// A notebook of the KX717 series on a KX717PK board, UK keyboard, recorded
// after the keyboard detection; its HAL is older than the offered one.
const char* kNotebookRecord =
    "[KBFW]\r\nName=KX717PK\r\n"
    "[NBDTHAL]\r\nName=KX717PK_UK_PERKEY\r\nContentName=KX717PK_UK_0100\r\nSeriesName=KX717\r\n"
    "DeviceType=Laptop\r\nNBKBLayout=UK\r\nContentCount=2\r\n"
    "ContentLocalVersion=1.0.0.5\r\nContentServerVersion=1.0.0.9\r\n"
    "ContentLocalVersion1=1.0.0.9\r\nContentServerVersion1=1.0.0.9\r\n"
    "HALCount=1\r\nLocalVersion=2.2.0\r\nServerVersion=2.4.0\r\n";

TEST_F(NbdtRecovery, NotebookInstallsItsLayoutKitIntoTheSeriesFolderAndTheHal) {
  Machine(kNotebookRecord, L"KX717PK", "Vyx_Laptop", L"2.2.0");
  Serve({"KX717PK", "20200301"},
        {{20, "Lumo Kit", "KX717_US", "1.0.0.9", {{"KX717_US/KX717_US_PERKEY.csv", "us"}}},
         {21, "Lumo Kit", "KX717_UK", "1.0.0.9",
          {{"KX717_UK/KX717_UK/KX717_UK_PERKEY.csv", kLayoutCsv}, {"KX717_UK/KX717_UK_0100.png", "picture"}}},
         {22, "HAL", "HAL", "2.4.0", {HalSetup("NbHal", "2.4.0")}}});
  ConnectApp();

  RecoveryNBDTHal();

  EXPECT_EQ(FramesReceived(300), 0);  // no progress or notice goes to the apps

  // The kit row of the keyboard's layout only, tested against the first pair
  // of versions although another kit row precedes it.
  const fs::path folder = Content(L"KX717");
  EXPECT_FALSE(fs::exists(folder / "KX717_US_PERKEY.csv"));
  EXPECT_EQ(ReadFile(folder / "KX717PK_UK_PERKEY.csv"), kPatchedCsv);  // renamed, LEDs of "0100" applied
  EXPECT_EQ(ReadFile(folder / "KX717_UK_PERKEY.csv"), kLayoutCsv);    // copied back from the package
  EXPECT_EQ(ReadFile(folder / "KX717PK_UK_0100.png"), "picture");
  EXPECT_FALSE(fs::exists(folder / "KX717_UK_0100.png"));
  EXPECT_FALSE(fs::exists(Content(L"KX717PK")));  // nothing in the board's folder
  EXPECT_EQ(GetLumoKitValue(L"NBDTHAL"), L"1.0.0.9");
  EXPECT_EQ(Key(L"ContentCount"), L"1");
  EXPECT_EQ(Key(L"ContentLocalVersion"), L"1.0.0.9");

  EXPECT_EQ(Installs(), "hal /quiet /norestart\n");
  EXPECT_EQ(Key(L"LocalVersion"), L"2.4.0");
  EXPECT_EQ(Key(L"ModifyDate"), L"2022/02/03");
  EXPECT_TRUE(NBDTHalUpdated.load());
  EXPECT_EQ(UpdatePercentage.load(), 90);
  EXPECT_EQ(UpdateError.load(), 0);
  EXPECT_EQ(CountOf(Log(), kComplete), 1);  // a version was read back: one pass
  EXPECT_EQ(CountOf(Log(), "[RecoveryNBDTHal][LumoKit] New Layout flow"), 1);
  EXPECT_EQ(CountOf(PeerLog(), "model=KX717PK"), 1);  // looked up by the board
  EXPECT_FALSE(fs::exists(platform::MapWindowsPath(TempFolderPath)));
}

// A desktop of the KD900 series on a B650-KD board; the keyboard detection
// has not touched its record, so nothing is renamed.
const char* kDesktopRecord =
    "[KBFW]\r\nName=KD900A\r\n"
    "[NBDTHAL]\r\nName=KD900A\r\nContentName=KD900A\r\nSeriesName=KD900\r\nDeviceType=Desktop\r\n"
    "ContentCount=2\r\nContentLocalVersion=3.0\r\nContentLocalVersion1=3.0\r\n"
    "HALCount=2\r\nLocalVersion=2.4.0\r\nLocalVersion1=1.0\r\n";

TEST_F(NbdtRecovery, DesktopInstallsEveryNewerKitRowIntoTheSeriesFolderAndItsHalRow) {
  Machine(kDesktopRecord, L"B650-KD", "Vyx_Desktop", L"2.4.0");
  Serve({"B650-KD", "20200101"},
        {{10, "Lumo Kit", "KD900", "3.1", {{"Kit/KD900_series.png", "case"}}},
         {11, "Lumo Kit", "KD900", "3.2", {{"Kit2/KD900A_US_KEYS.csv", "keys"}}},
         {12, "HAL", "HAL", "2.4.0", {HalSetup("Current", "9.9")}},  // as installed: passed over
         {13, "HAL", "HAL", "2.5.0", {HalSetup("DtHal", "2.5.0")}}});

  RecoveryNBDTHal();

  const fs::path folder = Content(L"KD900");
  EXPECT_EQ(ReadFile(folder / "KD900_series.png"), "case");
  EXPECT_EQ(ReadFile(folder / "KD900A_US_KEYS.csv"), "keys");  // not renamed
  EXPECT_FALSE(fs::exists(Content(L"B650-KD")));
  EXPECT_EQ(Key(L"ContentCount"), L"2");
  // Each row's version lands in the key its version test reads.
  EXPECT_EQ(Key(L"ContentLocalVersion"), L"3.1");
  EXPECT_EQ(Key(L"ContentLocalVersion1"), L"3.2");
  EXPECT_EQ(GetLumoKitValue(L"NBDTHAL"), L"3.2");
  EXPECT_EQ(CountOf(Log(), "[RecoveryNBDTHal][LumoKit] New flow"), 1);
  EXPECT_EQ(CountOf(Log(), "Rename and modify csv content start"), 0);

  EXPECT_EQ(Installs(), "hal /quiet /norestart\n");
  EXPECT_EQ(Key(L"LocalVersion"), L"2.4.0");
  EXPECT_EQ(Key(L"LocalVersion1"), L"2.5.0");
  EXPECT_EQ(Key(L"ModifyDate1"), L"2022/02/03");
  EXPECT_EQ(Key(L"ModifyDate"), L"0");  // row 0 untouched (missing)
  EXPECT_EQ(CountOf(Log(), kComplete), 1);
}

TEST_F(NbdtRecovery, NewFlowRenamesOnceTheKeyboardDetectionHasDecoratedTheRecord) {
  Machine("[KBFW]\r\nName=KX717PK\r\n[NBDTHAL]\r\nName=KX717PK_US_PERKEY\r\nContentName=KX717PK_US_0100\r\n"
          "SeriesName=KX717\r\nDeviceType=Laptop\r\nContentLocalVersion=1.0\r\nLocalVersion=2.4.0\r\n",
          L"KX717PK", "Vyx_Laptop", L"2.4.0");
  // Not past the layout-flow date: every kit row goes in.
  Serve({"KX717PK", "20200101"},
        {{20, "Lumo Kit", "KX717", "1.1",
          {{"Kit/Kit/KX717_US_PERKEY.csv", kLayoutCsv}, {"Kit/KX717_US_0100.png", "picture"}}}});
  RecoveryNBDTHal();
  const fs::path folder = Content(L"KX717");
  EXPECT_EQ(ReadFile(folder / "KX717PK_US_PERKEY.csv"), kPatchedCsv);
  EXPECT_EQ(ReadFile(folder / "KX717_US_PERKEY.csv"), kLayoutCsv);
  EXPECT_EQ(ReadFile(folder / "KX717PK_US_0100.png"), "picture");
  EXPECT_EQ(Key(L"ContentLocalVersion"), L"1.1");
}

TEST_F(NbdtRecovery, OldFlowInstallsTheFamilyPackageWhenTheSeriesFolderIsMissing) {
  const char* record =
      "[KBFW]\r\nName=KD900A\r\n[NBDTHAL]\r\nName=KD900A\r\nSeriesName=KD900\r\nDeviceType=Desktop\r\n"
      "ContentLocalVersion=20190101\r\nContentServerVersion=20190101\r\nLocalVersion=2.4.0\r\n";
  const Family family{"B650-KD", "20190101", true, {{"Kit/KD900.png", "family"}}};
  const struct {
    const char* what;
    bool folderThere;
    const char* picture;  // afterwards; null: not installed
  } cases[] = {
      {"no series folder: installed although the versions are equal", false, "family"},
      {"series folder there and the versions equal: left alone", true, "kept"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    Machine(record, L"B650-KD", "Vyx_Desktop", L"2.4.0");
    SetLumoKitValue(L"NBDTHAL", L"20190101");  // the machine shows what the record says
    if (c.folderThere) {
      fs::create_directories(Content(L"KD900"));
      std::ofstream(Content(L"KD900") / "KD900.png") << "kept";
    }
    Serve(family, {});
    RecoveryNBDTHal();
    EXPECT_EQ(ReadFile(Content(L"KD900") / "KD900.png"), c.picture);
    EXPECT_FALSE(fs::exists(Content(L"B650-KD")));
    EXPECT_EQ(CountOf(Log(), "[RecoveryNBDTHal][LumoKit] Old flow"), 4);  // no HAL install: four passes
  }
}

TEST_F(NbdtRecovery, CurrentHalRunsFourPassesEachAskingTheContentServiceAgain) {
  Machine(kDesktopRecord, L"B650-KD", "Vyx_Desktop", L"2.4.0");
  Serve({"B650-KD", "20200101"}, {{12, "HAL", "HAL", "2.4.0", {HalSetup("DtHal", "2.4.0")}}});
  RecoveryNBDTHal();
  EXPECT_EQ(Installs(), "");
  EXPECT_EQ(CountOf(Log(), kComplete), 4);
  EXPECT_EQ(CountOf(PeerLog(), "model=B650-KD"), 4);
  EXPECT_EQ(CountOf(PeerLog(), "/dependencies/500"), 4);
  EXPECT_FALSE(NBDTHalUpdated.load());
}

// The HAL row is chosen by what the machine shows, not by its record: an
// older HAL back since the record was written is installed again, and one the
// machine shows current is left alone though its record says it is behind.
TEST_F(NbdtRecovery, AHalRowIsChosenByWhatTheMachineShowsNotByItsRecord) {
  const struct {
    const char* what;
    const char* recorded;
    const wchar_t* shown;
    const char* installs;
  } cases[] = {
      {"back older", "2.4.0", L"2.2.0", "hal /quiet /norestart\n"},
      {"installed since", "2.2.0", L"2.4.0", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    const std::string record = std::string("[KBFW]\r\nName=KD900A\r\n[NBDTHAL]\r\nName=KD900A\r\nSeriesName=KD900\r\n"
                                           "DeviceType=Desktop\r\nHALCount=1\r\nLocalVersion=") +
                               c.recorded + "\r\n";
    Machine(record.c_str(), L"B650-KD", "Vyx_Desktop", c.shown);
    Serve({"B650-KD", "20200101"}, {{13, "HAL", "HAL", "2.4.0", {HalSetup("DtHal", "2.4.0")}}});
    RecoveryNBDTHal();
    EXPECT_EQ(Installs(), c.installs);
    if (*c.installs != 0) {
      EXPECT_EQ(Key(L"LocalVersion"), L"2.4.0");
    }
  }
}

// A HAL package that registers under a CLSID of its own: the recovery's
// read-back keeps that CLSID in the family's record beside the row's, so a
// second recovery finds the HAL installed and runs no installer, and the
// family's check after it lists nothing.
TEST_F(NbdtRecovery, AHalPackageRegisteredUnderItsOwnClsidIsInstalledOnce) {
  const std::string packageGuid = "5A3C9E71-0D2B-4F68-A1C4-9B7E2D5F8A06";
  const std::string packageKey = kHalKey.substr(0, kHalKey.rfind('{')) + "{" + packageGuid + "}";
  Machine("[KBFW]\r\nName=KD900A\r\n[NBDTHAL]\r\nName=KD900A\r\nSeriesName=B650-KD\r\nDeviceType=Desktop\r\n"
          "HALCount=1\r\nLocalVersion=2.2.0\r\nServerVersion=2.4.0\r\n",
          L"B650-KD", "Vyx_Desktop", L"2.2.0");
  Item hal{13, "HAL", "HAL", "2.4.0", {HalSetup("DtHal", "2.4.0", packageKey)}};
  hal.profileParameters = packageGuid;
  Serve({"B650-KD", "20200101"}, {hal});

  RecoveryNBDTHal();
  RecoveryNBDTHal();

  EXPECT_EQ(Installs(), "hal /quiet /norestart\n");
  EXPECT_EQ(Key(L"LocalVersion"), L"2.4.0");
  EXPECT_EQ(Key(L"LocalVersionReadFrom"), Utf8ToWide(std::string("hal:") + kFamilyGuid + "|" + packageGuid));
  NBDTHalCheckVerion();
  EXPECT_EQ(Key(L"LocalVersion"), L"2.4.0");
  EXPECT_EQ(Key(L"ServerVersion"), L"2.4.0");
  EXPECT_EQ(GetNeedUpdateList(0), std::vector<std::wstring>{});
}

// A desktop's kit row (kit-row flow) and a notebook's layout kit (layout flow,
// tested against the family's first entry and its offered version in the
// record) are chosen by what the machine shows, not by the record.
TEST_F(NbdtRecovery, AKitIsChosenByWhatTheMachineShowsNotByItsRecordInEitherFlow) {
  const struct {
    const char* what;
    const char* record;  // up to the value of ContentLocalVersion
    const wchar_t* board;
    const char* productLine;
    Family family;
    Item kit;
    const char* file;  // what the kit leaves under DeviceContent
    const char* older;
  } machines[] = {
      {"desktop", "[KBFW]\r\nName=KD900A\r\n[NBDTHAL]\r\nName=KD900A\r\nSeriesName=KD900\r\nDeviceType=Desktop\r\n"
       "ContentCount=1\r\nContentLocalVersion=",
       L"B650-KD", "Vyx_Desktop", {"B650-KD", "20200101"},
       {10, "Lumo Kit", "KD900", "3.1", {{"Kit/KD900_series.png", "case"}}}, "KD900/KD900_series.png", "3.0"},
      {"notebook", "[KBFW]\r\nName=KX717PK\r\n[NBDTHAL]\r\nName=KX717PK_UK_PERKEY\r\nContentName=KX717PK_UK_0100\r\n"
       "SeriesName=KX717\r\nDeviceType=Laptop\r\nNBKBLayout=UK\r\nContentLocalVersion=",
       L"KX717PK", "Vyx_Laptop", {"KX717PK", "20200301"},
       {21, "Lumo Kit", "KX717_UK", "1.0.0.9",
        {{"KX717_UK/KX717_UK/KX717_UK_PERKEY.csv", kLayoutCsv}, {"KX717_UK/KX717_UK_0100.png", "picture"}}},
       "KX717/KX717PK_UK_0100.png", "1.0.0.5"},
  };
  for (const auto& m : machines) {
    const std::string offered = m.kit.version;
    for (const bool backOlder : {true, false}) {
      SCOPED_TRACE(std::string(m.what) + (backOlder ? ", back older" : ", installed since"));
      TearDown();
      SetUp();
      const std::string recorded = backOlder ? offered : m.older;
      const std::wstring shown = Utf8ToWide(backOlder ? m.older : offered);
      Machine((m.record + recorded + "\r\nContentServerVersion=" + offered + "\r\nHALCount=1\r\nLocalVersion=2.4.0\r\n")
                  .c_str(),
              m.board, m.productLine, L"2.4.0");
      vyxtest::RegisterLumoKit(L"NBDTHAL", shown);
      Serve(m.family, {m.kit, {12, "HAL", "HAL", "2.4.0", {HalSetup("Current", "9.9")}}});
      RecoveryNBDTHal();
      EXPECT_EQ(fs::exists(platform::MapWindowsPath(DeviceContentPath) / m.file), backOlder);
      EXPECT_EQ(GetLumoKitValue(L"NBDTHAL"), backOlder ? Utf8ToWide(offered) : shown);
      EXPECT_EQ(Key(L"ContentLocalVersion"), Utf8ToWide(backOlder ? offered : recorded));
    }
  }
}

TEST_F(NbdtRecovery, HoldsTheContentStateLockWhileItsInstallerRuns) {
  Machine(kDesktopRecord, L"B650-KD", "Vyx_Desktop", L"2.4.0");
  // The installer stays a while, so the test can look while it runs.
  Serve({"B650-KD", "20200101"},
        {{13, "HAL", "HAL", "2.5.0",
          {Script("DtHal/setup.exe", "hal",
                  "sleep 0.5\n'" VYXREG "' add '" + kHalKey + "' /v Version /d 2.5.0 /f >/dev/null 2>&1\n")}}});
  std::thread recovery(&RecoveryNBDTHal);
  const bool installing = vyxtest::WaitFor([this] { return !Installs().empty(); }, kWaitMs);
  std::unique_lock<std::recursive_mutex> other(ContentStateLock(), std::try_to_lock);
  const bool heldByRecovery = !other.owns_lock();
  if (other.owns_lock()) other.unlock();
  recovery.join();
  EXPECT_TRUE(installing);
  EXPECT_TRUE(heldByRecovery);
  EXPECT_EQ(Key(L"LocalVersion"), L"2.5.0");
  std::unique_lock<std::recursive_mutex> after(ContentStateLock(), std::try_to_lock);
  EXPECT_TRUE(after.owns_lock());
}

struct HalFailureCase {
  const char* what;
  Item hal;
  int downloads;  // over the four passes
  int errorCode;
};

TEST_F(NbdtRecovery, HalPackagesThatGiveNoVersionAreRetriedOnlyAsFarAsTheyShould) {
  Item mismatch{22, "HAL", "HAL", "2.4.0", {HalSetup("NbHal", "2.4.0")}};
  mismatch.md5 = "00000000000000000000000000000000";
  // The installer cut in the middle: as it stands it would register the offer.
  ziptest::Entry longSetup = HalSetup("NbHal", "2.4.0");
  longSetup.content += "# " + ziptest::Noise(200000, 3) + "\n";
  Item cut{22, "HAL", "HAL", "2.4.0", {longSetup}};
  cut.keep = 0.5;
  const HalFailureCase cases[] = {
      // Abandoned at once in every pass: one download per pass.
      {"no installer in the package", {22, "HAL", "HAL", "2.4.0", {{"NbHal/readme.txt", "none"}}}, 4, 0},
      // Three attempts per pass.
      {"digest mismatch", mismatch, 12, -1},
      // It does not unpack: three attempts per pass, nothing run.
      {"package cut short, its digest the cut file's", cut, 12, -1},
      // Installed, yet nothing registered: three attempts per pass, code 12.
      {"installer registers nothing", {22, "HAL", "HAL", "2.4.0", {HalSetup("NbHal", "")}}, 12, 12},
  };
  for (const HalFailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    Machine(kNotebookRecord, L"KX717PK", "Vyx_Laptop", nullptr);  // no HAL registered
    Serve({"KX717PK", "20190101"}, {c.hal});
    RecoveryNBDTHal();
    EXPECT_EQ(CountOf(Log(), "[RecoveryNBDTHal] Download End"), c.downloads);
    EXPECT_EQ(CountOf(Log(), kComplete), 4);
    if (c.errorCode == 12) {
      EXPECT_EQ(CountOf(Installs(), "hal /quiet /norestart\n"), 12);
      EXPECT_EQ(Key(L"LocalVersion"), L"0");
      EXPECT_EQ(UpdateError.load(), 12);
    } else {
      EXPECT_EQ(Installs(), "");
      EXPECT_EQ(Key(L"LocalVersion"), L"2.2.0");
      EXPECT_FALSE(NBDTHalUpdated.load());
    }
    if (c.errorCode == 0) {
      EXPECT_EQ(CountOf(Log(), "[RecoveryNBDTHal] Hal package holds no installer"), 4);
    }
    EXPECT_FALSE(fs::exists(platform::MapWindowsPath(TempFolderPath)));
  }
}

TEST_F(NbdtRecovery, FailingDependencyListSkipsKitAndHal) {
  Machine(kNotebookRecord, L"KX717PK", "Vyx_Laptop", L"2.2.0");
  Serve({"KX717PK", "20200301"}, {{22, "HAL", "HAL", "2.4.0", {HalSetup("NbHal", "2.4.0")}}});
  Control(R"({"faults": {"dependencies": {"mode": "500", "count": -1}}})");
  RecoveryNBDTHal();
  EXPECT_EQ(CountOf(Log(), "[RecoveryNBDTHal][GetDep.] Get Fail"), 12);
  EXPECT_EQ(CountOf(Log(), "NB Hal count"), 0);
  EXPECT_EQ(CountOf(Log(), kComplete), 4);
  EXPECT_EQ(Installs(), "");
  EXPECT_EQ(Key(L"LocalVersion"), L"2.2.0");
  EXPECT_NE(UpdateError.load(), 0);  // the failure is not reported as success
}

TEST_F(NbdtRecovery, FamilyWithoutDependencyListTakesNoRowOfAnEarlierQuery) {
  Machine(kNotebookRecord, L"KX717PK", "Vyx_Laptop", L"2.2.0");
  Serve({"KX717PK", "20200301", false}, {{22, "HAL", "HAL", "2.4.0", {HalSetup("NbHal", "2.4.0")}}});
  // Rows of an earlier query of another flow.
  DependanceRows earlier;
  earlier[0] = {L"22", L"22", L"HAL", L"2.4.0", Utf8ToWide(kFamilyGuid), L"", L"", L"", L"x"};
  DependanceTable = earlier;
  RecoveryNBDTHal();
  EXPECT_EQ(CountOf(Log(), "[RecoveryNBDTHal][GetDep.] _Prerequisites = null"), 4);
  EXPECT_EQ(Installs(), "");
  EXPECT_EQ(Key(L"LocalVersion"), L"2.2.0");
}

TEST_F(NbdtRecovery, UnknownBoardEndsEveryPassAfterTheLookUp) {
  Machine(kNotebookRecord, L"OTHER1", "Vyx_Laptop", L"2.2.0");
  Serve({"KX717PK", "20200301"}, {{22, "HAL", "HAL", "2.4.0", {HalSetup("NbHal", "2.4.0")}}});
  RecoveryNBDTHal();
  EXPECT_GE(CountOf(PeerLog(), "model=OTHER1"), 4);
  EXPECT_EQ(CountOf(PeerLog(), "/profiles/500"), 0);
  EXPECT_EQ(CountOf(Log(), kComplete), 0);
  EXPECT_EQ(Installs(), "");
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
