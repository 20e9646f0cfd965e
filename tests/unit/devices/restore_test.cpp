// The start-up rebuild of versioninfo.ini and optioninfo.ini: the records of
// each product line from the installed versions, the marker rule, the add-on
// repair and the HAL clean-up.
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "service/devices/family/component_records.h"
#include "service/devices/inventory/keyboard_probe.h"
#include "service/host/constants.h"
#include "service/host/ini_records.h"
#include "service/host/log.h"
#include "service/host/state.h"
#include "stand_ins.h"
#include "temp_root.h"

namespace {

namespace reg = platform::registry;

// The helpers place versions in the registry where the restore looks for them, and the tests then
// call RestoreVersioninfo and read the outcome from the ini files, the log and the count of
// uninstall calls.
class Restore : public vyxtest::TempRoot {
 protected:
  // The base class must run first because it sets up the root that the folder and the log path
  // below depend on.
  void SetUp() override {
    TempRoot::SetUp();
    // The counter is shared by the whole test program, so calls made by an earlier test have to be
    // cleared.
    devices_test::halUninstallCalls = 0;
    // A simulated machine without HID devices: the LED-matrix probe finds nothing.
    std::filesystem::create_directories(root_ / "machine");
    Local(DeviceInfoIniPath);  // the log file's folder
    InitLogging();
    DebugLogEnabled = true;
  }

  // Can be called again for the same name to replace the value, which is how a test simulates a
  // later installation.
  static void SetHklm(const std::wstring& key, const std::wstring& name, const std::wstring& value) {
    reg::Key::Create(reg::Hive::LocalMachine, key).Set(name, reg::Value::String(value));
  }
  // Registers the family's HAL under the first instance key, with the braces around the GUID that
  // the key name needs.
  static void RegisterHal(const std::wstring& version) {
    reg::Key::Create(reg::Hive::ClassesRoot, HalInstanceKey + L"{" + NBDTHalGuid + L"}")
        .Set(L"Version", reg::Value::String(version));
  }
  // A machine with every source of the restore installed.
  static void InstallEverything() {
    // The board name feeds two records: KBFW takes KX514VA whole as its Name, and NBDTHAL takes
    // KX514 as its SeriesName. The content folder created below must match that shorter name.
    SetHklm(L"HARDWARE\\DESCRIPTION\\System\\BIOS", L"BaseBoardProduct", L"KX514VA");
    SetHklm(L"SOFTWARE\\WOW6432Node\\Kova\\Vyx Pulse Agent", L"Version", L"3.0.0.12");
    SetHklm(L"SOFTWARE\\WOW6432Node\\Kova\\RampartDevice", L"Version", L"1.1.4");
    SetHklm(L"SOFTWARE\\WOW6432Node\\Kova\\RampartSDK\\MainSDK", L"Version", L"2.0.5");
    SetHklm(L"SOFTWARE\\WOW6432Node\\Kova\\KvVyxLumoService", L"Version", L"2.1.7");
    SetHklm(L"SOFTWARE\\Kova\\RAMPART HOUSE Service", L"DisplayVersion", L"2.7.3");
    SetHklm(L"SOFTWARE\\Kova\\FWVersion", L"CurrentVersion", L"1.0.9");
    SetHklm(L"SOFTWARE\\Kova\\VPAinfo\\LumoKit", L"NBDTHAL", L"1.0.0.3");
    // The family's kit counts only with its content folder, under the series.
    std::filesystem::create_directories(platform::MapWindowsPath(DeviceContentPath + L"KX514"));
    SetHklm(L"SOFTWARE\\Kova\\NBFWVersion", L"Mosai Version", L"0.9.1");
    SetHklm(L"SOFTWARE\\WOW6432Node\\Kova\\RampartHttp\\E7C8DA76-C9B9-4297-8681-DD878330AFE7", L"Version", L"1.2");
    SetHklm(L"SOFTWARE\\WOW6432Node\\Kova\\RampartSDK\\MBLedSDK", L"Version", L"3.4");
    // The add-on has one version in the native view and one in the 32-bit view. They differ so
    // that a test can tell them apart: 1.0.64 must reach LocalVersionX64 and 1.0.32 the plain
    // version keys.
    SetHklm(L"SOFTWARE\\Kova\\LUMO lighting effect add-on x64", L"Version", L"1.0.64");
    SetHklm(L"SOFTWARE\\WOW6432Node\\Kova\\LUMO lighting effect add-on", L"Version", L"1.0.32");
    RegisterHal(L"1.0.0.7");
  }

