// The work lists of the lighting editor's update run and of the unattended update.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text.h"
#include "records_fixture.h"
#include "service/devices/engine/update_lists.h"

namespace {

class UpdateLists : public RecordsTest {};

// Turns each item into "name:kind" so that one comparison checks the content and the order of the
// whole list. The offered entries are dropped here and checked by a test of their own.
std::vector<std::wstring> Flatten(const std::vector<VidodezUpdateItem>& items) {
  std::vector<std::wstring> out;
  for (const VidodezUpdateItem& item : items) out.push_back(item.Name + L":" + item.Kind);
  return out;
}

// Devices come first, then the service, then the platform. Within one section the HAL walk adds at
// most one Hal entry, placed before Content whatever the order of the keys in the record.
TEST_F(UpdateLists, EditorListFromDevicesAndPlatform) {
  struct Case {
    const char* what;
    const char* devices;
    const char* versions;
    std::vector<std::wstring> expected;
  };
  // The HAL walk goes on past an equal pair but stops at an index that offers nothing: 1.0 against
  // 1.0 leads on to 1.1 over 1.0 at index 1, while ServerVersion=0 hides the same index 1. Content
  // has no such walk, so A_1 with just a second kit is left out and B_2, offering 3 with nothing
  // installed, is listed. Plugin=0 keeps a device out but not the service or the platform, as the
  // last row shows.
  const Case cases[] = {
      {"nothing behind", "[A_1]\nPlugin=1\nServerVersion=1.0\nLocalVersion=1.0\n", nullptr, {}},
      {"HAL behind at index 1 only",
       "[A_1]\nPlugin=1\nServerVersion=1.0\nLocalVersion=1.0\nServerVersion1=1.1\nLocalVersion1=1.0\n", nullptr,
       {L"A_1:Hal"}},
      {"index 0 offers nothing: index 1 is not looked at",
       "[A_1]\nPlugin=1\nServerVersion=0\nServerVersion1=1.1\nLocalVersion1=1.0\n", nullptr, {}},
      {"HAL and kit behind: Hal first, one Hal entry",
       "[A_1]\nPlugin=1\nContentServerVersion=2\nContentLocalVersion=1\nServerVersion=2\nLocalVersion=1\n"
       "ServerVersion1=2\nLocalVersion1=1\n",
       nullptr, {L"A_1:Hal", L"A_1:Content"}},
      {"unplugged devices are left out", "[A_1]\nPlugin=0\nServerVersion=2\nLocalVersion=1\n", nullptr, {}},
      {"only the first content kit",
       "[A_1]\nPlugin=1\nContentServerVersion1=2\nContentLocalVersion1=1\n[B_2]\nPlugin=1\nContentServerVersion=3\n",
       nullptr, {L"B_2:Content"}},
      {"versions 0 and none are never behind",
       "[A_1]\nPlugin=1\nServerVersion=none\nLocalVersion=1.0\nContentServerVersion=0\nContentLocalVersion=0\n",
       "[LightingService]\nServerVersion=none\nLocalVersion=0\n", {}},
      {"service and platform after the devices, in their order", "[A_1]\nPlugin=1\nContentServerVersion=2\n",
       "[NBDTHAL]\nPlugin=0\nServerVersion=2\nLocalVersion=1\nContentServerVersion=2\nContentLocalVersion=1\n"
       "[LightingService]\nPlugin=0\nServerVersion=5.1\nLocalVersion=5.0\n",
       {L"A_1:Content", L"LightingService:Service", L"NBDTHAL:Hal", L"NBDTHAL:Content"}},
  };
  for (const Case& c : cases) {
    // Both records are written again for each row, because the list is built from the two together
    // and a leftover section would add items to the next case.
    DeviceInfo(c.devices);
    VersionInfo(c.versions);
    EXPECT_EQ(Flatten(GetVidodezUpdateList()), c.expected) << c.what;
  }
}

// Each entry as "section localKey=offered".
std::vector<std::wstring> Entries(const OfferedVersions& offered) {
  // Leaves out the file and the server key, so tests that care about them have to compare those
  // fields directly.
  std::vector<std::wstring> out;
  for (const OfferedEntry& entry : offered) out.push_back(entry.section + L" " + entry.localKey + L"=" + entry.offered);
  return out;
}

// The entries each item of the editor's list offers come from the walk that
// lists it: every HAL index behind, the first content kit, the pairs.
TEST_F(UpdateLists, EditorListItemsOfferTheEntriesTheyWereListedFor) {
  // The HAL walk sees 2 over 1, then 3 equal to 3, then 5 over 4, and ends at index 3, which
  // offers 0. The item therefore carries indexes 0 and 2, and the 9 at index 4 is not reached.
  // ContentServerVersion1=8 is ignored because just the first kit is read.
  DeviceInfo("[A_1]\nPlugin=1\nServerVersion=2\nLocalVersion=1\nServerVersion1=3\nLocalVersion1=3\n"
             "ServerVersion2=5\nLocalVersion2=4\nServerVersion3=0\nServerVersion4=9\n"
             "ContentServerVersion=7\nContentLocalVersion=6\nContentServerVersion1=8\n");
  VersionInfo("[NBDTHAL]\nServerVersion=2\nLocalVersion=1\nContentServerVersion=4\nContentLocalVersion=3\n"
              "[LightingService]\nServerVersion=5.1\nLocalVersion=5.0\n");
  const std::vector<VidodezUpdateItem> items = GetVidodezUpdateList();
  // This has to be an ASSERT: the loop below uses the item's index for the expected table, and
  // items[4] is read afterwards, so a list of another length must stop the test here.
  ASSERT_EQ(Flatten(items), (std::vector<std::wstring>{L"A_1:Hal", L"A_1:Content", L"LightingService:Service",
                                                       L"NBDTHAL:Hal", L"NBDTHAL:Content"}));
  const std::vector<std::vector<std::wstring>> expected = {
      {L"A_1 LocalVersion=2", L"A_1 LocalVersion2=5"},
      {L"A_1 ContentLocalVersion=7"},
      {L"LightingService LocalVersion=5.1"},
      {L"NBDTHAL LocalVersion=2"},
      {L"NBDTHAL ContentLocalVersion=4"},
  };
  for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(Entries(items[i].Offered), expected[i]) << i;
  // An entry also names where its offer is recorded: device items point to the device file and
  // platform items to the version file, with the key as spelled for that index and kind.
  EXPECT_EQ(items[0].Offered[0].file, DeviceInfoIniPath);
  EXPECT_EQ(items[0].Offered[0].serverKey, L"ServerVersion");
  EXPECT_EQ(items[4].Offered[0].file, VersionInfoIniPath);
  EXPECT_EQ(items[4].Offered[0].serverKey, L"ContentServerVersion");
}

// Building the list has a side effect: the pair compared last stays in CurrentLocalVersion and
// CurrentServerVersion. The device's 2 over 1 is compared first and the platform's content pair
// last, so 7.0 and 7.1 remain. The returned list is not needed here.
TEST_F(UpdateLists, EditorListLeavesTheLastPairCompared) {
  DeviceInfo("[A_1]\nPlugin=1\nServerVersion=2\nLocalVersion=1\n");
  VersionInfo("[NBDTHAL]\nContentServerVersion=7.1\nContentLocalVersion=7.0\n");
  GetVidodezUpdateList();
  EXPECT_EQ(CurrentLocalVersion.Get(), L"7.0");
  EXPECT_EQ(CurrentServerVersion.Get(), L"7.1");
}

// All four sections are behind by the same 2.0 over 1.0, so one missing from a list was left out
// because of its name or the product line, not its version. Each Name differs from its section,
// which lets a test tell which of the two was used.
constexpr const char* kOptions =
    "[detectdll]\nName=Detect\nServerVersion=2.0\nLocalVersion=1.0\n"
    "[other]\nName=Other\nServerVersion=2.0\nLocalVersion=1.0\n"
    "[vgadetectdll]\nName=VgaDetect\nServerVersion=2.0\nLocalVersion=1.0\n"
    "[LUMO lighting effect add-on]\nName=Effects\nServerVersion=2.0\nLocalVersion=1.0\n";

// The result is one text that starts with "Update" and adds a dot and the section name for each
// item; the bare word means there is nothing to do. The two laptop lines keep the effect add-on
// but drop both detection libraries, and [other] is in no list although it is behind. A component
// with both its own pair and its content behind is named once.
TEST_F(UpdateLists, AutomaticListByProductLine) {
  struct Case {
    const char* productLine;
    const char* options;
    const char* versions;
    const wchar_t* expected;
    // Expected only when the platform's own pair is behind. A row with just its content pair
    // behind still lists NBDTHAL but leaves the flag false.
    bool nbdtHalUpdated;
  };
  const Case cases[] = {
      {"MB", nullptr, nullptr, L"Update", false},
      {"MB", kOptions, nullptr, L"Update.detectdll.vgadetectdll.LUMO lighting effect add-on", false},
      {"Vyx_Laptop", kOptions, nullptr, L"Update.LUMO lighting effect add-on", false},
      {"Ruk_Laptop", kOptions, nullptr, L"Update.LUMO lighting effect add-on", false},
      {"MB", nullptr,
       "[Other]\nServerVersion=2\nLocalVersion=1\n[VyxPulseAgent]\nServerVersion=2\nLocalVersion=1\n"
       "[NBDTHAL]\nServerVersion=2\nLocalVersion=1\nContentServerVersion=2\nContentLocalVersion=1\n"
       "[LightingService]\nContentServerVersion=2\nContentLocalVersion=1\n",
       L"Update.VyxPulseAgent.NBDTHAL.LightingService", true},
      {"MB", nullptr, "[NBDTHAL]\nContentServerVersion=2\nContentLocalVersion=1\n", L"Update.NBDTHAL", false},
      {"MB", nullptr, "[LightingService]\nServerVersion=0\nLocalVersion=0\n", L"Update", false},
  };
  for (const Case& c : cases) {
    ProductLine = c.productLine;
    // A null text must clear what the row before wrote: the fifth row follows three with kOptions
    // and expects none of the add-ons.
    OptionInfo(c.options);
    VersionInfo(c.versions);
    // The flag is shared state that outlives the call. Without this reset, the true from the row
    // that lists all three components could show up in the content-only row after it.
    NBDTHalUpdated = false;
    EXPECT_EQ(GetAutoUpdateList(), c.expected) << c.productLine;
    EXPECT_EQ(NBDTHalUpdated.load(), c.nbdtHalUpdated) << WideToUtf8(c.expected);
  }
}

// Each name of the unattended list offers the entries its walk found behind;
// the effect add-on's 64-bit half is judged with it where the record holds one.
TEST_F(UpdateLists, AutomaticListItemsOfferTheEntriesTheyWereListedFor) {
  struct Case {
    const char* what;
    const char* options;
    const char* versions;
    const wchar_t* name;
    std::vector<std::wstring> expected;
  };
  const Case cases[] = {
      {"add-on with its 64-bit half",
       "[LUMO lighting effect add-on]\nServerVersion=2.1\nLocalVersion=2.0\nLocalVersionX64=2.0\n", nullptr,
       L"LUMO lighting effect add-on",
       {L"LUMO lighting effect add-on LocalVersion=2.1", L"LUMO lighting effect add-on LocalVersionX64=2.1"}},
      {"add-on without a 64-bit half", "[LUMO lighting effect add-on]\nServerVersion=2.1\nLocalVersion=2.0\n",
       nullptr, L"LUMO lighting effect add-on", {L"LUMO lighting effect add-on LocalVersion=2.1"}},
      // The add-on is behind when either half is.
      {"add-on with its 64-bit half alone behind",
       "[LUMO lighting effect add-on]\nServerVersion=2.1\nLocalVersion=2.1.0.0\nLocalVersionX64=2.0.9\n", nullptr,
       L"LUMO lighting effect add-on",
       {L"LUMO lighting effect add-on LocalVersion=2.1", L"LUMO lighting effect add-on LocalVersionX64=2.1"}},
      {"add-on with both halves installing the offer",
       "[LUMO lighting effect add-on]\nServerVersion=2.1\nLocalVersion=2.1\nLocalVersionX64=2.1.0.0\n", nullptr,
       L"LUMO lighting effect add-on", {}},
      {"only a detection library's own pair counts",
       "[detectdll]\nServerVersion=2\nLocalVersion=2\nLocalVersionX64=1\n", nullptr, L"detectdll", {}},
      {"detection library: one pair", "[detectdll]\nServerVersion=2\nLocalVersion=1\nLocalVersionX64=1\n", nullptr,
       L"detectdll", {L"detectdll LocalVersion=2"}},
      {"component: its pair and its first content kit", nullptr,
       "[NBDTHAL]\nServerVersion=2\nLocalVersion=1\nContentServerVersion=4\nContentLocalVersion=3\n",
       L"NBDTHAL", {L"NBDTHAL LocalVersion=2", L"NBDTHAL ContentLocalVersion=4"}},
      {"component with only its content behind", nullptr,
       "[LightingService]\nServerVersion=5\nLocalVersion=5\nContentServerVersion=4\nContentLocalVersion=3\n",
       L"LightingService", {L"LightingService ContentLocalVersion=4"}},
      {"a name the list does not hold", "[other]\nServerVersion=2\nLocalVersion=1\n", nullptr, L"other", {}},
      {"current: nothing", "[detectdll]\nServerVersion=2\nLocalVersion=2\n", nullptr, L"detectdll", {}},
  };
  for (const Case& c : cases) {
    OptionInfo(c.options);
    VersionInfo(c.versions);
    // The offers are asked for before this round's list is built, so they have to come from the
    // records themselves and not from a list made earlier.
    EXPECT_EQ(Entries(AutoUpdateOffered(c.name)), c.expected) << c.what;
    // Listed exactly when it offers something.
    const std::wstring list = GetAutoUpdateList();
    // The search includes the dot that separates names, so it matches only at the start of an
    // entry. This ties the two functions together: a listed name without offers, or offers for a
    // name that is not listed, fails.
    EXPECT_EQ(list.find(L"." + std::wstring(c.name)) != std::wstring::npos, !c.expected.empty()) << c.what;
  }
}

// The log uses the Name from the record and not the section, so [detectdll] appears as Detect. An
// update found through the content pair gets the extra [Content] mark.
TEST_F(UpdateLists, AutomaticListLogsWhatItAdds) {
  ProductLine = "MB";
  OptionInfo(kOptions);
  VersionInfo("[NBDTHAL]\nName=B650 RAMPART\nContentServerVersion=2\nContentLocalVersion=1\n");
  GetAutoUpdateList();
  for (const char* line : {"[AutoUpdate] Detect", "[AutoUpdate] VgaDetect", "[AutoUpdate] Effects",
                           "[AutoUpdate][Content] B650 RAMPART"}) {
    EXPECT_EQ(LogCount(line), 1) << line;
  }
  EXPECT_EQ(LogCount("[AutoUpdate] Other"), 0);
  // The options all offer "2.0", so the plain "2" left here can only come from the platform's
  // content pair, which was compared after them.
  EXPECT_EQ(CurrentServerVersion.Get(), L"2");
}

}  // namespace
