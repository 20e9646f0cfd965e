// The companion checks and updates end to end: records written by the version
// checks, packages installed by their own scripts and read back from the
// registry, the option packages' passes, and the service's self-update with an
// updater service registered in the service manager.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <ostream>
#include <random>
#include <span>
#include <thread>
#include <tuple>

#include "companion_fixture.h"
#include "fake_lighting_service.h"
#include "platform/clock.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/scm.h"
#include "platform/text.h"
#include "listed_entry.h"
#include "lumo_app_client.h"
#include "offered_versions.h"
#include "real_time.h"
#include "service/answers/update_items.h"
#include "service/answers/update_list_xml.h"
#include "service/devices/engine/update_lists.h"
#include "service/ipc/socket_server.h"
#include "service/workers/request_table.h"
#include "service/workers/update_flows.h"
#include "service/companion/companion.h"
#include "service/content/check_bound.h"
#include "service/host/constants.h"
#include "service/host/flow_gate.h"
#include "service/host/registry_helpers.h"
#include "service/host/ini_records.h"
#include "service/host/state.h"
#include "service/records/item_outcome.h"
#include "service/records/pending_updates.h"
#include "service/records/record_codes.h"
#include "service/records/records_internal.h"
#include "service/workers/worker_calls.h"
#include "service/workers/workers.h"
#include "sleep_recorder.h"
#include "spoiled_folder.h"
#include "temp_root.h"
#include "unstartable_programs.h"

namespace companiontest {
namespace {

namespace reg = platform::registry;
namespace fs = std::filesystem;

const std::string kWow = "SOFTWARE\\WOW6432Node\\Kova\\";
const std::wstring kWowW = L"SOFTWARE\\WOW6432Node\\Kova\\";

bool Has(const std::string& log, const std::string& line) { return log.find(line) != std::string::npos; }
// A failed update's code in a component's record, written as the update
// writes it: for the record's own entry at the version the record offers.
void FailedFor(const std::wstring& file, const std::wstring& section, int32_t code) {
  WriteFailedCode({file, section}, code,
                  {{file, section, L"LocalVersion", L"ServerVersion", ReadIniString(section, L"ServerVersion", file)}});
}

int CountOf(const std::string& log, const std::string& line) {
  int n = 0;
  for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
  return n;
}

// ---- The older port driver's version ----

TEST_F(Companion, OlderDriverVersionIsTheFourByteValueOfAnyType) {
  struct Case {
    const char* what;
    bool key;
    reg::Value value;
    int expected;
  };
  const Case cases[] = {
      {"no key", false, reg::Value::DWord(10008), 0},
      {"dword", true, reg::Value::DWord(10008), 10008},
      {"four binary bytes", true, reg::Value::Binary({0x18, 0x27, 0x00, 0x00}), 10008},
      {"eight bytes", true, reg::Value::QWord(10008), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reg::DeleteTree(reg::Hive::LocalMachine, kWowW + L"ZUVIR2");
    if (c.key) reg::Key::Create(reg::Hive::LocalMachine, kWowW + L"ZUVIR2").Set(L"Version", c.value);
    EXPECT_EQ(ReadZUVIR2Version(), c.expected);
  }
  reg::Key::Create(reg::Hive::LocalMachine, kWowW + L"ZUVIR2");
  EXPECT_EQ(ReadZUVIR2Version(), 0);  // the key without the value
  const std::string log = NewLog();
  EXPECT_TRUE(Has(log, "lRet Fail"));
  EXPECT_TRUE(Has(log, "lRet2222 Fail"));
}

// ---- Application-category checks ----

// A check that finds the offered version installed (written another way, or
// a newer one) calls the record current by the version rule: the stale code of
// a failed update makes way for 0. One still behind keeps its code.
TEST_F(Companion, ACheckCallsAVersionCurrentByTheVersionRule) {
  const struct {
    const wchar_t* installed;
    const wchar_t* errorCode;
  } cases[] = {{L"2.0.5", L"0"}, {L"2.1.0.0", L"0"}, {L"2", L"10"}, {L"2.0.4.9", L"10"}, {L"unknown", L"10"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.installed));
    Serve({{502, 13, "MainSDK", "2.0.5.0", "{SDK}"}});
    SetHklm(kWowW + L"RampartSDK\\MainSDK", L"Version", c.installed);
    WriteIniString(L"MainSDK", L"LocalVersion", L"2.0", VersionInfoIniPath);
    WriteIniString(L"MainSDK", L"ServerVersion", L"2.0.5.0", VersionInfoIniPath);
    FailedFor(VersionInfoIniPath, L"MainSDK", 10);
    UpdateError = 7;  // the last run's code is no check's business
    AppCheckVerion(L"model", L"MainSDK");
    EXPECT_EQ(Version(L"MainSDK", L"LocalVersion"), c.installed);
    EXPECT_EQ(Version(L"MainSDK", L"ErrorCode"), c.errorCode);
  }
}

TEST_F(Companion, ApplicationChecksWriteTheRecordOfEachValue) {
  Serve({{501, 13, "FrameworkServiceSetup", "2.1.0.0", "{FW}"},
         {502, 13, "MainSDK", "2.00.05", "{SDK}"},
         {503, 13, "RampartHouseService", "2.3.0", "{RHS}"},
         {504, 13, "RampartHouseServiceLite", "2.3.1", "{RHSL}"},
         {505, 13, "detectdll", "1.5", ""},
         {506, 13, "vgadetectdll", "0", ""},
         {507, 13, "LightingService", "3.2.0", "{0E536061-3B55-4D45-BF58-0BDA261C94B0}"},
         {508, 13, "SomethingElse", "9.9", "{ELSE}"},
         // The update client's category is not asked by these checks.
         {509, 27, "LightingService", "9.0.0", ""}});
  SetHklm(kWowW + L"RampartDevice", L"Version", L"2.0.0.0");
  SetHklm(kWowW + L"RampartSDK\\MainSDK", L"Version", L"2.00.05");
  SetHklm(L"SOFTWARE\\Kova\\RAMPART HOUSE Service", L"DisplayVersion", L"2.2.0");
  SetHklm(kWowW + L"KvVyxLumoService", L"Version", L"3.1.0");
  UpdateError = 7;
  for (const wchar_t* value : {L"FrameworkServiceSetup", L"MainSDK", L"RampartHouseService"}) {
    AppCheckVerion(L"model", value);
  }
  struct Expect {
    std::wstring section, key, value;
  };
  const Expect records[] = {
      {L"FrameworkServiceSetup", L"LocalVersion", L"2.0.0.0"},
      {L"FrameworkServiceSetup", L"ServerVersion", L"2.1.0.0"},
      {L"FrameworkServiceSetup", L"ModifyDate", L"2022/03/04"},
      {L"FrameworkServiceSetup", L"GUID", L"0"},       // not written for this value
      {L"FrameworkServiceSetup", L"ErrorCode", L"0"},  // versions differ: not written
      {L"MainSDK", L"LocalVersion", L"2.00.05"},
      {L"MainSDK", L"ServerVersion", L"2.00.05"},
      {L"MainSDK", L"ErrorCode", L"0"},  // installed: no failure, whatever the last run's code
      {L"RampartHouseService", L"LocalVersion", L"2.2.0"},
      {L"RampartHouseService", L"ServerVersion", L"2.3.0"},
      {L"RampartHouseService", L"GUID", L"0"},
  };
  for (const Expect& e : records) EXPECT_EQ(Version(e.section, e.key), e.value) << WideToUtf8(e.section + L" " + e.key);

  // The light edition goes to the control-centre service's record, without GUID or code.
  WriteIniString(L"RampartHouseService", L"GUID", L"kept", VersionInfoIniPath);
  AppCheckVerion(L"model", L"RampartHouseServiceLite");
  EXPECT_EQ(Version(L"RampartHouseService", L"ServerVersion"), L"2.3.1");
  EXPECT_EQ(Version(L"RampartHouseService", L"GUID"), L"kept");
  EXPECT_EQ(Version(L"RampartHouseServiceLite", L"LocalVersion"), L"0");

  // The libraries' records; no library installed reads "0".
  AppCheckVerion(L"model", L"detectdll");
  EXPECT_EQ(Option(L"detectdll", L"Count"), L"1");
  EXPECT_EQ(Option(L"detectdll", L"LocalVersion"), L"0");
  EXPECT_EQ(Option(L"detectdll", L"ServerVersion"), L"1.5");
  EXPECT_EQ(Option(L"detectdll", L"ModifyDate"), L"2022/03/04");
  // A profile of version "0" is never the newest one: no profile, no record.
  AppCheckVerion(L"model", L"vgadetectdll");
  EXPECT_EQ(Option(L"vgadetectdll", L"Count"), L"0");
  EXPECT_EQ(Option(L"vgadetectdll", L"ModifyDate"), L"0");

  // Any other value reads the lighting service and writes by the profile's model.
  AppCheckVerion(L"model", L"LightingService");
  EXPECT_EQ(Version(L"LightingService", L"LocalVersion"), L"3.1.0");
  EXPECT_EQ(Version(L"LightingService", L"GUID"), L"{0E536061-3B55-4D45-BF58-0BDA261C94B0}");
  EXPECT_EQ(Version(L"LightingService", L"ServerVersion"), L"3.2.0");
  AppCheckVerion(L"model", L"SomethingElse");
  EXPECT_EQ(Version(L"SomethingElse", L"LocalVersion"), L"0");
  // Nothing offered: nothing written, nothing logged.
  AppCheckVerion(L"model", L"Absent");
  EXPECT_EQ(Version(L"Absent", L"LocalVersion"), L"0");

  const std::string log = NewLog();
  EXPECT_TRUE(Has(log, "[AppCheckVerion][FrameworkServiceSetup] LocalVersion : 2.0.0.0"));
  EXPECT_TRUE(Has(log, "[AppCheckVerion][FrameworkServiceSetup] ServerVersion : 2.1.0.0"));
  EXPECT_TRUE(Has(log, "[AppCheckVerion][SomethingElse] LocalVersion : 3.1.0"));
  EXPECT_FALSE(Has(log, "[AppCheckVerion][Absent]"));
  EXPECT_EQ(peer_.Count("GET /developer/lumo/v1/profiles/?model=MainSDK&category__id__exact=13"), 1);
}

// The device kit's SDK failed with 10 and is still behind its offer, and the
// framework service is behind its own. A check whose look-up gets no answer
// after its three tries (the list or the profile answered 500 or 200 with an
// empty body, the service down) leaves the records byte for byte as they were,
// with one line for the record asked about: the list still shows the kit with
// the SDK's failure and its offer.
TEST_F(Companion, ApplicationCheckRetriesAFailingQueryThreeTimes) {
  struct Case {
    const char* name;
    const wchar_t* value;
    const char* control;  // null: the service is down
    const char* asked;    // the request sent three times
    const char* failLine;
  };
  const char* sdkList = "GET /developer/lumo/v1/profiles/?model=MainSDK&category__id__exact=13";
  const Case cases[] = {
      {"list answered 500", L"MainSDK", R"({"faults": {"list": {"mode": "500"}}})", sdkList,
       "[AppCheckVerion][GetID] Get Fail MainSDK"},
      {"list answered with an empty body", L"MainSDK", R"({"faults": {"list": {"mode": "empty_body"}}})", sdkList,
       "[AppCheckVerion][GetID] Get Fail MainSDK"},
      {"profile answered with an empty body", L"FrameworkServiceSetup",
       R"({"faults": {"profile": {"mode": "empty_body"}}})", "GET /developer/lumo/v1/profiles/501/",
       "[AppCheckVerion][GetJson] Get Fail 501"},
      {"service down", L"MainSDK", nullptr, nullptr, "[AppCheckVerion][GetID] Get Fail MainSDK"},
  };
  Serve({{501, 13, "FrameworkServiceSetup", "2.1.0.0", ""}, {502, 13, "MainSDK", "2.00.05", ""}});
  SetHklm(kWowW + L"RampartDevice", L"Version", L"2.0.0.0");
  SetHklm(kWowW + L"RampartSDK\\MainSDK", L"Version", L"2.00.04");
  AppCheckVerion(L"model", L"FrameworkServiceSetup");
  AppCheckVerion(L"model", L"MainSDK");
  FailedFor(VersionInfoIniPath, L"MainSDK", 10);
  const fs::path file = platform::MapWindowsPath(VersionInfoIniPath);
  const std::string before = vyxtest::ReadFile(file);
  const auto listed = [] { return vyxtest::ListedEntry("Device Kit"); };
  ASSERT_NE(listed().find("ErrorCode=\"10\""), std::string::npos) << listed();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.control != nullptr) {
      peer_.Control(c.control);
    } else {
      peer_.Stop();
    }
    const int asked = c.asked != nullptr ? peer_.Count(c.asked) : 0;
    const size_t logFrom = NewLog().size();
    AppCheckVerion(L"model", c.value);
    EXPECT_EQ(vyxtest::ReadFile(file), before);
    if (c.asked != nullptr) {
      EXPECT_EQ(peer_.Count(c.asked) - asked, 3);
    }
    const std::string log = NewLog().substr(logFrom);
    EXPECT_EQ(CountOf(log, c.failLine), 3) << log;
    EXPECT_EQ(CountOf(log, "[AppCheckVerion][GetID] The query failed, the record is kept: " + WideToUtf8(c.value)), 1)
        << log;
    const std::string entry = listed();
    EXPECT_NE(entry.find("ErrorCode=\"10\""), std::string::npos) << entry;
    EXPECT_NE(entry.find("2.00.05"), std::string::npos) << entry;
  }
}

// ---- Application and update-client channels ----

TEST_F(Companion, ChannelChecksRecordWhichChannelOwnsEachComponent) {
  Serve({{510, 13, "VyxPulseAgent", "1.1.3.0", ""},
         {511, 27, "Vyx Pulse Agent", "1.1.3.0", ""},
         {512, 13, "LightingService", "3.2.0", "", "", "2022-05-06T00:00:00Z"},
         {513, 27, "LUMO Service", "3.3.0", ""}});
  SetHklm(kWowW + L"Vyx Pulse Agent", L"Version", L"1.1.2.0");
  SetHklm(kWowW + L"KvVyxLumoService", L"Version", L"3.1.0");
  SetHklm(L"SOFTWARE\\Kova\\LUMO lighting effect add-on x64", L"Version", L"1.0.64");
  SetHklm(kWowW + L"LUMO lighting effect add-on", L"Version", L"1.0.32");
  // The update client keeps the service, not the lighting service.
  reg::Key::Create(reg::Hive::LocalMachine, kWowW + L"Update\\Clients\\{2d87bfb6-c184-4a59-9bbe-3e20ce797631}");

  AppCheckVersionWtihAppCAndOmahaC(L"VyxPulseAgent");
  EXPECT_EQ(Version(L"VyxPulseAgent", L"UpdateMode"), L"OMAHA");  // equal versions
  EXPECT_EQ(Version(L"VyxPulseAgent", L"LocalVersion"), L"1.1.2.0");
  EXPECT_EQ(Version(L"VyxPulseAgent", L"ServerVersion"), L"1.1.3.0");
  EXPECT_EQ(Version(L"VyxPulseAgent", L"APCount"), L"0");  // left as it was: missing
  EXPECT_EQ(Version(L"VyxPulseAgent", L"ModifyDate"), L"0");

  // Newer in the update client's category, but the client does not keep it.
  AppCheckVersionWtihAppCAndOmahaC(L"LightingService");
  EXPECT_EQ(Version(L"LightingService", L"UpdateMode"), L"VPA");
  EXPECT_EQ(Version(L"LightingService", L"APCount"), L"1");
  EXPECT_EQ(Version(L"LightingService", L"LocalVersion"), L"3.1.0");
  EXPECT_EQ(Version(L"LightingService", L"ServerVersion"), L"3.2.0");
  EXPECT_EQ(Version(L"LightingService", L"ModifyDate"), L"2022/05/06");

  // Nothing offered for the add-on: the registrations stand.
  AppCheckVersionWtihAppCAndOmahaC(L"LUMO lighting effect add-on");
  const std::wstring addOn = L"LUMO lighting effect add-on";
  EXPECT_EQ(Option(addOn, L"Count"), L"0");
  EXPECT_EQ(Option(addOn, L"UpdateMode"), L"VPA");
  EXPECT_EQ(Option(addOn, L"LocalVersion"), L"1.0.32");
  EXPECT_EQ(Option(addOn, L"LocalVersionX64"), L"1.0.64");
  EXPECT_EQ(Option(addOn, L"ServerVersion"), L"1.0.64");

  // An unknown name asks and writes nothing.
  AppCheckVersionWtihAppCAndOmahaC(L"Stranger");
  EXPECT_EQ(Version(L"Stranger", L"UpdateMode"), L"0");
  EXPECT_EQ(Option(L"Stranger", L"UpdateMode"), L"0");

  const std::string log = NewLog();
  EXPECT_TRUE(Has(log, "[AppCheckVersionWtihAppCAndOmahaC] Use Omaha Cagetory"));
  EXPECT_TRUE(Has(log, "[AppCheckVersionWtihAppCAndOmahaC] Use APP Cagetory"));
  EXPECT_EQ(peer_.Count("GET /developer/lumo/v1/profiles/?model=LUMO%20Service&category__id__exact=27"), 1);
}

TEST_F(Companion, ChannelCheckSkipsTheUpdateClientForAComponentNotInstalled) {
  Serve({{512, 13, "LightingService", "3.2.0", ""}, {513, 27, "LUMO Service", "3.3.0", ""}});
  AppCheckVersionWtihAppCAndOmahaC(L"LightingService");
  EXPECT_EQ(peer_.Count("GET /developer/lumo/v1/profiles/?model=LUMO%20Service&category__id__exact=27"), 0);
  EXPECT_EQ(Version(L"LightingService", L"APCount"), L"1");
  EXPECT_EQ(Version(L"LightingService", L"UpdateMode"), L"VPA");
  EXPECT_EQ(Version(L"LightingService", L"LocalVersion"), L"0");
  // Only the update client offers, and it does not keep the product.
  Serve({{513, 27, "LUMO Service", "3.3.0", ""}});
  SetHklm(kWowW + L"KvVyxLumoService", L"Version", L"3.1.0");
  AppCheckVersionWtihAppCAndOmahaC(L"LightingService");
  EXPECT_EQ(Version(L"LightingService", L"APCount"), L"1");
  EXPECT_EQ(Version(L"LightingService", L"ServerVersion"), L"0");
  EXPECT_EQ(Version(L"LightingService", L"ModifyDate"), L"2020/01/01");
  // Nobody offers anything.
  Serve({});
  AppCheckVersionWtihAppCAndOmahaC(L"LightingService");
  EXPECT_EQ(Version(L"LightingService", L"APCount"), L"0");
  EXPECT_EQ(Version(L"LightingService", L"ServerVersion"), L"3.1.0");
}

