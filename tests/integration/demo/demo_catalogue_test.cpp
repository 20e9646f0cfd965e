// The demo's catalogues and packages against the agent's own code: served by
// the fake content service (tests/peers/content_service.py) after
// tests/peers/demo_packages.py built them, over the installed versions of
// demo-*-installed.reg, the checks find exactly the newer versions the demo
// offers, and every package goes through the real pipeline (netpull download,
// digest check, unpacking, installer run) and registers its new version.
// Runs inside tests/support/sandbox under the settings' content host.
#define _TURN_OFF_PLATFORM_STRING
#include <cpprest/json.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "content_peer_launcher.h"
#include "content_token.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "service/content/access_token.h"
#include "service/content/content_item.h"
#include "service/content/content_state.h"
#include "service/content/digest_check.h"
#include "service/content/installers.h"
#include "service/content/netpull_binding.h"
#include "service/content/package_download.h"
#include "service/content/profile_queries.h"
#include "service/content/server_mode.h"
#include "service/content/unpack.h"
#include "service/devices/engine/device_update.h"
#include "service/devices/family/nbdt_hal.h"
#include "service/host/constants.h"
#include "service/host/files.h"
#include "service/host/ini_records.h"
#include "service/host/log.h"
#include "service/host/state.h"
#include "temp_root.h"

namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;

constexpr const char* kAccessToken = "a41c7f0e93d2b586e0f71ac34d9e26b8f05c3a17";
constexpr const wchar_t* kHost = L"content.vyxpulse.test";

void Package(const std::wstring& name, const std::wstring& text) {
  reg::Key::Create(reg::Hive::LocalMachine, L"SOFTWARE\\Kova\\VyxPulseAgentPackage").Set(name, reg::Value::String(text));
}

class DemoCatalogue : public vyxtest::TempRoot {
 protected:
  // Builds the machine's packages, starts the content service with them and
  // registers what an older installation left.
  void Serve(const std::string& machine) {
    const fs::path content = root_ / "demo" / "content";
    ASSERT_EQ(std::system(("python3 '" + std::string(PEERS_DIR) + "/demo_packages.py' --catalogue '" +
                           std::string(FIXTURES_DIR) + "/content/demo-" + machine + ".json' --out '" +
                           content.string() + "' > /dev/null")
                              .c_str()),
              0);
    catalogue_ = content / "catalogue.json";
    ASSERT_TRUE(peer_.Start(
        root_, {"python3", std::string(PEERS_DIR) + "/content_service.py", "--catalogue", catalogue_.string(),
                "--categories", std::string(FIXTURES_DIR) + "/content/categorylist.ini", "--access-token", kAccessToken,
                "--files", (content / "files").string()}));
    EXPECT_EQ(reg::ImportText(Utf8ToWide(vyxtest::ReadFile(std::string(FIXTURES_DIR) + "/content/demo-" + machine +
                                                           "-installed.reg"))),
              0);

    const fs::path data = Local(DeviceInfoIniPath);
    fs::copy_file(std::string(FIXTURES_DIR) + "/content/categorylist.ini", data.parent_path() / "categorylist.ini");
    Package(kContentHostSetting, kHost);
    Package(kProductionAccessTokenSetting, Utf8ToWide(kAccessToken));
    DebugLogEnabled = true;
    InitLogging();
    UpdateError = 0;
    ASSERT_TRUE(vyxtest::FetchFreshToken());
  }
  void TearDown() override {
    peer_.Stop();
    DebugLogEnabled = false;
    vyxtest::TempRoot::TearDown();
  }

  static std::wstring Registered(reg::Hive hive, const std::wstring& key, const std::wstring& name) {
    const reg::Key opened = reg::Key::Open(hive, key);
    if (!opened.IsOpen()) return L"(no key)";
    reg::Value value;
    return opened.Query(name, value) == 0 ? value.text : L"(no value)";
  }

  void InstallEveryPackage(const std::string& machine);
  static std::string AgentLog() { return vyxtest::ReadFile(platform::MapWindowsPath(std::string_view(LogFilePath))); }

