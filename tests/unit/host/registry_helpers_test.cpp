/*
 * Checks the registry readers and writers that trade in plain text. A test builds the keys it
 * needs, calls a helper and compares the returned text, where 0 usually stands for a value that is
 * missing, empty or of no use. The two writers differ: a package value is stored only under a key
 * that already exists, while a kit value brings its key into being.
 */
#include <gtest/gtest.h>

#include "platform/registry.h"
#include "service/host/constants.h"
#include "service/host/registry_helpers.h"
#include "temp_root.h"

namespace {

namespace reg = platform::registry;
using RegistryHelpers = vyxtest::TempRoot;

// EXPECT is used because the fatal ASSERT forms need a function that returns void, and this one
// returns the key.
reg::Key MakeKey(reg::Hive hive, const std::wstring& path) {
  reg::Key key = reg::Key::Create(hive, path);
  EXPECT_TRUE(key.IsOpen()) << WideToUtf8(path);
  return key;
}

TEST_F(RegistryHelpers, TextReadersGiveZeroForMissingOrEmpty) {
  // 511 characters are the longest text these cases read back; 512 give 0 rather than a shortened
  // text.
  reg::Key package = MakeKey(reg::Hive::LocalMachine, L"SOFTWARE\\Kova\\VyxPulseAgentPackage");
  package.Set(L"Mode", reg::Value::String(L"1"));
  package.Set(L"Empty", reg::Value::String(L""));
  package.Set(L"Limit", reg::Value::String(std::wstring(511, L'x')));
  package.Set(L"TooLong", reg::Value::String(std::wstring(512, L'x')));
  // The service and SDK readers look under WOW6432Node, where 64-bit Windows keeps the 32-bit
  // programs' view of SOFTWARE.
  MakeKey(reg::Hive::LocalMachine, L"SOFTWARE\\WOW6432Node\\Kova\\KvVyxLumoService")
      .Set(L"Version", reg::Value::String(L"2.1.7"));
  MakeKey(reg::Hive::LocalMachine, L"SOFTWARE\\WOW6432Node\\Kova\\RampartSDK\\Audio")
      .Set(L"Uninstall", reg::Value::String(L"C:\\x\\unins000.exe"));
  MakeKey(reg::Hive::LocalMachine, L"SOFTWARE\\Kova\\VPAinfo\\LastCheckTime")
      .Set(L"LastCheckTime", reg::Value::String(L"20261214"));

  // The calls run while this array is built, so the keys must be in place above it.
  const std::pair<std::wstring, std::wstring> cases[] = {
      {GetPackageRegValue(L"Mode"), L"1"},
      {GetPackageRegValue(L"mode"), L"1"},
      {GetPackageRegValue(L"Empty"), L"0"},
      {GetPackageRegValue(L"Missing"), L"0"},
      {GetPackageRegValue(L"Limit"), std::wstring(511, L'x')},
      {GetPackageRegValue(L"TooLong"), L"0"},
      {ReadHklmString(RegKeyKovaSoftware, L"VyxPulseAgentPackage", L"Mode"), L"1"},
      {ReadHklmString(RegKeyKovaSoftware, L"NoSuchKey", L"Mode"), L"0"},
      {GetLumoServiceVersion(), L"2.1.7"},
      {GetRampartSdkUninstall(L"Audio"), L"C:\\x\\unins000.exe"},
      {GetRampartSdkUninstall(L"Video"), L"0"},
      {GetLastCheckTime(), L"20261214"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].first, cases[i].second) << "case " << i;
}

TEST_F(RegistryHelpers, QueryRegStringReportsTheStatus) {
  reg::Key key = MakeKey(reg::Hive::LocalMachine, L"SOFTWARE\\Kova\\Test");
  key.Set(L"Name", reg::Value::String(L"abc"));
  std::wstring out;
  EXPECT_EQ(QueryRegString(key, L"Name", out, L"dflt"), reg::kSuccess);
  EXPECT_EQ(out, L"abc");
  // out still holds abc when this query runs, so finding dflt afterwards shows that a failure
  // overwrites it. A default-constructed key is not open and fails the same way.
  EXPECT_NE(QueryRegString(key, L"Missing", out, L"dflt"), reg::kSuccess);
  EXPECT_EQ(out, L"dflt");
  EXPECT_NE(QueryRegString(reg::Key(), L"Name", out, L"dflt"), reg::kSuccess);
  EXPECT_EQ(out, L"dflt");
}

TEST_F(RegistryHelpers, GuidAndClassInstanceReaders) {
  // Kept without braces: the key names have them, and the readers add them when the caller's GUID
  // lacks them.
  const std::wstring guid = L"11112222-3333-4444-5555-666677778888";
  reg::Key hal = MakeKey(reg::Hive::ClassesRoot, HalInstanceKey + L"{" + guid + L"}");
  hal.Set(L"Version", reg::Value::String(L"1.0.3"));
  hal.Set(L"Empty", reg::Value::String(L""));
  MakeKey(reg::Hive::LocalMachine, RegKeyUninstallWow64 + L"{" + guid + L"}")
      .Set(L"DisplayVersion", reg::Value::String(L"4.5"));

  EXPECT_EQ(ReadClsidInstanceValue(HalInstanceKey, guid, L"Version"), L"1.0.3");
  // A missing DeviceType gives none, where the missing Other gives 0. This must run before the
  // empty DeviceType is set below, since a value that is present but empty gives 0.
  EXPECT_EQ(ReadClsidInstanceValue(HalInstanceKey, guid, L"DeviceType"), L"none");
  EXPECT_EQ(ReadClsidInstanceValue(HalInstanceKey, guid, L"Other"), L"0");
  hal.Set(L"DeviceType", reg::Value::String(L""));
  EXPECT_EQ(ReadClsidInstanceValue(HalInstanceKey, guid, L"DeviceType"), L"0");
  EXPECT_EQ(ReadHklmGuidKeyString(RegKeyUninstallWow64, guid, L"DisplayVersion"), L"4.5");
  // A GUID that a content answer gave in braces names the same key.
  EXPECT_EQ(ReadHklmGuidKeyString(RegKeyUninstallWow64, L"{" + guid + L"}", L"DisplayVersion"), L"4.5");
  EXPECT_EQ(ReadClsidInstanceValue(HalInstanceKey, L"{" + guid + L"}", L"Version"), L"1.0.3");
  EXPECT_EQ(ReadHklmGuidKeyString(RegKeyUninstallWow64, L"00000000-0000-0000-0000-000000000000", L"DisplayVersion"),
            L"0");
}

TEST_F(RegistryHelpers, DwordReadAsUnsignedDecimalText) {
  reg::Key key = MakeKey(reg::Hive::LocalMachine, L"SOFTWARE\\Kova\\RampartHouse");
  // Max has all 32 bits set, so read as signed it would come out as -1. Wide holds 7, which would
  // fit, but its 64-bit type is not accepted and gives 0.
  key.Set(L"Max", reg::Value::DWord(4294967295u));
  key.Set(L"Two", reg::Value::DWord(2));
  key.Set(L"Wide", reg::Value::QWord(7));
  EXPECT_EQ(ReadHklmDword(RegKeyKovaSoftware, L"RampartHouse", L"Max"), L"4294967295");
  EXPECT_EQ(ReadHklmDword(RegKeyKovaSoftware, L"RampartHouse", L"Two"), L"2");
  EXPECT_EQ(ReadHklmDword(RegKeyKovaSoftware, L"RampartHouse", L"Wide"), L"0");
  EXPECT_EQ(ReadHklmDword(RegKeyKovaSoftware, L"RampartHouse", L"Missing"), L"0");
  EXPECT_EQ(ReadHklmDword(RegKeyKovaSoftware, L"NoKey", L"Max"), L"0");
}

TEST_F(RegistryHelpers, PackageValueIsStoredOnlyWhenTheKeyExists) {
  // The value is silently dropped, and the Open below shows that no key was created as a side
  // effect.
  SetPackageRegValue(L"StepEnd", L"100");
  EXPECT_EQ(GetPackageRegValue(L"StepEnd"), L"0");
  EXPECT_FALSE(reg::Key::Open(reg::Hive::LocalMachine, L"SOFTWARE\\Kova\\VyxPulseAgentPackage").IsOpen());

  MakeKey(reg::Hive::LocalMachine, L"SOFTWARE\\Kova\\VyxPulseAgentPackage");
  SetPackageRegValue(L"StepEnd", L"100");
  EXPECT_EQ(GetPackageRegValue(L"StepEnd"), L"100");
  // Queries the raw value, because the text reader alone would not show the stored type.
  reg::Value stored;
  ASSERT_EQ(reg::Key::Open(reg::Hive::LocalMachine, L"SOFTWARE\\Kova\\VyxPulseAgentPackage").Query(L"StepEnd", stored),
            reg::kSuccess);
  EXPECT_EQ(stored.type, reg::ValueType::String);
  EXPECT_EQ(stored.text, L"100");
}

TEST_F(RegistryHelpers, LumoKitCreateHasDelete) {
  EXPECT_FALSE(HasLumoKitValue(L"NBDTHAL"));
  DeleteLumoKitValue(L"NBDTHAL");  // no key: nothing happens
  // Unlike the package writer, this one creates its key on first use.
  SetLumoKitValue(L"NBDTHAL", L"1.0.0.5");
  EXPECT_TRUE(reg::Key::Open(reg::Hive::LocalMachine, L"SOFTWARE\\Kova\\VPAinfo\\LumoKit").IsOpen());
  EXPECT_TRUE(HasLumoKitValue(L"NBDTHAL"));
  EXPECT_FALSE(HasLumoKitValue(L"Vyx Mouse_2D191866"));
  EXPECT_EQ(GetLumoKitValue(L"NBDTHAL"), L"1.0.0.5");
  SetLumoKitValue(L"NBDTHAL", L"1.0.0.6");
  EXPECT_EQ(GetLumoKitValue(L"NBDTHAL"), L"1.0.0.6");
  DeleteLumoKitValue(L"NBDTHAL");
  EXPECT_FALSE(HasLumoKitValue(L"NBDTHAL"));
  EXPECT_EQ(GetLumoKitValue(L"NBDTHAL"), L"0");
}

TEST_F(RegistryHelpers, ListSubKeys) {
  EXPECT_TRUE(ListSubKeys(reg::Key()).empty());
  reg::Key base = MakeKey(reg::Hive::LocalMachine, L"SOFTWARE\\Kova\\List");
  EXPECT_TRUE(ListSubKeys(base).empty());
  for (const wchar_t* name : {L"Zeta", L"alpha", L"{4A5B}"}) base.CreateSub(name);
  // This is both creation order and code-unit order; a sort that ignores case would put alpha
  // first.
  EXPECT_EQ(ListSubKeys(reg::Key::Open(reg::Hive::LocalMachine, L"SOFTWARE\\Kova\\List")),
            (std::vector<std::wstring>{L"Zeta", L"alpha", L"{4A5B}"}));
}

TEST_F(RegistryHelpers, DeviceClassRegistration) {
  const std::wstring guid = L"AAAABBBB-CCCC-DDDD-EEEE-FFFF00001111";
  EXPECT_FALSE(IsDeviceClsidRegistered(guid));
  // Two class paths count as registered and either is enough: this one is spelled out, the other
  // comes from HalInstanceKey2.
  MakeKey(reg::Hive::ClassesRoot,
          L"CLSID\\{9C9E903E-BBC7-4A0E-8326-ED6AC85B9FCC}\\Instance\\{E9BBD754-6CF4-492E-BA89-782177A2771B}\\Instance\\{" +
              guid + L"}");
  EXPECT_TRUE(IsDeviceClsidRegistered(guid));
  const std::wstring other = L"12345678-0000-0000-0000-000000000000";
  MakeKey(reg::Hive::ClassesRoot, HalInstanceKey2 + L"{" + other + L"}");
  EXPECT_TRUE(IsDeviceClsidRegistered(other));
}

TEST(TodayText, EightDigits) {
  const std::wstring today = GetTodayText();
  // ASSERT stops here on a wrong length, so substr below has its four characters. Comparing years
  // as text works because both have four digits.
  ASSERT_EQ(today.size(), 8u);
  for (wchar_t c : today) EXPECT_TRUE(c >= L'0' && c <= L'9');
  EXPECT_GE(today.substr(0, 4), L"2024");
}

}  // namespace