// LUMO Service failed with 10 and the add-on with 22, each behind its offer.
// A channel check whose list is answered 500, or 200 with an empty body, at
// each try leaves the record byte for byte as it was, with one line: the list
// still shows the item with its failure and its offer, where an answer that
// named nothing would have lowered the offer to what is installed.
TEST_F(Companion, AChannelCheckWithoutAnAnswerKeepsItsRecord) {
  struct Component {
    const wchar_t* name;
    const std::wstring* file;
    int32_t failure;
    const char* listed;  // its name in the update list
    const char* offer;
    const char* asked;   // its list, asked at each of the three tries
  };
  const Component components[] = {
      {L"LightingService", &VersionInfoIniPath, 10, "LUMO Service", "3.2.0",
       "GET /developer/lumo/v1/profiles/?model=LightingService&category__id__exact=13"},
      {L"LUMO lighting effect add-on", &OptionInfoIniPath, 22, "LUMO lighting effect add-on", "2.0",
       "GET /developer/lumo/v1/profiles/?model=LUMO%20lighting%20effect%20add-on&category__id__exact=13"},
  };
  Serve({{512, 13, "LightingService", "3.2.0", ""}, {710, 13, "LUMO lighting effect add-on", "2.0", ""}});
  SetHklm(kWowW + L"KvVyxLumoService", L"Version", L"3.1.0");
  SetHklm(L"SOFTWARE\\Kova\\LUMO lighting effect add-on x64", L"Version", L"1.0.64");
  SetHklm(kWowW + L"LUMO lighting effect add-on", L"Version", L"1.0.32");
  const auto listed = [](const Component& c) { return vyxtest::ListedEntry(c.listed); };
  for (const Component& c : components) {
    SCOPED_TRACE(WideToUtf8(c.name));
    peer_.Control("{}");
    AppCheckVersionWtihAppCAndOmahaC(c.name);
    FailedFor(*c.file, c.name, c.failure);
    const fs::path file = platform::MapWindowsPath(*c.file);
    const std::string before = vyxtest::ReadFile(file);
    const std::string failure = "ErrorCode=\"" + std::to_string(c.failure) + "\"";
    ASSERT_NE(listed(c).find(failure), std::string::npos) << listed(c);
    for (const char* fault : {"500", "empty_body"}) {
      SCOPED_TRACE(fault);
      peer_.Control(std::string(R"({"faults": {"list": {"mode": ")") + fault + R"("}}})");
      const int asked = peer_.Count(c.asked);
      const size_t logFrom = NewLog().size();
      AppCheckVersionWtihAppCAndOmahaC(c.name);
      EXPECT_EQ(vyxtest::ReadFile(file), before);
      EXPECT_EQ(peer_.Count(c.asked) - asked, 3);
      EXPECT_EQ(CountOf(NewLog().substr(logFrom), "[AppCheckVersionWtihAppCAndOmahaC] A query failed, the record is kept: " +
                                                      WideToUtf8(c.name)),
                1);
      const std::string entry = listed(c);
      EXPECT_NE(entry.find(failure), std::string::npos) << entry;
      EXPECT_NE(entry.find(c.offer), std::string::npos) << entry;
    }
  }
}

// ---- Companion updates ----

struct UpdateCase {
  const char* value;
  std::string regKey;        // where the package registers its version
  std::string regValue;
  std::string offered;
  std::string registers;     // what the installer leaves registered
  std::vector<std::string> files;  // installer names inside the package folder
  std::vector<std::string> calls;
  int32_t error;
  bool restart;
  bool startFramework;
};

TEST_F(Companion, UpdatesInstallWithTheirArgumentsAndReadTheVersionBack) {
  const std::string sdk = kWow + "RampartSDK\\MainSDK";
  const std::string fw = kWow + "RampartDevice";
  const std::string ls = kWow + "KvVyxLumoService";
  const UpdateCase cases[] = {
      {"MainSDK", sdk, "Version", "2.00.05", "2.00.05", {"SdkSetup.exe"}, {"SdkSetup.exe -s"}, 0, true, true},
      {"MainSDK", sdk, "Version", "2.01.00", "2.01.00", {"SdkSetup.exe"}, {"SdkSetup.exe -s"}, 0, false, true},
      {"MainSDK", sdk, "Version", "2.01.00", "2.00.09", {"SdkSetup.exe"}, {"SdkSetup.exe -s"}, 8, false, true},
      {"FrameworkServiceSetup", fw, "Version", "2.1.0.0", "2.1.0.0", {"setup.exe"},
       {"setup.exe /uninstall /quiet", "setup.exe /install /quiet"}, 0, false, true},
      {"FrameworkServiceSetup", fw, "Version", "1.9.0.0", "1.9.0.0", {"setup.exe"},
       {"setup.exe /uninstall /quiet", "setup.exe /install /quiet"}, 0, true, true},
      {"FrameworkServiceSetup", fw, "Version", "2.1.0.0", "2.0.0.0", {"setup.exe"},
       {"setup.exe /uninstall /quiet", "setup.exe /install /quiet"}, 6, false, true},
      {"LightingService", ls, "Version", "3.2.0", "3.2.0", {"ls.exe", "checkkb.exe"},
       {"ls.exe /quiet /norestart", "checkkb.exe "}, 0, false, false},
      {"LightingService", ls, "Version", "3.2.0", "3.1.5", {"ls.exe", "checkkb.exe"},
       {"ls.exe /quiet /norestart", "checkkb.exe "}, 10, false, false},
  };
  int n = 0;
  for (const UpdateCase& c : cases) {
    SCOPED_TRACE(std::string(c.value) + " " + c.registers);
    SetUp();
    const std::string file = "pkg" + std::to_string(++n) + ".zip";
    std::vector<ziptest::Entry> entries = {{"pkg/", "", AE_IFDIR, 0755}};
    for (const std::string& name : c.files) {
      entries.push_back({"pkg/" + name,
                         Script({RecordLine(name), RegisterLine(c.regKey, c.regValue, c.registers)}), AE_IFREG, 0755});
    }
    WritePackage(file, entries);
    Serve({{600 + n, 13, c.value, c.offered, "", file}});
    WriteIniString(Utf8ToWide(c.value), L"LocalVersion", L"1.0", VersionInfoIniPath);
    WriteIniString(Utf8ToWide(c.value), L"ServerVersion", Utf8ToWide(c.offered), VersionInfoIniPath);
    AppUpdate(L"model", Utf8ToWide(c.value));
    EXPECT_EQ(Calls(), c.calls);
    EXPECT_EQ(UpdateError.load(), c.error);
    EXPECT_EQ(RestartNeeded.load(), c.restart);
    EXPECT_EQ(NeedStartFramework.load(), c.startFramework);
    EXPECT_EQ(UpdatePercentage.load(), 99);
    // Read back and recorded, matching or not.
    EXPECT_EQ(Version(Utf8ToWide(c.value), L"LocalVersion"), Utf8ToWide(c.registers));
    EXPECT_EQ(Version(Utf8ToWide(c.value), L"ModifyDate"), L"2022/03/04");
    EXPECT_EQ(Version(Utf8ToWide(c.value), L"ErrorCode"), std::to_wstring(c.error));
    EXPECT_FALSE(std::filesystem::exists(platform::MapWindowsPath(TempFolderPath)));
    const std::string log = NewLog();
    EXPECT_EQ(Has(log, "[AppUpdate] Update reg mismatch"), c.error != 0);
    EXPECT_TRUE(Has(log, "[AppUpdate] Update Complete"));
    TearDown();
  }
}

// The main SDK installed with its uninstaller registered; the uninstaller
// only records its run.
void InstalledSdkWithItsUninstaller() {
  const fs::path uninstaller = platform::MapWindowsPath(std::wstring_view(L"C:\\Program Files\\Kova\\SDK\\uninst.exe"));
  vyxtest::WriteFile(uninstaller, Script({RecordLine("uninst.exe")}));
  fs::permissions(uninstaller, fs::perms::owner_all);
  reg::Key::Create(reg::Hive::LocalMachine, kWowW + L"RampartSDK\\MainSDK")
      .Set(L"Uninstall", reg::Value::String(L"C:\\Program Files\\Kova\\SDK\\uninst.exe"));
}

TEST_F(Companion, UpdateRemovesTheOldSdkFirstAndDoesNothingWhenCurrent) {
  InstalledSdkWithItsUninstaller();
  WritePackage("sdk.zip", {{"sdk/", "", AE_IFDIR, 0755},
                           {"sdk/SdkSetup.exe",
                            Script({RecordLine("SdkSetup.exe"), RegisterLine(kWow + "RampartSDK\\MainSDK", "Version", "2.1")}),
                            AE_IFREG, 0755}});
  Serve({{620, 13, "MainSDK", "2.1", "", "sdk.zip"}});
  WriteIniString(L"MainSDK", L"LocalVersion", L"2.0", VersionInfoIniPath);
  WriteIniString(L"MainSDK", L"ServerVersion", L"2.1", VersionInfoIniPath);
  AppUpdate(L"model", L"MainSDK");
  EXPECT_EQ(Calls(), (std::vector<std::string>{"uninst.exe -uninstall -s", "SdkSetup.exe -s"}));
  EXPECT_EQ(UpdateError.load(), 0);
  EXPECT_TRUE(Has(NewLog(), "[AppUpdate] Uninstall End : C:\\Program Files\\Kova\\SDK\\uninst.exe"));

  // Up to date in both files: no download; the value's code is told, and the
  // record keeps 0, as it was written for an entry the machine shows installed.
  const int downloads = peer_.Count("GET /files/sdk.zip");
  EXPECT_GT(downloads, 0);
  fs::remove(Root() / "calls.txt");
  UpdateError = 5;
  UpdatePercentage = 42;
  AppUpdate(L"model", L"MainSDK");
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(UpdatePercentage.load(), 42);
  EXPECT_EQ(UpdateError.load(), 5);
  EXPECT_EQ(Version(L"MainSDK", L"ErrorCode"), L"0");
  EXPECT_EQ(peer_.Count("GET /files/sdk.zip"), downloads);

  // Nothing offered: code 1, written for no entry of any record, so no record
  // is made for it.
  AppUpdate(L"model", L"Nobody");
  EXPECT_EQ(UpdateError.load(), 1);
  EXPECT_EQ(platform::ini::Read(platform::MapWindowsPath(VersionInfoIniPath), L"Nobody", L"ErrorCode"), std::nullopt);
}

// A package whose SdkSetup.exe is a folder could not install the SDK again:
// the installed one is not removed, and nothing of the package runs.
TEST_F(Companion, TheOldSdkStaysWhenThePackageCannotReplaceIt) {
  InstalledSdkWithItsUninstaller();
  WritePackage("sdk.zip", {{"sdk/", "", AE_IFDIR, 0755},
                           {"sdk/other.exe", Script({RecordLine("other.exe")}), AE_IFREG, 0755},
                           {"sdk/SdkSetup.exe/", "", AE_IFDIR, 0755},
                           {"sdk/SdkSetup.exe/readme.txt", "not a program"}});
  Serve({{620, 13, "MainSDK", "2.1", "", "sdk.zip"}});
  WriteIniString(L"MainSDK", L"LocalVersion", L"2.0", VersionInfoIniPath);
  WriteIniString(L"MainSDK", L"ServerVersion", L"2.1", VersionInfoIniPath);
  AppUpdate(L"model", L"MainSDK");
  EXPECT_TRUE(Calls().empty()) << Calls().front();
  EXPECT_EQ(Version(L"MainSDK", L"LocalVersion"), L"2.0");
  EXPECT_TRUE(Has(NewLog(), "[Package] the unpacked package holds no program "));
  EXPECT_FALSE(fs::exists(platform::MapWindowsPath(TempFolderPath)));
}

TEST_F(Companion, DetectionLibraryIsCopiedBesideTheServiceAndTheControlCentreIsTold) {
  std::string library;
  {
    std::ifstream in(SCOUTLINE_DLL, std::ios::binary);
    library.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ASSERT_FALSE(library.empty());
  WritePackage("dd.zip", {{"dd/", "", AE_IFDIR, 0755},
                          {"dd/Scoutline.dll", library, AE_IFREG, 0644},
                          {"dd/notes.txt", "notes", AE_IFREG, 0644}});
  Serve({{630, 13, "detectdll", "1.5", "", "dd.zip"}});
  WriteIniString(L"detectdll", L"LocalVersion", L"0", OptionInfoIniPath);
  WriteIniString(L"detectdll", L"ServerVersion", L"1.5", OptionInfoIniPath);
  const size_t framesBefore = centre_->Frames().size();
  AppUpdate(L"model", L"detectdll");
  const fs::path folder = platform::MapWindowsPath(std::wstring_view(L"C:\\Program Files (x86)\\Kova\\Vyx Pulse Agent"));
  EXPECT_TRUE(fs::exists(folder / "Scoutline.dll"));
  EXPECT_TRUE(fs::exists(folder / "notes.txt"));
  const std::wstring installed = Option(L"detectdll", L"LocalVersion");
  EXPECT_NE(installed, L"0");
  EXPECT_EQ(UpdatePercentage.load(), 99);
  EXPECT_EQ(Version(L"detectdll", L"ErrorCode"), L"0");
  const std::string log = NewLog();
  EXPECT_TRUE(Has(log, "[AppUpdate] detectdll Update End"));
  EXPECT_TRUE(Has(log, "RampartHouse request DeviceList Start"));
  EXPECT_TRUE(Has(log, "[InitializeService] Send LightngMode End"));
  // The device-SDK notices, the device list and the end of the lighting-mode notices.
  vyxtest::WaitFor([&] { return centre_->Frames().size() >= framesBefore + 3; }, 5000);
  EXPECT_GE(centre_->Frames().size(), framesBefore + 3);
}

// The records of another board are rewritten after the lighting service's
// install, and the control centre gets the machine's device (none on a notebook).
TEST_F(Companion, RecordRepairOnAForeignBoardRewritesTheFamilyRecords) {
  struct Case {
    const char* status;
    std::wstring deviceType;
    size_t entries;
  };
  const Case cases[] = {
      {"<r><connecteddevice key=\"Desktop\"/></r>", L"Desktop", 1},
      {"<r><connecteddevice key=\"NB_Keyboard\"/></r>", L"Laptop", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    SetUp();
    WritePackage("ls.zip", {{"ls/", "", AE_IFDIR, 0755},
                            {"ls/ls.exe", Script({RegisterLine(kWow + "KvVyxLumoService", "Version", "3.2.0")}),
                             AE_IFREG, 0755},
                            {"ls/checkkb.exe", Script({}), AE_IFREG, 0755}});
    peers::FakeLightingService lighting;
    lighting.SetCapabilities("<root/>");
    lighting.SetStatus(c.status);
    ASSERT_TRUE(lighting.Start());
    Serve({{640, 13, "LightingService", "3.2.0", "", "ls.zip"}});
    WriteIniString(L"LightingService", L"LocalVersion", L"3.1.0", VersionInfoIniPath);
    WriteIniString(L"LightingService", L"ServerVersion", L"3.2.0", VersionInfoIniPath);
    WriteIniString(L"KBFW", L"Name", L"Old Board", VersionInfoIniPath);
    WriteIniString(L"NBDTHAL", L"Name", L"Old Board", VersionInfoIniPath);
    // The old board's places and outcome: a code of no known entry, and a HAL
    // failure that its own place (a HAL this machine does not have) keeps
    // standing while this board's HAL installs the version it was written for.
    const std::wstring oldHal = L"hal:{0B0A0D00-0000-4000-8000-0000000000AB}";
    WriteIniString(L"KBFW", L"ErrorCode", L"1", VersionInfoIniPath);
    WriteIniString(L"KBFW", L"LocalVersionReadFrom", oldHal, VersionInfoIniPath);
    WriteIniString(L"NBDTHAL", L"LocalVersionReadFrom", oldHal, VersionInfoIniPath);
    WriteIniString(L"NBDTHAL", L"LocalVersion1ReadFrom", oldHal, VersionInfoIniPath);
    WriteIniString(L"NBDTHAL", L"ContentLocalVersionReadFrom", L"kit:Old Board", VersionInfoIniPath);
    WriteIniString(L"NBDTHAL", L"ErrorCode", L"12", VersionInfoIniPath);
    WriteIniString(L"NBDTHAL", L"ErrorCodeFor", L"LocalVersion=5.0", VersionInfoIniPath);
    SetHklm(L"HARDWARE\\DESCRIPTION\\System\\BIOS", L"BaseBoardProduct", L"Z790 PRIME");
    SetHklm(L"SOFTWARE\\Kova\\FWVersion", L"CurrentVersion", L"1.05");
    SetHklm(L"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
            L"{0E536061-3B55-4D45-BF58-0BDA261C94B0}",
            L"DisplayVersion", L"3.1.0");
    reg::Key::Create(reg::Hive::ClassesRoot, HalInstanceKey + L"{3F49AD29-52D9-46A5-A608-203D54E7D12A}")
        .Set(L"Version", reg::Value::String(L"5.0"));
    centre_->ClearFrames();
    AppUpdate(L"model", L"LightingService");
    lighting.Stop();
    EXPECT_EQ(UpdateError.load(), 0);
    struct Expect {
      const wchar_t* section;
      const wchar_t* key;
      std::wstring value;
    };
    const Expect expected[] = {
        {L"KBFW", L"Name", L"Z790 PRIME"},          {L"KBFW", L"LocalVersion", L"1.05"},
        {L"KBFW", L"ServerVersion", L"1.05"},       {L"KBFW", L"GUID", L"none"},
        {L"KBFW", L"DeviceType", L"none"},          {L"KBFW", L"ModifyDate", L"2019/01/01"},
        {L"KBFW", L"SyncStatus", L"none"},          {L"KBFW", L"ContentLocalVersion", L"none"},
        {L"NBDTHAL", L"LocalVersion", L"5.0"},      {L"NBDTHAL", L"ServerVersion", L"5.0"},
        {L"NBDTHAL", L"GUID", L"3F49AD29-52D9-46A5-A608-203D54E7D12A"},
        {L"NBDTHAL", L"DeviceType", c.deviceType},  {L"NBDTHAL", L"ModifyDate", L"2019/01/01"},
        {L"NBDTHAL", L"ContentServerVersion", L"0"}, {L"NBDTHAL", L"SyncStatus", L"true"},
        {L"KBFW", L"ErrorCode", L"0"},              {L"NBDTHAL", L"ErrorCode", L"0"},
        {L"NBDTHAL", L"LocalVersionReadFrom", L"hal:3F49AD29-52D9-46A5-A608-203D54E7D12A"},
    };
    for (const Expect& e : expected) {
      EXPECT_EQ(Version(e.section, e.key), e.value) << WideToUtf8(std::wstring(e.section) + L" " + e.key);
    }
    // Of the old board's places and codes only what this board's reading keeps
    // is left: its HAL's place.
    const fs::path versions = platform::MapWindowsPath(VersionInfoIniPath);
    for (const wchar_t* section : {L"KBFW", L"NBDTHAL"}) {
      std::vector<std::wstring> left;
      for (const std::wstring& key : platform::ini::Keys(versions, section)) {
        if (key.ends_with(L"ReadFrom") || key == L"ErrorCodeFor") left.push_back(key);
      }
      const std::vector<std::wstring> kept =
          section == std::wstring(L"NBDTHAL") ? std::vector<std::wstring>{L"LocalVersionReadFrom"}
                                              : std::vector<std::wstring>{};
      EXPECT_EQ(left, kept) << WideToUtf8(section);
    }
    // Name and ContentName are the board's; the keyboard type detection that
    // follows may add its layout and type to them.
    EXPECT_EQ(Version(L"NBDTHAL", L"Name").rfind(L"Z790 PRIME", 0), 0u);
    EXPECT_EQ(Version(L"NBDTHAL", L"ContentName").rfind(L"Z790 PRIME", 0), 0u);
    // One device message, action 3, with one 164-byte entry or none.
    std::vector<peers::PipeFrame> devices;
    for (int i = 0; i < 500 && devices.empty(); ++i) {
      for (const peers::PipeFrame& f : centre_->Frames()) {
        if (f.payloadType == 1) devices.push_back(f);
      }
      if (devices.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(devices.size(), 1u);
    const std::string& payload = devices[0].payload;
    ASSERT_EQ(payload.size(), 2 + 164 * c.entries);
    EXPECT_EQ(static_cast<uint8_t>(payload[0]), 0xAE);
    EXPECT_EQ(payload[1], 3);
    if (c.entries == 1) {
      const std::u16string name = u"Z790 PRIME";
      EXPECT_NE(payload.find(std::string(reinterpret_cast<const char*>(name.data()), name.size() * 2)),
                std::string::npos);
    }
    const std::string log = NewLog();
    EXPECT_TRUE(Has(log, "[AppUpdate] Restore Versioninfo.ini - Restore FW / NBDT info"));
    EXPECT_EQ(Has(log, "[AppUpdate] Name : Z790 PRIME"), c.entries == 1);
    TearDown();
  }
}

// ---- Option HAL ----

TEST_F(Companion, OptionHalCheckOnQualifyingAndOtherMachines) {
  Serve({{700, 13, "OptionHal", "1.2", "", ""}});
  // A notebook with the family HAL registered and no mainboard record.
  reg::Key::Create(reg::Hive::ClassesRoot, HalInstanceKey + L"{3F49AD29-52D9-46A5-A608-203D54E7D12A}")
      .Set(L"Version", reg::Value::String(L"5.0"));
  CheckOptionHalVersion();
  EXPECT_EQ(Option(L"OptionHal", L"Count"), L"0");
  EXPECT_EQ(Option(L"OptionHal", L"LocalVersion"), L"0");
  EXPECT_EQ(peer_.Count("GET /developer/lumo/v1/profiles/?model=OptionHal"), 0);

  // A desktop board: the registered version against the offered one.
  vyxtest::WriteFile(platform::MapWindowsPath(DeviceInfoIniPath), "[ALL MB]\nDeviceType=Motherboard\n");
  platform::ini::ClearCache();
  SetHklm(L"SOFTWARE\\Kova\\VyxPulseAgentPackage", L"OptionHalVersion", L"1.0");
  CheckOptionHalVersion();
  EXPECT_EQ(Option(L"OptionHal", L"Count"), L"1");
  EXPECT_EQ(Option(L"OptionHal", L"LocalVersion"), L"1.0");
  EXPECT_EQ(Option(L"OptionHal", L"ServerVersion"), L"1.2");
  EXPECT_EQ(Option(L"OptionHal", L"ModifyDate"), L"2022/03/04");
  EXPECT_EQ(Option(L"OptionHal", L"ErrorCode"), L"0");
  // Behind: the last update's failure stays; installed (the offer written
  // longer): no failure, whatever the last run's code.
  FailedFor(OptionInfoIniPath, L"OptionHal", 12);
  UpdateError = 12;
  CheckOptionHalVersion();
  EXPECT_EQ(Option(L"OptionHal", L"ErrorCode"), L"12");
  SetHklm(L"SOFTWARE\\Kova\\VyxPulseAgentPackage", L"OptionHalVersion", L"1.2.0");
  CheckOptionHalVersion();
  EXPECT_EQ(Option(L"OptionHal", L"ErrorCode"), L"0");

  // Nothing offered: the registered version stands as the offer.
  Serve({});
  CheckOptionHalVersion();
  EXPECT_EQ(Option(L"OptionHal", L"Count"), L"0");
  EXPECT_EQ(Option(L"OptionHal", L"ServerVersion"), L"1.2.0");
  EXPECT_EQ(Option(L"OptionHal", L"ModifyDate"), L"2020/10/01");

  // A device record of that name carries a version: not this machine's business.
  vyxtest::WriteFile(platform::MapWindowsPath(DeviceInfoIniPath),
                     "[ALL MB]\nDeviceType=Motherboard\n[OptionHal]\nServerVersion=3.0\n");
  platform::ini::ClearCache();
  WriteIniString(L"OptionHal", L"Count", L"1", OptionInfoIniPath);
  CheckOptionHalVersion();
  EXPECT_EQ(Option(L"OptionHal", L"Count"), L"0");
}

// "KOVA HAL Central" failed with 23 and is still behind its offer 1.2. A
// check whose look-up is answered 500, or 200 with an empty body, at each of
// its three tries leaves the record as it was (Count 1, the offer, 23) with
// one line: the list still shows the item with its failure and offers it.
// The next answered check that offers nothing writes Count 0 and the
// installed version, as before.
TEST_F(Companion, AnOptionHalCheckWithoutAnAnswerKeepsItsRecord) {
  Serve({{700, 13, "OptionHal", "1.2", "", ""}});
  vyxtest::WriteFile(platform::MapWindowsPath(DeviceInfoIniPath), "[ALL MB]\nDeviceType=Motherboard\n");
  platform::ini::ClearCache();
  SetHklm(L"SOFTWARE\\Kova\\VyxPulseAgentPackage", L"OptionHalVersion", L"1.0");
  CheckOptionHalVersion();
  FailedFor(OptionInfoIniPath, L"OptionHal", 23);
  const fs::path file = platform::MapWindowsPath(OptionInfoIniPath);
  const std::string before = vyxtest::ReadFile(file);
  const auto listed = [] { return vyxtest::ListedEntry("KOVA HAL Central"); };
  const auto offered = [] {
    const std::vector<std::wstring> items = GetNeedUpdateList(0);
    return std::find(items.begin(), items.end(), L"KOVA HAL Central") != items.end();
  };
  ASSERT_NE(listed().find("ErrorCode=\"23\""), std::string::npos) << listed();

  for (const char* fault : {"500", "empty_body"}) {
    SCOPED_TRACE(fault);
    peer_.Control(std::string(R"({"faults": {"list": {"mode": ")") + fault + R"("}}})");
    const int asked = peer_.Count("GET /developer/lumo/v1/profiles/?model=OptionHal");
    const size_t logFrom = NewLog().size();
    CheckOptionHalVersion();
    EXPECT_EQ(vyxtest::ReadFile(file), before);
    EXPECT_EQ(Option(L"OptionHal", L"Count"), L"1");
    EXPECT_EQ(Option(L"OptionHal", L"ServerVersion"), L"1.2");
    EXPECT_EQ(Option(L"OptionHal", L"ErrorCode"), L"23");
    EXPECT_EQ(peer_.Count("GET /developer/lumo/v1/profiles/?model=OptionHal") - asked, 3);
    EXPECT_EQ(CountOf(NewLog().substr(logFrom),
                      "[CheckOptionHalVersion][GetID] The query failed, the record is kept: OptionHal"),
              1);
    EXPECT_NE(listed().find("ErrorCode=\"23\""), std::string::npos) << listed();
    EXPECT_TRUE(offered());
  }

  // Answered, and nothing offered: the registered version stands as the offer.
  Serve({});
  CheckOptionHalVersion();
  EXPECT_EQ(Option(L"OptionHal", L"Count"), L"0");
  EXPECT_EQ(Option(L"OptionHal", L"ServerVersion"), L"1.0");
  EXPECT_FALSE(offered());
}

const std::string kTokenPost = "POST /developer/api-token-auth/";

TEST_F(Companion, OptionHalInstallStopsAtTheFirstRegisteredVersion) {
  WritePackage("oh.zip", {{"oh/", "", AE_IFDIR, 0755},
                          {"oh/setup.exe",
                           Script({RecordLine("setup.exe"),
                                   RegisterLine("SOFTWARE\\Kova\\VyxPulseAgentPackage", "OptionHalVersion", "1.2")}),
                           AE_IFREG, 0755}});
  Serve({{701, 13, "OptionHal", "1.2", "", "oh.zip"}});
  InstallOptionHal();
  EXPECT_EQ(Calls(), (std::vector<std::string>{"setup.exe "}));
  EXPECT_EQ(Option(L"OptionHal", L"LocalVersion"), L"1.2");
  EXPECT_EQ(Option(L"OptionHal", L"ServerVersion"), L"1.2");
  EXPECT_EQ(peer_.Count(kTokenPost), 1);  // the test's own
  EXPECT_TRUE(Has(NewLog(), "[InstallOptionHal] Install OptionHal"));
}

TEST_F(Companion, OptionHalInstallThatNeverRegistersEndsAfterFourPasses) {
  WritePackage("oh.zip", {{"oh/", "", AE_IFDIR, 0755}, {"oh/setup.exe", Script({RecordLine("setup.exe")}), AE_IFREG, 0755}});
  Serve({{701, 13, "OptionHal", "1.2", "", "oh.zip"}});
  InstallOptionHal();
  EXPECT_EQ(Calls().size(), 12u);
  EXPECT_EQ(Option(L"OptionHal", L"LocalVersion"), L"0");
  EXPECT_EQ(UpdateError.load(), 23);
  // A forced token after each pass: each pass's queries follow a token request.
  std::vector<std::string> order;
  for (const std::string& r : peer_.Requests()) {
    if (r == kTokenPost || r == "GET /developer/lumo/v1/profiles/?model=OptionHal") order.push_back(r);
  }
  std::vector<std::string> expected;
  for (int pass = 0; pass < 4; ++pass) {
    expected.push_back(kTokenPost);
    expected.push_back("GET /developer/lumo/v1/profiles/?model=OptionHal");
  }
  expected.push_back(kTokenPost);
  EXPECT_EQ(order, expected);

  // Registered already at the newest: the offer is installed, so one pass of
  // look-ups, no download and no forced token.
  fs::remove(Root() / "calls.txt");
  SetHklm(L"SOFTWARE\\Kova\\VyxPulseAgentPackage", L"OptionHalVersion", L"1.2");
  const int downloads = peer_.Count("GET /files/oh.zip");
  const int tokens = peer_.Count(kTokenPost);
  InstallOptionHal();
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(peer_.Count("GET /files/oh.zip"), downloads);
  EXPECT_EQ(peer_.Count(kTokenPost), tokens);
}

// ---- Lighting effect add-on ----

TEST_F(Companion, EffectAddOnInstallRunsItsBatchFiles) {
  const std::string add32 = kWow + "LUMO lighting effect add-on";
  const std::string add64 = "SOFTWARE\\Kova\\LUMO lighting effect add-on x64";
  WritePackage("addon.zip",
               {{"addon/", "", AE_IFDIR, 0755},
                {"addon/uninstall.bat", Script({RecordLine("uninstall.bat")}), AE_IFREG, 0755},
                {"addon/install.bat",
                 Script({RecordLine("install.bat"), RegisterLine(add32, "Version", "2.0"),
                         RegisterLine(add64, "Version", "2.0.64")}),
                 AE_IFREG, 0755}});
  Serve({{710, 13, "LUMO lighting effect add-on", "2.0", "", "addon.zip"}});
  InstallLumoLEADDON();
  // Nothing installed before: no uninstall.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"install.bat "}));
  const std::wstring section = L"LUMO lighting effect add-on";
  EXPECT_EQ(Option(section, L"LocalVersion"), L"2.0");
  EXPECT_EQ(Option(section, L"LocalVersionX64"), L"2.0.64");
  EXPECT_EQ(Option(section, L"ErrorCode"), L"0");
  EXPECT_EQ(peer_.Count(kTokenPost), 1);
}

TEST_F(Companion, EffectAddOnThatLeavesNoThirtyTwoBitRegistrationEndsAfterFourPasses) {
  const std::string add64 = "SOFTWARE\\Kova\\LUMO lighting effect add-on x64";
  SetHklm(Utf8ToWide(add64), L"Version", L"1.0.64");
  WritePackage("addon.zip",
               {{"addon/", "", AE_IFDIR, 0755},
                {"addon/uninstall.bat", Script({RecordLine("uninstall.bat")}), AE_IFREG, 0755},
                {"addon/install.bat", Script({RecordLine("install.bat"), RegisterLine(add64, "Version", "2.0.64")}),
                 AE_IFREG, 0755}});
  Serve({{710, 13, "LUMO lighting effect add-on", "2.0", "", "addon.zip"}});
  // The record offers what the service lists, as a check writes it.
  WriteIniString(L"LUMO lighting effect add-on", L"ServerVersion", L"2.0", OptionInfoIniPath);
  InstallLumoLEADDON();
  const std::vector<std::string> calls = Calls();
  ASSERT_EQ(calls.size(), 24u);
  for (size_t i = 0; i < calls.size(); i += 2) {
    EXPECT_EQ(calls[i], "uninstall.bat ");
    EXPECT_EQ(calls[i + 1], "install.bat ");
  }
  const std::wstring section = L"LUMO lighting effect add-on";
  EXPECT_EQ(Option(section, L"LocalVersionX64"), L"2.0.64");
  EXPECT_EQ(Option(section, L"LocalVersion"), L"0");
  EXPECT_EQ(Option(section, L"ErrorCode"), L"22");  // no 32-bit copy installed
  EXPECT_EQ(peer_.Count(kTokenPost), 5);

  // The content service gone: four passes without a profile, code 1.
  peer_.Stop();
  fs::remove(Root() / "calls.txt");
  InstallLumoLEADDON();
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(UpdateError.load(), 1);
  EXPECT_EQ(Option(section, L"ErrorCode"), L"1");
}

// An install that installed nothing fails the item with the item's own code:
// only an installer that exited in time with success and left the offered
// version registered makes an update. The record says what is installed ("0"
// too), so the next check offers the package again.
struct InstallCase {
  const char* what;
  std::vector<std::string> installer;  // the installer's lines after its record line
  size_t runs;                         // installer runs
  const wchar_t* installed;            // the record's LocalVersion afterwards
  int32_t code;
};

TEST_F(Companion, OptionHalInstallThatInstalledNothingFailsTheItem) {
  const std::string key = "SOFTWARE\\Kova\\VyxPulseAgentPackage";
  const InstallCase cases[] = {
      {"exits 1", {"exit 1"}, 12, L"0", 23},
      // An older version is not the offer: tried again as often as nothing.
      {"exits 0 with another version registered", {RegisterLine(key, "OptionHalVersion", "1.1")}, 12, L"1.1", 23},
      {"installs the offered version", {RegisterLine(key, "OptionHalVersion", "1.2")}, 1, L"1.2", 0},
  };
  for (const InstallCase& c : cases) {
    SCOPED_TRACE(c.what);
    reg::Key::Open(reg::Hive::LocalMachine, Utf8ToWide(key)).DeleteValue(L"OptionHalVersion");
    fs::remove(Root() / "calls.txt");
    std::vector<std::string> lines{RecordLine("setup.exe")};
    lines.insert(lines.end(), c.installer.begin(), c.installer.end());
    WritePackage("oh.zip", {{"oh/", "", AE_IFDIR, 0755}, {"oh/setup.exe", Script(lines), AE_IFREG, 0755}});
    Serve({{701, 13, "OptionHal", "1.2", "", "oh.zip"}});
    UpdateError = 0;
    const size_t logFrom = NewLog().size();
    InstallOptionHal();
    EXPECT_EQ(Calls().size(), c.runs);
    EXPECT_EQ(UpdateError.load(), c.code);
    EXPECT_EQ(Option(L"OptionHal", L"LocalVersion"), c.installed);
    EXPECT_EQ(Option(L"OptionHal", L"ServerVersion"), L"1.2");
    // The record says the run's code, as the add-on's does (a failed run's
    // code is taken back by the run that installs).
    EXPECT_EQ(Option(L"OptionHal", L"ErrorCode"), std::to_wstring(c.code));
    EXPECT_EQ(Has(NewLog().substr(logFrom), "[InstallOptionHal] Install Fail"), c.code != 0);
  }
}

// The case seen: the installed copy's uninstall.bat removes its registration,
// then every install.bat run fails.
TEST_F(Companion, EffectAddOnInstallThatInstalledNothingFailsTheItem) {
  const std::string add32 = kWow + "LUMO lighting effect add-on";
  const std::string add64 = "SOFTWARE\\Kova\\LUMO lighting effect add-on x64";
  const InstallCase cases[] = {
      {"exits 1", {"exit 1"}, 12, L"0", 22},
      {"deletes its own folder", {"rm -rf \"$(dirname \"$0\")\""}, 12, L"0", 22},
      // An older version is not the offer: tried again as often as nothing.
      {"exits 0 with another version registered", {RegisterLine(add32, "Version", "2.0.5.0")}, 12, L"2.0.5.0", 22},
      // The offer installed (both halves) ends the attempts; the installer's
      // failure still fails the item.
      {"exits 1 with the offered version registered",
       {RegisterLine(add32, "Version", "2.1.0.0"), RegisterLine(add64, "Version", "2.1.0.0"), "exit 1"}, 1,
       L"2.1.0.0", 22},
      // Killed at the installer time-out (6 s at this scale).
      {"hangs with the offered version registered",
       {RegisterLine(add32, "Version", "2.1.0.0"), RegisterLine(add64, "Version", "2.1.0.0"), "sleep 100"}, 1,
       L"2.1.0.0", 22},
      {"installs the offered version",
       {RegisterLine(add32, "Version", "2.1.0.0"), RegisterLine(add64, "Version", "2.1.0.0")}, 1, L"2.1.0.0", 0},
      // The 64-bit half its uninstall.bat removed stays missing: the offer is
      // not installed, so it is tried again as often as nothing.
      {"installs the offered version's 32-bit half only", {RegisterLine(add32, "Version", "2.1.0.0")}, 12,
       L"2.1.0.0", 22},
      // The first run fails (22), the second installs: the item is done.
      {"fails once, then installs the offered version",
       {"[ -e '" + (Root() / "ran-once").string() + "' ] || { touch '" + (Root() / "ran-once").string() +
            "'; exit 1; }",
        RegisterLine(add32, "Version", "2.1.0.0"), RegisterLine(add64, "Version", "2.1.0.0")},
       2, L"2.1.0.0", 0},
  };
  const std::wstring section = L"LUMO lighting effect add-on";
  for (const InstallCase& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(Root() / "ran-once");
    SetHklm(Utf8ToWide(add32), L"Version", L"2.0.0.0");
    SetHklm(Utf8ToWide(add64), L"Version", L"2.0.0.0");
    WriteIniString(section, L"LocalVersion", L"2.0.0.0", OptionInfoIniPath);
    fs::remove(Root() / "calls.txt");
    std::vector<std::string> lines{RecordLine("install.bat")};
    lines.insert(lines.end(), c.installer.begin(), c.installer.end());
    WritePackage("addon.zip", {{"addon/", "", AE_IFDIR, 0755},
                               {"addon/uninstall.bat",
                                Script({RecordLine("uninstall.bat"), UnregisterLine(add32), UnregisterLine(add64)}),
                                AE_IFREG, 0755},
                               {"addon/install.bat", Script(lines), AE_IFREG, 0755}});
    Serve({{710, 13, "LUMO lighting effect add-on", "2.1.0.0", "", "addon.zip"}});
    WriteIniString(section, L"ServerVersion", L"2.1.0.0", OptionInfoIniPath);
    UpdateError = 0;
    const size_t logFrom = NewLog().size();
    InstallLumoLEADDON();
    const std::vector<std::string> calls = Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "uninstall.bat ");  // only while a 64-bit copy is registered
    EXPECT_EQ(static_cast<size_t>(std::count(calls.begin(), calls.end(), "install.bat ")), c.runs);
    EXPECT_EQ(UpdateError.load(), c.code);
    // A code written for an add-on its record shows at the offer is settled
    // at once: the record keeps 0, whatever the run is told.
    EXPECT_EQ(Option(section, L"ErrorCode"), std::to_wstring(std::wstring(c.installed) == L"2.1.0.0" ? 0 : c.code));
    EXPECT_EQ(Option(section, L"LocalVersion"), c.installed);
    // Every run but a last one that installed logs its failure.
    const size_t failedRuns = c.runs - (c.code == 0 ? 1 : 0);
    EXPECT_EQ(CountOf(NewLog().substr(logFrom), "[InstallLumoLEADDON] Install Fail"), static_cast<int>(failedRuns));
  }
}

// ---- The item's end ----

// The apps' item end over the real flows: the item's offered entries noted
// from the records, the flow run, then the judgement. A registration that the
// version rule counts (the offered version written shorter, or a newer one)
// is done; the add-on is done only when both its halves are.
TEST_F(Companion, ItemEndJudgesTheRegistrationByTheVersionRule) {
  const std::string ls = kWow + "KvVyxLumoService";
  const std::string add32 = kWow + "LUMO lighting effect add-on";
  const std::string add64 = "SOFTWARE\\Kova\\LUMO lighting effect add-on x64";
  // An item as the control centre's run has it: its record, its flow and the
  // programs of its package.
  struct ItemKind {
    const wchar_t* item;
    std::wstring recordFile;
    const wchar_t* section;
    std::string record;
    std::vector<std::string> programs;
    std::function<void()> flow;
  };
  const ItemKind lighting{L"LUMO Service", VersionInfoIniPath, L"LightingService",
                          "[LightingService]\nLocalVersion=5.1.0.0\nServerVersion=5.2.0.0\n",
                          {"ls.exe", "checkkb.exe"}, [] { AppUpdate(L"model", L"LightingService"); }};
  const ItemKind optionHal{L"KOVA HAL Central", OptionInfoIniPath, L"OptionHal",
                           "[OptionHal]\nCount=1\nLocalVersion=1.0\nServerVersion=1.2.0.0\n", {"setup.exe"},
                           [] { InstallOptionHal(); }};
  const ItemKind addOn{L"LUMO lighting effect add-on", OptionInfoIniPath, L"LUMO lighting effect add-on",
                       "[LUMO lighting effect add-on]\nCount=1\nLocalVersion=2.0.0.0\nLocalVersionX64=2.0.0.0\n"
                       "ServerVersion=2.1.0.0\n",
                       {"install.bat", "uninstall.bat"}, [] { InstallLumoLEADDON(); }};
  struct Case {
    const char* what;
    const ItemKind& kind;
    std::vector<std::string> registers;  // the package's installer lines
    int32_t told;
  };
  const Case cases[] = {
      {"lighting service registers the offer written shorter", lighting, {RegisterLine(ls, "Version", "5.2")}, 0},
      {"lighting service registers a newer version", lighting, {RegisterLine(ls, "Version", "5.3.0.0")}, 0},
      {"lighting service registers an older version", lighting, {RegisterLine(ls, "Version", "5.1.9")}, 10},
      {"option HAL registers the offer written shorter", optionHal,
       {RegisterLine("SOFTWARE\\Kova\\VyxPulseAgentPackage", "OptionHalVersion", "1.2")}, 0},
      {"add-on registers both halves, one written shorter", addOn,
       {RegisterLine(add32, "Version", "2.1"), RegisterLine(add64, "Version", "2.1.0.0")}, 0},
      {"add-on leaves its 64-bit half old", addOn, {RegisterLine(add32, "Version", "2.1.0.0")}, 22},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    vyxtest::WriteFile(platform::MapWindowsPath(c.kind.recordFile), c.kind.record);
    platform::ini::ClearCache();
    SetHklm(Utf8ToWide(ls), L"Version", L"5.1.0.0");
    SetHklm(Utf8ToWide(add32), L"Version", L"2.0.0.0");
    SetHklm(Utf8ToWide(add64), L"Version", L"2.0.0.0");
    // Every program of the package registers (the add-on's uninstall.bat only records its run).
    std::vector<ziptest::Entry> entries = {{"pkg/", "", AE_IFDIR, 0755}};
    for (const std::string& program : c.kind.programs) {
      std::vector<std::string> lines{RecordLine(program)};
      if (program != "uninstall.bat") lines.insert(lines.end(), c.registers.begin(), c.registers.end());
      entries.push_back({"pkg/" + program, Script(lines), AE_IFREG, 0755});
    }
    const std::string file = "item" + std::to_string(++n) + ".zip";
    WritePackage(file, entries);
    const std::wstring offeredVersion = ReadIniString(c.kind.section, L"ServerVersion", c.kind.recordFile);
    // The record's section is the catalogue's model.
    Serve({{800 + n, 13, WideToUtf8(c.kind.section), WideToUtf8(offeredVersion), "", file}});
    const OfferedVersions offered = OfferedVersionsOf(c.kind.item, kControlCentreUpdateList, true);
    ASSERT_FALSE(offered.empty());
    EXPECT_EQ(RunJudgedItem("[Test]", c.kind.item, [&offered] { return offered; }, c.kind.flow), c.told);
    EXPECT_EQ(ReadIniString(c.kind.section, L"ErrorCode", c.kind.recordFile), std::to_wstring(c.told));
    // A failed item still behind has its line, whichever way it failed.
    EXPECT_EQ(Has(NewLog(), "[Test] " + WideToUtf8(c.kind.item) + " is not updated: offered "), c.told != 0);
    TearDown();
  }
}

// ---- The apps' runs and checks over the UI socket ----

const std::wstring kAddOn = L"LUMO lighting effect add-on";
const std::string kAddOn32 = kWow + "LUMO lighting effect add-on";
const std::string kAddOn64 = "SOFTWARE\\Kova\\LUMO lighting effect add-on x64";
const std::string kLightingServiceKey = kWow + "KvVyxLumoService";
using Answers = std::vector<std::pair<int, std::string>>;

// The control centre (channel 3) and the lighting editor (channel 2) on the
// real UI socket; their requests run the real flows against the fake content
// service.
class CompanionApps : public Companion {
 protected:
  static void SetUpTestSuite() {
    Companion::SetUpTestSuite();
    SocketServer* server = SocketServer::GetInstance();
    ASSERT_TRUE(server->IsListening());
    InstallRequestHandlers();
    server->Start();
  }
  void SetUp() override {
    Companion::SetUp();
    ASSERT_TRUE(centreApp_.Connect());
    ASSERT_TRUE(centreApp_.Send(3, 200));  // an unanswered type registers the channel
    ASSERT_TRUE(editor_.Connect());
    ASSERT_TRUE(editor_.Send(2, 200));
    ASSERT_TRUE(vyxtest::WaitFor([] {
      std::lock_guard<std::mutex> hold(ChannelSocketsLock());
      return ChannelSockets().count(2) == 1 && ChannelSockets().count(3) == 1;
    }));
  }
  void TearDown() override {
    centreApp_.Close();
    editor_.Close();
    EXPECT_TRUE(vyxtest::WaitFor([] {
      std::lock_guard<std::mutex> hold(ChannelSocketsLock());
      return ChannelSockets().empty();
    }));
    Companion::TearDown();
  }

  // A check from the control centre (83), up to its end.
  void Check() { ASSERT_TRUE(peers::RunCheck(centreApp_)); }
  // An app's request for `item` ("" for an update all) and the frames it is
  // answered with up to the run's end, without the progress texts.
  Answers Request(const peers::UpdateRequestKind& kind, const std::wstring& item = L"") {
    peers::LumoAppClient& app = kind.channel == 3 ? centreApp_ : editor_;
    Answers answers;
    if (!app.Send(kind.channel, kind.request, WideToUtf8(item))) {
      ADD_FAILURE() << "request " << int(kind.request) << " not sent";
      return answers;
    }
    while (answers.empty() || (answers.back().first != kind.end && answers.back().first != 92)) {
      const auto frame = app.Receive(platform::ProgramMsFor(120000));
      if (!frame) {
        ADD_FAILURE() << "no end of the update";
        return answers;
      }
      if (frame->type != 95 && frame->type != 58) answers.emplace_back(frame->type, frame->payload);
    }
    EXPECT_TRUE(vyxtest::WaitFor([] { return !IsUpdating.load() && !IsVidodezUpdating.load(); }));
    return answers;
  }
  // What the item was told in a run's answers ("" when nothing).
  static std::string Told(const Answers& answers, const peers::UpdateRequestKind& kind, const std::wstring& item) {
    const std::string name = WideToUtf8(item) + ",";
    for (const auto& [type, text] : answers) {
      if ((type == kind.done || type == kind.failed) && text.rfind(name, 0) == 0) return text.substr(name.size());
    }
    return "";
  }
  std::string ListedErrorCode(const std::wstring& name) { return peers::ListedErrorCode(centreApp_, WideToUtf8(name)); }
  static bool Lists(int32_t list, const std::wstring& item) {
    const std::vector<std::wstring> items = GetNeedUpdateList(list);
    return std::find(items.begin(), items.end(), item) != items.end();
  }

  peers::LumoAppClient centreApp_;
  peers::LumoAppClient editor_;
};

// One of the two companion items with two sources of its versions: the
// lighting service (its registration) and the effect add-on (its two halves).
struct CompanionItem {
  const wchar_t* item;    // the apps' name
  const wchar_t* model;   // the catalogue's model, the record's section
  std::wstring file;      // the record file
  std::vector<std::string> keys;      // the registrations, 32-bit half first
  std::vector<std::string> programs;  // the package's programs that register
  std::vector<std::string> others;    // programs that only record their run
};
const CompanionItem kLighting{L"LUMO Service", L"LightingService", VersionInfoIniPath, {kLightingServiceKey},
                              {"ls.exe", "checkkb.exe"}, {}};
const CompanionItem kEffectAddOn{kAddOn.c_str(), kAddOn.c_str(), OptionInfoIniPath, {kAddOn32, kAddOn64},
                                 {"install.bat"}, {"uninstall.bat"}};

// The item's package: its programs register `versions` (one per key; fewer
// leave the later keys alone); `filler` bytes that do not compress make it
// larger.
void WriteItemPackage(const std::string& file, const CompanionItem& kind, const std::vector<std::string>& versions,
                      size_t filler = 0) {
  std::vector<ziptest::Entry> entries = {{"pkg/", "", AE_IFDIR, 0755}};
  if (filler > 0) {
    std::mt19937 random(5);
    std::string noise(filler, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    entries.push_back({"pkg/filler.bin", noise});
  }
  for (const std::string& program : kind.programs) {
    std::vector<std::string> lines{RecordLine(program)};
    for (size_t i = 0; i < versions.size(); ++i) lines.push_back(RegisterLine(kind.keys[i], "Version", versions[i]));
    entries.push_back({"pkg/" + program, Script(lines), AE_IFREG, 0755});
  }
  for (const std::string& program : kind.others) {
    entries.push_back({"pkg/" + program, Script({RecordLine(program)}), AE_IFREG, 0755});
  }
  WritePackage(file, entries);
}

void RegisterVersions(const CompanionItem& kind, const std::vector<std::wstring>& versions) {
  for (size_t i = 0; i < versions.size(); ++i) {
    reg::Key::Create(reg::Hive::LocalMachine, Utf8ToWide(kind.keys[i])).Set(L"Version", reg::Value::String(versions[i]));
  }
}

int RunsOf(const std::string& program) {
  const std::vector<std::string> calls = Calls();
  return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&program](const std::string& call) {
    return call.rfind(program + " ", 0) == 0;
  }));
}

// LUMO Service and the add-on told ",1" (their look-ups answered 500), their
// offers then installed by other means, and a check: found installed, the
// record's ErrorCode is 0 and the update list shows the item not failed, nor
// behind. Found still behind (the add-on's 64-bit half, or nothing
// installed), the item keeps its code and stays listed.
TEST_F(CompanionApps, ACheckClearsTheFailureOfAnItemItFindsInstalled) {
  struct Case {
    const char* what;
    const CompanionItem& kind;
    std::vector<std::wstring> installedByOtherMeans;
    const char* errorCode;
  };
  const Case cases[] = {
      {"LUMO Service, the offer written shorter", kLighting, {L"5.2"}, "0"},
      {"LUMO Service still behind", kLighting, {}, "1"},
      {"the add-on, both halves", kEffectAddOn, {L"5.2.0.0", L"5.2"}, "0"},
      {"the add-on, its 64-bit half still behind", kEffectAddOn, {L"5.2.0.0"}, "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Companion::SetUp();
    RegisterVersions(c.kind, std::vector<std::wstring>(c.kind.keys.size(), L"5.1.0.0"));
    Serve({{900, 13, WideToUtf8(c.kind.model), "5.2.0.0", ""}});
    Check();
    ASSERT_EQ(ReadIniString(c.kind.model, L"ServerVersion", c.kind.file), L"5.2.0.0");
    ASSERT_TRUE(Lists(kControlCentreUpdateList, c.kind.item));

    peer_.Control(R"({"faults": {"list": {"mode": "500"}}})");
    const Answers failed = Request(peers::kControlCentreUpdateOne, c.kind.item);
    EXPECT_EQ(Told(failed, peers::kControlCentreUpdateOne, c.kind.item), "1");
    EXPECT_EQ(ReadIniString(c.kind.model, L"ErrorCode", c.kind.file), L"1");

    peer_.Control("{}");
    RegisterVersions(c.kind, c.installedByOtherMeans);
    Check();
    EXPECT_EQ(ReadIniString(c.kind.model, L"ErrorCode", c.kind.file), Utf8ToWide(c.errorCode));
    EXPECT_EQ(ListedErrorCode(c.kind.item), c.errorCode);
    const bool behind = std::string(c.errorCode) != "0";
    EXPECT_EQ(Lists(kControlCentreUpdateList, c.kind.item), behind);
    EXPECT_EQ(Lists(kEditorUpdateList, c.kind.item), behind);
    Companion::TearDown();
  }
}

// An installer that registers a text that does not install the offer: "5"
// for 5.2.0.0, "unknown", 1.2.0.0 where 1.2.0.0.1 is offered, "1" for the
// add-on's 1.2.0.0. The item is told failed; the next check, both apps'
// lists and the update all offer it again and run it again, and no update
// one of it is told ",0" until a package installs the offer. One entry per
// way of falling short: each runs two checks and five update requests.
struct ShortOfTheOffer {
  const char* name;
  const CompanionItem& kind;
  std::wstring before;
  std::string offered;
  std::string registers;
};
const ShortOfTheOffer kShortOfTheOfferCases[] = {
    {"ServiceRegistersAPartOfTheOffer", kLighting, L"5.1.0.0", "5.2.0.0", "5"},
    {"ServiceRegistersNoVersion", kLighting, L"5.1.0.0", "5.2.0.0", "unknown"},
    {"ServiceRegistersTheOfferShortOfItsLastPart", kLighting, L"1.2.0.0", "1.2.0.0.1", "1.2.0.0"},
    {"AddOnRegistersAPartOfTheOffer", kEffectAddOn, L"1.1.0.0", "1.2.0.0", "1"},
};
void PrintTo(const ShortOfTheOffer& c, std::ostream* out) { *out << c.name; }

class CompanionAppsShortOfTheOffer : public CompanionApps, public ::testing::WithParamInterface<ShortOfTheOffer> {};

TEST_P(CompanionAppsShortOfTheOffer, AnItemShortOfItsOfferIsOfferedAgainUntilInstalled) {
  const ShortOfTheOffer& c = GetParam();
  RegisterVersions(c.kind, std::vector<std::wstring>(c.kind.keys.size(), c.before));
  const std::string shortPackage = std::string(c.name) + "-short.zip";
  WriteItemPackage(shortPackage, c.kind, std::vector<std::string>(c.kind.keys.size(), c.registers));
  Serve({{901, 13, WideToUtf8(c.kind.model), c.offered, "", shortPackage}});
  Check();

  const Answers first = Request(peers::kControlCentreUpdateOne, c.kind.item);
  const std::string code = Told(first, peers::kControlCentreUpdateOne, c.kind.item);
  EXPECT_NE(code, "");
  EXPECT_NE(code, "0");
  EXPECT_EQ(ReadIniString(c.kind.model, L"LocalVersion", c.kind.file), Utf8ToWide(c.registers));

  Check();
  EXPECT_EQ(ReadIniString(c.kind.model, L"ErrorCode", c.kind.file), Utf8ToWide(code));
  EXPECT_EQ(ListedErrorCode(c.kind.item), code);
  EXPECT_TRUE(Lists(kControlCentreUpdateList, c.kind.item));
  EXPECT_TRUE(Lists(kEditorUpdateList, c.kind.item));
  if (&c.kind == &kLighting) {
    EXPECT_EQ(GetNeedUpdateCount(), L"1");
  }

  const std::string program = c.kind.programs.front();
  const int runs = RunsOf(program);
  const Answers all = Request(peers::kControlCentreUpdateAll);
  EXPECT_NE(std::find(all.begin(), all.end(), std::make_pair(87, WideToUtf8(c.kind.item))), all.end());
  EXPECT_EQ(Told(all, peers::kControlCentreUpdateAll, c.kind.item), code);
  EXPECT_GT(RunsOf(program), runs) << "the update all did not run it again";
  const Answers editorAll = Request(peers::kEditorUpdateAll);
  EXPECT_EQ(Told(editorAll, peers::kEditorUpdateAll, c.kind.item), code);
  const Answers editorOne = Request(peers::kEditorUpdateOne, c.kind.item);
  EXPECT_EQ(Told(editorOne, peers::kEditorUpdateOne, c.kind.item), code);

  const std::string offerPackage = std::string(c.name) + "-offer.zip";
  WriteItemPackage(offerPackage, c.kind, std::vector<std::string>(c.kind.keys.size(), c.offered));
  Serve({{901, 13, WideToUtf8(c.kind.model), c.offered, "", offerPackage}});
  const Answers done = Request(peers::kControlCentreUpdateOne, c.kind.item);
  EXPECT_EQ(Told(done, peers::kControlCentreUpdateOne, c.kind.item), "0");
  EXPECT_EQ(ReadIniString(c.kind.model, L"ErrorCode", c.kind.file), L"0");
  EXPECT_FALSE(Lists(kControlCentreUpdateList, c.kind.item));
}

INSTANTIATE_TEST_SUITE_P(Ways, CompanionAppsShortOfTheOffer, ::testing::ValuesIn(kShortOfTheOfferCases),
                         [](const ::testing::TestParamInfo<ShortOfTheOffer>& info) { return info.param.name; });

// The add-on with its 64-bit half alone behind is behind: both apps list it,
// so does the unattended pass, and each app's update all installs both
// halves and tells ",0".
TEST_F(CompanionApps, TheAddOnWithItsSixtyFourBitHalfAloneBehindIsUpdated) {
  WriteItemPackage("addon.zip", kEffectAddOn, {"1.2.0.0", "1.2.0.0"});
  Serve({{950, 13, WideToUtf8(kAddOn), "1.2.0.0", "", "addon.zip"}});
  ProductLine = std::string("MB");
  for (const peers::UpdateRequestKind& kind : {peers::kControlCentreUpdateAll, peers::kEditorUpdateAll}) {
    SCOPED_TRACE(kind.name);
    RegisterVersions(kEffectAddOn, {L"1.2.0.0", L"1.1.0.0"});
    Check();
    EXPECT_EQ(Option(kAddOn, L"LocalVersion"), L"1.2.0.0");
    EXPECT_EQ(Option(kAddOn, L"LocalVersionX64"), L"1.1.0.0");
    EXPECT_TRUE(Lists(kControlCentreUpdateList, kAddOn));
    EXPECT_TRUE(Lists(kEditorUpdateList, kAddOn));
    EXPECT_NE(GetAutoUpdateList().find(L".LUMO lighting effect add-on"), std::wstring::npos);
    EXPECT_EQ(AutoUpdateOffered(kAddOn).size(), 2u);

    const Answers answers = Request(kind);
    EXPECT_EQ(Told(answers, kind, kAddOn), "0");
    EXPECT_EQ(Option(kAddOn, L"LocalVersionX64"), L"1.2.0.0");
    EXPECT_EQ(Option(kAddOn, L"ErrorCode"), L"0");
    EXPECT_FALSE(Lists(kControlCentreUpdateList, kAddOn));
    EXPECT_EQ(GetAutoUpdateList().find(L".LUMO lighting effect add-on"), std::wstring::npos);
  }
}

// The add-on's package with an install.bat that cannot start: a folder of
// that name, a file of no bytes, a script without the run permission, or one
// of the forms the system refuses past their first bytes (an ELF header cut
// short or of another machine, an interpreter that cannot run). Its
// uninstall.bat would remove the installed copy with nothing to install in its
// place, so neither runs; the add-on keeps its registrations and its record,
// and each app is told a code and offered it again, as the list shows.
TEST_F(CompanionApps, TheAddOnIsNotRemovedByAPackageThatCannotInstallIt) {
  const std::string install = Script({RecordLine("install.bat"), RegisterLine(kAddOn32, "Version", "1.2.0.0"),
                                      RegisterLine(kAddOn64, "Version", "1.2.0.0")});
  struct Case {
    std::string what;
    std::vector<ziptest::Entry> install;
  };
  std::vector<Case> cases = {
      {"a folder", {{"pkg/install.bat/", "", AE_IFDIR, 0755}, {"pkg/install.bat/readme.txt", "not a program"}}},
      {"no bytes", {{"pkg/install.bat", "", AE_IFREG, 0755}}},
      {"no run permission", {{"pkg/install.bat", install, AE_IFREG, 0644}}},
  };
  for (const vyxtest::ProgramForm& form : vyxtest::UnstartableForms(Root() / "forms")) {
    cases.push_back({form.what, {{"pkg/install.bat", form.bytes, AE_IFREG, 0755}}});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Companion::SetUp();
    std::vector<ziptest::Entry> entries = {
        {"pkg/", "", AE_IFDIR, 0755},
        {"pkg/uninstall.bat",
         Script({RecordLine("uninstall.bat"), UnregisterLine(kAddOn32), UnregisterLine(kAddOn64)}), AE_IFREG, 0755}};
    entries.insert(entries.end(), c.install.begin(), c.install.end());
    WritePackage("addon.zip", entries);
    Serve({{950, 13, WideToUtf8(kAddOn), "1.2.0.0", "", "addon.zip"}});
    RegisterVersions(kEffectAddOn, {L"1.1.0.0", L"1.1.0.0"});
    Check();
    ASSERT_EQ(Option(kAddOn, L"LocalVersion"), L"1.1.0.0");
    ASSERT_TRUE(Lists(kControlCentreUpdateList, kAddOn));
    const size_t logFrom = NewLog().size();

    // The control centre's update, then the editor's: each is told the
    // item's code beside a list that still offers it with that code.
    for (const peers::UpdateRequestKind& kind : {peers::kControlCentreUpdateOne, peers::kEditorUpdateOne}) {
      SCOPED_TRACE(kind.name);
      const std::string code = Told(Request(kind, kAddOn), kind, kAddOn);
      EXPECT_NE(code, "");
      EXPECT_NE(code, "0");
      EXPECT_TRUE(Calls().empty()) << Calls().front();
      EXPECT_EQ(ReadHklmString(L"", Utf8ToWide(kAddOn32), L"Version"), L"1.1.0.0");
      EXPECT_EQ(ReadHklmString(L"", Utf8ToWide(kAddOn64), L"Version"), L"1.1.0.0");
      EXPECT_EQ(Option(kAddOn, L"LocalVersion"), L"1.1.0.0");
      EXPECT_EQ(Option(kAddOn, L"LocalVersionX64"), L"1.1.0.0");
      EXPECT_EQ(Option(kAddOn, L"ErrorCode"), Utf8ToWide(code));
      EXPECT_TRUE(Lists(kControlCentreUpdateList, kAddOn));
      EXPECT_TRUE(Lists(kEditorUpdateList, kAddOn));
      EXPECT_EQ(ListedErrorCode(kAddOn), code);
    }
    EXPECT_TRUE(Has(NewLog().substr(logFrom), "[Package] the unpacked package holds no program "));
    Companion::TearDown();
  }
}

// The device kit's packages hold a framework setup.exe and a main SDK
// SdkSetup.exe that cannot start (of no bytes, or one of the forms the system
// refuses past their first bytes), with both uninstallers registered: neither
// uninstaller runs, both stay installed in the registry and the records, and
// "Device Kit" is told a code and still offered with it.
TEST_F(CompanionApps, TheDeviceKitIsNotRemovedByPackagesThatCannotInstallIt) {
  const std::string framework = kWow + "RampartDevice";
  const std::string sdk = kWow + "RampartSDK\\MainSDK";
  std::vector<vyxtest::ProgramForm> forms = vyxtest::UnstartableForms(Root() / "forms");
  forms.insert(forms.begin(), {"no bytes", "", ENOEXEC});
  for (const vyxtest::ProgramForm& form : forms) {
    SCOPED_TRACE(form.what);
    Companion::SetUp();
    vyxtest::WriteFile(platform::MapWindowsPath(VersionInfoIniPath),
                       "[FrameworkServiceSetup]\nLocalVersion=3.0.0.0\nServerVersion=3.1.0.0\nErrorCode=0\n"
                       "[MainSDK]\nLocalVersion=3.0.0.0\nServerVersion=3.1.0.0\nErrorCode=0\n");
    platform::ini::ClearCache();
    for (const auto& [key, uninstaller] : {std::pair{framework, std::string("fwuninst.exe")},
                                           std::pair{sdk, std::string("sdkuninst.exe")}}) {
      const std::wstring path = L"C:\\Program Files\\Kova\\" + Utf8ToWide(uninstaller);
      const fs::path file = platform::MapWindowsPath(path);
      vyxtest::WriteFile(file, Script({RecordLine(uninstaller), UnregisterLine(key)}));
      fs::permissions(file, fs::perms::owner_all);
      SetHklm(Utf8ToWide(key), L"Version", L"3.0.0.0");
      SetHklm(Utf8ToWide(key), L"Uninstall", path);
    }
    WritePackage("fw.zip", {{"pkg/", "", AE_IFDIR, 0755}, {"pkg/setup.exe", form.bytes, AE_IFREG, 0755}});
    WritePackage("sdk.zip", {{"pkg/", "", AE_IFDIR, 0755}, {"pkg/SdkSetup.exe", form.bytes, AE_IFREG, 0755}});
    Serve({{970, 13, "FrameworkServiceSetup", "3.1.0.0", "", "fw.zip"},
           {971, 13, "MainSDK", "3.1.0.0", "", "sdk.zip"}});
    CountPendingUpdates();
    ASSERT_TRUE(Lists(kControlCentreUpdateList, L"Device Kit"));
    const size_t logFrom = NewLog().size();

    const std::string code = Told(Request(peers::kControlCentreUpdateOne, L"Device Kit"),
                                  peers::kControlCentreUpdateOne, L"Device Kit");

    EXPECT_NE(code, "");
    EXPECT_NE(code, "0");
    EXPECT_TRUE(Calls().empty()) << Calls().front();
    for (const auto& [key, section] : {std::pair{framework, L"FrameworkServiceSetup"}, std::pair{sdk, L"MainSDK"}}) {
      SCOPED_TRACE(key);
      EXPECT_EQ(ReadHklmString(L"", Utf8ToWide(key), L"Version"), L"3.0.0.0");
      EXPECT_EQ(Version(section, L"LocalVersion"), L"3.0.0.0");
    }
    const std::string log = NewLog().substr(logFrom);
    EXPECT_EQ(CountOf(log, "[Package] the unpacked package holds no program "), 2);
    EXPECT_EQ(CountOf(log, " that can start (" + std::to_string(form.error) + ")"), 2) << log;
    EXPECT_TRUE(Lists(kControlCentreUpdateList, L"Device Kit"));
    EXPECT_EQ(ListedErrorCode(L"Device Kit"), code);
    Companion::TearDown();
  }
}

// The device kit behind, carried by a device's or the family's item
// ("Device + Device Kit"), the kit's flows the real ones: the framework's
// package uninstalls the old version with exit 1 and then installs 3.1.0.0,
// the main SDK's installs 3.1.0.0. The kit step stops nothing, the carrier's
// own flow (scripted: it installs its HAL) runs, the carrier is told ",0", and
// right after the item the kit's records show what the machine shows: 3.1.0.0
// and ErrorCode 0, with nothing written for a failure and no kit mark. The
// update list then offers neither the carrier nor the kit, and the device
// list shows the carrier's ErrorCode 0.
TEST_F(CompanionApps, AKitStepThatFailedOnTheWayToAnInstalledKitLeavesItsRecordsInstalled) {
  struct Case {
    const char* what;
    const wchar_t* item;
    std::wstring section;  // the carrier's record
    const std::wstring& file;
    const char* versions;  // records beside the kit's
    const char* devices;
  };
  const Case cases[] = {
      {"the mouse", L"Vyx Mouse", L"Vyx Mouse_046D0001", DeviceInfoIniPath, "",
       "[Vyx Mouse_046D0001]\nPlugin=1\nName=Vyx Mouse\nPID=046D0001\nDeviceType=Mouse\nHALCount=1\n"
       "LocalVersion=1\nServerVersion=2\nErrorCode=0\n"},
      {"the desktop family", L"Vyx Family", L"NBDTHAL", VersionInfoIniPath,
       "[KBFW]\nName=Vyx Family\n[NBDTHAL]\nDeviceType=Desktop\nSeriesName=VX15\nHALCount=1\nLocalVersion=1.0\n"
       "ServerVersion=2.0\nErrorCode=0\n",
       ""},
  };
  const std::string framework = kWow + "RampartDevice";
  const std::string sdk = kWow + "RampartSDK\\MainSDK";
  const auto keyOf = [](const std::wstring& file, const std::wstring& section, const wchar_t* key) {
    platform::ini::ClearCache();
    return platform::ini::Read(platform::MapWindowsPath(file), section, key);
  };
  const UpdateFlows real = RunnerFlows();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Companion::SetUp();
    vyxtest::WriteFile(platform::MapWindowsPath(VersionInfoIniPath),
                       "[FrameworkServiceSetup]\nLocalVersion=3.0.0.0\nServerVersion=3.1.0.0\nErrorCode=0\n"
                       "[MainSDK]\nLocalVersion=3.0.0.0\nServerVersion=3.1.0.0\nErrorCode=0\n" +
                           std::string(c.versions));
    vyxtest::WriteFile(platform::MapWindowsPath(DeviceInfoIniPath), c.devices);
    platform::ini::ClearCache();
    SetHklm(Utf8ToWide(framework), L"Version", L"3.0.0.0");
    SetHklm(Utf8ToWide(sdk), L"Version", L"3.0.0.0");
    WritePackage("fw.zip", {{"pkg/", "", AE_IFDIR, 0755},
                            {"pkg/setup.exe",
                             Script({RecordLine("setup.exe"), "[ \"$1\" = /uninstall ] && exit 1",
                                     RegisterLine(framework, "Version", "3.1.0.0")}),
                             AE_IFREG, 0755}});
    WritePackage("sdk.zip", {{"pkg/", "", AE_IFDIR, 0755},
                             {"pkg/SdkSetup.exe", Script({RecordLine("SdkSetup.exe"), RegisterLine(sdk, "Version", "3.1.0.0")}),
                              AE_IFREG, 0755}});
    Serve({{970, 13, "FrameworkServiceSetup", "3.1.0.0", "", "fw.zip"}, {971, 13, "MainSDK", "3.1.0.0", "", "sdk.zip"}});
    CountPendingUpdates();
    ASSERT_TRUE(Lists(kControlCentreUpdateList, c.item));
    // The carrier's own flow installs its offer.
    UpdateFlows flows = real;
    flows.deviceUpdate = [&c](std::wstring, bool) { vyxtest::InstallOfferedVersions(c.file, c.section); };
    flows.nbdtHalUpdate = [&c](bool, bool) { vyxtest::InstallOfferedVersions(c.file, c.section); };
    RunnerFlows() = flows;
    const size_t logFrom = NewLog().size();

    const Answers answers = Request(peers::kControlCentreUpdateOne, c.item);
    RunnerFlows() = real;

    EXPECT_EQ(Told(answers, peers::kControlCentreUpdateOne, c.item), "0");
    EXPECT_EQ(Calls(), (std::vector<std::string>{"setup.exe /uninstall /quiet", "setup.exe /install /quiet",
                                                 "SdkSetup.exe -s"}));
    const std::string log = NewLog().substr(logFrom);
    EXPECT_TRUE(Has(log, "[UpdateDeviceKit] The device kit is installed: its step's error 6 does not stop the item"))
        << log;
    for (const wchar_t* kit : {L"FrameworkServiceSetup", L"MainSDK"}) {
      SCOPED_TRACE(WideToUtf8(kit));
      EXPECT_EQ(keyOf(VersionInfoIniPath, kit, L"LocalVersion"), L"3.1.0.0");
      EXPECT_EQ(keyOf(VersionInfoIniPath, kit, L"ErrorCode"), L"0");
      EXPECT_EQ(keyOf(VersionInfoIniPath, kit, L"ErrorCodeFor"), std::nullopt);
      EXPECT_EQ(keyOf(VersionInfoIniPath, kit, L"DeviceKitErrorCode"), std::nullopt);
    }
    EXPECT_EQ(keyOf(c.file, c.section, L"ErrorCode"), L"0");
    EXPECT_EQ(keyOf(c.file, c.section, L"ErrorCodeFor"), std::nullopt);
    EXPECT_EQ(keyOf(c.file, c.section, L"DeviceKitErrorCode"), std::nullopt);
    // What the lists show beside what the app was told: nothing behind, no
    // failure.
    EXPECT_FALSE(Lists(kControlCentreUpdateList, c.item));
    EXPECT_FALSE(Lists(kControlCentreUpdateList, L"Device Kit"));
    EXPECT_EQ(ListedErrorCode(c.item), "0");
    Companion::TearDown();
  }
}

// A temporary folder that no retry can mend, read-only or on a full disk,
// while the control centre's update all runs LUMO Service and the add-on:
// every package download ends after its first attempt, both items are told
// ",2" within seconds, nothing is installed, and the run answers its end.
TEST_F(CompanionApps, ADownloadFolderThatCannotBeWrittenFailsTheItemsWithinSeconds) {
  int n = 0;
  for (const vyxtest::Spoiled spoiled : {vyxtest::Spoiled::ReadOnly, vyxtest::Spoiled::NoSpace}) {
    SCOPED_TRACE(vyxtest::SpoiledName(spoiled));
    Companion::SetUp();
    ProductLine = std::string("MB");
    const std::string lighting = "ls" + std::to_string(++n) + ".zip";
    const std::string addOn = "addon" + std::to_string(n) + ".zip";
    WriteItemPackage(lighting, kLighting, {"5.2.0.0"}, 1 << 20);
    WriteItemPackage(addOn, kEffectAddOn, {"1.2.0.0", "1.2.0.0"}, 1 << 20);
    RegisterVersions(kLighting, {L"5.1.0.0"});
    RegisterVersions(kEffectAddOn, {L"1.1.0.0", L"1.1.0.0"});
    Serve({{900 + n, 13, WideToUtf8(kLighting.model), "5.2.0.0", "", lighting},
           {950 + n, 13, WideToUtf8(kAddOn), "1.2.0.0", "", addOn}});
    Check();
    ASSERT_TRUE(Lists(kControlCentreUpdateList, kLighting.item));
    ASSERT_TRUE(Lists(kControlCentreUpdateList, kAddOn));
    const size_t logFrom = NewLog().size();

    vyxtest::SpoiledFolder folder;
    ASSERT_TRUE(folder.Spoil(platform::MapWindowsPath(DownloadZipPath).parent_path(), spoiled));
    const auto began = std::chrono::steady_clock::now();
    const Answers answers = Request(peers::kControlCentreUpdateAll);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    folder.Restore();

    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(answers.back().first, peers::kControlCentreUpdateAll.end);
    EXPECT_EQ(Told(answers, peers::kControlCentreUpdateAll, kLighting.item), "2");
    EXPECT_EQ(Told(answers, peers::kControlCentreUpdateAll, kAddOn), "2");
    EXPECT_LT(seconds, 20.0) << "the items' downloads were tried again";
    std::printf("update all ended after %.2f s\n", seconds);
    // Each package download was one attempt, ended by the local error.
    const std::string log = NewLog().substr(logFrom);
    const auto count = [&log](const std::string& line) {
      int found = 0;
      for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++found;
      return found;
    };
    const int downloads = count("[Download Fail] Download Times : ");
    EXPECT_GE(downloads, 2);
    EXPECT_EQ(count("[Download] The download file cannot be created or written, not tried again: "), downloads) << log;
    EXPECT_EQ(count("[Download Success]"), 0);
    EXPECT_EQ(RunsOf("ls.exe"), 0);
    EXPECT_EQ(RunsOf("install.bat"), 0);
    EXPECT_EQ(ReadIniString(kLighting.model, L"ErrorCode", kLighting.file), L"2");
    EXPECT_EQ(Option(kAddOn, L"ErrorCode"), L"2");
    Companion::TearDown();
  }
}

// The record files cannot be written (each a read-only mount): the
// installers run and register their offers, every record write is logged as
// not written, and each item is told done, as the machine shows it, not
// failed by the record that could not take it.
TEST_F(CompanionApps, RecordFilesThatCannotBeWrittenDoNotFailInstalledItems) {
  ProductLine = std::string("MB");
  WriteItemPackage("ls.zip", kLighting, {"5.2.0.0"});
  WriteItemPackage("addon.zip", kEffectAddOn, {"1.2.0.0", "1.2.0.0"});
  RegisterVersions(kLighting, {L"5.1.0.0"});
  RegisterVersions(kEffectAddOn, {L"1.1.0.0", L"1.1.0.0"});
  Serve({{901, 13, WideToUtf8(kLighting.model), "5.2.0.0", "", "ls.zip"},
         {951, 13, WideToUtf8(kAddOn), "1.2.0.0", "", "addon.zip"}});
  Check();
  ASSERT_TRUE(Lists(kControlCentreUpdateList, kLighting.item));
  ASSERT_TRUE(Lists(kControlCentreUpdateList, kAddOn));
  const size_t logFrom = NewLog().size();

  vyxtest::SpoiledFolder records;
  for (const std::wstring* file : {&DeviceInfoIniPath, &VersionInfoIniPath, &OptionInfoIniPath}) {
    const fs::path path = platform::MapWindowsPath(*file);
    if (!fs::exists(path)) vyxtest::WriteFile(path, "");
    ASSERT_TRUE(records.SpoilFile(path));
  }
  platform::ini::ClearCache();
  const Answers all = Request(peers::kControlCentreUpdateAll);
  const Answers one = Request(peers::kEditorUpdateOne, kLighting.item);
  records.Restore();
  platform::ini::ClearCache();

  EXPECT_EQ(Told(all, peers::kControlCentreUpdateAll, kLighting.item), "0");
  EXPECT_EQ(Told(all, peers::kControlCentreUpdateAll, kAddOn), "0");
  EXPECT_EQ(Told(one, peers::kEditorUpdateOne, kLighting.item), "0");
  EXPECT_EQ(ReadHklmString(L"", Utf8ToWide(kLightingServiceKey), L"Version"), L"5.2.0.0");
  EXPECT_EQ(ReadHklmString(L"", Utf8ToWide(kAddOn64), L"Version"), L"1.2.0.0");
  const std::string log = NewLog().substr(logFrom);
  EXPECT_NE(log.find("[WriteIniString] not written"), std::string::npos) << log;
  EXPECT_EQ(log.find("is not updated"), std::string::npos) << log;
}

// The lighting service's older installation came back after the check that
// found the offer installed: its record still says 5.2.0.0. Each app's update
// one reads the machine at the item's start, installs the offer again and is
// told done once the machine shows it.
TEST_F(CompanionApps, AnOlderInstallationBackAfterTheCheckIsUpdatedAgain) {
  WriteItemPackage("ls.zip", kLighting, {"5.2.0.0"});
  Serve({{902, 13, WideToUtf8(kLighting.model), "5.2.0.0", "", "ls.zip"}});
  RegisterVersions(kLighting, {L"5.2.0.0"});
  Check();
  ASSERT_EQ(ReadIniString(kLighting.model, L"LocalVersion", kLighting.file), L"5.2.0.0");
  for (const peers::UpdateRequestKind* kind : {&peers::kControlCentreUpdateOne, &peers::kEditorUpdateOne}) {
    SCOPED_TRACE(kind->name);
    RegisterVersions(kLighting, {L"5.1.0.0"});
    const int runs = RunsOf("ls.exe");
    const Answers answers = Request(*kind, kLighting.item);
    EXPECT_EQ(Told(answers, *kind, kLighting.item), "0");
    EXPECT_EQ(RunsOf("ls.exe"), runs + 1) << "the installer did not run";
    EXPECT_EQ(ReadHklmString(L"", Utf8ToWide(kLightingServiceKey), L"Version"), L"5.2.0.0");
    EXPECT_EQ(ReadIniString(kLighting.model, L"LocalVersion", kLighting.file), L"5.2.0.0");
  }
}

// The add-on whose halves both show the offer when its item starts, as the
// check recorded them, is neither removed nor installed again: neither
// uninstall.bat nor install.bat runs (this install.bat fails, and would leave
// the add-on removed), and the item is told ",0". A half behind still takes
// the package's uninstall and install.
TEST_F(CompanionApps, TheAddOnCurrentAtItsStartIsNeitherRemovedNorInstalled) {
  struct Case {
    const char* what;
    std::vector<std::wstring> registered;  // the 32-bit half, the 64-bit half
    std::string offered;
    const char* told;
  };
  const Case cases[] = {
      {"both halves at the offer", {L"1.2.0.0", L"1.2.0.0"}, "1.2.0.0", "0"},
      {"the offer written shorter, the 64-bit half newer", {L"1.2.0.0", L"1.3"}, "1.2", "0"},
      {"the 64-bit half behind", {L"1.2.0.0", L"1.1.0.0"}, "1.2.0.0", "22"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Companion::SetUp();
    const std::string package = "current" + std::to_string(++n) + ".zip";
    WritePackage(package, {{"pkg/", "", AE_IFDIR, 0755},
                           {"pkg/uninstall.bat",
                            Script({RecordLine("uninstall.bat"), UnregisterLine(kAddOn32), UnregisterLine(kAddOn64)}),
                            AE_IFREG, 0755},
                           {"pkg/install.bat", Script({RecordLine("install.bat"), "exit 1"}), AE_IFREG, 0755}});
    RegisterVersions(kEffectAddOn, c.registered);
    Serve({{960 + n, 13, WideToUtf8(kAddOn), c.offered, "", package}});
    Check();
    ASSERT_EQ(Option(kAddOn, L"LocalVersion"), c.registered[0]);
    ASSERT_EQ(Option(kAddOn, L"LocalVersionX64"), c.registered[1]);
    ASSERT_EQ(Option(kAddOn, L"ServerVersion"), Utf8ToWide(c.offered));

    const Answers answers = Request(peers::kControlCentreUpdateOne, kAddOn);
    EXPECT_EQ(Told(answers, peers::kControlCentreUpdateOne, kAddOn), c.told);
    EXPECT_EQ(Option(kAddOn, L"ErrorCode"), Utf8ToWide(c.told));
    const bool current = std::string(c.told) == "0";
    EXPECT_EQ(RunsOf("uninstall.bat"), current ? 0 : 1);
    EXPECT_EQ(RunsOf("install.bat") > 0, !current);
    if (current) {
      EXPECT_EQ(ReadHklmString(L"", Utf8ToWide(kAddOn32), L"Version"), c.registered[0]);
      EXPECT_EQ(ReadHklmString(L"", Utf8ToWide(kAddOn64), L"Version"), c.registered[1]);
    }
    Companion::TearDown();
  }
}

// The add-on with one half at the offer and the other registered with a text
// that names no version ("unknown"): that half is behind at the item's start
// as in the check and both apps' lists, so each app's update one and update
// all runs the package. An installer that registers the offer for both halves
// gets ",0" and the add-on is no longer listed; one that fails is told its
// failure, after it ran.
struct AddOnHalves {
  const char* name;
  std::vector<std::wstring> registered;  // the 32-bit half, the 64-bit half
};
const AddOnHalves kHalvesCases[] = {
    {"ThirtyTwoBitAtTheOfferSixtyFourBitUnknown", {L"1.2.0.0", L"unknown"}},
    {"ThirtyTwoBitUnknownSixtyFourBitAtTheOffer", {L"unknown", L"1.2.0.0"}},
};

// An app with its two update requests.
struct AddOnApp {
  const char* name;
  const peers::UpdateRequestKind* one;
  const peers::UpdateRequestKind* all;
};
const AddOnApp kAddOnApps[] = {
    {"ControlCentre", &peers::kControlCentreUpdateOne, &peers::kControlCentreUpdateAll},
    {"Editor", &peers::kEditorUpdateOne, &peers::kEditorUpdateAll},
};

void PrintTo(const AddOnHalves& halves, std::ostream* out) { *out << halves.name; }
void PrintTo(const AddOnApp& app, std::ostream* out) { *out << app.name; }

using AddOnHalvesCase = std::tuple<AddOnHalves, bool, AddOnApp>;  // the halves, the installer works, the app
class CompanionAppsAddOnHalves : public CompanionApps, public ::testing::WithParamInterface<AddOnHalvesCase> {};

TEST_P(CompanionAppsAddOnHalves, AHalfThatNamesNoVersionIsBehindAndTheAddOnIsInstalled) {
  const auto& [halves, installerWorks, app] = GetParam();
  const std::string told = installerWorks ? "0" : "22";
  struct AppRequest {
    const peers::UpdateRequestKind& kind;
    bool one;  // an update one, else an update all
  };
  const AppRequest requests[] = {{*app.one, true}, {*app.all, false}};
  int n = 0;
  for (const AppRequest& r : requests) {
    SCOPED_TRACE(r.kind.name);
    Companion::SetUp();
    ProductLine = std::string("MB");
    const std::string package = "halves" + std::to_string(++n) + ".zip";
    std::vector<std::string> install{RecordLine("install.bat")};
    if (installerWorks) {
      install.push_back(RegisterLine(kAddOn32, "Version", "1.2.0.0"));
      install.push_back(RegisterLine(kAddOn64, "Version", "1.2.0.0"));
    } else {
      install.push_back("exit 1");
    }
    WritePackage(package, {{"pkg/", "", AE_IFDIR, 0755},
                           {"pkg/uninstall.bat",
                            Script({RecordLine("uninstall.bat"), UnregisterLine(kAddOn32), UnregisterLine(kAddOn64)}),
                            AE_IFREG, 0755},
                           {"pkg/install.bat", Script(install), AE_IFREG, 0755}});
    RegisterVersions(kEffectAddOn, halves.registered);
    Serve({{990 + n, 13, WideToUtf8(kAddOn), "1.2.0.0", "", package}});
    Check();
    ASSERT_EQ(Option(kAddOn, L"LocalVersion"), halves.registered[0]);
    ASSERT_EQ(Option(kAddOn, L"LocalVersionX64"), halves.registered[1]);
    ASSERT_TRUE(Lists(kControlCentreUpdateList, kAddOn));
    ASSERT_TRUE(Lists(kEditorUpdateList, kAddOn));

    const Answers answers = Request(r.kind, r.one ? kAddOn : L"");
    EXPECT_EQ(Told(answers, r.kind, kAddOn), told);
    EXPECT_EQ(Option(kAddOn, L"ErrorCode"), Utf8ToWide(told));
    EXPECT_GT(RunsOf("install.bat"), 0) << "nothing was tried";
    if (installerWorks) {
      EXPECT_EQ(ReadHklmString(L"", Utf8ToWide(kAddOn32), L"Version"), L"1.2.0.0");
      EXPECT_EQ(ReadHklmString(L"", Utf8ToWide(kAddOn64), L"Version"), L"1.2.0.0");
      Check();
      EXPECT_FALSE(Lists(kControlCentreUpdateList, kAddOn));
      EXPECT_FALSE(Lists(kEditorUpdateList, kAddOn));
    }
    Companion::TearDown();
  }
}

INSTANTIATE_TEST_SUITE_P(Halves, CompanionAppsAddOnHalves,
                         ::testing::Combine(::testing::ValuesIn(kHalvesCases), ::testing::Bool(),
                                            ::testing::ValuesIn(kAddOnApps)),
                         [](const ::testing::TestParamInfo<AddOnHalvesCase>& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_InstallerWorks_" : "_InstallerFails_") +
                                  std::get<2>(info.param).name;
                         });

// The add-on and the option HAL as the control centre's update one asks for
// them.
const std::string kOptionHalKey = "SOFTWARE\\Kova\\VyxPulseAgentPackage";
struct OptionalItem {
  const wchar_t* name;     // the apps' name
  const wchar_t* section;  // of optioninfo.ini
  std::string model;
  std::string offered;
};
const OptionalItem kAddOnItem{kAddOn.c_str(), kAddOn.c_str(), WideToUtf8(kAddOn), "1.2.0.0"};
const OptionalItem kOptionHalItem{L"KOVA HAL Central", L"OptionHal", "OptionHal", "1.2"};

// Both optional packages behind, as their records and registrations say, and
// unless `file` is empty, a package of that name that installs both; it holds
// 1 MiB that does not compress, more than a full download folder takes.
void OptionalPackagesBehind(const std::string& file) {
  if (!file.empty()) {
    std::mt19937 random(9);
    std::string noise(1 << 20, '\0');
    for (char& ch : noise) ch = static_cast<char>(random());
    const std::string registers = RegisterLine(kAddOn32, "Version", kAddOnItem.offered) + "\n" +
                                  RegisterLine(kAddOn64, "Version", kAddOnItem.offered) + "\n" +
                                  RegisterLine(kOptionHalKey, "OptionHalVersion", kOptionHalItem.offered);
    WritePackage(file, {{"pkg/", "", AE_IFDIR, 0755},
                        {"pkg/filler.bin", noise},
                        {"pkg/uninstall.bat", Script({RecordLine("uninstall.bat")}), AE_IFREG, 0755},
                        {"pkg/install.bat", Script({RecordLine("install.bat"), registers}), AE_IFREG, 0755},
                        {"pkg/setup.exe", Script({RecordLine("setup.exe"), registers}), AE_IFREG, 0755}});
  }
  vyxtest::WriteFile(platform::MapWindowsPath(OptionInfoIniPath),
                     "[OptionHal]\nCount=1\nLocalVersion=1.0\nServerVersion=1.2\n"
                     "[LUMO lighting effect add-on]\nCount=1\nLocalVersion=1.1.0.0\nLocalVersionX64=1.1.0.0\n"
                     "ServerVersion=1.2.0.0\n");
  platform::ini::ClearCache();
  reg::Key::Create(reg::Hive::LocalMachine, Utf8ToWide(kOptionHalKey))
      .Set(L"OptionHalVersion", reg::Value::String(L"1.0"));
  RegisterVersions(kEffectAddOn, {L"1.1.0.0", L"1.1.0.0"});
}

// A download folder that cannot be written while the control centre's update
// one runs the add-on or the option HAL: the download that met it is the
// item's last, with no further attempt, no further pass and no new token, and
// the item is told ",2" with nothing installed.
TEST_F(CompanionApps, TheOptionalPackagesEndAtADownloadFolderThatCannotBeWritten) {
  struct Case {
    const OptionalItem& item;
    vyxtest::Spoiled spoiled;
  };
  const Case cases[] = {
      {kAddOnItem, vyxtest::Spoiled::ReadOnly},
      {kOptionHalItem, vyxtest::Spoiled::ReadOnly},
      {kAddOnItem, vyxtest::Spoiled::NoSpace},
      {kOptionHalItem, vyxtest::Spoiled::NoSpace},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.item.name) + ", " + vyxtest::SpoiledName(c.spoiled));
    Companion::SetUp();
    const std::string package = "optional" + std::to_string(++n) + ".zip";
    OptionalPackagesBehind(package);
    Serve({{970 + n, 13, c.item.model, c.item.offered, "", package}});
    ASSERT_TRUE(Lists(kControlCentreUpdateList, c.item.name));
    const size_t logFrom = NewLog().size();
    const int tokens = peer_.Count(kTokenPost);

    vyxtest::SpoiledFolder folder;
    ASSERT_TRUE(folder.Spoil(platform::MapWindowsPath(DownloadZipPath).parent_path(), c.spoiled));
    const Answers answers = Request(peers::kControlCentreUpdateOne, c.item.name);
    folder.Restore();

    EXPECT_EQ(Told(answers, peers::kControlCentreUpdateOne, c.item.name), "2");
    EXPECT_EQ(Option(c.item.section, L"ErrorCode"), L"2");
    const std::string log = NewLog().substr(logFrom);
    EXPECT_EQ(CountOf(log, "[Download] Path : "), 1) << log;
    EXPECT_EQ(CountOf(log, "[Download] The download file cannot be created or written, not tried again: "), 1);
    EXPECT_EQ(peer_.Count(kTokenPost), tokens) << "a pass followed the local error";
    EXPECT_TRUE(Calls().empty());
    Companion::TearDown();
  }
}

// A package the content service does not have fails each download after its
// attempts, a failure of the service and not of the machine: the add-on keeps
// its four passes of three downloads, a new token after each pass, and the
// item is told ",2". The case runs at a hundredth of program time (the
// CMakeLists.txt), which shortens the download library's pauses after a
// missing file; the item's request time, which real requests use up a
// hundred times faster there, gets its bound in real time.
TEST_F(CompanionApps, TheAddOnKeepsItsPassesForAPackageTheServiceDoesNotHave) {
  struct RealTimeItemBound {
    RealTimeItemBound() { content_http::SetCheckBoundForTests(platform::ProgramMsFor(content_http::kCheckBoundMs)); }
    ~RealTimeItemBound() { content_http::SetCheckBoundForTests(0); }
  } bound;
  OptionalPackagesBehind("");
  Serve({{980, 13, kAddOnItem.model, kAddOnItem.offered, "", "missing.zip"}});
  ASSERT_TRUE(Lists(kControlCentreUpdateList, kAddOn));
  const size_t logFrom = NewLog().size();
  const int tokens = peer_.Count(kTokenPost);

  const Answers answers = Request(peers::kControlCentreUpdateOne, kAddOn);

  EXPECT_EQ(Told(answers, peers::kControlCentreUpdateOne, kAddOn), "2");
  const std::string log = NewLog().substr(logFrom);
  EXPECT_EQ(CountOf(log, "[Download] Path : "), 12);
  EXPECT_EQ(CountOf(log, "not tried again"), 0);
  EXPECT_EQ(peer_.Count(kTokenPost) - tokens, 4);
  EXPECT_TRUE(Calls().empty());
}

// A hostile content service: a profile answer that cannot be used, or a
// redirect to another host. Nothing is fetched or run, the token stays on the
// content host, and the item ends with its look-up code (the add-on's 1, the
// option HAL's 2), never as updated.
TEST_F(Companion, UnusableProfileAnswersFailTheOptionalPackages) {
  const std::string add32 = kWow + "LUMO lighting effect add-on";
  WritePackage("addon.zip", {{"addon/", "", AE_IFDIR, 0755},
                             {"addon/install.bat", Script({RecordLine("install.bat"), RegisterLine(add32, "Version", "2.0")}),
                              AE_IFREG, 0755}});
  WritePackage("oh.zip", {{"oh/", "", AE_IFDIR, 0755},
                          {"oh/setup.exe",
                           Script({RecordLine("setup.exe"),
                                   RegisterLine("SOFTWARE\\Kova\\VyxPulseAgentPackage", "OptionHalVersion", "1.2")}),
                           AE_IFREG, 0755}});
  Serve({{710, 13, "LUMO lighting effect add-on", "2.0", "", "addon.zip"}, {701, 13, "OptionHal", "1.2", "", "oh.zip"}});
  // The add-on's record offers what the service lists, as a check writes it.
  WriteIniString(L"LUMO lighting effect add-on", L"LocalVersion", L"0", OptionInfoIniPath);
  WriteIniString(L"LUMO lighting effect add-on", L"ServerVersion", L"2.0", OptionInfoIniPath);
  struct Case {
    const char* name;
    const char* control;
  };
  const Case cases[] = {
      {"broken JSON", R"({"faults": {"profile": {"mode": "malformed"}}})"},
      {"wrong types", R"({"faults": {"profile": {"mode": "wrong_types"}}})"},
      {"arrays 200,000 deep", R"({"faults": {"profile": {"mode": "nested"}}})"},
      {"redirect elsewhere", R"({"faults": {"profile": {"mode": "redirect"}}})"},
      // A list not answered fails its tries as an unusable answer does.
      {"list redirected elsewhere", R"({"faults": {"list": {"mode": "redirect", "status": 307}}})"},
      {"list with wrong types", R"({"faults": {"list": {"mode": "wrong_types"}}})"},
  };
  struct Item {
    const char* name;
    void (*run)();
    bool addOn;  // the add-on records its code; the option HAL writes none
  };
  const Item items[] = {
      {"add-on", [] { InstallLumoLEADDON(); }, true},
      {"option HAL", [] { InstallOptionHal(); }, false},
  };
  for (const Case& c : cases) {
    for (const Item& item : items) {
      SCOPED_TRACE(std::string(c.name) + ", " + item.name);
      peer_.Control(c.control);
      fs::remove(Root() / "calls.txt");
      UpdateError = 0;
      item.run();
      EXPECT_TRUE(Calls().empty());
      EXPECT_EQ(peer_.Count("GET /files/addon.zip"), 0);
      EXPECT_EQ(peer_.Count("GET /files/oh.zip"), 0);
      EXPECT_EQ(UpdateError.load(), item.addOn ? 1 : 2);
      if (item.addOn) {
        EXPECT_EQ(Option(L"LUMO lighting effect add-on", L"ErrorCode"), L"1");
      }
      EXPECT_TRUE(peer_.RequestsAt("elsewhere.vyxpulse.test").empty())
          << peer_.RequestsAt("elsewhere.vyxpulse.test").front();
    }
  }
  EXPECT_TRUE(Has(NewLog(), "Redirect not followed: status 302, host elsewhere.vyxpulse.test"));
  EXPECT_TRUE(Has(NewLog(), "Redirect not followed: status 307, host elsewhere.vyxpulse.test"));

  // The same service answering as it should: both install.
  peer_.Control("{}");
  UpdateError = 0;
  InstallLumoLEADDON();
  InstallOptionHal();
  EXPECT_EQ(UpdateError.load(), 0);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"install.bat ", "setup.exe "}));
}

