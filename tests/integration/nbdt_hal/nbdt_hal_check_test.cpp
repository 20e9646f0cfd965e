// The family check of the machine's own HAL against the fake content service:
// the [NBDTHAL] keys after a notebook check, the HAL found only under the
// second instance key, and a dependency list that fails three times; the whole
// versioninfo.ini after each kind of check against golden files
// (tests/fixtures/nbdt_hal/golden/), and no request for SeriesName "0".
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "content_peer.h"
#include "content_token.h"
#include "offered_versions.h"
#include "temp_folder.h"
#include "temp_root.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "service/content/access_token.h"
#include "service/content/content_state.h"
#include "service/content/server_mode.h"
#include "service/devices/family/nbdt_hal.h"
#include "service/host/constants.h"
#include "service/host/ini_records.h"
#include "service/host/log.h"
#include "service/host/state.h"
#include "service/records/item_outcome.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;

constexpr const char* kProdToken = "a41c7f0e93d2b586e0f71ac34d9e26b8f05c3a17";

void Package(const std::wstring& name, const std::wstring& text) {
  reg::Key::Create(reg::Hive::LocalMachine, L"SOFTWARE\\Kova\\VyxPulseAgentPackage").Set(name, reg::Value::String(text));
}

class FamilyCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = folder_.path();
    ::setenv("VYX_ROOT", root_.c_str(), 1);
    platform::ini::ClearCache();
    fs::create_directories(platform::MapWindowsPath(VersionInfoIniPath).parent_path());
    fs::copy_file(fs::path(FIXTURES) / "categorylist.ini", platform::MapWindowsPath(CategoryListIniPath));
    DebugLogEnabled = true;
    InitLogging();
    Package(kContentHostSetting, L"content.vyxpulse.test");
    Package(kContentTestHostSetting, L"content-staging.vyxpulse.test");
    Package(kProductionAccessTokenSetting, Utf8ToWide(kProdToken));
    Package(kTestAccessTokenSetting, Utf8ToWide(kProdToken));
    ASSERT_TRUE(peer_.Start(root_, {"python3", PEER_SCRIPT, "--catalogue", std::string(FIXTURES) + "/catalogue.json",
                                    "--access-token", kProdToken}));
    UpdateError = 0;
    ASSERT_TRUE(vyxtest::FetchFreshToken());
  }
  void TearDown() override {
    peer_.Stop();
    DebugLogEnabled = false;
    platform::ini::ClearCache();
  }
  static void Record(const char* text) {
    std::ofstream(platform::MapWindowsPath(VersionInfoIniPath), std::ios::binary) << text;
    platform::ini::ClearCache();
  }
  static std::wstring Key(const wchar_t* key) { return ReadIniString(L"NBDTHAL", key, VersionInfoIniPath); }
  static std::string Log() { return vyxtest::ReadFile(platform::MapWindowsPath(std::string_view(LogFilePath))); }

  vyxtest::TempFolder folder_{"nbdt-hal."};
  fs::path root_;
  vyxtest::ContentPeer peer_;
};

const char* kNotebookRecord =
    "[NBDTHAL]\r\nName=KX717PK_US_PERKEY\r\nSeriesName=KX717\r\nDeviceType=Laptop\r\nNBKBLayout=US\r\n"
    "HALCount=1\r\nLocalVersion=1.0.0.1\r\nServerVersion=1.0.0.1\r\nModifyDate=2019/01/01\r\n";