  vyxtest::ContentPeerLauncher peer_;
  fs::path catalogue_;
};

const std::wstring kNotebookHal = L"{3F49AD29-52D9-46A5-A608-203D54E7D12A}";

TEST_F(DemoCatalogue, NotebookFamilyCheckFindsTheNewerHalAndLayoutKit) {
  Serve("notebook");
  std::ofstream(Local(VersionInfoIniPath), std::ios::binary)
      << "[NBDTHAL]\r\nName=KX717VA_US_PERKEY\r\nSeriesName=KX717\r\nDeviceType=Laptop\r\nNBKBLayout=US\r\n"
         "GUID=3F49AD29-52D9-46A5-A608-203D54E7D12A\r\nHALCount=1\r\n";
  platform::ini::ClearCache();
  NBDTHalCheckVerion();
  const struct {
    const wchar_t* key;
    const wchar_t* value;
  } expected[] = {
      {L"DeviceType", L"Laptop"},         {L"ContentCount", L"1"},           {L"ContentLocalVersion", L"0"},
      {L"ContentServerVersion", L"20240301"}, {L"HALCount", L"1"},          {L"LocalVersion", L"1.0.2.0"},
      {L"ServerVersion", L"1.0.3.0"},     {L"ModifyDate", L"2024/03/01"},
  };
  for (const auto& e : expected) {
    EXPECT_EQ(ReadIniString(L"NBDTHAL", e.key, VersionInfoIniPath), e.value) << WideToUtf8(e.key);
  }
}

TEST_F(DemoCatalogue, DesktopBoardCheckAndTheMouseIdentification) {
  Serve("desktop");
  fs::copy_file(std::string(FIXTURES_DIR) + "/devices/demo-desktop-deviceinfo.ini", Local(DeviceInfoIniPath),
                fs::copy_options::overwrite_existing);
  // The board's kit as installed: its value (the demo's .reg) and its content folder.
  fs::create_directories(Local(DeviceContentPath + L"ALL MB"));
  platform::ini::ClearCache();
  DeviceCheckVerion();
  EXPECT_EQ(ReadIniString(L"ALL MB", L"HALCount", DeviceInfoIniPath), L"1");
  EXPECT_EQ(ReadIniString(L"ALL MB", L"LocalVersion", DeviceInfoIniPath), L"2.3.1.0");
  EXPECT_EQ(ReadIniString(L"ALL MB", L"ServerVersion", DeviceInfoIniPath), L"2.4.0.0");
  EXPECT_EQ(ReadIniString(L"ALL MB", L"ContentLocalVersion", DeviceInfoIniPath), L"20230101");
  EXPECT_EQ(ReadIniString(L"ALL MB", L"ContentServerVersion", DeviceInfoIniPath), L"20240301");
  // Components without a profile offer nothing.
  EXPECT_EQ(ReadIniString(L"Memory", L"HALCount", DeviceInfoIniPath), L"0");

  // The maker mouse on USB is known by its ids.
  ResetContentItem();
  GetModelName(L"2D191A61").get();
  const ContentItem mouse = CurrentItem.Get();
  EXPECT_EQ(mouse.id, 701);
  EXPECT_EQ(mouse.parameters, L"2D191A61");
  EXPECT_EQ(mouse.model, L"KM520 VORTEX");
}