// ---- A profile answer that cannot be used ----

// The control centre's applications (LUMO Service and the device kit's
// framework and SDK) and the effect add-on, each offered by the list with a
// newer package, and each given a profile answer that cannot be used: the item
// fails with code 1, nothing is fetched or run, and its record keeps its
// versions. The list answer alone never installs anything.
class UnusableProfileAnswer : public Companion {
 protected:
  struct Item {
    const char* name;  // the record's section and the model the list is asked for
    const char* file;
    int id;
    const char* offered;
    std::string registration;  // the key under which its installers register the version
    bool option;               // its record is in optioninfo.ini (else versioninfo.ini)
    void (*run)();
    std::vector<std::string> calls;  // what a usable answer runs
  };
  struct Case {
    const char* name;
    const char* control;
    const char* logLine;
  };
  static constexpr Case kStalledAnswer = {"stalled answer", R"({"faults": {"profile": {"mode": "stall"}}})",
                                          "[exception] GetProfileJson"};

  static const std::vector<Item>& Items() {
    static const std::vector<Item> items = {
        {"LightingService", "ls.zip", 801, "3.2.0", kWow + "KvVyxLumoService", false,
         [] { AppUpdate(L"model", L"LightingService"); }, {"ls.exe /quiet /norestart", "checkkb.exe "}},
        {"FrameworkServiceSetup", "fw.zip", 802, "2.1.0.0", kWow + "RampartDevice", false,
         [] { AppUpdate(L"model", L"FrameworkServiceSetup"); },
         {"setup.exe /uninstall /quiet", "setup.exe /install /quiet"}},
        {"MainSDK", "sdk.zip", 803, "2.1", kWow + "RampartSDK\\MainSDK", false, [] { AppUpdate(L"model", L"MainSDK"); },
         {"SdkSetup.exe -s"}},
        {"LUMO lighting effect add-on", "addon.zip", 710, "2.0", kWow + "LUMO lighting effect add-on", true,
         [] { InstallLumoLEADDON(); }, {"install.bat "}},
    };
    return items;
  }