TEST_F(FamilyCheck, NotebookLayoutFlowAndSecondInstanceKey) {
  Record(kNotebookRecord);
  vyxtest::RegisterLumoKit(L"NBDTHAL", L"1.0.0.5");
  // The HAL is registered only under the second instance key.
  reg::Key::Create(reg::Hive::ClassesRoot, HalInstanceKey2 + L"{ABCD-1234}").Set(L"Version", reg::Value::String(L"1.0.1.0"));
  reg::Key::Create(reg::Hive::LocalMachine, RegKeyUninstallWow64 + L"{APP-1}")
      .Set(L"DisplayVersion", reg::Value::String(L"2.0"));
  NBDTHalCheckVerion();
  const struct {
    const wchar_t* key;
    const wchar_t* value;
  } expected[] = {
      {L"ContentCount", L"1"},          {L"ContentLocalVersion", L"1.0.0.5"}, {L"ContentServerVersion", L"1.0.0.9"},
      {L"ContentModifyDate", L"2021/06/07"}, {L"DeviceType", L"Laptop"},    {L"HALCount", L"1"},
      {L"GUID", L"ABCD-1234"},          {L"LocalVersion", L"1.0.1.0"},       {L"ServerVersion", L"1.0.2.0"},
      {L"ModifyDate", L"2021/06/07"},   {L"APPCount", L"1"},                 {L"APPName", L"Tool"},
      {L"itemname", L"Lighting tool"},  {L"ToolLocalVersion", L"2.0"},       {L"ToolServerVersion", L"2.1"},
      {L"ToolModifyDate", L"2021/06/07"},
  };
  for (const auto& e : expected) EXPECT_EQ(Key(e.key), e.value) << WideToUtf8(e.key);
}

