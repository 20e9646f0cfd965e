// The package keys of a new device's record from a dependency list already in
// DependanceTable (as the content service's answer leaves it): indexed keys,
// lighting-mode rows, the two content-kit forms, and no firmware look-up for
// a device whose SDK is not installed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ini.h"
#include "platform/paths.h"
#include "service/content/content_state.h"
#include "service/devices/inventory/new_device_versions.h"
#include "service/host/constants.h"
#include "service/host/ini_records.h"
#include "temp_root.h"

namespace {

const char* kCategories =
    "[HAL]\nid=11\n[HTML]\nid=12\n[Lumo Kit]\nid=14\n[SDK]\nid=15\n[Firmware]\nid=34\n[Parameters]\nid=35\n";

DependanceRow Row(const wchar_t* id, const wchar_t* category, const wchar_t* model, const wchar_t* version,
                  const wchar_t* parameters, const wchar_t* date) {
  return {id, category, model, version, parameters, L"null", L"null", L"null", date};
}

void LoadRows(const std::vector<DependanceRow>& rows) {
  DependanceTable.With([&](DependanceRows& table) {
    for (DependanceRow& row : table) row.clear();
    for (size_t i = 0; i < rows.size(); ++i) table[i] = rows[i];
  });
}

std::wstring Key(const wchar_t* key) { return ReadIniString(L"Vexa Orb_1B1C0C03", key, DeviceInfoIniPath); }

TEST(NewDevicePackageVersions, KeysFollowTheDependencyRows) {
  vyxtest::WriteFile(platform::MapWindowsPath(CategoryListIniPath), kCategories);
  struct Case {
    const char* name;
    const wchar_t* contentVersion;
    const wchar_t* contentCount;
    const wchar_t* contentServer;
    const wchar_t* contentDate;
  };
  const std::vector<Case> cases = {
      {"newer kit with lighting-mode rows", L"20200101", L"1", L"7.1", L"2021/02/03"},
      // Not newer: the date of the row selected last (the lighting-mode row).
      {"kit of exactly 20191231", L"20191231", L"0", L"0", L"2020/01/01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vyxtest::WriteFile(platform::MapWindowsPath(DeviceInfoIniPath), "[Vexa Orb_1B1C0C03]\nPID=1B1C0C03\n");
    platform::ini::ClearCache();
    LoadRows({Row(L"1", L"11", L"Hal A", L"1.1", L"{GUID-A}", L"2020/01/01"),
              Row(L"2", L"11", L"Hal B", L"1.2", L"{GUID-B}", L"2020/01/01"),
              Row(L"3", L"35", L"nolighting", L"1", L"x", L"2020/01/01"),
              Row(L"4", L"14", L"Kit", L"7.1", L"x", L"2021/02/03"),
              Row(L"5", L"12", L"Page", L"3.0", L"x", L"2021/04/05"),
              Row(L"6", L"15", L"OrbSdk", L"4.0", L"x", L"2021/04/05"),
              Row(L"7", L"34", L"1_Fw", L"9.0", L"x", L"2021/04/05")});
    WriteNewDevicePackageVersions(L"Vexa Orb_1B1C0C03", L"Vexa Orb", c.contentVersion, L"2022/01/01");
    EXPECT_EQ(Key(L"HALCount"), L"2");
    EXPECT_EQ(Key(L"ServerVersion"), L"1.1");
    EXPECT_EQ(Key(L"ServerVersion1"), L"1.2");
    EXPECT_EQ(Key(L"ModifyDate1"), L"2022/01/01");
    EXPECT_EQ(Key(L"LocalVersion1"), L"0");
    EXPECT_EQ(Key(L"GUID"), L"{GUID-B}");
    EXPECT_EQ(Key(L"LightingMode"), L"NOLIGHTING");
    EXPECT_EQ(Key(L"ContentCount"), c.contentCount);
    EXPECT_EQ(Key(L"ContentServerVersion"), c.contentServer);
    EXPECT_EQ(Key(L"ContentModifyDate"), c.contentDate);
    EXPECT_EQ(Key(L"HTMLCount"), L"1");
    EXPECT_EQ(Key(L"HTMLServerVersion"), L"3.0");
    EXPECT_EQ(Key(L"SDKCount"), L"1");
    EXPECT_EQ(Key(L"SDKServerVersion"), L"4.0");
    // The SDK is not installed: no firmware look-up, the keys stay absent.
    EXPECT_EQ(Key(L"SDKLocalVersion"), L"0");
    EXPECT_EQ(ReadIniString(L"Vexa Orb_1B1C0C03", L"FWCount", DeviceInfoIniPath), L"0");
    EXPECT_EQ(vyxtest::ReadFile(platform::MapWindowsPath(DeviceInfoIniPath)).find("FWCount"), std::string::npos);
  }
}

}  // namespace