  void SetUp() override {
    Companion::SetUp();
    std::vector<Profile> profiles;
    for (const Item& item : Items()) {
      std::vector<ziptest::Entry> entries = {{"pkg/", "", AE_IFDIR, 0755}};
      for (const std::string& call : item.calls) {
        const std::string name = call.substr(0, call.find(' '));
        if (entries.back().name == "pkg/" + name) continue;  // one installer run twice
        entries.push_back({"pkg/" + name, Script({RecordLine(name), RegisterLine(item.registration, "Version",
                                                                                 item.offered)}),
                           AE_IFREG, 0755});
      }
      WritePackage(item.file, entries);
      profiles.push_back({item.id, 13, item.name, item.offered, "", item.file});
    }
    Serve(profiles);
  }

  static std::wstring Record(const Item& item, const std::wstring& key) {
    return item.option ? Option(Utf8ToWide(item.name), key) : Version(Utf8ToWide(item.name), key);
  }
  // The record as a check left it: an older version installed, the offered one known.
  static void Prepare(const Item& item) {
    const std::wstring file = item.option ? OptionInfoIniPath : VersionInfoIniPath;
    WriteIniString(Utf8ToWide(item.name), L"LocalVersion", L"1.0", file);
    WriteIniString(Utf8ToWide(item.name), L"ServerVersion", Utf8ToWide(item.offered), file);
    WriteIniString(Utf8ToWide(item.name), L"ErrorCode", L"0", file);
    fs::remove(Root() / "calls.txt");
    UpdateError = 0;
  }

