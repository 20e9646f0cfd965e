// Lighting kit match (record folders against the LumoKit values) and the
// keyboard layout from the lighting service's capability pairs.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "platform/clock.h"
#include "platform/registry.h"
#include "scripted_lighting_service.h"
#include "service/host/constants.h"
#include "service/host/ini_records.h"
#include "service/lighting/lighting_kit.h"
#include "service/host/log.h"
#include "service/host/registry_helpers.h"
#include "service/host/state.h"
#include "temp_root.h"

namespace {

// Fixture that puts a recorder in place of real sleeping and starts each test with an empty script
// and zero call counts. The script and counts are globals, so without the reset one test's answers
// would reach the next.
class LightingKit : public vyxtest::TempRoot {
 protected:
  void SetUp() override {
    vyxtest::TempRoot::SetUp();
    platform::SetSleeper([this](uint64_t ms) { sleeps_.push_back(ms); });
    scripted::capabilityAnswer.clear();
    scripted::instances = scripted::queries = scripted::releases = 0;
  }
  void TearDown() override {
    // The sleeper lambda holds this fixture's pointer and must be gone before the fixture is
    // destroyed.
    platform::SetSleeper({});
    DebugLogEnabled = false;
    vyxtest::TempRoot::TearDown();
  }
  // Debug lines go to the log file of this root.
  static std::filesystem::path StartLog() {
    // Widens the narrow path character by character, which holds for ASCII only.
    const auto file = Local(std::wstring(LogFilePath.begin(), LogFilePath.end()));
    // The tests set no registry switch yet expect debug lines, so they rely on InitLogging leaving
    // alone a switch that is already on.
    DebugLogEnabled = true;
    InitLogging();
    return file;
  }
  static void Folder(const std::wstring& name) {
    std::filesystem::create_directories(platform::MapWindowsPath(DeviceContentPath + name));
  }
  static std::wstring Device(const wchar_t* section, const wchar_t* key) {
    return ReadIniString(section, key, DeviceInfoIniPath);
  }
  std::vector<uint64_t> sleeps_;
};

TEST_F(LightingKit, ForgetsKitsWhoseContentFolderHasGone) {
  const auto logFile = StartLog();
  // KX999 has no content folder in this test, so the NBDTHAL value must go.
  WriteFile(Local(VersionInfoIniPath), "[NBDTHAL]\nContentLocalVersion=20210301\nSeriesName=KX999\n");
  WriteFile(Local(DeviceInfoIniPath),
            "[ALL MB]\nName=B650 Board\nContentLocalVersion=1.0\n"             // its folder is "ALL MB": missing
            "[Vyx Mouse_2D191866]\nName=Vyx Mouse\nContentLocalVersion=1.1\n"  // folder present
            "[Vyx KB_2D19184D]\nName=Vyx KB\nContentLocalVersion=1.2\n"        // a file where the folder should be
            "[Headset_1]\nName=Headset\nContentLocalVersion=1.3\n"             // missing, but no kit value
            "[Pad_1]\nName=Pad\nContentLocalVersion=0\n");                     // a failed install, the value there
  Folder(L"B650 Board");  // a folder named after the mainboard's Name does not count
  Folder(L"Vyx Mouse");
  WriteFile(platform::MapWindowsPath(DeviceContentPath + L"Vyx KB"), "not a folder");
  // Headset_1 is left out, so its missing folder must have no effect.
  for (const wchar_t* kit : {L"NBDTHAL", L"ALL MB", L"Vyx Mouse_2D191866", L"Vyx KB_2D19184D", L"Pad_1"}) {
    SetLumoKitValue(kit, L"1.0");
  }

  matchingLumoKit();

  EXPECT_FALSE(HasLumoKitValue(L"NBDTHAL"));
  // Forgetting a kit sets its content version to 0 but leaves the rest of the record, here
  // SeriesName.
  EXPECT_EQ(ReadIniString(L"NBDTHAL", L"ContentLocalVersion", VersionInfoIniPath), L"0");
  EXPECT_EQ(ReadIniString(L"NBDTHAL", L"SeriesName", VersionInfoIniPath), L"KX999");
  struct Expected {
    const wchar_t* section;
    bool kitKept;
    const wchar_t* contentVersion;
  };
  // Headset_1 is false because it never had a kit value; its untouched 1.3 shows that a section
  // without one is left alone.
  const Expected expected[] = {
      {L"ALL MB", false, L"0"},           {L"Vyx Mouse_2D191866", true, L"1.1"}, {L"Vyx KB_2D19184D", false, L"0"},
      {L"Headset_1", false, L"1.3"},      {L"Pad_1", false, L"0"},
  };
  for (const Expected& e : expected) {
    EXPECT_EQ(HasLumoKitValue(e.section), e.kitKept) << WideToUtf8(e.section);
    EXPECT_EQ(Device(e.section, L"ContentLocalVersion"), e.contentVersion) << WideToUtf8(e.section);
  }

  const std::string log = ReadFile(logFile);
  // The section name runs straight into the word folder, and the NBDTHAL line carries no name at
  // all.
  for (const char* line : {"[debug]\t[matchingLumoKit] folder is not existed\n",
                           "[debug]\t[matchingLumoKit] ALL MBfolder is not existed\n",
                           "[debug]\t[matchingLumoKit] Vyx KB_2D19184Dfolder is not existed\n",
                           "[debug]\t[matchingLumoKit] Pad_1folder is not existed\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  EXPECT_EQ(log.find("Headset_1folder"), std::string::npos) << log;
}

TEST_F(LightingKit, HalFamilyFolderAndItsLogLine) {
  const auto logFile = StartLog();
  struct Case {
    const char* versionInfo;
    bool folderPresent;
    bool kitKept;
    const char* logLine;  // nullptr: no line
  };
  // The folder decides whether the kit value stays, while the recorded version picks the log line:
  // 1.0.5, 20200229 and 0 give the untagged one here, and 20210301 in the test above gives the one
  // tagged [matchingLumoKit].
  const Case cases[] = {
      {"[NBDTHAL]\nContentLocalVersion=1.0.5\nSeriesName=KX999\n", false, false, "[debug]\tfolder is not existed\n"},
      {"[NBDTHAL]\nContentLocalVersion=20200229\nSeriesName=KX999\n", false, false,
       "[debug]\tfolder is not existed\n"},
      {"[NBDTHAL]\nContentLocalVersion=20200301\nSeriesName=KX999\n", true, true, nullptr},
      // A record at 0 (a failed install) does not keep a value without its folder.
      {"[NBDTHAL]\nContentLocalVersion=0\nSeriesName=KX999\n", false, false, "[debug]\tfolder is not existed\n"},
      {"[NBDTHAL]\nContentLocalVersion=0\nSeriesName=KX999\n", true, true, nullptr},
  };
  for (const Case& c : cases) {
    WriteFile(Local(VersionInfoIniPath), c.versionInfo);
    std::error_code error;
    // The cases share one root, so a KX999 folder from an earlier case would keep the next kit
    // value alive. The error_code overload reports a failure without throwing.
    std::filesystem::remove_all(platform::MapWindowsPath(DeviceContentPath), error);
    if (c.folderPresent) Folder(L"KX999");
    SetLumoKitValue(L"NBDTHAL", L"2.0");
    // The log grows from case to case, so each one looks just at what was added after this size.
    const size_t logBefore = ReadFile(logFile).size();

    matchingLumoKit();

    EXPECT_EQ(HasLumoKitValue(L"NBDTHAL"), c.kitKept) << c.versionInfo;
    const std::string added = ReadFile(logFile).substr(logBefore);
    if (c.logLine) {
      EXPECT_NE(added.find(c.logLine), std::string::npos) << c.versionInfo << added;
      EXPECT_EQ(added.find("[matchingLumoKit]"), std::string::npos) << c.versionInfo << added;
    } else {
      EXPECT_EQ(added, "") << c.versionInfo;
    }
  }
}

TEST_F(LightingKit, KeyboardLayoutFromTheCapabilityPairs) {
  struct Case {
    const char* what;
    std::vector<CapabilityPair> answer;
    const wchar_t* expected;
  };
  // Pairs apply in order and the last recognised one wins: Nation 21 followed by kblayout 1 ends
  // as US. An empty answer gives US, while unrecognised pairs leave the EU already in the record.
  // 4294967317 is 2^32 + 21, so a parser that wrapped to 32 bits would read 21 and give JP.
  const Case cases[] = {
      {"no answer from the lighting service", {}, L"US"},
      {"kblayout 2, then Nation 21", {{L"kblayout", L"2"}, {L"Nation", L"21"}}, L"JP"},
      {"Nation 21, then kblayout 1", {{L"Nation", L"21"}, {L"kblayout", L"1"}}, L"US"},
      {"kblayout 3 among other names", {{L"LEDCount", L"104"}, {L"kblayout", L"3"}, {L"Brand", L"x"}}, L"JP"},
      {"an unknown kblayout keeps the layout", {{L"kblayout", L"7"}}, L"EU"},
      {"Nation read as the C library reads it", {{L"Nation", L" 21st"}}, L"JP"},
      {"Nation of another country", {{L"Nation", L"20"}}, L"EU"},
      {"Nation that is not a number", {{L"Nation", L"JPN"}}, L"EU"},
      {"Nation beyond 32 bits", {{L"Nation", L"4294967317"}}, L"EU"},
      {"names compare exactly", {{L"KBLayout", L"3"}, {L"nation", L"21"}}, L"EU"},
  };
  for (const Case& c : cases) {
    // Writing EU afresh stops the previous case's layout from passing as this one's result.
    WriteFile(Local(DeviceInfoIniPath), "[Vyx KB_2D19184D]\nDeviceType=Keyboard\nLayout=EU\n");
    scripted::capabilityAnswer = c.answer;
    scripted::queries = scripted::releases = 0;
    sleeps_.clear();

    UpdateKeyboardLayout(L"Vyx KB_2D19184D");

    EXPECT_EQ(Device(L"Vyx KB_2D19184D", L"Layout"), c.expected) << c.what;
    // Exactly one wait of 1000 ms is asked for; the sleeper records it instead of spending it.
    EXPECT_EQ(sleeps_, std::vector<uint64_t>{1000}) << c.what;
    EXPECT_EQ(scripted::queries, 1) << c.what;
    EXPECT_EQ(scripted::releases, 1) << c.what;  // the session ends after every call
  }
}

TEST_F(LightingKit, OnlyKeyboardsAskTheLightingService) {
  WriteFile(Local(DeviceInfoIniPath),
            "[Vyx Mouse_2D191866]\nDeviceType=Mouse\n[Vyx KB_2D19184D]\nDeviceType=keyboard\n");
  // This script would give JP if it were asked, so a Layout that stays absent shows the query was
  // skipped. The lower-case keyboard counts as no keyboard, since the type compares exactly.
  scripted::capabilityAnswer = {{L"kblayout", L"3"}};
  for (const wchar_t* section : {L"Vyx Mouse_2D191866", L"Vyx KB_2D19184D", L"Missing_1"}) {
    UpdateKeyboardLayout(section);
    EXPECT_EQ(Device(section, L"Layout"), L"0") << WideToUtf8(section);
  }
  // The counts start at zero and only go up, so a zero sum means each of them is zero.
  EXPECT_EQ(scripted::instances + scripted::queries + scripted::releases, 0);
  EXPECT_TRUE(sleeps_.empty());
  EXPECT_EQ(ReadIniString(L"Missing_1", L"DeviceType", DeviceInfoIniPath), L"0");  // nothing written
}

}  // namespace