  // A missing key reads as "0", so a "0" from here can mean either a stored zero or no key at all.
  static std::wstring Version(const std::wstring& section, const std::wstring& key) {
    return ReadIniString(section, key, VersionInfoIniPath);
  }
  // Returns the raw text of the file without going through the ini reader, so a comparison also
  // notices changes in layout.
  std::string File(const std::wstring& path) { return ReadFile(platform::MapWindowsPath(path)); }
  std::string Log() { return ReadFile(platform::MapWindowsPath(std::string_view(LogFilePath))); }
};

// Runs each line against the same installed versions, so differences between the records come from
// the line alone. MB gets no KBFW or NBDTHAL section. Laptop lines get both but leave the HTML and
// SDK versions at 0, and the desktop and MBDT lines fill those in too.
TEST_F(Restore, ProductLinesGiveTheirRecords) {
  struct Case {
    std::string line;
    bool nbdt;
    std::wstring deviceType;
    bool htmlAndSdk;
  } cases[] = {
      {"MB", false, L"", false},
      {"Vyx_Laptop", true, L"Laptop", false},
      {"Ruk_Laptop", true, L"Laptop", false},
      {"Vyx_MBDT", true, L"Desktop", true},
      {"Ruk_Desktop", true, L"Desktop", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    InstallEverything();
    // The previous case left a VyxPulseAgent section behind, and with that marker in place the
    // restore would rebuild nothing. The cache is cleared as well because the file is removed
    // without the ini layer knowing.
    std::filesystem::remove(platform::MapWindowsPath(VersionInfoIniPath));
    platform::ini::ClearCache();
    RestoreVersioninfo(c.line);
    const auto sections = ReadIniSectionNames(VersionInfoIniPath);
    std::vector<std::wstring> expected = {L"FrameworkServiceSetup", L"MainSDK", L"LightingService",
                                          L"RampartHouseService"};
    // The two family sections sit between the components and VyxPulseAgent, which comes last on
    // every line tested here.
    if (c.nbdt) expected.insert(expected.end(), {L"KBFW", L"NBDTHAL"});
    expected.push_back(L"VyxPulseAgent");
    EXPECT_EQ(sections, expected);
    EXPECT_EQ(Version(L"VyxPulseAgent", L"LocalVersion"), L"3.0.0.12");
    EXPECT_EQ(Version(L"LightingService", L"ServerVersion"), L"2.1.7");
    // Without the family sections there is nothing more to compare for this line.
    if (!c.nbdt) continue;
    EXPECT_EQ(Version(L"KBFW", L"Name"), L"KX514VA");
    EXPECT_EQ(Version(L"KBFW", L"LocalVersion"), L"1.0.9");
    EXPECT_EQ(Version(L"NBDTHAL", L"DeviceType"), c.deviceType);
    EXPECT_EQ(Version(L"NBDTHAL", L"SeriesName"), L"KX514");
    EXPECT_EQ(Version(L"NBDTHAL", L"LocalVersion"), L"1.0.0.7");
    EXPECT_EQ(Version(L"NBDTHAL", L"ContentCount"), L"1");
    EXPECT_EQ(Version(L"NBDTHAL", L"ContentLocalVersion"), L"1.0.0.3");
    // No LED matrix on this machine: no Mosai keys at all.
    EXPECT_EQ(Version(L"NBDTHAL", L"SupportMosai"), L"0");
    // The installed page version is recorded on desktop lines, yet HTMLCount stays 0 on every
    // line, so the count does not tell whether a version is known.
    EXPECT_EQ(Version(L"NBDTHAL", L"HTMLLocalVersion"), c.htmlAndSdk ? L"1.2" : L"0");
    EXPECT_EQ(Version(L"NBDTHAL", L"HTMLCount"), L"0");
    EXPECT_EQ(Version(L"NBDTHAL", L"SDKServerVersion"), c.htmlAndSdk ? L"3.4" : L"0");
  }
}

// What the restore read for an entry is read again the same way at an item's
// start (installed::RecordWhatIsInstalled): a version installed after the
// restore reaches the entry, for the family's entries of every kind and the
// components alike.
TEST_F(Restore, RestoredEntriesAreReadAgainWhereTheRestoreReadThem) {
  // The MBDT line is used because it fills the HTML and SDK entries too, giving each of the
  // family's kinds tested below a version to start from.
  InstallEverything();
  RestoreVersioninfo("Vyx_MBDT");
  // Each row names one ini key, the value the restore gave it, the later installation and the
  // value expected after reading again.
  struct Case {
    const wchar_t* section;
    const wchar_t* key;
    std::wstring restored;
    std::function<void()> install;
    std::wstring after;
  } cases[] = {
      {L"NBDTHAL", L"LocalVersion", L"1.0.0.7", [] { RegisterHal(L"1.0.0.8"); }, L"1.0.0.8"},
      {L"NBDTHAL", L"ContentLocalVersion", L"1.0.0.3",
       [] { SetHklm(L"SOFTWARE\\Kova\\VPAinfo\\LumoKit", L"NBDTHAL", L"1.0.0.4"); }, L"1.0.0.4"},
      {L"NBDTHAL", L"HTMLLocalVersion", L"1.2",
       [] { SetHklm(L"SOFTWARE\\WOW6432Node\\Kova\\RampartHttp\\" + FamilyPageKey, L"Version", L"1.3"); }, L"1.3"},
      {L"NBDTHAL", L"SDKLocalVersion", L"3.4",
       [] { SetHklm(L"SOFTWARE\\WOW6432Node\\Kova\\RampartSDK\\MBLedSDK", L"Version", L"3.5"); }, L"3.5"},
      {L"LightingService", L"LocalVersion", L"2.1.7",
       [] { SetHklm(L"SOFTWARE\\WOW6432Node\\Kova\\KvVyxLumoService", L"Version", L"2.1.8"); }, L"2.1.8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(std::wstring(c.section) + L" " + c.key));
    // Checked before anything is installed, so the row proves a change. The rows share one
    // restored file, and each changes a single source, which leaves the later rows their restored
    // values.
    EXPECT_EQ(Version(c.section, c.key), c.restored);
    c.install();
    // The call names a section and no key, so it has to find for itself which of the section's
    // entries has a new version.
    installed::RecordWhatIsInstalled(VersionInfoIniPath, c.section);
    EXPECT_EQ(Version(c.section, c.key), c.after);
  }
}

// The MB line is enough here because the component sections are written on every line. The pairs
// come back in file order, so the comparison fails on a moved, added or missing key.
TEST_F(Restore, ComponentKeysInTheirOrder) {
  InstallEverything();
  RestoreVersioninfo("MB");
  const auto pairs = platform::ini::SectionPairs(platform::MapWindowsPath(VersionInfoIniPath), L"LightingService");
  std::vector<std::wstring> keys;
  for (const auto& pair : pairs) keys.push_back(pair.first);
  EXPECT_EQ(keys, (std::vector<std::wstring>{L"Name", L"APCount", L"UpdateMode", L"LocalVersion", L"GUID",
                                             L"ServerVersion", L"DeviceType", L"ModifyDate", L"ContentCount",
                                             L"ContentLocalVersion", L"ContentServerVersion", L"ContentModifyDate",
                                             L"ErrorCode", L"SyncStatus"}));
  EXPECT_EQ(Version(L"LightingService", L"GUID"), L"0E536061-3B55-4D45-BF58-0BDA261C94B0");
  EXPECT_EQ(Version(L"RampartHouseService", L"APCount"), L"0");
  EXPECT_EQ(Version(L"MainSDK", L"UpdateMode"), L"0");
}

// With an empty registry the records are still written: versions are 0, and the NBDTHAL name is
// the text "null" because no board name was found. The uninstaller stays untouched, since no HAL
// is registered and the record says Laptop.
TEST_F(Restore, NothingInstalledGivesZeroVersionsAndNoKit) {
  RestoreVersioninfo("Vyx_Laptop");
  EXPECT_EQ(Version(L"FrameworkServiceSetup", L"LocalVersion"), L"0");
  EXPECT_EQ(Version(L"NBDTHAL", L"Name"), L"null");
  EXPECT_EQ(Version(L"NBDTHAL", L"ContentCount"), L"0");
  EXPECT_EQ(Version(L"NBDTHAL", L"ContentServerVersion"), L"0");
  EXPECT_EQ(devices_test::halUninstallCalls.load(), 0);
}

// VyxPulseAgent in the one file and OptionHal in the other are the markers. Everything is
// installed and the line is a laptop, so a rebuild would visibly change the old texts. The add-on
// record is present too, otherwise its repair would alter optioninfo.ini. The missing log line
// shows that the rebuild did not even begin.
TEST_F(Restore, AnExistingMarkerRebuildsNothing) {
  InstallEverything();
  const std::string before = "[VyxPulseAgent]\nName=VyxPulseAgent\nLocalVersion=1.0\n";
  WriteFile(Local(VersionInfoIniPath), before);
  WriteFile(Local(OptionInfoIniPath),
            "[OptionHal]\nName=OptionHal\n[LUMO lighting effect add-on]\nServerVersion=1.0.1\n");
  platform::ini::ClearCache();
  RestoreVersioninfo("Vyx_Laptop");
  EXPECT_EQ(File(VersionInfoIniPath), before);
  EXPECT_EQ(File(OptionInfoIniPath), "[OptionHal]\nName=OptionHal\n[LUMO lighting effect add-on]\nServerVersion=1.0.1\n");
  EXPECT_EQ(Log().find("Restore Versioninfo.ini"), std::string::npos);
}

TEST_F(Restore, OptionRecordsAndTheAddOnRepair) {
  InstallEverything();
  RestoreVersioninfo("MB");
  // A full rebuild writes four sections. The add-on has no Name key, which reads as "0", and its
  // UpdateMode is VPA, which sets a full rebuild apart from the repair further down.
  EXPECT_EQ(ReadIniSectionNames(OptionInfoIniPath),
            (std::vector<std::wstring>{L"OptionHal", L"detectdll", L"vgadetectdll", L"LUMO lighting effect add-on"}));
  EXPECT_EQ(ReadIniString(L"detectdll", L"ModifyDate", OptionInfoIniPath), L"2020/01/01");
  EXPECT_EQ(ReadIniString(L"LUMO lighting effect add-on", L"Name", OptionInfoIniPath), L"0");
  EXPECT_EQ(ReadIniString(L"LUMO lighting effect add-on", L"UpdateMode", OptionInfoIniPath), L"VPA");
  EXPECT_EQ(ReadIniString(L"LUMO lighting effect add-on", L"LocalVersionX64", OptionInfoIniPath), L"1.0.64");
  EXPECT_EQ(ReadIniString(L"LUMO lighting effect add-on", L"ServerVersion", OptionInfoIniPath), L"1.0.32");

  // OptionHal there, add-on record gone: rebuilt without UpdateMode.
  WriteFile(Local(OptionInfoIniPath), "[OptionHal]\nName=OptionHal\n");
  platform::ini::ClearCache();
  // OptionHal now acts as the marker, so only the lost add-on record is written again from the
  // registry.
  RestoreVersioninfo("MB");
  EXPECT_EQ(ReadIniString(L"LUMO lighting effect add-on", L"LocalVersion", OptionInfoIniPath), L"1.0.32");
  EXPECT_EQ(ReadIniString(L"LUMO lighting effect add-on", L"UpdateMode", OptionInfoIniPath), L"0");
  // The two detectdll sections are not brought back, which shows that the repair covers the add-on
  // alone.
  EXPECT_EQ(ReadIniSectionNames(OptionInfoIniPath),
            (std::vector<std::wstring>{L"OptionHal", L"LUMO lighting effect add-on"}));
}

// The uninstaller runs when a HAL is registered and the NBDTHAL record's DeviceType is neither
// Laptop nor Desktop. The match is exact, so "laptop" in lower case leads to an uninstall, just as
// a missing record does. With no HAL registered nothing is called.
TEST_F(Restore, HalCleanUpWhenTheRecordsSayNoPlatform) {
  struct Case {
    const char* name;
    std::string versionInfo;  // "" = rebuilt as "MB"
    std::wstring halVersion;  // "" = not registered
    bool uninstall;
  } cases[] = {
      {"no NBDTHAL record, HAL registered", "", L"1.0.0.7", true},
      {"no NBDTHAL record, no HAL", "", L"", false},
      {"Laptop", "[VyxPulseAgent]\nName=VyxPulseAgent\n[NBDTHAL]\nDeviceType=Laptop\n", L"1.0.0.7", false},
      {"Desktop", "[VyxPulseAgent]\nName=VyxPulseAgent\n[NBDTHAL]\nDeviceType=Desktop\n", L"1.0.0.7", false},
      {"other type", "[VyxPulseAgent]\nName=VyxPulseAgent\n[NBDTHAL]\nDeviceType=laptop\n", L"1.0.0.7", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the HAL registration of the case before, so the case without a HAL really has none.
    reg::DeleteTree(reg::Hive::ClassesRoot, L"WOW6432Node");
    if (!c.halVersion.empty()) RegisterHal(c.halVersion);
    std::filesystem::remove(platform::MapWindowsPath(VersionInfoIniPath));
    // An empty text leaves the file absent, so the restore builds it as MB, without an NBDTHAL
    // record. The other texts carry the VyxPulseAgent marker and are therefore kept as given.
    if (!c.versionInfo.empty()) WriteFile(Local(VersionInfoIniPath), c.versionInfo);
    platform::ini::ClearCache();
    devices_test::halUninstallCalls = 0;
    // The cases share one log file, so the search starts at its present end and cannot find an
    // earlier case's line.
    const size_t logBefore = Log().size();
    RestoreVersioninfo("MB");
    EXPECT_EQ(devices_test::halUninstallCalls.load(), c.uninstall ? 1 : 0);
    EXPECT_EQ(Log().find("Uninstall NBDTHal", logBefore) != std::string::npos, c.uninstall);
  }
}

}  // namespace