  // Package files asked for so far.
  static int Fetches() {
    int n = 0;
    for (const std::string& request : peer_.Requests()) n += request.rfind("GET /files/", 0) == 0;
    return n;
  }

  // The item failed with 1, ran no installer, fetched no package, kept its
  // record and logged `logLine` since `logFrom`.
  void ExpectFailedWithNothingFetched(const Item& item, int fetched, size_t logFrom, const char* logLine) const {
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(Fetches(), fetched) << "a package was downloaded";
    EXPECT_EQ(UpdateError.load(), 1);
    EXPECT_EQ(Record(item, L"ErrorCode"), L"1");
    EXPECT_EQ(Record(item, L"LocalVersion"), L"1.0");
    EXPECT_EQ(Record(item, L"ServerVersion"), Utf8ToWide(item.offered));
    const std::string log = NewLog().substr(logFrom);
    EXPECT_TRUE(Has(log, logLine)) << log;
  }

  void ExpectEveryItemFails(const Case& c, std::span<const Item> items = Items()) {
    peer_.Control(c.control);
    for (const Item& item : items) {
      SCOPED_TRACE(std::string(c.name) + ", " + item.name);
      Prepare(item);
      const std::string profile = "GET /developer/lumo/v1/profiles/" + std::to_string(item.id) + "/";
      const int asked = peer_.Count(profile);
      const int fetched = Fetches();
      const size_t logFrom = NewLog().size();
      item.run();
      EXPECT_GT(peer_.Count(profile), asked);
      ExpectFailedWithNothingFetched(item, fetched, logFrom, c.logLine);
    }
  }
};