TEST_F(FamilyCheck, DesktopKitHalHtmlSdkAndApplications) {
  Record("[NBDTHAL]\r\nName=KD900A\r\nSeriesName=KD900\r\nDeviceType=Desktop\r\n");
  const auto set = [](const std::wstring& key, const wchar_t* name, const wchar_t* value) {
    reg::Key::Create(reg::Hive::LocalMachine, key).Set(name, reg::Value::String(value));
  };
  vyxtest::RegisterLumoKit(L"ALL MB", L"2.9");
  vyxtest::RegisterLumoKit(L"NBDTHAL", L"3.0");
  reg::Key::Create(reg::Hive::ClassesRoot, HalInstanceKey + L"{ABCD-1234}").Set(L"Version", reg::Value::String(L"1.0.2.0"));
  set(RegKeyRampartHttp + L"E7C8DA76-C9B9-4297-8681-DD878330AFE7", L"Version", L"4.0");
  set(RegKeyRampartSdk + L"MBLedSDK", L"Version", L"5.5");
  set(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{APP-1}", L"DisplayVersion", L"2.0");
  NBDTHalCheckVerion();
  const struct {
    const wchar_t* key;
    const wchar_t* value;
  } expected[] = {
      {L"ContentCount", L"2"},
      {L"ContentLocalVersion", L"2.9"},  {L"ContentServerVersion", L"3.0"},  {L"ContentModifyDate", L"2021/08/09"},
      {L"ContentLocalVersion1", L"3.0"}, {L"ContentServerVersion1", L"3.1"}, {L"ContentModifyDate1", L"2021/08/09"},
      {L"HALCount", L"1"},               {L"LocalVersion", L"1.0.2.0"},     {L"ServerVersion", L"1.0.2.0"},
      {L"ModifyDate", L"2021/08/09"},    {L"GUID", L"0"},  // no GUID write on desktops
      {L"HTMLCount", L"1"},              {L"HTMLLocalVersion", L"4.0"},     {L"HTMLServerVersion", L"5.0"},
      {L"HTMLModifyDate", L"2021/08/09"}, {L"SDKCount", L"1"},              {L"SDKLocalVersion", L"5.5"},
      {L"SDKServerVersion", L"6.0"},     {L"SDKModifyDate", L"2021/08/09"}, {L"APPCount", L"2"},
      {L"APPName", L"Helper"},           {L"itemname", L"Helper app"},      {L"HelperLocalVersion", L"0"},
      {L"HelperServerVersion", L"1.5"},  {L"APPName1", L"Tool"},            {L"itemname1", L"Lighting tool"},
      {L"ToolLocalVersion1", L"2.0"},    {L"ToolServerVersion1", L"2.1"},   {L"ToolModifyDate1", L"2021/08/09"},
      {L"DeviceType", L"Desktop"},
  };
  for (const auto& e : expected) EXPECT_EQ(Key(e.key), e.value) << WideToUtf8(e.key);
}

// A check that finds every kit and HAL of the family installed by the version
// rule leaves [NBDTHAL] ErrorCode 0, whatever its last update left (the
// applications are no part of the family's item); one still behind keeps the
// code, so the list goes on showing the failure until an update.
TEST_F(FamilyCheck, ACheckClearsTheFailureOfAFamilyItFindsInstalled) {
  struct Case {
    const char* what;
    const wchar_t* kit;
    const wchar_t* hal;
    const wchar_t* errorCode;
  };
  const Case cases[] = {
      {"kit and HAL at the offer", L"1.0.0.9", L"1.0.2.0", L"0"},
      {"the HAL's offer written shorter", L"1.0.0.9", L"1.0.2", L"0"},
      {"a newer HAL", L"1.0.0.9", L"1.1", L"0"},
      {"the HAL behind", L"1.0.0.9", L"1.0.1.0", L"1"},
      {"the HAL registered as a prefix of its offer", L"1.0.0.9", L"1", L"1"},
      {"the HAL unknown", L"1.0.0.9", L"unknown", L"1"},
      {"the kit behind", L"1.0.0.5", L"1.0.2.0", L"1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The family's last update failed for its HAL and its kit at the offers.
    Record((std::string(kNotebookRecord) + "ErrorCode=1\r\nErrorCodeFor=LocalVersion=1.0.2.0;ContentLocalVersion=1.0.0.9\r\n").c_str());
    vyxtest::RegisterLumoKit(L"NBDTHAL", c.kit);
    reg::Key::Create(reg::Hive::ClassesRoot, HalInstanceKey + L"{ABCD-1234}").Set(L"Version", reg::Value::String(c.hal));
    NBDTHalCheckVerion();
    EXPECT_EQ(Key(L"LocalVersion"), c.hal);
    EXPECT_EQ(Key(L"ContentLocalVersion"), c.kit);
    EXPECT_EQ(Key(L"ErrorCode"), c.errorCode);
  }
}

// A failed device kit that is still behind: a family it did not ride on (the
// notebook's kit is an item of its own) has its own failure cleared by a check
// that finds it installed; a family it rode on keeps the kit's code while a
// kit record keeps that code too.
TEST_F(FamilyCheck, AFailedDeviceKitHoldsOnlyTheFamilyItRodeOn) {
  struct Case {
    const char* what;
    const char* family;  // the family's failure
    const wchar_t* errorCode;
  };
  const Case cases[] = {
      {"the family's own failure", "ErrorCode=12\r\n", L"0"},
      {"the kit rode on the family", "ErrorCode=6\r\nDeviceKitErrorCode=6\r\n", L"6"},
      // The kit failed on the family in another code, which no kit record keeps.
      {"a kit failure of another code", "ErrorCode=1\r\nDeviceKitErrorCode=1\r\n", L"0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Record((std::string(kNotebookRecord) + c.family +
            "[FrameworkServiceSetup]\r\nLocalVersion=1.0\r\nServerVersion=1.1\r\nErrorCode=6\r\n")
               .c_str());
    vyxtest::RegisterCompanionVersion(VersionInfoIniPath, L"FrameworkServiceSetup", L"LocalVersion", L"1.0");
    vyxtest::RegisterLumoKit(L"NBDTHAL", L"1.0.0.9");
    reg::Key::Create(reg::Hive::ClassesRoot, HalInstanceKey + L"{ABCD-1234}").Set(L"Version", reg::Value::String(L"1.0.2.0"));
    NBDTHalCheckVerion();
    EXPECT_EQ(Key(L"ErrorCode"), c.errorCode);
    // The kit's mark stays only beside the code it marks.
    EXPECT_EQ(Key(L"DeviceKitErrorCode"), c.errorCode);
  }
}

// The family's dependency list answered 500, or 200 with an empty body, at
// each of its three tries: the record stays byte for byte as it was, with one
// line, where an empty answer would have written HALCount 0.
TEST_F(FamilyCheck, FailingDependencyListLeavesTheVersions) {
  for (const char* fault : {"500", "empty_body"}) {
    SCOPED_TRACE(fault);
    Record(kNotebookRecord);
    peer_.Control(std::string(R"({"faults": {"dependencies": {"mode": ")") + fault + R"("}}})");
    peer_.ClearLog();
    const size_t from = Log().size();
    NBDTHalCheckVerion();
    const std::string log = Log().substr(from);
    EXPECT_EQ(vyxtest::CountOf(log, "[Device][NBDTHalCheckVerion][GetDep.] Get Fail"), 3);
    EXPECT_EQ(vyxtest::CountOf(log, "[Device][NBDTHalCheckVerion][GetID] The query failed, the record is kept: NBDTHAL"),
              1);
    size_t asked = 0;
    for (const std::string& path : peer_.Gets()) asked += path.rfind("/developer/lumo/v1/dependencies/", 0) == 0;
    EXPECT_EQ(asked, 3u);
    EXPECT_EQ(vyxtest::ReadFile(platform::MapWindowsPath(VersionInfoIniPath)), kNotebookRecord);
  }
}

// ---- The whole file after a check, against golden files ----

void SetString(reg::Hive hive, const std::wstring& key, const wchar_t* name, const wchar_t* value) {
  reg::Key::Create(hive, key).Set(name, reg::Value::String(value));
}
const std::wstring kNativeUninstall = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

struct GoldenCase {
  const char* name;
  const char* record;                 // versioninfo.ini before the check
  std::function<void()> installed;    // what the machine has installed
  const char* peerSettings;           // the fake's settings, "" for none
  const char* golden;                 // file under tests/fixtures/nbdt_hal/golden/, "": the record as it was
  int getFailLines;
};
std::ostream& operator<<(std::ostream& out, const GoldenCase& c) { return out << c.name; }

const char* kLidNotebookRecord =
    "[NBDTHAL]\r\nName=KX520A_US_PERKEY\r\nSeriesName=KX520\r\nDeviceType=Laptop\r\nNBKBLayout=US\r\n"
    "SupportMosai=1\r\nHALCount=1\r\nLocalVersion=1.0\r\nServerVersion=1.0\r\nModifyDate=2019/01/01\r\n"
    "ContentCount=0\r\nMosaiCount=0\r\nMosaiLocalVersion=0.8\r\nMosaiServerVersion=0.8\r\n"
    "MosaiModifyDate=2020/01/01\r\nErrorCode=0\r\n";
const char* kDesktopRecord =
    "[NBDTHAL]\r\nName=KD900A\r\nSeriesName=KD900\r\nDeviceType=Desktop\r\nHALCount=1\r\nLocalVersion=1.0.1.0\r\n"
    "ServerVersion=1.0.1.0\r\nModifyDate=2019/01/01\r\nHTMLCount=0\r\nHTMLLocalVersion=4.0\r\nHTMLServerVersion=4.0\r\n"
    "HTMLModifyDate=2020/01/01\r\nSDKCount=0\r\nSDKLocalVersion=5.5\r\nSDKServerVersion=5.5\r\n"
    "SDKModifyDate=2020/01/01\r\n";

void NotebookLayoutMachine() {
  vyxtest::RegisterLumoKit(L"NBDTHAL", L"1.0.0.5");
  SetString(reg::Hive::ClassesRoot, HalInstanceKey2 + L"{ABCD-1234}", L"Version", L"1.0.1.0");
  SetString(reg::Hive::LocalMachine, RegKeyUninstallWow64 + L"{APP-1}", L"DisplayVersion", L"2.0");
}
void LidNotebookMachine() {
  vyxtest::RegisterLumoKit(L"NBDTHAL", L"1.9");
  SetString(reg::Hive::ClassesRoot, HalInstanceKey + L"{EFGH-5678}", L"Version", L"1.0");
  SetString(reg::Hive::LocalMachine, L"SOFTWARE\\Kova\\NBFWVersion", L"Mosai Version", L"0.8");
}
void OldNotebookMachine() {
  vyxtest::RegisterLumoKit(L"NBDTHAL", L"1.1.0");
  // Registered in the native view only.
  SetString(reg::Hive::LocalMachine, kNativeUninstall + L"{APP-1}", L"DisplayVersion", L"2.0");
}
void DesktopMachine() {
  vyxtest::RegisterLumoKit(L"ALL MB", L"2.9");
  vyxtest::RegisterLumoKit(L"NBDTHAL", L"3.0");
  SetString(reg::Hive::ClassesRoot, HalInstanceKey + L"{ABCD-1234}", L"Version", L"1.0.2.0");
  SetString(reg::Hive::LocalMachine, RegKeyRampartHttp + L"E7C8DA76-C9B9-4297-8681-DD878330AFE7", L"Version", L"4.0");
  SetString(reg::Hive::LocalMachine, RegKeyRampartSdk + L"MBLedSDK", L"Version", L"5.5");
  SetString(reg::Hive::LocalMachine, kNativeUninstall + L"{APP-1}", L"DisplayVersion", L"2.0");
}

const char* kFailingList = R"({"faults": {"dependencies": {"mode": "500", "count": -1}}})";

class FamilyCheckGolden : public FamilyCheck, public ::testing::WithParamInterface<GoldenCase> {};

TEST_P(FamilyCheckGolden, VersionInfoMatchesItsGoldenFile) {
  const GoldenCase& c = GetParam();
  Record(c.record);
  c.installed();
  if (*c.peerSettings) {
    peer_.Control(c.peerSettings);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the peer re-reads its settings
  }
  NBDTHalCheckVerion();
  const std::string actual = vyxtest::ReadFile(platform::MapWindowsPath(VersionInfoIniPath));
  const std::string golden =
      *c.golden ? vyxtest::ReadFile(fs::path(FIXTURES) / "golden" / c.golden) : std::string(c.record);
  ASSERT_FALSE(golden.empty()) << c.golden;
  EXPECT_EQ(actual, golden) << "versioninfo.ini after the check:\n" << actual;
  EXPECT_EQ(vyxtest::CountOf(Log(), "[Device][NBDTHalCheckVerion][GetDep.] Get Fail"), c.getFailLines);
}

INSTANTIATE_TEST_SUITE_P(
    Checks, FamilyCheckGolden,
    ::testing::Values(
        GoldenCase{"notebook_layout_flow", kNotebookRecord, NotebookLayoutMachine, "", "notebook_layout.ini", 0},
        GoldenCase{"notebook_kit_list_and_lid_display", kLidNotebookRecord, LidNotebookMachine, "",
                   "notebook_lid.ini", 0},
        GoldenCase{"notebook_old_kit_flow", "[NBDTHAL]\r\nName=KX330_US_NORMAL\r\nSeriesName=KX330\r\n"
                   "DeviceType=Laptop\r\nNBKBLayout=US\r\nHALCount=1\r\nLocalVersion=3.0\r\nServerVersion=3.0\r\n"
                   "ModifyDate=2019/01/01\r\n", OldNotebookMachine, "", "notebook_old.ini", 0},
        GoldenCase{"desktop", kDesktopRecord, DesktopMachine, "", "desktop.ini", 0},
        // A list answered 500 at each of its three tries: the record stays
        // as it was, byte for byte.
        GoldenCase{"notebook_failing_list", kLidNotebookRecord, LidNotebookMachine, kFailingList, "", 3},
        GoldenCase{"desktop_failing_list", kDesktopRecord, DesktopMachine, kFailingList, "", 3}),
    [](const ::testing::TestParamInfo<GoldenCase>& info) { return std::string(info.param.name); });

TEST_F(FamilyCheck, SeriesNameZeroMakesNoRequestAndWritesNothing) {
  const char* record = "[NBDTHAL]\r\nName=\r\nSeriesName=0\r\nDeviceType=Laptop\r\nHALCount=1\r\n";
  Record(record);
  const fs::path peerLog = root_ / "peer.log";
  std::ofstream(peerLog, std::ios::trunc);
  NBDTHalCheckVerion();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(vyxtest::ReadFile(peerLog), "");
  EXPECT_EQ(vyxtest::ReadFile(platform::MapWindowsPath(VersionInfoIniPath)), record);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
