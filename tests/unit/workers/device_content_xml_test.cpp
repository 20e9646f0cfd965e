// The lighting editor's device-content list, compared as parsed XML.
#include <gtest/gtest.h>

#include <string>

#include "answers_fixture.h"
#include "service/answers/device_content_xml.h"
#include "xml_outline.h"

namespace {

using answertest::Outline;

// Checks the XML that GetDeviceContentXml builds from the stored version and device records. A
// test writes the records with FixtureSet, or with VersionInfo and DeviceInfo where nullptr stands
// for no record, then compares the answer as an outline of the parsed XML or reads single child
// elements. Records and settings are shared state, so a test has to set or clear both kinds of
// record before it asks. The family element comes first, followed by the listed devices.
class DeviceContentXml : public AnswersTest {
 protected:
  void SetUp() override {
    AnswersTest::SetUp();
    // A SeriesName equal to this value turns nbkbdefaultprofile to 1. Neither fixture set matches
    // it, so both outlines below show 0; FamilyRules overwrites it in each case.
    Setting(L"NoKeyboardSeriesName", L"KN515");
  }
};

TEST_F(DeviceContentXml, FixtureSets) {
  // The family element ends with nbkbdefaultprofile, where the device elements have
  // kbdefaultprofile and LED_ON. For K1 Keyboard the layout goes on the two file names only, so
  // foldername stays the plain Name.
  FixtureSet("desktop");
  // Desktop family names; "ALL MB" listed (keyed by its DisplayName, named by
  // its Name); layout "EU"; the mouse without content left out, the next one
  // of that Name listed; the stand's type without the blank.
  EXPECT_EQ(Outline(GetDeviceContentXml()), R"(Name key="Vyx Desktop Lighting" type="Desktop"
  foldername = "DT500"
  csvname = "DT500_US_DESKTOP"
  pngname = "DT500"
  syncstatus = "1"
  ledcount = "0"
  nbkbdefaultprofile = "0"
Name key="Board X670" type="MB"
  foldername = "ALL MB"
  csvname = "ALL MB"
  pngname = "ALL MB"
  syncstatus = "0"
  ledcount = "0"
  kbdefaultprofile = "0"
  LED_ON = "0"
Name key="K1 Keyboard" type="Keyboard"
  foldername = "K1 Keyboard"
  csvname = "K1 Keyboard_EU"
  pngname = "K1 Keyboard_EU"
  syncstatus = "2"
  ledcount = "0"
  kbdefaultprofile = "1"
  LED_ON = "0"
Name key="M2 Mouse" type="Mouse"
  foldername = "M2 Mouse"
  csvname = "M2 Mouse"
  pngname = "M2 Mouse"
  syncstatus = "0"
  ledcount = "0"
  kbdefaultprofile = "0"
  LED_ON = "0"
Name key="S3 Stand" type="HeadsetStand"
  foldername = "S3 Stand"
  csvname = "S3 Stand"
  pngname = "S3 Stand"
  syncstatus = "0"
  ledcount = "0"
  kbdefaultprofile = "0"
  LED_ON = "0"
)");
  // The second set has to replace the first entirely: a desktop device still on record would show
  // up as an extra element. csvname and pngname differ because a notebook takes them from Name and
  // ContentName.
  FixtureSet("notebook");
  EXPECT_EQ(Outline(GetDeviceContentXml()), R"(Name key="Vyx Notebook Keyboard" type="Laptop"
  foldername = "NB715"
  csvname = "NB715_US_1"
  pngname = "NB715 Pro_US_4"
  syncstatus = "3"
  ledcount = "0"
  nbkbdefaultprofile = "0"
Name key="Board NB" type="MB"
  foldername = "ALL MB"
  csvname = "ALL MB"
  pngname = "ALL MB"
  syncstatus = "1"
  ledcount = "0"
  kbdefaultprofile = "0"
  LED_ON = "0"
)");
}

// The family element alone (csvname, pngname, nbkbdefaultprofile) by platform record.
TEST_F(DeviceContentXml, FamilyRules) {
  struct Case {
    const char* what;
    const wchar_t* setting;
    const char* platform;
    const char* expected;  // csvname|pngname|nbkbdefaultprofile, or "" for no family element
  };
  // For a matching Laptop, Plugin 0 makes both file names the series plus _NOKEYBOARD, while
  // Plugin 1 leaves them as Name and ContentName. The last part is 1 on a match either way, and on
  // the Desktop too. Absent Name and ContentName read as 0, hence 0|0|0.
  const Case cases[] = {
      {"no-keyboard series, keyboard not connected", L"KN515",
       "DeviceType=Laptop\nSeriesName=KN515\nPlugin=0\nName=N\nContentName=C\n", "KN515_NOKEYBOARD|KN515_NOKEYBOARD|1"},
      {"no-keyboard series, keyboard connected: notebook rule", L"KN515",
       "DeviceType=Laptop\nSeriesName=KN515\nPlugin=1\nName=N\nContentName=C\n", "N|C|1"},
      {"no-keyboard series on a desktop with Plugin 1", L"KN515",
       "DeviceType=Desktop\nSeriesName=KN515\nPlugin=1\n", "KN515_US_DESKTOP|KN515|1"},
      {"another series", L"KN515", "DeviceType=Laptop\nSeriesName=KN516\nPlugin=0\nName=N\nContentName=C\n", "N|C|0"},
      {"no setting: no series matches", L"", "DeviceType=Laptop\nSeriesName=0\nPlugin=0\n", "0|0|0"},
      {"a DeviceType other than Laptop or Desktop", L"KN515", "DeviceType=Notebook\nSeriesName=KN515\nPlugin=0\n", ""},
      {"no platform record", L"KN515", nullptr, ""},
  };
  // Without devices a Name element can only be the family's, so the lookup below can't pick up a
  // device where no family is expected.
  DeviceInfo(nullptr);
  for (const Case& c : cases) {
    Setting(L"NoKeyboardSeriesName", c.setting);
    VersionInfo(c.platform ? (std::string("[KBFW]\nName=Fam\n[NBDTHAL]\n") + c.platform).c_str() : nullptr);
    tinyxml2::XMLDocument doc;
    ASSERT_EQ(doc.Parse(GetDeviceContentXml().c_str()), tinyxml2::XML_SUCCESS) << c.what;
    const tinyxml2::XMLElement* family = doc.RootElement()->FirstChildElement("Name");
    if (!*c.expected) {
      EXPECT_EQ(family, nullptr) << c.what;
      continue;
    }
    ASSERT_NE(family, nullptr) << c.what;
    // GetText gives null for an element without text. A missing or empty child becomes an empty
    // part, such as N||1, and fails the comparison instead of crashing the test.
    auto text = [&](const char* child) {
      const tinyxml2::XMLElement* e = family->FirstChildElement(child);
      return std::string(e && e->GetText() ? e->GetText() : "");
    };
    EXPECT_EQ(text("csvname") + "|" + text("pngname") + "|" + text("nbkbdefaultprofile"), c.expected) << c.what;
  }
}

// A control character in a stored value reaches the editor as U+FFFD.
TEST_F(DeviceContentXml, ValuesWithCharactersXmlDoesNotAllowAreSentReplaced) {
  VersionInfo(nullptr);
  // The literal is split after \x01 because a hex escape takes in every hex digit that follows:
  // \x01B would be the single character 0x1B.
  DeviceInfo("[K_1]\nName=K\x01" "B\nDeviceType=Key\x1b" "board\nPlugin=1\nContentCount=1\nLayout=US\n"
             "SyncStatus=1\x10\nKBDefaultProfile=\x02\n");
  const std::string xml = GetDeviceContentXml();
  EXPECT_TRUE(answertest::OnlyXmlChars(xml)) << xml;
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  EXPECT_EQ(Outline(xml), "Name key=\"K" + r + "B\" type=\"Key" + r + "board\"\n  foldername = \"K" + r +
                              "B\"\n  csvname = \"K" + r + "B_US\"\n  pngname = \"K" + r + "B_US\"\n  syncstatus = \"1" +
                              r + "\"\n  ledcount = \"0\"\n  kbdefaultprofile = \"0\"\n  LED_ON = \"0\"\n");
}

TEST_F(DeviceContentXml, DeviceRules) {
  VersionInfo(nullptr);
  // Of twelve records eight are listed. U_7 falls out for Plugin 2, N_8 for having no content, L_9
  // for NOLIGHTING and R_10 for repeating the Name KUS, though its type differs. Layout is matched
  // by case, so us adds no suffix. The headset's KBDefaultProfile 1 and the stand's LED_ON 1 are
  // both sent as 0. E_11's empty Name gives no key, whereas Z_12's absent one reads as 0.
  DeviceInfo(
      "[K_1]\nName=KUS\nDeviceType=Keyboard\nPlugin=1\nContentCount=1\nLayout=US\nKBDefaultProfile=2\n"
      "[K_2]\nName=KJP\nDeviceType=Keyboard\nPlugin=1\nContentCount=1\nLayout=JP\n"
      "[K_3]\nName=KZ\nDeviceType=Keyboard\nPlugin=1\nContentCount=1\n"
      "[K_4]\nName=Klow\nDeviceType=Keyboard\nPlugin=1\nContentCount=1\nLayout=us\n"
      "[H_5]\nName=H\nDeviceType=Headset\nPlugin=1\nContentCount=1\nLED_ON=1\nKBDefaultProfile=1\n"
      "[S_6]\nName=S\nDeviceType=Headset Stand\nPlugin=1\nContentCount=1\nLED_ON=1\n"
      "[U_7]\nName=U\nPlugin=2\nContentCount=1\n"
      "[N_8]\nName=N\nPlugin=1\nContentCount=0\n"
      "[L_9]\nName=L\nPlugin=1\nContentCount=1\nLightingMode=NOLIGHTING\n"
      "[R_10]\nName=KUS\nDeviceType=Mouse\nPlugin=1\nContentCount=1\n"
      "[E_11]\nName=\nPlugin=1\nContentCount=1\n"
      "[Z_12]\nPlugin=1\nContentCount=1\n");
  EXPECT_EQ(Outline(GetDeviceContentXml()), R"(Name key="KUS" type="Keyboard"
  foldername = "KUS"
  csvname = "KUS_US"
  pngname = "KUS_US"
  syncstatus = "0"
  ledcount = "0"
  kbdefaultprofile = "2"
  LED_ON = "0"
Name key="KJP" type="Keyboard"
  foldername = "KJP"
  csvname = "KJP_JP"
  pngname = "KJP_JP"
  syncstatus = "0"
  ledcount = "0"
  kbdefaultprofile = "0"
  LED_ON = "0"
Name key="KZ" type="Keyboard"
  foldername = "KZ"
  csvname = "KZ"
  pngname = "KZ"
  syncstatus = "0"
  ledcount = "0"
  kbdefaultprofile = "0"
  LED_ON = "0"
Name key="Klow" type="Keyboard"
  foldername = "Klow"
  csvname = "Klow"
  pngname = "Klow"
  syncstatus = "0"
  ledcount = "0"
  kbdefaultprofile = "0"
  LED_ON = "0"
Name key="H" type="Headset"
  foldername = "H"
  csvname = "H"
  pngname = "H"
  syncstatus = "0"
  ledcount = "0"
  kbdefaultprofile = "0"
  LED_ON = "1"
Name key="S" type="HeadsetStand"
  foldername = "S"
  csvname = "S"
  pngname = "S"
  syncstatus = "0"
  ledcount = "0"
  kbdefaultprofile = "0"
  LED_ON = "0"
Name type="0"
  foldername
  csvname
  pngname
  syncstatus = "0"
  ledcount = "0"
  kbdefaultprofile = "0"
  LED_ON = "0"
Name key="0" type="0"
  foldername = "0"
  csvname = "0"
  pngname = "0"
  syncstatus = "0"
  ledcount = "0"
  kbdefaultprofile = "0"
  LED_ON = "0"
)");
  // The answer is also written to the log; matching its start is enough to show that.
  EXPECT_NE(Log().find("xmlList : <?xml version=\"1.0\" encoding=\"UTF-8\"?>"), std::string::npos);
}

}  // namespace