TEST_F(UnusableProfileAnswer, CutOrNotJsonFailsTheItem) {
  const Case cases[] = {
      {"connection reset mid-body", R"({"faults": {"profile": {"mode": "reset"}}})", "[exception] GetProfileJson"},
      {"text/html", R"({"faults": {"profile": {"mode": "wrong_type"}}})", "[exception] GetProfileJson"},
  };
  for (const Case& c : cases) ExpectEveryItemFails(c);
}

// Given up at the client's time-out (30 s of program time, 3 s here) on every
// try: the applications' three tries each, the add-on's three in each of its
// four passes. Half a minute or more for each group, so each is an entry of
// its own.
TEST_F(UnusableProfileAnswer, StalledAnswerFailsTheApplications) {
  ASSERT_TRUE(Items().back().option) << "the add-on is not the last item";
  ExpectEveryItemFails(kStalledAnswer, std::span(Items()).first(Items().size() - 1));
}

TEST_F(UnusableProfileAnswer, StalledAnswerFailsTheEffectAddOn) {
  ExpectEveryItemFails(kStalledAnswer, std::span(Items()).last(1));
}

TEST_F(UnusableProfileAnswer, JsonThatIsNoProfileFailsTheItemAndAProfileInstalls) {
  const Case cases[] = {
      {"only an id", R"({"faults": {"profile": {"mode": "body", "body": {"id": 901}}}})",
       "[GetProfileJson] The answer is not a profile (no id or package member)"},
      {"a page of the list",
       R"({"faults": {"profile": {"mode": "body", "body": {"count": 1, "next": null, "previous": null,
           "results": [{"id": 901, "version": "9.0", "package": "https://content.vyxpulse.test/files/ls.zip"}]}}}})",
       "[GetProfileJson] The answer is not a profile (no id or package member)"},
  };
  for (const Case& c : cases) ExpectEveryItemFails(c);

  peer_.Control("{}");
  for (const Item& item : Items()) {
    SCOPED_TRACE(item.name);
    Prepare(item);
    item.run();
    EXPECT_EQ(Calls(), item.calls);
    EXPECT_EQ(UpdateError.load(), 0);
    EXPECT_EQ(Record(item, L"ErrorCode"), L"0");
    EXPECT_EQ(Record(item, L"LocalVersion"), Utf8ToWide(item.offered));
  }
}

