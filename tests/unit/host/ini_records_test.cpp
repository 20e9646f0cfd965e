/*
 * Checks the INI record helpers and the download reset against files under a temporary root. A
 * test writes INI text at the local counterpart of a Windows path, calls a helper with the Windows
 * path itself, and compares the returned text or the shared state it changed. Section searches
 * leave their result in CurrentDeviceName, and the reset works on CurrentItem and the two version
 * texts, so those tests set known values first.
 */
#include <gtest/gtest.h>

#include <climits>

#include "service/content/content_item.h"
#include "service/host/constants.h"
#include "service/host/ini_records.h"
#include "service/host/state.h"
#include "temp_root.h"

namespace {

using IniRecords = vyxtest::TempRoot;

TEST_F(IniRecords, ReadGivesZeroForWhatIsMissingAndEmptyForAnEmptyValue) {
  EXPECT_EQ(ReadIniString(L"ALL MB", L"PID", DeviceInfoIniPath), L"0");  // no file
  WriteFile(Local(DeviceInfoIniPath), "[ALL MB]\r\nPID=none\r\nName=\r\nLong=" + std::string(1500, 'v') + "\r\n");
  EXPECT_EQ(ReadIniString(L"ALL MB", L"PID", DeviceInfoIniPath), L"none");
  EXPECT_EQ(ReadIniString(L"all mb", L"pid", DeviceInfoIniPath), L"none");  // look-ups are case-blind
  EXPECT_EQ(ReadIniString(L"ALL MB", L"Name", DeviceInfoIniPath), L"");
  EXPECT_EQ(ReadIniString(L"ALL MB", L"Plugin", DeviceInfoIniPath), L"0");
  EXPECT_EQ(ReadIniString(L"Memory", L"PID", DeviceInfoIniPath), L"0");
  // The 1500-character value comes back cut to 1023 characters instead of being refused.
  EXPECT_EQ(ReadIniString(L"ALL MB", L"Long", DeviceInfoIniPath), std::wstring(1023, L'v'));
}

TEST_F(IniRecords, WriteNeverStoresAnEmptyValue) {
  const auto file = Local(VersionInfoIniPath);
  // With an empty section name nothing is written, so not even an empty file appears.
  WriteIniString(L"", L"LocalVersion", L"1.0", VersionInfoIniPath);
  EXPECT_FALSE(std::filesystem::exists(file));

  // The empty ModifyDate is stored as 2019/09/25, so a later read gives that text rather than an
  // empty one.
  WriteIniString(L"MainSDK", L"ModifyDate", L"", VersionInfoIniPath);
  WriteIniString(L"MainSDK", L"LocalVersion", L"1.0", VersionInfoIniPath);
  WriteIniString(L"MainSDK", L"LocalVersion", L"1.1", VersionInfoIniPath);
  EXPECT_EQ(ReadIniString(L"MainSDK", L"ModifyDate", VersionInfoIniPath), L"2019/09/25");
  EXPECT_EQ(ReadIniString(L"MainSDK", L"LocalVersion", VersionInfoIniPath), L"1.1");
  // The raw text shows that the second LocalVersion write replaced the first; a leftover 1.0 line
  // could go unnoticed by a read that finds 1.1.
  const std::string text = ReadFile(file);
  EXPECT_NE(text.find("2019/09/25"), std::string::npos);
  EXPECT_EQ(text.find("1.0"), std::string::npos);
}

TEST_F(IniRecords, FindDeviceSectionTakesTheFirstExactMatch) {
  // The first PID differs only in letter case, so the exact comparison passes over it. The last
  // two both match, and the earlier one is the answer.
  WriteFile(Local(DeviceInfoIniPath),
            "[Vyx Mouse_2d191866]\nPID=2d191866\n"
            "[Vyx Mouse A_2D191866]\nPID=2D191866\n"
            "[Vyx Mouse B_2D191866]\nPID=2D191866\n");
  CurrentDeviceName = L"before";
  EXPECT_TRUE(FindDeviceSection(L"PID", L"2D191866", DeviceInfoIniPath));
  EXPECT_EQ(CurrentDeviceName.Get(), L"Vyx Mouse A_2D191866");
  CurrentDeviceName = L"before";
  // A PID one digit short is no match, and neither is a missing file; a failed search leaves
  // CurrentDeviceName as it was.
  EXPECT_FALSE(FindDeviceSection(L"PID", L"2D19186", DeviceInfoIniPath));
  EXPECT_FALSE(FindDeviceSection(L"PID", L"2D191866", L"C:\\ProgramData\\Kova\\missing.ini"));
  EXPECT_EQ(CurrentDeviceName.Get(), L"before");
}

TEST_F(IniRecords, GetCategoryIdParsesLeadingDigits) {
  WriteFile(Local(CategoryListIniPath),
            "[Mouse]\nid=1\n[Keyboard]\nid=12abc\n[Headset]\nid=abc\n[Monitor]\n[Laptop]\nid= -5\n"
            "[Huge]\nid=99999999999\n[Desktop]\nid=+6\n");
  // Leading blanks and a sign are accepted and parsing stops at the first non-digit, so 12abc
  // gives 12; 99999999999 is clamped to INT32_MAX. Section names compare exactly here, so mouse
  // finds nothing and gives 0.
  const std::pair<const wchar_t*, int32_t> cases[] = {
      {L"Mouse", 1},  {L"Keyboard", 12}, {L"Headset", 0}, {L"Monitor", 0}, {L"Laptop", -5},
      {L"Huge", INT32_MAX}, {L"Desktop", 6}, {L"mouse", 0}, {L"Speaker", 0},
  };
  for (const auto& [name, id] : cases) EXPECT_EQ(GetCategoryId(name), id) << WideToUtf8(name);
}

TEST_F(IniRecords, IsUsbListedComparesSectionNamesExactly) {
  EXPECT_FALSE(IsUsbListed(L"2D191866"));  // no file
  WriteFile(Local(UsbListIniPath), "[2D191866]\n[2D19184D]\nx=1\n");
  EXPECT_TRUE(IsUsbListed(L"2D191866"));
  EXPECT_TRUE(IsUsbListed(L"2D19184D"));
  EXPECT_FALSE(IsUsbListed(L"2d191866"));
  EXPECT_FALSE(IsUsbListed(L"2D19"));
}

// Far more section names than a 1024-character list holds: the walks see
// every one of them.
TEST_F(IniRecords, WalksSeeTheWholeSectionList) {
  std::string devices, usb;
  for (int i = 0; i < 500; ++i) {
    char pid[16];
    std::snprintf(pid, sizeof pid, "2D19%04X", i);
    devices += "[Vyx Keyboard Model Long Name " + std::to_string(i) + "_" + pid + "]\nPID=" + pid + "\n";
    usb += std::string("[") + pid + "]\n";
  }
  WriteFile(Local(DeviceInfoIniPath), devices);
  WriteFile(Local(UsbListIniPath), usb);
  // The last entry is i = 499, which is 1F3 in hex.
  EXPECT_TRUE(FindDeviceSection(L"PID", L"2D1901F3", DeviceInfoIniPath));
  EXPECT_EQ(CurrentDeviceName.Get(), L"Vyx Keyboard Model Long Name 499_2D1901F3");
  EXPECT_TRUE(IsUsbListed(L"2D1901F3"));
}

TEST_F(IniRecords, ResetDownloadStateClearsTheItemAndTheTempFolder) {
  WriteFile(Local(TempFolderPath + L"Package\\Sub\\setup.exe"), "x");
  WriteFile(Local(DownloadZipPath), "zip");
  CurrentLocalVersion = L"1.2";
  CurrentServerVersion = L"1.3";
  CurrentItem.With([](ContentItem& item) {
    item.id = 42;
    item.version = L"1.3";
    item.prerequisites = L"https://example.invalid/deps";
    item.model = L"Vyx Mouse";
  });

  ResetDownloadState();

  EXPECT_FALSE(std::filesystem::exists(Local(TempFolderPath, false)));
  EXPECT_EQ(CurrentLocalVersion.Get(), L"0");
  EXPECT_EQ(CurrentServerVersion.Get(), L"0");
  const ContentItem item = CurrentItem;
  EXPECT_EQ(item.id, 0);
  EXPECT_EQ(item.version, L"0");
  EXPECT_EQ(item.prerequisites, L"");
  EXPECT_EQ(item.model, L"Vyx Mouse");  // not part of the reset

  ResetDownloadState();  // a missing temp folder is fine
  EXPECT_FALSE(std::filesystem::exists(Local(TempFolderPath, false)));
  // CurrentItem outlives the test, and the reset left its model in place.
  CurrentItem = ContentItem{};
}

}  // namespace
