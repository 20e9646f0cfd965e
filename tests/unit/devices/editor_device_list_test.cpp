// The lighting editor's device list: its entries, its count and the platform
// answer, over device and component records written per case.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text.h"
#include "records_fixture.h"
#include "service/records/editor_device_list.h"

namespace {

// The records below spell this series out as KN515, so the constant and those texts have to change
// together.
constexpr const wchar_t* kNoKeyboardSeries = L"KN515";

class EditorDeviceList : public RecordsTest {
 protected:
  void SetUp() override {
    RecordsTest::SetUp();
    // Set for each test here; the last but one test replaces it to see the list without such a
    // series.
    Setting(L"NoKeyboardSeriesName", kNoKeyboardSeries);
  }
};

TEST_F(EditorDeviceList, DeviceEntries) {
  struct Case {
    const char* what;
    const char* record;
    // An entry is six values joined by commas. For a device they are the name twice, the name with
    // its layout twice, the type and the sync status: layout EU turns K1 into K1_EU, while US adds
    // nothing. "Headset Stand" loses its space.
    std::vector<std::wstring> entries;
    const char* logLine;
  };
  const Case cases[] = {
      {"EU keyboard",
       "[K1_2D191001]\nName=K1\nDeviceType=Keyboard\nLayout=EU\nSyncStatus=true\nPlugin=1\nContentCount=1\n",
       {L"K1,K1,K1_EU,K1_EU,Keyboard,true"}, "[ReturnVidodezDevice] EU Keyboard"},
      {"JP keyboard",
       "[K1_2D191001]\nName=K1\nDeviceType=Keyboard\nLayout=JP\nSyncStatus=false\nPlugin=1\nContentCount=2\n",
       {L"K1,K1,K1_JP,K1_JP,Keyboard,false"}, "[ReturnVidodezDevice] JP Keyboard"},
      {"US keyboard",
       "[K1_2D191001]\nName=K1\nDeviceType=Keyboard\nLayout=US\nSyncStatus=true\nPlugin=1\nContentCount=1\n",
       {L"K1,K1,K1,K1,Keyboard,true"}, "[ReturnVidodezDevice] US Keyboard"},
      {"headset stand",
       "[S_2D193001]\nName=S\nDeviceType=Headset Stand\nSyncStatus=true\nPlugin=1\nContentCount=1\n",
       {L"S,S,S,S,HeadsetStand,true"}, nullptr},
      {"missing keys read 0", "[M_1]\nPlugin=1\nContentCount=1\n", {L"0,0,0,0,0,0"}, nullptr},
      {"not plugged", "[M_1]\nName=M\nDeviceType=Mouse\nPlugin=0\nContentCount=1\n", {}, nullptr},
      {"no content", "[M_1]\nName=M\nDeviceType=Mouse\nPlugin=1\nContentCount=0\n", {}, nullptr},
      {"section order",
       "[B_2]\nName=B\nDeviceType=Mouse\nPlugin=1\nContentCount=1\nSyncStatus=true\n"
       "[A_1]\nName=A\nDeviceType=Mousepad\nPlugin=1\nContentCount=1\nSyncStatus=false\n",
       {L"B,B,B,B,Mouse,true", L"A,A,A,A,Mousepad,false"}, nullptr},
  };
  for (const Case& c : cases) {
    DeviceInfo(c.record);
    // Without a platform record, the list and the count depend on the device records alone.
    VersionInfo(nullptr);
    // Marks the log's end, so that a line written by an earlier case cannot satisfy this one.
    const size_t mark = LogMark();
    EXPECT_EQ(ReturnVidodezDevice(), c.entries) << c.what;
    // For device records alone the count equals the length of the list; with a platform record the
    // two can differ, as the product-line cases show.
    EXPECT_EQ(CountVidodezDevices(), static_cast<int32_t>(c.entries.size())) << c.what;
    if (c.logLine) {
      EXPECT_NE(LogSince(mark).find(c.logLine), std::string::npos) << c.what;
    }
  }
}

TEST_F(EditorDeviceList, CurrentDeviceTypeIsTheLastEntryBuilt) {
  // The type is set before the plug flag is looked at but after the content count: S sets
  // HeadsetStand, M sets Mouse although it is not listed, and P has no content and sets nothing.
  // Mouse therefore remains.
  DeviceInfo("[S_1]\nName=S\nDeviceType=Headset Stand\nPlugin=1\nContentCount=1\n"
             "[M_1]\nName=M\nDeviceType=Mouse\nPlugin=0\nContentCount=1\n"
             "[P_1]\nName=P\nDeviceType=Mousepad\nPlugin=1\nContentCount=0\n");
  ReturnVidodezDevice();
  EXPECT_EQ(CurrentDeviceType.Get(), L"Mouse");
  // The second call starts with Mouse still stored, so the new answer shows that the value is
  // replaced.
  DeviceInfo("[S_1]\nName=S\nDeviceType=Headset Stand\nPlugin=1\nContentCount=1\n");
  ReturnVidodezDevice();
  EXPECT_EQ(CurrentDeviceType.Get(), L"HeadsetStand");
}

// Adds one entry and one to the count in each product-line case, so whatever exceeds that comes
// from the platform record.
constexpr const char* kOneDevice = "[M_1]\nName=M\nDeviceType=Mouse\nPlugin=1\nContentCount=1\nSyncStatus=true\n";

TEST_F(EditorDeviceList, PlatformEntryByProductLine) {
  struct Case {
    const char* what;
    const char* productLine;
    std::string platform;  // versioninfo.ini
    const wchar_t* first;  // the platform entry, or nullptr for none
    // Kept apart from the list because the two follow different rules. An unplugged notebook
    // keyboard gives two entries but a count of 1, and the mainboard line gives one entry but a
    // count of 2.
    int32_t count;
  };
  const std::string kbfw = "[KBFW]\nName=KX717PK_US_PERKEY\n";
  // A platform entry joins the KBFW name, series, name, content name, type and sync status. On a
  // desktop the third and fourth values come from the series instead: S1 gives S1_US_DESKTOP and
  // S1, not S1 BOARD and C. A no-keyboard series whose record is not plugged gets _NOKEYBOARD in
  // both places and is listed even on a line that otherwise lists no platform.
  const Case cases[] = {
      {"notebook", "Vyx_Laptop",
       kbfw + "[NBDTHAL]\nSeriesName=KX717\nName=KX717PK_US\nContentName=KX717PK_US_11\nDeviceType=Laptop\n"
              "Plugin=1\nSyncStatus=true\n",
       L"KX717PK_US_PERKEY,KX717,KX717PK_US,KX717PK_US_11,Laptop,true", 2},
      {"notebook whose keyboard record is not plugged: listed, not counted", "Vyx_Laptop",
       kbfw + "[NBDTHAL]\nSeriesName=KX717\nName=KX717PK_US\nContentName=C\nDeviceType=Laptop\nPlugin=0\n",
       L"KX717PK_US_PERKEY,KX717,KX717PK_US,C,Laptop,0", 1},
      {"desktop", "DT",
       kbfw + "[NBDTHAL]\nSeriesName=S1\nName=S1 BOARD\nContentName=C\nDeviceType=Desktop\nPlugin=1\n"
              "SyncStatus=false\n",
       L"KX717PK_US_PERKEY,S1,S1_US_DESKTOP,S1,Desktop,false", 2},
      {"mainboard line: counted, not listed", "MB",
       kbfw + "[NBDTHAL]\nSeriesName=S1\nDeviceType=Desktop\nPlugin=1\n", nullptr, 2},
      {"Ruk notebook: neither", "Ruk_Laptop", kbfw + "[NBDTHAL]\nSeriesName=R1\nDeviceType=Laptop\nPlugin=1\n",
       nullptr, 1},
      {"no platform record on a notebook line: an entry of zeros", "Vyx_Laptop", "", L"0,0,0,0,0,0", 1},
      {"no-keyboard series without its keyboard", "Ruk_Laptop",
       kbfw + "[NBDTHAL]\nSeriesName=KN515\nName=N\nContentName=C\nDeviceType=Laptop\nPlugin=0\n"
              "SyncStatus=true\n",
       L"KX717PK_US_PERKEY,KN515,KN515_NOKEYBOARD,KN515_NOKEYBOARD,Laptop,true", 2},
      {"no-keyboard series with its keyboard: the ordinary rules", "Vyx_Laptop",
       kbfw + "[NBDTHAL]\nSeriesName=KN515\nName=N\nContentName=C\nDeviceType=Laptop\nPlugin=1\n",
       L"KX717PK_US_PERKEY,KN515,N,C,Laptop,0", 2},
  };
  for (const Case& c : cases) {
    ProductLine = c.productLine;
    DeviceInfo(kOneDevice);
    VersionInfo(c.platform.c_str());
    std::vector<std::wstring> expected;
    // The platform entry comes ahead of the devices, and the comparison is by order.
    if (c.first) expected.push_back(c.first);
    expected.push_back(L"M,M,M,M,Mouse,true");
    EXPECT_EQ(ReturnVidodezDevice(), expected) << c.what;
    EXPECT_EQ(CountVidodezDevices(), c.count) << c.what;
  }
}

TEST_F(EditorDeviceList, NoKeyboardSeriesIsLogged) {
  ProductLine = "MB";
  VersionInfo("[NBDTHAL]\nSeriesName=KN515\nPlugin=0\n");
  DeviceInfo(nullptr);
  // There is no device record, and the MB line lists no ordinary platform entry, so the single
  // entry can only come from the no-keyboard rule.
  EXPECT_EQ(ReturnVidodezDevice().size(), 1u);
  EXPECT_EQ(LogCount("[ReturnVidodezDevice] KN515 no connectted KB"), 1);
}

TEST_F(EditorDeviceList, WithoutTheSettingNoSeriesIsTheNoKeyboardOne) {
  Setting(L"NoKeyboardSeriesName", L"");
  ProductLine = "MB";
  // A missing key also reads as 0. If series 0 were taken for the no-keyboard one, the list would
  // hold an entry and the count would be 1.
  VersionInfo("[NBDTHAL]\nSeriesName=0\nPlugin=0\n");
  DeviceInfo(nullptr);
  EXPECT_TRUE(ReturnVidodezDevice().empty());
  EXPECT_EQ(CountVidodezDevices(), 0);
}

TEST_F(EditorDeviceList, PlatformAnswer) {
  // The type is compared with case, so "desktop" does not count, and it is read from NBDTHAL only:
  // the same value under KBFW gives false.
  const std::pair<const char*, bool> cases[] = {
      {"[NBDTHAL]\nDeviceType=Laptop\n", true},   {"[NBDTHAL]\nDeviceType=Desktop\n", true},
      {"[NBDTHAL]\nDeviceType=desktop\n", false}, {"[NBDTHAL]\nDeviceType=none\n", false},
      {"[KBFW]\nDeviceType=Laptop\n", false},
  };
  for (const auto& [record, expected] : cases) {
    VersionInfo(record);
    EXPECT_EQ(IsNBDTPlatform(), expected) << record;
  }
  // No platform record at all is answered with false, not with an error.
  VersionInfo(nullptr);
  EXPECT_FALSE(IsNBDTPlatform());
}

}  // namespace