// Every package of a machine's catalogue: fetched through netpull, checked
// against the digests the catalogue serves, unpacked, its installer run as the
// update flows run it, and the version it brings registered.
void DemoCatalogue::InstallEveryPackage(const std::string& machine) {
  Serve(machine);
  const fs::path library = Local(NetpullLibraryPath);
  fs::copy_file(NETPULL_DLL, library, fs::copy_options::overwrite_existing);
  BindDownloadLibrary(NetpullLibraryPath);  // once per process; later roots reuse the binding
  ASSERT_NE(NetpullModule.load(), nullptr);
  setenv("PATH", (std::string(VYX_BIN_DIR) + ":" + getenv("PATH")).c_str(), 1);

  const web::json::value doc = web::json::value::parse(vyxtest::ReadFile(catalogue_));
  std::vector<std::string> seen;
  int kits = 0;
  for (const auto& row : doc.at("profiles").as_array()) {
    const std::string url = row.at("package").as_string();
    const std::string name = url.substr(url.rfind('/') + 1);
    if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
    seen.push_back(name);
    SCOPED_TRACE(name);
    ResetDownloadState();
    Local(TempFolderPath + L"file.zip");  // the temporary folder, as the flows make it
    Download(L"https://content.vyxpulse.test/files/" + Utf8ToWide(name), DownloadZipPath);
    EXPECT_EQ(UpdateError.load(), 0);
    ASSERT_TRUE(CheckFileMD5orSha256MatchOrNot(DownloadZipPath, Utf8ToWide(row.at("md5").as_string()),
                                               Utf8ToWide(row.at("file_hash_sha256").as_string())));
    ASSERT_TRUE(UnzipWithShell(DownloadZipPath, TempFolderPath));
    std::wstring installer = FindUnpackedExe();
    if (installer.find(L".exe") == std::wstring::npos) installer = GetUnpackedFolderPath(1) + L"install.bat";
    if (!fs::exists(platform::MapWindowsPath(installer))) {
      // A lighting content kit: files for the device's content folder.
      EXPECT_TRUE(fs::exists(platform::MapWindowsPath(GetUnpackedFolderPath(1) + L"effects.xml")));
      ++kits;
      continue;
    }
    Install(installer, L" /quiet /norestart", L"");
    EXPECT_EQ(UpdateError.load(), 0) << WideToUtf8(installer) << "\n" << AgentLog();
  }
  EXPECT_FALSE(seen.empty());
  EXPECT_EQ(kits, 1);  // each machine's catalogue offers one kit

  const std::wstring kova = L"SOFTWARE\\WOW6432Node\\Kova\\";
  EXPECT_EQ(Registered(reg::Hive::LocalMachine, kova + L"KvVyxLumoService", L"Version"), L"5.2.0.0");
  EXPECT_EQ(Registered(reg::Hive::LocalMachine, kova + L"LUMO lighting effect add-on", L"Version"), L"2.1.0.0");
  EXPECT_EQ(Registered(reg::Hive::LocalMachine, L"SOFTWARE\\Kova\\LUMO lighting effect add-on x64", L"Version"),
            L"2.1.0.0");
  EXPECT_EQ(Registered(reg::Hive::LocalMachine, kova + L"RampartDevice", L"Version"), L"3.1.0.0");
  EXPECT_EQ(Registered(reg::Hive::LocalMachine, kova + L"RampartSDK\\MainSDK", L"Version"), L"3.1.0.0");
  // The installers said what they were run with.
  EXPECT_NE(vyxtest::ReadFile(root_ / "demo" / "installers.log").find(" /quiet /norestart"), std::string::npos);
}

TEST_F(DemoCatalogue, EveryDesktopPackageInstallsThroughThePipeline) {
  InstallEveryPackage("desktop");
  EXPECT_EQ(Registered(reg::Hive::ClassesRoot, HalInstanceKey + L"{B1D0A3C2-5E4F-4A6B-9C8D-7E6F5A4B3C2D}", L"Version"),
            L"2.4.0.0");
  EXPECT_EQ(Registered(reg::Hive::ClassesRoot, HalInstanceKey + L"{C4E1B2A3-6D5F-4B7A-8E9F-0A1B2C3D4E5F}", L"Version"),
            L"1.2.0.0");
}

TEST_F(DemoCatalogue, EveryNotebookPackageInstallsThroughThePipeline) {
  InstallEveryPackage("notebook");
  EXPECT_EQ(Registered(reg::Hive::ClassesRoot, HalInstanceKey + kNotebookHal, L"Version"), L"1.0.3.0");
}

}  // namespace
