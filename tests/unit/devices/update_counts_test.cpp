// Pending-package counts of the platform record and of devices, and the two
// device evaluators, over record files written per case.
#include <gtest/gtest.h>

#include <string>

#include "platform/text.h"
#include "records_fixture.h"
#include "service/devices/engine/update_section.h"
#include "service/records/update_counts.h"

namespace {

class UpdateCounts : public RecordsTest {};

// Each row writes its own platform record and expects the sum over the HAL, content, HTML, FW and
// SDK kinds. Index 0 uses the bare key and later indexes carry a number, so the three kits compare
// 2.0 with 1.0, 2.0 with 1.0 and 1.1 with 0, giving 3.
TEST_F(UpdateCounts, PlatformCountsEveryKindAndIndex) {
  struct Case {
    const char* what;
    // Null stands for a record file that does not exist, which is a different case from a file
    // without the section.
    const char* versionInfo;
    int32_t expected;
  };
  // The count key bounds the walk: with HALCount=1, index 1 is ignored although it offers 2.0 over
  // 0. An offer without any local key is pending too, which is why the content kit in the row with
  // one of each kind still adds to the 5. A bad count drops just its own kind, so HALCount=two
  // gives nothing while the SDK beside it still counts 1.
  const Case cases[] = {
      {"no record file", nullptr, 0},
      {"no NBDTHAL section", "[KBFW]\nName=K\n", 0},
      {"three content kits pending", "[NBDTHAL]\nContentCount=3\nContentServerVersion=2.0\nContentLocalVersion=1.0\n"
       "ContentServerVersion1=2.0\nContentLocalVersion1=1.0\nContentServerVersion2=1.1\nContentLocalVersion2=0\n", 3},
      {"HAL index 0 newer, index 1 not installed",
       "[NBDTHAL]\nHALCount=2\nLocalVersion=1.0.0\nServerVersion=1.0.1\nLocalVersion1=0\nServerVersion1=2.0\n", 2},
      {"versions beyond the count are not looked at",
       "[NBDTHAL]\nHALCount=1\nLocalVersion=1.0\nServerVersion=1.0\nLocalVersion1=0\nServerVersion1=2.0\n", 0},
      {"one of each kind",
       "[NBDTHAL]\nHALCount=1\nServerVersion=2\nLocalVersion=1\nContentCount=1\nContentServerVersion=2\n"
       "HTMLCount=1\nHTMLServerVersion=2\nHTMLLocalVersion=1\nFWCount=1\nFWServerVersion=2\nFWLocalVersion=1\n"
       "SDKCount=1\nSDKServerVersion=2\nSDKLocalVersion=1\n", 5},
      {"\"none\" and \"0\" offered are never newer",
       "[NBDTHAL]\nHALCount=2\nServerVersion=none\nLocalVersion=0\nServerVersion1=0\nLocalVersion1=0\n", 0},
      {"a count that is not a number counts as 0",
       "[NBDTHAL]\nHALCount=two\nServerVersion=2\nLocalVersion=1\nSDKCount=1\nSDKServerVersion=2\n", 1},
      {"a negative count counts as 0", "[NBDTHAL]\nFWCount=-3\nFWServerVersion=2\nFWLocalVersion=1\n", 0},
      {"a count with trailing text counts its leading number",
       "[NBDTHAL]\nHTMLCount=1 page\nHTMLServerVersion=2\nHTMLLocalVersion=1\n", 1},
  };
  for (const Case& c : cases) {
    VersionInfo(c.versionInfo);
    EXPECT_EQ(CountNBDTHalUpdates(), c.expected) << c.what;
  }
}

// A count read from the record is limited to 64, so a damaged number cannot make the walk run for
// millions of indexes. Both the cap and an unreadable count leave one log line naming the key and
// the value used instead.
TEST_F(UpdateCounts, CountsAreCappedAndBadCountsLogged) {
  std::string record = "[NBDTHAL]\nSDKCount=100000000\n";
  // All 80 entries are pending and lie above the cap, so a result of 64 can only come from the
  // limit and not from running out of entries.
  for (int i = 0; i < 80; ++i) {
    // Index 0 has no number in its key; writing SDKServerVersion0 would leave the first entry
    // without an offer.
    const std::string suffix = i == 0 ? "" : std::to_string(i);
    record += "SDKServerVersion" + suffix + "=2.0\nSDKLocalVersion" + suffix + "=1.0\n";
  }
  VersionInfo(record.c_str());
  EXPECT_EQ(CountNBDTHalUpdates(), 64);
  EXPECT_EQ(LogCount("[CountNBDTHalUpdates] [NBDTHAL] SDKCount is 100000000, counted as 64"), 1);

  // This record replaces the one with the SDK entries, so the total falls to 0 and not to 64.
  VersionInfo("[NBDTHAL]\nHALCount=many\n");
  EXPECT_EQ(CountNBDTHalUpdates(), 0);
  EXPECT_EQ(LogCount("[CountNBDTHalUpdates] [NBDTHAL] HALCount is not a number (many), counted as 0"), 1);
}

// Two plugged records of one keyboard model (two VIDPIDs), the board, memory
// and an unplugged mouse.
constexpr const char* kDevices =
    "[ALL MB]\nPID=none\nPlugin=1\nName=ALL MB\nDisplayName=B650 RAMPART\nHALCount=1\nServerVersion=3.0\n"
    "LocalVersion=2.0\nSDKCount=2\nSDKServerVersion=1.0\nSDKLocalVersion=1.0\nSDKServerVersion1=1.1\n"
    "SDKLocalVersion1=1.0\n"
    "[Memory]\nPID=none\nPlugin=1\nName=Memory\nContentCount=1\nContentServerVersion=1.2\nContentLocalVersion=1.1\n"
    "[VX Keys_2D191001]\nPID=2D191001\nPlugin=1\nName=VX Keys\nHALCount=2\nServerVersion=1.1\nLocalVersion=1.0\n"
    "ServerVersion1=2.0\nLocalVersion1=0\nContentCount=3\nContentServerVersion=2.0\nContentLocalVersion=1.0\n"
    "ContentServerVersion1=2.0\nContentLocalVersion1=1.0\nContentServerVersion2=2.0\nContentLocalVersion2=1.0\n"
    "[VX Keys_2D191002]\nPID=2D191002\nPlugin=1\nName=VX Keys\nFWCount=1\nFWServerVersion=9.0\nFWLocalVersion=1.0\n"
    "HTMLCount=1\nHTMLServerVersion=2.0\nHTMLLocalVersion=1.0\n"
    "[VX Mouse_2D192001]\nPID=2D192001\nPlugin=0\nName=VX Mouse\nFWCount=1\nFWServerVersion=9.0\n"
    "FWLocalVersion=1.0\n";

// For "VX Keys" the first record gives HAL 1.1 over 1.0 and 2.0 over 0 plus one kit, and the
// second gives firmware 9.0 over 1.0 and a page 2.0 over 1.0, so 5 in total. For the board, HAL
// 3.0 over 2.0 counts, SDK index 0 is equal and SDK index 1 is 1.1 over 1.0, so 2.
TEST_F(UpdateCounts, DeviceCountsFollowTheNameTheAppsUse) {
  DeviceInfo(kDevices);
  struct Case {
    const wchar_t* name;
    int32_t expected;
    int32_t withoutFirmware;  // a run without firmware does not count it
  };
  const Case cases[] = {
      {L"VX Keys", 5, 4},           // every plugged record of the Name: 2 HAL + 1 kit of 3, then 1 FW + 1 page
      {L"VX Keys_2D191002", 2, 1},  // a section name is counted as such
      {L"B650 RAMPART", 2, 2},      // the board's DisplayName: "ALL MB"
      {L"ALL MB", 2, 2},
      {L"Memory", 1, 1},            // no USB record: the section itself
      {L"VX Mouse", 0, 0},          // not plugged: no section of that name
      {L"Nothing", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CountDeviceUpdates(c.name, true), c.expected) << WideToUtf8(c.name);
    // The firmware switch takes away just the FW entries: "VX Keys" drops from 5 to 4, while the
    // names without firmware keep their number.
    EXPECT_EQ(CountDeviceUpdates(c.name, false), c.withoutFirmware) << WideToUtf8(c.name);
  }
}

// Devices differ from the platform record here. ContentCount=0 switches the kit off even with 2
// offered over 1, but a count that is not a number still lets the first kit count, where the
// platform would take it as 0. In the last row the first kit is equal at 1, so the newer second
// kit does not matter and the result is 0.
TEST_F(UpdateCounts, DeviceContentKitCountsOnlyItsFirstKit) {
  const std::pair<const char*, int32_t> cases[] = {
      {"[D_1]\nPID=1\nPlugin=1\nName=D\nContentCount=0\nContentServerVersion=2\nContentLocalVersion=1\n", 0},
      {"[D_1]\nPID=1\nPlugin=1\nName=D\nContentCount=1\nContentServerVersion=2\nContentLocalVersion=1\n", 1},
      {"[D_1]\nPID=1\nPlugin=1\nName=D\nContentCount=x\nContentServerVersion=2\nContentLocalVersion=1\n", 1},
      {"[D_1]\nPID=1\nPlugin=1\nName=D\nContentCount=2\nContentServerVersion=1\nContentLocalVersion=1\n"
       "ContentServerVersion1=2\nContentLocalVersion1=1\n", 0},
  };
  for (const auto& [record, expected] : cases) {
    DeviceInfo(record);
    EXPECT_EQ(CountDeviceUpdates(L"D", true), expected) << record;
  }
}

// An older installed version is not enough: 1.0 with 2.0 offered gives false. The answer is true
// when something is offered and the local version is 0, missing or not a version, such as
// "unknown". The count keys play no part, since rows without them give true and HTMLCount=3 alone
// gives false.
TEST_F(UpdateCounts, HtmlOrSdkNeededOnlyWhenNotInstalled) {
  struct Case {
    const char* what;
    const char* keys;
    bool expected;
  };
  const Case cases[] = {
      {"installed page older than offered", "HTMLLocalVersion=1.0\nHTMLServerVersion=2.0\n", false},
      {"page not installed", "HTMLLocalVersion=0\nHTMLServerVersion=1.0\n", true},
      {"page registered with no version", "HTMLLocalVersion=unknown\nHTMLServerVersion=1.0\n", true},
      {"second page not installed",
       "HTMLLocalVersion=1.0\nHTMLServerVersion=1.0\nHTMLLocalVersion1=0\nHTMLServerVersion1=3.0\n", true},
      {"walk ends at the first index without an offer",
       "HTMLLocalVersion=1.0\nHTMLServerVersion=1.0\nHTMLServerVersion1=0\nHTMLServerVersion2=3.0\n", false},
      {"SDK not installed", "HTMLLocalVersion=1.0\nHTMLServerVersion=1.0\nSDKServerVersion=4.0\n", true},
      {"nothing offered", "HTMLCount=3\n", false},
  };
  for (const Case& c : cases) {
    // The same keys go into both records under different section names, so one table checks that
    // the device and the platform are judged by the same rule.
    DeviceInfo((std::string("[Dev_1]\n") + c.keys).c_str());
    VersionInfo((std::string("[NBDTHAL]\n") + c.keys).c_str());
    EXPECT_EQ(NeedHtmlOrSdkUpdate(L"Dev_1"), c.expected) << c.what;
    EXPECT_EQ(NeedHtmlOrSdkUpdate(L"NBDTHAL"), c.expected) << c.what << " (platform)";
  }
  // Each file answers only for its own sections.
  DeviceInfo("[NBDTHAL]\nSDKServerVersion=1.0\n");
  // Each file now holds an SDK offer with nothing installed, which would give true if it were
  // found. False for both names therefore shows that NBDTHAL is not looked up among the devices,
  // nor Dev_1 in the platform record.
  VersionInfo("[Dev_1]\nSDKServerVersion=1.0\n");
  EXPECT_FALSE(NeedHtmlOrSdkUpdate(L"NBDTHAL"));
  EXPECT_FALSE(NeedHtmlOrSdkUpdate(L"Dev_1"));
}

// Only the unnumbered HAL and content pairs decide, and either one being behind is enough. A
// device with equal first pairs gives false even if index 1 offers 2.0 over 1.0, so this answer
// can differ from a count above zero.
TEST_F(UpdateCounts, DeviceNeedsUpdateLooksAtFirstHalAndKit) {
  const std::pair<const char*, bool> cases[] = {
      {"ServerVersion=1.1\nLocalVersion=1.0\n", true},
      {"ContentServerVersion=1.1\nContentLocalVersion=1.0\n", true},
      {"ServerVersion=1.0\nLocalVersion=1.0\nContentServerVersion=1.0\nContentLocalVersion=1.0\n", false},
      {"ServerVersion1=2.0\nLocalVersion1=1.0\nContentServerVersion1=2.0\n", false},
      {"ServerVersion=none\nContentServerVersion=0\n", false},
      {"ServerVersion=1.0\n", true},  // nothing installed
  };
  for (const auto& [keys, expected] : cases) {
    DeviceInfo((std::string("[Dev_1]\n") + keys).c_str());
    EXPECT_EQ(DeviceNeedsUpdate(L"Dev_1"), expected) << keys;
  }
  // The record still holds Dev_1 with a pending offer from the last row, so false here comes from
  // the missing section and not from an empty file.
  EXPECT_FALSE(DeviceNeedsUpdate(L"Missing"));
}

}  // namespace