// An answer for another item than the one asked for: another package's
// profile (under its own id, or under the id asked for), the right profile
// with another model text (sent in ISO-8859-1 and declared so), and a list
// whose entry is another item's. The item fails with 1, nothing is fetched or
// run, and its record keeps its versions.
TEST_F(UnusableProfileAnswer, AnswerForAnotherItemFailsTheItem) {
  const std::vector<Item>& items = Items();
  auto profileOf = [](const Item& item, int id, const std::string& model) {
    return ProfileText(Profile(id, 13, model, item.offered, "", item.file));
  };
  struct Case {
    const char* name;
    std::function<std::string(size_t)> control;  // for items[i]
    const char* logLine;
  };
  const Case cases[] = {
      {"another package's profile",
       [&](size_t i) {
         const Item& other = items[(i + 1) % items.size()];
         return R"({"faults": {"profile": {"mode": "body", "body": )" + profileOf(other, other.id, other.name) + "}}}";
       },
       "[GetProfileJson] The answer is another profile (id "},
      {"another package's profile under the id asked for",
       [&](size_t i) {
         const Item& other = items[(i + 1) % items.size()];
         return R"({"faults": {"profile": {"mode": "body", "body": )" + profileOf(other, items[i].id, other.name) +
                "}}}";
       },
       "[GetJson] The answer names another item, not used: id "},
      {"the right profile with another model text",
       [&](size_t i) {
         std::string body = profileOf(items[i], items[i].id, std::string(items[i].name) + "@@");
         body.replace(body.find("@@"), 2, "\\u00e9\\u00fc");
         return R"({"faults": {"profile": {"mode": "body", "charset": "iso-8859-1", "body": )" + body + "}}}";
       },
       "[GetJson] The answer names another item, not used: id "},
      {"a list entry of another item",
       [&](size_t i) {
         const Item& other = items[(i + 1) % items.size()];
         return R"({"faults": {"list": {"mode": "body", "body": {"count": 1, "next": null, "previous": null,)"
                R"( "results": [)" +
                profileOf(other, other.id, other.name) + "]}}}}";
       },
       "[GetID] The answer names another item, not used: id "},
  };
  for (const Case& c : cases) {
    for (size_t i = 0; i < items.size(); ++i) {
      const Item& item = items[i];
      SCOPED_TRACE(std::string(c.name) + ", " + item.name);
      peer_.Control(c.control(i));
      Prepare(item);
      const int fetched = Fetches();
      const size_t logFrom = NewLog().size();
      item.run();
      ExpectFailedWithNothingFetched(item, fetched, logFrom, c.logLine);
    }
  }
}

// The editor's content update and the unattended pass ask for LUMO Service by
// its product GUID, bare and in upper case; the service may name it in braces
// or in lower case, as the uninstall key writes it. Such an answer names the
// GUID asked for and updates the service; another product's GUID is refused.
TEST_F(UnusableProfileAnswer, ProductGuidIsReadAsAGuid) {
  const Item& service = Items().front();
  ASSERT_EQ(std::string(service.name), "LightingService");
  const std::string asked = WideToUtf8(LightingServiceGuid);
  std::string lower = asked;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  struct Case {
    const char* name;
    std::string answered;  // the parameters of the list entry and profile
    bool updates;
  };
  const Case cases[] = {
      {"in braces", "{" + asked + "}", true},
      {"in braces, lower case", "{" + lower + "}", true},
      {"bare, lower case", lower, true},
      {"another product's GUID in braces", "{" + asked.substr(0, asked.size() - 1) + "1}", false},
  };
  std::vector<Profile> profiles;
  for (size_t i = 0; i < std::size(cases); ++i) {
    profiles.push_back({820 + static_cast<int>(i), 13, service.name, service.offered, cases[i].answered, service.file});
  }
  Serve(profiles);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer_.Control(R"({"answer_parameters": {")" + asked + R"(": ")" + c.answered + R"("}})");
    Prepare(service);
    const int fetched = Fetches();
    const size_t logFrom = NewLog().size();
    AppUpdate(L"parameters", LightingServiceGuid);
    if (c.updates) {
      EXPECT_EQ(Calls(), service.calls);
      EXPECT_EQ(UpdateError.load(), 0);
      EXPECT_EQ(Record(service, L"ErrorCode"), L"0");
      EXPECT_EQ(Record(service, L"LocalVersion"), Utf8ToWide(service.offered));
      EXPECT_EQ(ReadHklmString(RegKeyKovaWow64, L"KvVyxLumoService", L"Version"), Utf8ToWide(service.offered));
      SetHklm(Utf8ToWide(service.registration), L"Version", L"1.0");
    } else {
      // As ExpectFailedWithNothingFetched, but the flow asked by GUID records
      // its code under the GUID, not under the item's own record.
      EXPECT_TRUE(Calls().empty());
      EXPECT_EQ(Fetches(), fetched) << "a package was downloaded";
      EXPECT_EQ(UpdateError.load(), 1);
      EXPECT_EQ(Record(service, L"LocalVersion"), L"1.0");
      EXPECT_EQ(Record(service, L"ServerVersion"), Utf8ToWide(service.offered));
      EXPECT_TRUE(Has(NewLog().substr(logFrom), "[AppUpdate][GetID] The answer names another item")) << NewLog();
    }
  }
}

// ---- The service's own update ----

class SelfUpdateTest : public Companion {
 protected:
  void SetUp() override {
    Companion::SetUp();
    WriteIniString(L"VyxPulseAgent", L"LocalVersion", L"1.1.2.0", VersionInfoIniPath);
    WriteIniString(L"VyxPulseAgent", L"ServerVersion", L"1.1.3.0", VersionInfoIniPath);
    SetHklm(kWowW + L"Vyx Pulse Agent", L"Version", L"1.1.2.0");
    // What the service's record says whenever the run waits.
    const std::thread::id self = std::this_thread::get_id();
    platform::SetSleeper([this, self](uint64_t ms) {
      if (std::this_thread::get_id() == self) {
        sleeps_.push_back(ms);
        seen_.push_back(Version(L"VyxPulseAgent", L"LocalVersion"));
        // The updater service needs its time to come up.
        std::this_thread::sleep_for(std::chrono::milliseconds(platform::ScaledMs(ms)));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(platform::ScaledMs(ms)));
      }
    });
  }
  std::vector<std::wstring> seen_;
};

TEST_F(SelfUpdateTest, UpdaterServiceOfThePackageRunsWhileTheRecordSaysSo) {
  const fs::path fake = platform::MapWindowsPath(std::wstring_view(L"C:\\Kova Services\\fake_service.exe"));
  fs::create_directories(fake.parent_path());
  fs::remove(fake);
  fs::create_symlink(FAKE_SERVICE, fake);
  const std::string folder = "VyxPulseAgentPackage/UpdateVPService/";
  WritePackage("agent.zip",
               {{"VyxPulseAgentPackage/", "", AE_IFDIR, 0755},
                {folder, "", AE_IFDIR, 0755},
                {folder + "UpdateVPService.exe", "updater", AE_IFREG, 0644},
                {folder + "InstallUtil.exe",
                 Script({RecordLine("InstallUtil.exe"), RegisterLine(kWow + "Vyx Pulse Agent", "Version", "1.1.3.0"),
                         "'" + Vyxsc() + "' create UpdateVPService binPath= '\"C:\\Kova Services\\fake_service.exe\" "
                                         "UpdateVPService normal 1 100' >/dev/null",
                         "'" + Vyxsc() + "' start UpdateVPService >/dev/null"}),
                 AE_IFREG, 0755}});
  Serve({{800, 13, "VyxPulseAgent", "1.1.3.0", "", "agent.zip", "2022-07-08T00:00:00Z"}});
  SelfUpdate();
  EXPECT_EQ(Calls(), (std::vector<std::string>{
                         "InstallUtil.exe C:\\ProgramData\\Kova\\VyxPulseAgentTemp\\VyxPulseAgentPackage\\"
                         "UpdateVPService\\UpdateVPService.exe"}));
  ASSERT_FALSE(seen_.empty());
  EXPECT_EQ(seen_.back(), L"0000");  // the wait for the updater service
  EXPECT_EQ(sleeps_.back(), 5000u);
  EXPECT_EQ(Version(L"VyxPulseAgent", L"LocalVersion"), L"1.1.3.0");
  EXPECT_EQ(Version(L"VyxPulseAgent", L"ModifyDate"), L"2022/07/08");
  platform::scm::Status status;
  ASSERT_EQ(platform::scm::QueryStatus(L"UpdateVPService", status), 0u);
  EXPECT_EQ(status.currentState, platform::scm::kRunning);
  EXPECT_FALSE(fs::exists(platform::MapWindowsPath(TempFolderPath)));
  const std::string log = NewLog();
  EXPECT_TRUE(Has(log, "SelfServiceUpdate id : 800"));
  EXPECT_TRUE(Has(log, "[SelfUpdate] URLSpath exist"));
  EXPECT_TRUE(Has(log, "[SelfUpdate] UpdateVPService Start"));
  EXPECT_FALSE(Has(log, "[SelfUpdate] UpdateVPService can't running"));
}

TEST_F(SelfUpdateTest, PackageWithoutUpdaterRunsItsSetupWithUpdate) {
  WritePackage("agent.zip",
               {{"agent/", "", AE_IFDIR, 0755},
                {"agent/setup.exe",
                 Script({RecordLine("setup.exe"), RegisterLine(kWow + "Vyx Pulse Agent", "Version", "1.1.3.0")}),
                 AE_IFREG, 0755}});
  Serve({{800, 13, "VyxPulseAgent", "1.1.3.0", "", "agent.zip"}});
  SelfUpdate();
  EXPECT_EQ(Calls(), (std::vector<std::string>{"setup.exe /update"}));
  EXPECT_EQ(Version(L"VyxPulseAgent", L"LocalVersion"), L"1.1.3.0");
  const std::string log = NewLog();
  EXPECT_TRUE(Has(log, "[SelfUpdate] URLSpath not exist"));
  EXPECT_TRUE(Has(log, "[SelfUpdate] Use exe update"));
}

TEST_F(SelfUpdateTest, EqualVersionsWriteOnlyTheDate) {
  WritePackage("agent.zip", {{"agent/", "", AE_IFDIR, 0755}, {"agent/setup.exe", Script({RecordLine("setup.exe")}), AE_IFREG, 0755}});
  WriteIniString(L"VyxPulseAgent", L"ServerVersion", L"1.1.2.0", VersionInfoIniPath);
  Serve({{800, 13, "VyxPulseAgent", "1.1.2.0", "", "agent.zip", "2022-07-08T00:00:00Z"}});
  SelfUpdate();
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(peer_.Count("GET /files/agent.zip"), 0);
  EXPECT_EQ(Version(L"VyxPulseAgent", L"LocalVersion"), L"1.1.2.0");
  EXPECT_EQ(Version(L"VyxPulseAgent", L"ModifyDate"), L"2022/07/08");
  // No profile: the id is logged and nothing else happens.
  Serve({});
  SelfUpdate();
  EXPECT_TRUE(Has(NewLog(), "SelfServiceUpdate id : 0"));
}

TEST_F(SelfUpdateTest, StartCheckPutsTheRegistryVersionInPlaceOfAnInterruptedRun) {
  WriteIniString(L"VyxPulseAgent", L"LocalVersion", L"0000", VersionInfoIniPath);
  SetHklm(kWowW + L"Vyx Pulse Agent", L"Version", L"1.1.3.0");
  const fs::path work = platform::MapWindowsPath(ServiceDataPath);
  const fs::path temp = platform::MapWindowsPath(std::wstring_view(L"C:\\ProgramData\\Kova\\Updatetemp\\"));
  vyxtest::WriteFile(work / "sub" / "left.bin", "x");
  vyxtest::WriteFile(temp / "left.bin", "x");
  SelfServicestartcheck();
  EXPECT_EQ(Version(L"VyxPulseAgent", L"LocalVersion"), L"1.1.3.0");
  EXPECT_FALSE(fs::exists(work));
  EXPECT_FALSE(fs::exists(temp));
  // The folder of the records and the log stays.
  EXPECT_TRUE(fs::exists(platform::MapWindowsPath(VersionInfoIniPath)));
  EXPECT_TRUE(fs::exists(platform::MapWindowsPath(std::string_view(LogFilePath))));
  const std::string log = NewLog();
  EXPECT_TRUE(Has(log, "[SelfServicestartcheck] LocalVersion : 0000"));
  // A second start with neither folder: only the log line.
  SelfServicestartcheck();
  EXPECT_EQ(Version(L"VyxPulseAgent", L"LocalVersion"), L"1.1.3.0");
}

// ---- Recovery steps ----

const std::string kLsUninstall =
    "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{0E536061-3B55-4D45-BF58-0BDA261C94B0}";
const std::string kLsGuid = "0E536061-3B55-4D45-BF58-0BDA261C94B0";

TEST_F(Companion, LightingServiceRecoveryThatNeverRegistersMakesFourCyclesOfFourAttempts) {
  WritePackage("ls.zip", {{"ls/", "", AE_IFDIR, 0755}, {"ls/ls.exe", Script({RecordLine("ls.exe")}), AE_IFREG, 0755}});
  Serve({{900, 13, "LightingService", "3.2.0", kLsGuid, "ls.zip"}});
  RecoveryLightingService();
  EXPECT_EQ(Calls().size(), 16u);
  // A forced token after each cycle, before the next cycle's look-up.
  std::vector<std::string> order;
  const std::string query = "GET /developer/lumo/v1/profiles/?parameters=" + kLsGuid;
  for (const std::string& r : peer_.Requests()) {
    if (r == kTokenPost || r == query) order.push_back(r);
  }
  std::vector<std::string> expected;
  for (int cycle = 0; cycle < 4; ++cycle) {
    expected.push_back(kTokenPost);
    expected.push_back(query);
  }
  expected.push_back(kTokenPost);
  EXPECT_EQ(order, expected);
  EXPECT_EQ(Version(L"LightingService", L"LocalVersion"), L"0");
  EXPECT_EQ(Version(L"LightingService", L"ServerVersion"), L"3.2.0");
  EXPECT_TRUE(Has(NewLog(), "[Recovery] LightingService Version : 0"));
}

TEST_F(Companion, LightingServiceRecoveryUpdatesAnOlderServiceAndRunsCheckkb) {
  WritePackage("ls.zip", {{"ls/", "", AE_IFDIR, 0755},
                          {"ls/ls.exe",
                           Script({RecordLine("ls.exe"), RegisterLine(kLsUninstall, "DisplayVersion", "1.1"),
                                   RegisterLine(kWow + "KvVyxLumoService", "Version", "1.1")}),
                           AE_IFREG, 0755},
                          {"ls/checkkb.exe", Script({RecordLine("checkkb.exe")}), AE_IFREG, 0755}});
  Serve({{900, 13, "LightingService", "1.1", kLsGuid, "ls.zip", "2022-09-10T00:00:00Z"}});
  SetHklm(Utf8ToWide(kLsUninstall), L"DisplayVersion", L"1.0");
  WriteIniString(L"LightingService", L"ServerVersion", L"1.1", VersionInfoIniPath);
  RecoveryLightingService();
  EXPECT_EQ(Calls(), (std::vector<std::string>{"ls.exe /quiet /norestart", "checkkb.exe "}));
  // The record holds the service's own reading, as every writer of it does.
  EXPECT_EQ(Version(L"LightingService", L"LocalVersion"), L"1.1");
  EXPECT_EQ(Version(L"LightingService", L"ServerVersion"), L"1.1");
  EXPECT_EQ(Version(L"LightingService", L"ModifyDate"), L"2022/09/10");
  // Current now: only the log line.
  fs::remove(Root() / "calls.txt");
  RecoveryLightingService();
  EXPECT_TRUE(Calls().empty());
  EXPECT_TRUE(Has(NewLog(), "[Recovery] LightingService no need updated."));
}

