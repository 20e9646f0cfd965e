// The update item list of an "update all" run (control centre mode 0, lighting
// editor mode 1) and the device-kit test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "answers_fixture.h"
#include "platform/text.h"
#include "service/answers/update_items.h"

namespace {

using Names = std::vector<std::wstring>;

// Feeds stored version, option and device records to the update answers and compares what comes
// back: item names in order, the device-kit verdict, or the entries offered for one name. The
// records go in first, from a fixture set or as section text, together with the global
// UpdateItemCount where the device kit matters. The calls under test take no records as arguments,
// so that order cannot be turned round. Each test walks a table of cases, so a new rule usually
// means a new row.
class UpdateItemList : public AnswersTest {};

// Both lists come from the same records, so their differences show what the mode alone filters: on
// the desktop set KOVA HAL Central drops out in mode 1, on the notebook set the Device Kit and the
// H3 Headset do. Vectors compare element by element, which pins the order as well as the names.
TEST_F(UpdateItemList, FixtureSetsInBothModes) {
  struct Case {
    const char* set;
    // Decides how a kit that is behind appears. With 2 the desktop list holds no "Device Kit",
    // since a carrier stands for it; with 0 the notebook list names it as an item of its own.
    int32_t updateItemCount;
    Names mode0;
    Names mode1;
  };
  const Case cases[] = {
      // The main SDK is behind after the platform was walked: the kit rides on
      // the first plugged device. A Name stands for all its plugged sections,
      // so two mice of one Name give one item.
      {"desktop", 2,
       {L"LUMO Service", L"Vyx Desktop Lighting", L"KOVA HAL Central", L"LUMO lighting effect add-on", L"K1 Keyboard",
        L"M2 Mouse"},
       {L"LUMO Service", L"Vyx Desktop Lighting", L"LUMO lighting effect add-on", L"K1 Keyboard", L"M2 Mouse"}},
      // The kit as its own item; the add-on whatever its UpdateMode; HAL Central
      // with Count 0 left out; the headset's firmware news only in mode 0.
      {"notebook", 0,
       {L"Vyx Notebook Keyboard", L"Device Kit", L"LUMO lighting effect add-on", L"H3 Headset"},
       {L"Vyx Notebook Keyboard", L"LUMO lighting effect add-on"}},
  };
  for (const Case& c : cases) {
    FixtureSet(c.set);
    UpdateItemCount = c.updateItemCount;
    EXPECT_EQ(GetNeedUpdateList(0), c.mode0) << c.set;
    EXPECT_EQ(GetNeedUpdateList(1), c.mode1) << c.set;
  }
}

TEST_F(UpdateItemList, EdgeCases) {
  struct Case {
    const char* what;
    // Section text in the stored form; null stands for no records of that kind, here and in the
    // two fields below.
    const char* versions;
    const char* options;
    const char* devices;
    int32_t updateItemCount;
    Names mode0;
    Names mode1;
  };
  // The framework section stands before the platform's, so the kit is already pending when the
  // walk reaches NBDTHAL. Nothing in the platform itself is behind, so "Fam", the KBFW Name, can
  // enter the list only as the kit's carrier. Device A is plugged but offers nothing, and its
  // absence shows that the kit rides once.
  const char* kitFirst = "[FrameworkServiceSetup]\nServerVersion=2\n[KBFW]\nName=Fam\n[NBDTHAL]\nDeviceType=Desktop\n";
  const Case cases[] = {
      {"no records", nullptr, nullptr, nullptr, 0, {}, {}},
      {"kit before a desktop platform rides on the platform", kitFirst, nullptr, "[A_1]\nName=A\nPlugin=1\n", 1,
       {L"Fam"}, {}},
      {"kit before a notebook platform rides on the next device",
       "[FrameworkServiceSetup]\nServerVersion=2\n[KBFW]\nName=Fam\n[NBDTHAL]\nDeviceType=Laptop\n", nullptr,
       "[B_0]\nName=B\nPlugin=0\n[A_1]\nName=A\nPlugin=1\n", 1, {L"A"}, {}},
      {"kit after the platform and no device: nothing carries it",
       "[NBDTHAL]\nDeviceType=Desktop\n[MainSDK]\nServerVersion=2\n", nullptr, nullptr, 1, {}, {}},
      {"framework then main SDK behind: one kit item",
       "[FrameworkServiceSetup]\nServerVersion=2\n[MainSDK]\nServerVersion=2\n", nullptr, nullptr, 0, {L"Device Kit"},
       {}},
      {"main SDK walked first: a second kit item",
       "[MainSDK]\nServerVersion=2\n[FrameworkServiceSetup]\nServerVersion=2\n", nullptr, nullptr, 0,
       {L"Device Kit", L"Device Kit"}, {}},
      {"a desktop never lists ALL MB", "[NBDTHAL]\nDeviceType=Desktop\n", nullptr,
       "[ALL MB]\nName=ALL MB\nPlugin=1\nContentCount=1\nContentServerVersion=2\n", 0, {}, {}},
      {"a notebook lists ALL MB by its Name", "[NBDTHAL]\nDeviceType=Laptop\n", nullptr,
       "[ALL MB]\nName=ALL MB\nDisplayName=Board\nPlugin=1\nContentCount=1\nContentServerVersion=2\n", 0,
       {L"ALL MB"}, {L"ALL MB"}},
      {"firmware-only news in mode 0 only; unplugged never", nullptr, nullptr,
       "[A_1]\nName=A\nPlugin=1\nFWCount=1\nFWServerVersion=2\n[B_2]\nName=B\nPlugin=0\nHALCount=1\nServerVersion=2\n",
       0, {L"A"}, {}},
      {"server version none is never newer", "[LightingService]\nServerVersion=none\nLocalVersion=0\n", nullptr,
       "[A_1]\nName=A\nPlugin=1\nHALCount=1\nServerVersion=none\n", 0, {}, {}},
      {"the add-on with its 64-bit half alone behind", nullptr,
       "[LUMO lighting effect add-on]\nCount=1\nServerVersion=1.2.0.0\nLocalVersion=1.2.0.0\n"
       "LocalVersionX64=1.1.0.0\n",
       nullptr, 0, {L"LUMO lighting effect add-on"}, {L"LUMO lighting effect add-on"}},
      {"the add-on with both halves installing its offer", nullptr,
       "[LUMO lighting effect add-on]\nCount=1\nServerVersion=1.2.0.0\nLocalVersion=1.2\nLocalVersionX64=1.3\n",
       nullptr, 0, {}, {}},
      {"an option with Count 0 is not listed; detection libraries never", nullptr,
       "[OptionHal]\nCount=0\nServerVersion=2\n[detectdll]\nCount=1\nServerVersion=2\n"
       "[LUMO lighting effect add-on]\nCount=1\nServerVersion=2\n",
       nullptr, 0, {L"LUMO lighting effect add-on"}, {L"LUMO lighting effect add-on"}},
      {"a device whose section is an earlier item's Name goes by its own Name", nullptr, nullptr,
       "[A]\nName=X_1\nPlugin=1\nHALCount=1\nServerVersion=2\n[X_1]\nName=Y\nPlugin=1\nHALCount=1\nServerVersion=2\n", 0,
       {L"X_1", L"Y"}, {L"X_1", L"Y"}},
      {"two plugged records of one Name: listed once", nullptr, nullptr,
       "[A_1]\nName=A\nPlugin=1\nHALCount=1\nServerVersion=2\n[B_1]\nName=B\nPlugin=1\nHALCount=1\nServerVersion=2\n"
       "[A_2]\nName=A\nPlugin=1\nContentCount=1\nContentServerVersion=2\n",
       0, {L"A", L"B"}, {L"A", L"B"}},
      {"skipped records and components of their own", "[KBFW]\nServerVersion=2\n[VyxPulseAgent]\nServerVersion=2\n"
       "[RampartHouseService]\nServerVersion=2\n[Other]\nServerVersion=2\n",
       nullptr, nullptr, 0, {}, {}},
  };
  for (const Case& c : cases) {
    // Null has to be passed on too, because it clears what the row before stored. The fourth row
    // relies on this: with the third row's plugged device A still in place, the kit would find a
    // carrier and the expected empty list would not hold.
    VersionInfo(c.versions);
    OptionInfo(c.options);
    DeviceInfo(c.devices);
    UpdateItemCount = c.updateItemCount;
    EXPECT_EQ(GetNeedUpdateList(0), c.mode0) << c.what;
    EXPECT_EQ(GetNeedUpdateList(1), c.mode1) << c.what;
  }
}

// A count field says how many numbered keys to look at. Index 0 is the bare key (ServerVersion),
// index 1 would be ServerVersion1, and so on, so a walk of twenty ends at ServerVersion19.
TEST_F(UpdateItemList, DamagedCountWalksTwentyIndexes) {
  VersionInfo(nullptr);
  OptionInfo(nullptr);
  struct Case {
    const char* devices;
    Names expected;
  };
  // The first two rows sit on either side of the limit: news at index 19 is found, news at index
  // 20 is not. The last two put the news at index 0, so even a single step would list A; the empty
  // result shows that a count of "lots" or -1 walks nothing.
  const Case cases[] = {
      {"[A_1]\nName=A\nPlugin=1\nHALCount=9999999\nServerVersion19=2\n", {L"A"}},
      {"[A_1]\nName=A\nPlugin=1\nHALCount=9999999\nServerVersion20=2\n", {}},
      {"[A_1]\nName=A\nPlugin=1\nHALCount=lots\nServerVersion=2\n", {}},
      {"[A_1]\nName=A\nPlugin=1\nHALCount=-1\nServerVersion=2\n", {}},
  };
  for (const Case& c : cases) {
    DeviceInfo(c.devices);
    EXPECT_EQ(GetNeedUpdateList(0), c.expected) << c.devices;
  }
}

TEST_F(UpdateItemList, DeviceKitNeedsANewerFrameworkOrMainSdk) {
  struct Case {
    const char* versions;
    bool expected;
  };
  // Either record alone is enough for true, and equal versions are not. The last two rows differ
  // only in the offer: over a local version of 0, an offer of 1 is newer and "none" is not.
  const Case cases[] = {
      {nullptr, false},
      {"[MainSDK]\nLocalVersion=1\nServerVersion=1\n[FrameworkServiceSetup]\nLocalVersion=1\nServerVersion=1\n", false},
      {"[MainSDK]\nLocalVersion=1.0\nServerVersion=1.1\n", true},
      {"[FrameworkServiceSetup]\nLocalVersion=0\nServerVersion=1\n", true},
      {"[FrameworkServiceSetup]\nLocalVersion=0\nServerVersion=none\n", false},
  };
  for (const Case& c : cases) {
    VersionInfo(c.versions);
    // Taken before the call, so that only lines written by this call are searched. Otherwise a
    // "Need update" logged for an earlier row could satisfy a later one.
    const size_t mark = LogMark();
    EXPECT_EQ(NeedUpdateDeviceKit(), c.expected) << (c.versions ? c.versions : "no records");
    EXPECT_NE(LogSince(mark).find(c.expected ? "[NeedUpdateDeviceKit] Need update" : "[NeedUpdateDeviceKit] up to date"),
              std::string::npos);
  }
}

// A run without firmware (86) lists only what it installs: a device, or the
// family, behind only in its firmware is left out; one behind in anything
// else is listed as before.
TEST_F(UpdateItemList, AListWithoutFirmwareLeavesOutWhatIsBehindOnlyInFirmware) {
  struct Case {
    const char* what;
    const char* versions;
    const char* devices;
    Names withFirmware;
    Names withoutFirmware;
  };
  // In the first row 2.0 equals the offered 2, which leaves firmware 1.1.0 over 1.0.0 as the sole
  // reason to list A. The second row adds a page offer of 2 over 1, and that keeps A in both
  // lists. In the third the Mosai versions count as firmware, so "Fam" goes when firmware is left
  // out.
  const Case cases[] = {
      {"a device behind only in its firmware", nullptr,
       "[A_1]\nName=A\nPlugin=1\nHALCount=1\nServerVersion=2\nLocalVersion=2.0\nFWCount=1\nFWServerVersion=1.1.0\n"
       "FWLocalVersion=1.0.0\n",
       {L"A"}, {}},
      {"a device behind in its firmware and its page", nullptr,
       "[A_1]\nName=A\nPlugin=1\nFWCount=1\nFWServerVersion=1.1.0\nFWLocalVersion=1.0.0\nHTMLCount=1\n"
       "HTMLServerVersion=2\nHTMLLocalVersion=1\n",
       {L"A"}, {L"A"}},
      {"the family behind only in its lid display's firmware",
       "[KBFW]\nName=Fam\n[NBDTHAL]\nDeviceType=Laptop\nHALCount=1\nServerVersion=2\nLocalVersion=2\n"
       "MosaiCount=1\nMosaiServerVersion=3\nMosaiLocalVersion=2\n",
       nullptr, {L"Fam"}, {}},
  };
  for (const Case& c : cases) {
    VersionInfo(c.versions);
    OptionInfo(nullptr);
    DeviceInfo(c.devices);
    UpdateItemCount = 0;
    // Passing true gives what the calls without this argument expect elsewhere: firmware news is
    // listed in mode 0.
    EXPECT_EQ(GetNeedUpdateList(kControlCentreUpdateList, true), c.withFirmware) << c.what;
    EXPECT_EQ(GetNeedUpdateList(kControlCentreUpdateList, false), c.withoutFirmware) << c.what;
  }
}

// The entries an item is judged by: every plugged record of its Name, and
// only the kinds the run installs (firmware only in a run asked for it, never
// in the editor's).
TEST_F(UpdateItemList, OfferHoldsEveryRecordOfTheNameAndOnlyTheKindsTheRunInstalls) {
  // The offered versions 2 to 5 are all different, so each expected line points to one record and
  // kind. The unplugged A_3 has the highest, which would show up at once if plugging were ignored.
  DeviceInfo("[A_1]\nName=A\nPlugin=1\nHALCount=1\nServerVersion=2\nFWCount=1\nFWServerVersion=3\n"
             "[A_2]\nName=A\nPlugin=1\nContentCount=1\nContentServerVersion=4\n"
             "[A_3]\nName=A\nPlugin=0\nHALCount=1\nServerVersion=5\n");
  struct Case {
    int32_t mode;
    bool withFirmware;
    std::vector<std::string> expected;  // section key offered
  };
  // The last row asks for firmware in the editor's mode and still gets none: the mode overrides
  // the flag.
  const Case cases[] = {
      {0, true, {"A_1 LocalVersion 2", "A_1 FWLocalVersion 3", "A_2 ContentLocalVersion 4"}},
      {0, false, {"A_1 LocalVersion 2", "A_2 ContentLocalVersion 4"}},
      {1, true, {"A_1 LocalVersion 2", "A_2 ContentLocalVersion 4"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> offered;
    for (const OfferedEntry& entry : OfferedVersionsOf(L"A", c.mode, c.withFirmware)) {
      // Joined into one string per entry so that the vectors compare directly and a mismatch
      // prints readable text.
      offered.push_back(WideToUtf8(entry.section + L" " + entry.localKey + L" " + entry.offered));
    }
    EXPECT_EQ(offered, c.expected) << "mode " << c.mode << ", firmware " << c.withFirmware;
  }
}

}  // namespace
