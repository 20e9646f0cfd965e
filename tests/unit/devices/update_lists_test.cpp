// The work lists of the lighting editor's update run and of the unattended update.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text.h"
#include "records_fixture.h"
#include "service/devices/engine/update_lists.h"

namespace {

class UpdateLists : public RecordsTest {};

std::vector<std::wstring> Flatten(const std::vector<VidodezUpdateItem>& items) {
  std::vector<std::wstring> out;
  for (const VidodezUpdateItem& item : items) out.push_back(item.Name + L":" + item.Kind);
  return out;
}

TEST_F(UpdateLists, EditorListFromDevicesAndPlatform) {
  struct Case {
    const char* what;
    const char* devices;
    const char* versions;
    std::vector<std::wstring> expected;
  };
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
    DeviceInfo(c.devices);
    VersionInfo(c.versions);
    EXPECT_EQ(Flatten(GetVidodezUpdateList()), c.expected) << c.what;
  }
}

TEST_F(UpdateLists, EditorListLeavesTheLastPairCompared) {
  DeviceInfo("[A_1]\nPlugin=1\nServerVersion=2\nLocalVersion=1\n");
  VersionInfo("[NBDTHAL]\nContentServerVersion=7.1\nContentLocalVersion=7.0\n");
  GetVidodezUpdateList();
  EXPECT_EQ(CurrentLocalVersion.Get(), L"7.0");
  EXPECT_EQ(CurrentServerVersion.Get(), L"7.1");
}

constexpr const char* kOptions =
    "[detectdll]\nName=Detect\nServerVersion=2.0\nLocalVersion=1.0\n"
    "[other]\nName=Other\nServerVersion=2.0\nLocalVersion=1.0\n"
    "[vgadetectdll]\nName=VgaDetect\nServerVersion=2.0\nLocalVersion=1.0\n"
    "[LUMO lighting effect add-on]\nName=Effects\nServerVersion=2.0\nLocalVersion=1.0\n";

TEST_F(UpdateLists, AutomaticListByProductLine) {
  struct Case {
    const char* productLine;
    const char* options;
    const char* versions;
    const wchar_t* expected;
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
    OptionInfo(c.options);
    VersionInfo(c.versions);
    NBDTHalUpdated = false;
    EXPECT_EQ(GetAutoUpdateList(), c.expected) << c.productLine;
    EXPECT_EQ(NBDTHalUpdated.load(), c.nbdtHalUpdated) << WideToUtf8(c.expected);
  }
}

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
  EXPECT_EQ(CurrentServerVersion.Get(), L"2");
}

}  // namespace