TEST_F(Companion, FrameworkAndSdkRecoveryInstallWhatIsMissing) {
  WritePackage("fw.zip", {{"fw/", "", AE_IFDIR, 0755},
                          {"fw/setup.exe",
                           Script({RecordLine("setup.exe"), RegisterLine(kWow + "RampartDevice", "Version", "2.1.0.0")}),
                           AE_IFREG, 0755}});
  WritePackage("sdk.zip", {{"sdk/", "", AE_IFDIR, 0755},
                           {"sdk/SdkSetup.exe",
                            Script({RecordLine("SdkSetup.exe"),
                                    RegisterLine(kWow + "RampartSDK\\MainSDK", "Version", "2.1")}),
                            AE_IFREG, 0755}});
  Serve({{910, 13, "FrameworkServiceSetup", "2.1.0.0", "", "fw.zip", "2022-09-11T00:00:00Z"},
         {911, 13, "MainSDK", "2.1", "", "sdk.zip"}});
  RecoveryKovaFramework();
  RecoveryMainSDK();
  EXPECT_EQ(Calls(), (std::vector<std::string>{"setup.exe /install /quiet", "SdkSetup.exe -s"}));
  EXPECT_EQ(Version(L"FrameworkServiceSetup", L"LocalVersion"), L"2.1.0.0");
  EXPECT_EQ(Version(L"FrameworkServiceSetup", L"ServerVersion"), L"2.1.0.0");
  EXPECT_EQ(Version(L"FrameworkServiceSetup", L"ModifyDate"), L"2022/09/11");
  EXPECT_EQ(Version(L"MainSDK", L"LocalVersion"), L"2.1");
  EXPECT_EQ(Version(L"MainSDK", L"ServerVersion"), L"2.1");
  EXPECT_EQ(Version(L"MainSDK", L"ModifyDate"), L"0");
  const std::string log = NewLog();
  EXPECT_TRUE(Has(log, "[RecoveryKovaFramework] Install FrameworkServiceSetup 0"));
  EXPECT_TRUE(Has(log, "[RecoveryMainSDK] MainSDK Version : 2.1"));
  // Both current now.
  RecoveryKovaFramework();
  RecoveryMainSDK();
  EXPECT_EQ(Calls().size(), 2u);
  EXPECT_TRUE(Has(NewLog(), "[RecoveryKovaFramework] FrameworkServiceSetup is existed"));
  EXPECT_TRUE(Has(NewLog(), "[RecoveryMainSDK] MainSDK is existed"));
}

TEST_F(Companion, SdkRecoveryWithAPackageThatNeverMatchesItsDigest) {
  WritePackage("sdk.zip", {{"sdk/", "", AE_IFDIR, 0755}, {"sdk/SdkSetup.exe", Script({RecordLine("SdkSetup.exe")}), AE_IFREG, 0755}});
  Serve({{911, 13, "MainSDK", "2.1", "", "sdk.zip"}});
  vyxtest::WriteFile(FilesDir() / "sdk.zip", "not the package");
  RecoveryMainSDK();
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(CountOf(NewLog(), "[RecoveryMainSDK] MD5 not current"), 4);
  EXPECT_EQ(std::count(sleeps_.begin(), sleeps_.end(), 5000u), 4);
  EXPECT_EQ(Version(L"MainSDK", L"LocalVersion"), L"0");
}

TEST_F(Companion, VcRuntimeInstallsOnEveryCallAndOnlyItsOwnPackage) {
  WritePackage("vc.zip", {{"vc/", "", AE_IFDIR, 0755},
                          {"vc/vc_redist.x86.exe", Script({RecordLine("vc_redist.x86.exe")}), AE_IFREG, 0755}});
  WritePackage("fw.zip", {{"fw/", "", AE_IFDIR, 0755}, {"fw/setup.exe", Script({RecordLine("setup.exe")}), AE_IFREG, 0755}});
  Serve({{920, 13, "vcredist_2017", "14.1", "", "vc.zip"}, {921, 13, "FrameworkServiceSetup", "2.1.0.0", "", "fw.zip"}});
  // An earlier look-up left another profile in the current item.
  AppCheckVerion(L"model", L"FrameworkServiceSetup");
  RecoveryVcredist();
  RecoveryVcredist();
  EXPECT_EQ(Calls(), (std::vector<std::string>{"vc_redist.x86.exe /install /q /norestart",
                                               "vc_redist.x86.exe /install /q /norestart"}));
  EXPECT_EQ(peer_.Count("GET /files/fw.zip"), 0);
  EXPECT_TRUE(Has(NewLog(), "[RecoveryVcredist] Install vcredist_2017 id : 920"));
}

TEST_F(Companion, UpdaterRuntimeIsInstalledOnlyWhenItIsMissing) {
  const fs::path setup =
      platform::MapWindowsPath(std::wstring_view(L"C:\\Program Files (x86)\\Kova\\Vyx Pulse Agent\\KovaUpdateSetup.exe"));
  vyxtest::WriteFile(setup, Script({RecordLine("KovaUpdateSetup.exe"), RegisterLine(kWow + "Update", "version", "1.3.36")}));
  fs::permissions(setup, fs::perms::owner_all);
  KovaUpdateVersion();
  EXPECT_EQ(Calls(), (std::vector<std::string>{"KovaUpdateSetup.exe /silent /install runtime=true&needsadmin=true"}));
  EXPECT_TRUE(Has(NewLog(), "[KovaUpdateVersion] Version :1.3.36"));
  KovaUpdateVersion();
  EXPECT_EQ(Calls().size(), 1u);
  EXPECT_TRUE(Has(NewLog(), "[KovaUpdateVersion] KovaUpdate is existed. Version :1.3.36"));
}

TEST_F(Companion, DeviceRecoveryHandsOverEveryRecordedName) {
  std::string records;
  for (int i = 0; i < 60; ++i) {
    records += "[Device Section Number " + std::to_string(i) + "]\nName=Device " + std::to_string(i) + "\n";
  }
  records += "[No Name]\nPlugin=1\n";
  vyxtest::WriteFile(platform::MapWindowsPath(DeviceInfoIniPath), records);
  platform::ini::ClearCache();
  vyxtest::WriteFile(platform::MapWindowsPath(TempFolderPath + L"left.bin"), "x");
  RecoveryDevice();
  const std::string log = NewLog();
  size_t at = log.find("[RecoveryDevice] === DeviceUpdateStart ===");
  ASSERT_NE(at, std::string::npos);
  for (int i = 0; i < 60; ++i) {
    at = log.find("[RecoveryDevice] Device " + std::to_string(i) + "\n", at);
    ASSERT_NE(at, std::string::npos) << i;
  }
  at = log.find("[RecoveryDevice] 0\n", at);
  EXPECT_NE(at, std::string::npos);
  EXPECT_NE(log.find("[RecoveryDevice] === DeviceUpdateEnd ===", at), std::string::npos);
  EXPECT_FALSE(fs::exists(platform::MapWindowsPath(TempFolderPath)));
}

// ---- The lighting service's outcome ----

// The unattended pass and the editor's content update ask for the lighting
// service by its product GUID, through the real AppUpdate. Its look-up
// failing, then answered with a package that installs the offer:
// [LightingService] holds each outcome (1, then 0) with the versions it read,
// and no section of versioninfo.ini is named by the GUID.
TEST_F(Companion, TheLightingServiceAskedByItsGuidRecordsItsOutcomeInItsOwnSection) {
  const std::string ls = kWow + "KvVyxLumoService";
  struct Run {
    const char* name;
    void (*run)();
  };
  const Run runs[] = {
      {"the unattended pass",
       [] {
         ScheduleCalls calls;
         calls.networkUp = [] { return true; };
         calls.appUpdate = [](const std::wstring& key, const std::wstring& value) { AppUpdate(key, value); };
         calls.installAddOn = calls.nbdtHalUpdate = calls.selfUpdate = calls.refreshNotice = [] {};
         // The schedule's own waits pass at once; the one after the pass ends it.
         const SleepRecorder sleeps([](size_t index, uint64_t ms) {
           if ((index > 0 && ms >= 1800000) || index > 40) throw StopWorker{};
         });
         try {
           RunAutoUpdate(calls);
         } catch (const StopWorker&) {
         }
       }},
      {"the editor's content update",
       [] {
         FlowTicket slot = TryBeginFlow(FlowKind::kAppUpdate);
         ASSERT_TRUE(slot);
         VidodezUpdate(slot);
       }},
  };
  const auto hasGuidSection = [] {
    const std::vector<std::wstring> sections = ReadIniSectionNames(VersionInfoIniPath);
    return std::find(sections.begin(), sections.end(), LightingServiceGuid) != sections.end();
  };
  for (const Run& r : runs) {
    SCOPED_TRACE(r.name);
    SetUp();
    WritePackage("ls.zip", {{"ls/", "", AE_IFDIR, 0755},
                            {"ls/ls.exe", Script({RecordLine("ls.exe"), RegisterLine(ls, "Version", "5.2.0.0")}),
                             AE_IFREG, 0755},
                            {"ls/checkkb.exe", Script({RecordLine("checkkb.exe")}), AE_IFREG, 0755}});
    Serve({{900, 13, "LightingService", "5.2.0.0", kLsGuid, "ls.zip"}});
    vyxtest::WriteFile(platform::MapWindowsPath(VersionInfoIniPath),
                       "[LightingService]\nName=LightingService\nUpdateMode=VPA\nLocalVersion=5.1.0.0\n"
                       "ServerVersion=5.2.0.0\nErrorCode=0\n");
    platform::ini::ClearCache();
    SetHklm(Utf8ToWide(ls), L"Version", L"5.1.0.0");

    peer_.Control(R"({"faults": {"list": {"mode": "500"}}})");
    r.run();
    platform::ini::ClearCache();
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(Version(L"LightingService", L"ErrorCode"), L"1");
    EXPECT_EQ(Version(L"LightingService", L"LocalVersion"), L"5.1.0.0");
    EXPECT_EQ(Version(L"LightingService", L"ServerVersion"), L"5.2.0.0");
    EXPECT_FALSE(hasGuidSection());
    EXPECT_TRUE(Has(NewLog(), "LightingService is not updated: offered 5.2.0.0, installed 5.1.0.0")) << NewLog();

    peer_.Control("{}");
    r.run();
    platform::ini::ClearCache();
    EXPECT_EQ(Calls(), (std::vector<std::string>{"ls.exe /quiet /norestart", "checkkb.exe "}));
    EXPECT_EQ(Version(L"LightingService", L"ErrorCode"), L"0");
    EXPECT_EQ(Version(L"LightingService", L"LocalVersion"), L"5.2.0.0");
    EXPECT_FALSE(hasGuidSection());
    TearDown();
  }
}

// ---- Control-centre service recovery ----

void CreateService(const std::string& name, const std::string& mode) {
  const fs::path fake = platform::MapWindowsPath(std::wstring_view(L"C:\\Kova Services\\fake_service.exe"));
  fs::create_directories(fake.parent_path());
  if (!fs::exists(fake)) fs::create_symlink(FAKE_SERVICE, fake);
  const std::string command = "'" + Vyxsc() + "' create " + name +
                              " binPath= '\"C:\\Kova Services\\fake_service.exe\" " + name + " " + mode + "' >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
}

TEST_F(Companion, ControlCentreLightEditionIsInstalledThroughMsiexecWithItsPathWhole) {
  const fs::path msiexec = platform::MapWindowsPath(std::wstring_view(L"C:\\Windows\\System32\\msiexec.exe"));
  vyxtest::WriteFile(msiexec, Script({"printf '%s\\n' \"msiexec $# [$2] $3 $4 $5\" >> '" + (Root() / "calls.txt").string() + "'",
                                      RegisterLine("SOFTWARE\\Kova\\RAMPART HOUSE Service", "DisplayVersion", "2.3.1")}));
  fs::permissions(msiexec, fs::perms::owner_all);
  WritePackage("rhl.zip", {{"rhl/", "", AE_IFDIR, 0755}, {"rhl/RH Lite Setup.msi", "msi", AE_IFREG, 0644}});
  Serve({{930, 13, "RampartHouseServiceLite", "2.3.1", "", "rhl.zip"}});
  RecoveryRampartHouseService("MB");
  fs::remove(msiexec);
  EXPECT_EQ(Calls(), (std::vector<std::string>{
                         "msiexec 5 [C:\\ProgramData\\Kova\\VyxPulseAgentTemp\\rhl\\RH Lite Setup.msi] /quiet /qn /norestart"}));
  EXPECT_EQ(Version(L"RampartHouseService", L"LocalVersion"), L"2.3.1");
  EXPECT_TRUE(Has(NewLog(), "[RecoveryRampartHouseService] Version : 2.3.1"));
}

TEST_F(Companion, ControlCentreFullEditionStopsAfterTheFirstRegisteredCycle) {
  WritePackage("rh.zip", {{"rh/", "", AE_IFDIR, 0755},
                          {"rh/setup.exe",
                           Script({RecordLine("setup.exe"),
                                   RegisterLine("SOFTWARE\\Kova\\RAMPART HOUSE Service", "DisplayVersion", "2.3.0")}),
                           AE_IFREG, 0755}});
  Serve({{931, 13, "RampartHouseService", "2.3.0", "", "rh.zip"},
         {930, 13, "RampartHouseServiceLite", "2.3.1", "", "rh.zip"}});
  RecoveryRampartHouseService("MB_");  // not exactly "MB": the full edition
  EXPECT_EQ(Calls(), (std::vector<std::string>{"setup.exe /quiet /norestart"}));
  EXPECT_EQ(peer_.Count("GET /developer/lumo/v1/profiles/?model=RampartHouseService"), 1);
  EXPECT_EQ(peer_.Count(kTokenPost), 1);
  EXPECT_EQ(Version(L"RampartHouseService", L"LocalVersion"), L"2.3.0");
}

TEST_F(Companion, ControlCentreRegisteredServiceIsStartedAndAStuckOneIsLeftAfterFiveStarts) {
  // The service start is waited for in earnest.
  platform::SetSleeper([](uint64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(platform::ScaledMs(ms))); });
  SetHklm(L"SOFTWARE\\Kova\\RAMPART HOUSE Service", L"DisplayVersion", L"2.3.0");
  CreateService("RampartHouseService", "normal 1 100");
  RecoveryRampartHouseService("MB");
  platform::scm::Status status;
  ASSERT_EQ(platform::scm::QueryStatus(L"RampartHouseService", status), 0u);
  EXPECT_EQ(status.currentState, platform::scm::kRunning);
  std::string log = NewLog();
  EXPECT_TRUE(Has(log, "[RecoveryRampartHouseService] RampartHouseServiceLite is existed. Version : 2.3.0"));
  EXPECT_EQ(CountOf(log, "[RecoveryRampartHouseService] RampartHouseService is not running"), 1);
  // Running: nothing more is started.
  RecoveryRampartHouseService("Vyx_Laptop");
  EXPECT_EQ(CountOf(NewLog(), "is not running"), 1);
  TearDown();
  SetUp();
  platform::SetSleeper([](uint64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(platform::ScaledMs(ms))); });
  SetHklm(L"SOFTWARE\\Kova\\RAMPART HOUSE Service", L"DisplayVersion", L"2.3.0");
  CreateService("RampartHouseService", "crash");
  RecoveryRampartHouseService("MB");
  log = NewLog();
  EXPECT_EQ(CountOf(log, "[RecoveryRampartHouseService] RampartHouseService is not running"), 5);
  EXPECT_TRUE(Has(log, "[RecoveryRampartHouseService] RampartHouseService did not start after 5 starts"));
}

// The lighting service's package cut short, its setup cut in the middle (as an
// interrupted transfer leaves it), and the content service lists the digest
// of the cut file; or the package whole but larger unpacked than the download
// folder's file system: the digest matches, the unpack fails, and whichever flow
// fetched it runs no program of it (the setup as it stands would register the
// offer), leaves the registrations at the old version and tells no app ",0".
TEST_F(CompanionApps, APackageThatDoesNotUnpackWholeRunsNoProgramOfIt) {
  const std::string lsUninstall =
      "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{0E536061-3B55-4D45-BF58-0BDA261C94B0}";
  struct Case {
    const char* what;
    bool asked;                        // by an app, which is told the item's outcome
    std::function<std::string()> run;  // what the item was told
  };
  const auto told = [this](const peers::UpdateRequestKind& kind) {
    return Told(Request(kind, kLighting.item), kind, kLighting.item);
  };
  const Case cases[] = {
      {"the control centre's update", true, [&] { return told(peers::kControlCentreUpdateOne); }},
      {"the editor's update", true, [&] { return told(peers::kEditorUpdateOne); }},
      {"the control centre's update all", true, [&] { return told(peers::kControlCentreUpdateAll); }},
      {"the lighting service's recovery", false, [] {
         RecoveryLightingService();
         return std::string();
       }},
  };
  // The package cut short with its own digest, or whole with a first entry of
  // zeros larger than the download folder's file system (64 KiB), which the
  // archive library would pad to its size after its writes failed.
  for (const bool noSpace : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (noSpace ? ", no space" : ", cut"));
      Companion::SetUp();
      RegisterVersions(kLighting, {L"5.1.0.0"});
      SetHklm(Utf8ToWide(lsUninstall), L"DisplayVersion", L"5.1.0.0");
      const std::string setup =
          Script({RecordLine("setup.exe"), RegisterLine(kLightingServiceKey, "Version", "5.2.0.0"),
                  RegisterLine(lsUninstall, "DisplayVersion", "5.2.0.0")});
      const ziptest::Entry checkkb{"lighting-service/checkkb.exe", Script({RecordLine("checkkb.exe")}), AE_IFREG, 0755};
      if (noSpace) {
        WritePackage("ls.zip", {{"lighting-service/zeros.bin", std::string(1 << 20, '\0')},
                                {"lighting-service/setup.exe", setup, AE_IFREG, 0755},
                                checkkb});
      } else {
        WritePackage("ls.zip", {{"lighting-service/setup.exe", setup + "# " + ziptest::Noise(200000, 11), AE_IFREG, 0755},
                                checkkb});
        CutPackage("ls.zip", 0.5);
      }
      Serve({{900, 13, "LightingService", "5.2.0.0", "0E536061-3B55-4D45-BF58-0BDA261C94B0", "ls.zip"}});
      Check();
      ASSERT_EQ(Version(L"LightingService", L"ServerVersion"), L"5.2.0.0");
      vyxtest::SpoiledFolder folder;
      if (noSpace) {
        ASSERT_TRUE(folder.Spoil(platform::MapWindowsPath(DownloadZipPath).parent_path(), vyxtest::Spoiled::NoSpace));
      }
      const std::string code = c.run();
      const bool leftNothing = !fs::exists(platform::MapWindowsPath(TempFolderPath + L"lighting-service"));
      folder.Restore();

      EXPECT_TRUE(Calls().empty()) << Calls().front();
      EXPECT_EQ(ReadHklmString(L"", Utf8ToWide(kLightingServiceKey), L"Version"), L"5.1.0.0");
      EXPECT_EQ(ReadHklmString(L"", Utf8ToWide(lsUninstall), L"DisplayVersion"), L"5.1.0.0");
      EXPECT_NE(code, "0");
      EXPECT_NE(Version(L"LightingService", L"LocalVersion"), L"5.2.0.0");
      const std::string log = NewLog();
      if (noSpace) {
        EXPECT_TRUE(Has(log, "[UnzipWithShell] lighting-service/zeros.bin not written whole: ")) << log;
      } else {
        EXPECT_TRUE(Has(log, "[UnzipWithShell] cannot unpack lighting-service/setup.exe")) << log;
      }
      EXPECT_TRUE(Has(log, "[UnzipWithShell] nothing was unpacked from "));
      EXPECT_TRUE(Has(log, " failed; removed the "));
      EXPECT_TRUE(leftNothing);
      if (c.asked) {
        EXPECT_FALSE(code.empty());
        EXPECT_EQ(ReadIniString(L"LightingService", L"ErrorCode", VersionInfoIniPath), Utf8ToWide(code));
        EXPECT_TRUE(Lists(kControlCentreUpdateList, kLighting.item));
      }
      Companion::TearDown();
    }
  }
}

}  // namespace
}  // namespace companiontest
