// The companion checks and updates end to end: records written by the version
// checks, packages installed by their own scripts and read back from the
// registry, the option packages' passes, and the service's self-update with an
// updater service registered in the service manager.
#include <algorithm>

#include "companion_fixture.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/scm.h"
#include "platform/text.h"
#include "service/companion/companion.h"
#include "service/host/constants.h"
#include "service/host/ini_records.h"
#include "service/host/state.h"

namespace companiontest {
namespace {

namespace reg = platform::registry;

const std::string kWow = "SOFTWARE\\WOW6432Node\\Kova\\";
const std::wstring kWowW = L"SOFTWARE\\WOW6432Node\\Kova\\";

bool Has(const std::string& log, const std::string& line) { return log.find(line) != std::string::npos; }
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
      {L"MainSDK", L"ErrorCode", L"7"},  // up to date: the last run's code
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

TEST_F(Companion, ApplicationCheckRetriesAFailingQueryThreeTimes) {
  peer_.Start({{502, 13, "MainSDK", "2.00.05", ""}});
  // No token: every query is refused, which is no exception; a stopped service is.
  peer_.Stop();
  AppCheckVerion(L"model", L"MainSDK");
  const std::string log = NewLog();
  EXPECT_LE(CountOf(log, "[AppCheckVerion][GetID] Get Fail MainSDK"), 3);
  EXPECT_EQ(Version(L"MainSDK", L"LocalVersion"), L"0");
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

}  // namespace
}  // namespace companiontest
