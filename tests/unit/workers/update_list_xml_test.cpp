// The control-centre app's update list, compared as parsed XML over fixture
// record sets, plus one golden text for the printer's form.
#include <gtest/gtest.h>

#include <string>

#include "answers_fixture.h"
#include "service/answers/update_list_xml.h"
#include "xml_outline.h"

namespace {

using answertest::Outline;

// Builds the control-centre app's update list from stored records and checks its entries, their
// items and their version triples. Records and UpdateItemCount are set up first, then
// GetUpdateListXml is called without arguments and its text goes through Outline, which ignores
// the whitespace between elements but keeps order, names, attributes and texts. The golden test
// skips Outline and compares the raw text. Two tests also read the log, because damaged counts and
// characters XML does not allow are reported there as well as handled in the document.
class UpdateListXml : public AnswersTest {};

// An item's count is followed by that many triples of LocalVersion, ServerVersion and ModifyDate:
// the platform's HAL with count 2 has two, one after the other in the same item. Tool Box is the
// exception, with its second triple in a separate item that has a count but no key. Kinds with
// nothing to show still get an item with count 0. The carriers repeat the same kit triple, 2.0 to
// 2.1.
TEST_F(UpdateListXml, DesktopSetWithTheKitRidingOnItsCarriers) {
  FixtureSet("desktop");
  UpdateItemCount = 2;
  // File order of each file; the service before the platform as the file has it;
  // no "ALL MB" on a desktop; the kit (main SDK behind) as items of the platform
  // and the devices; an unplugged device, a repeated name and a device that
  // offers nothing are left out.
  EXPECT_EQ(Outline(GetUpdateListXml()), R"(Name key="LUMO Service" type="Service" ErrorCode="0"
  item key="Service" count="1"
    LocalVersion = "5.0.1"
    ServerVersion = "5.1.0"
    ModifyDate = "2024/03/01"
Name key="Vyx Desktop Lighting" type="Desktop" ErrorCode="12"
  item key="Device Kit" count="1"
    LocalVersion = "2.0"
    ServerVersion = "2.1"
    ModifyDate = "2024/04/02"
  item key="LUMO Kit" count="1"
    LocalVersion = "1.0"
    ServerVersion = "1.1"
    ModifyDate = "2024/01/02"
  item key="HAL" count="2"
    LocalVersion = "2.0"
    ServerVersion = "2.0"
    ModifyDate = "2024/01/03"
    LocalVersion = "3.0"
    ServerVersion = "3.1"
    ModifyDate = "2024/01/04"
  item key="Mosai Matrix Firmware" count="0"
  item key="Tool Box" count="2"
    LocalVersion = "1.0"
    ServerVersion = "1.2"
    ModifyDate = "2024/02/01"
  item count="2"
    LocalVersion = "0"
    ServerVersion = "4.0"
    ModifyDate = "2024/02/02"
  item key="HTML" count="1"
    LocalVersion = "7"
    ServerVersion = "7"
    ModifyDate = "2024/02/03"
  item key="Device SDK" count="0"
Name key="KOVA HAL Central" type="none" ErrorCode="11"
  item key="HAL" count="1"
    LocalVersion = "0"
    ServerVersion = "4.4"
    ModifyDate = "2024/05/02"
Name key="LUMO lighting effect add-on" type="none" ErrorCode="0"
  item key="Service" count="1"
    LocalVersion = "2.2"
    ServerVersion = "2.3"
    ModifyDate = "2024/05/03"
Name key="K1 Keyboard" type="Keyboard" ErrorCode="0"
  item key="Device Kit" count="1"
    LocalVersion = "2.0"
    ServerVersion = "2.1"
    ModifyDate = "2024/04/02"
  item key="LUMO Kit" count="1"
    LocalVersion = "1.0"
    ServerVersion = "1.2"
    ModifyDate = "2024/06/02"
  item key="HAL" count="1"
    LocalVersion = "1.0"
    ServerVersion = "1.0"
    ModifyDate = "2024/06/03"
  item key="HTML" count="1"
    LocalVersion = "0"
    ServerVersion = "1.0"
    ModifyDate = "2024/06/04"
  item key="Device SDK" count="0"
  item key="Device Firmware" count="1"
    LocalVersion = "1.0"
    ServerVersion = "1.0"
    ModifyDate = "2024/06/05"
Name key="M2 Mouse" type="Mouse" ErrorCode="2"
  item key="Device Kit" count="1"
    LocalVersion = "2.0"
    ServerVersion = "2.1"
    ModifyDate = "2024/04/02"
  item key="LUMO Kit" count="0"
  item key="HAL" count="1"
    LocalVersion = "0.9"
    ServerVersion = "1.0"
    ModifyDate = "2024/06/06"
  item key="HTML" count="0"
  item key="Device SDK" count="0"
  item key="Device Firmware" count="0"
)");
}

TEST_F(UpdateListXml, NotebookSetWithTheKitAsItsOwnEntry) {
  FixtureSet("notebook");
  // Zero gives the kit an entry of its own with both its parts, the framework service and the core
  // SDK. The devices carry a Device Kit item all the same, here with the framework's 1.0 to 1.5.
  UpdateItemCount = 0;
  // No kit item on a notebook's platform entry; the kit entry carries the main
  // SDK's error code; the framework is behind, so device kit items show it;
  // "ALL MB" is listed under its DisplayName; the service managed elsewhere
  // (UpdateMode "OMAHA"), HAL Central with Count "0" and the add-on not managed
  // here give no entry.
  EXPECT_EQ(Outline(GetUpdateListXml()), R"(Name key="Vyx Notebook Keyboard" type="Laptop" ErrorCode="0"
  item key="LUMO Kit" count="1"
    LocalVersion = "1.0"
    ServerVersion = "1.0"
    ModifyDate = "2024/01/10"
  item key="HAL" count="1"
    LocalVersion = "0"
    ServerVersion = "2.0"
    ModifyDate = "2024/01/11"
  item key="Mosai Matrix Firmware" count="1"
    LocalVersion = "1.0"
    ServerVersion = "1.1"
    ModifyDate = "2024/01/12"
  item key="HTML" count="0"
  item key="Device SDK" count="1"
    LocalVersion = "1.0"
    ServerVersion = "1.0"
    ModifyDate = "2024/01/13"
Name key="Device Kit" type="Framework" ErrorCode="3"
  item key="KOVA Framework Service" count="1"
    LocalVersion = "1.0"
    ServerVersion = "1.5"
    ModifyDate = "2024/04/01"
  item key="KOVA Core SDK" count="1"
    LocalVersion = "2.0"
    ServerVersion = "2.0"
    ModifyDate = "2024/04/02"
Name key="Board NB" type="MB" ErrorCode="0"
  item key="Device Kit" count="1"
    LocalVersion = "1.0"
    ServerVersion = "1.5"
    ModifyDate = "2024/04/01"
  item key="LUMO Kit" count="1"
    LocalVersion = "1.0"
    ServerVersion = "1.0"
    ModifyDate = "2024/07/01"
  item key="HAL" count="0"
  item key="HTML" count="0"
  item key="Device SDK" count="0"
  item key="Device Firmware" count="0"
Name key="H3 Headset" type="Headset" ErrorCode="0"
  item key="Device Kit" count="1"
    LocalVersion = "1.0"
    ServerVersion = "1.5"
    ModifyDate = "2024/04/01"
  item key="LUMO Kit" count="1"
    LocalVersion = "1.0"
    ServerVersion = "1.0"
    ModifyDate = "0"
  item key="HAL" count="1"
    LocalVersion = "1.0"
    ServerVersion = "1.0"
    ModifyDate = "0"
  item key="HTML" count="0"
  item key="Device SDK" count="0"
  item key="Device Firmware" count="1"
    LocalVersion = "1.0"
    ServerVersion = "1.1"
    ModifyDate = "2024/07/02"
)");
}

TEST_F(UpdateListXml, EntryRules) {
  struct Case {
    const char* what;
    const char* versions;
    const char* options;
    const char* devices;
    int32_t updateItemCount;
    // The expected outline. An empty string is a real result, a parsed document whose root has no
    // children; Outline answers text in angle brackets when the document does not parse or has no
    // single root.
    const char* expected;
  };
  // An entry does not need a usable count: A has ServerVersion=1 and no HALCount, and is listed
  // with HAL count 0 and no triple. The kit row sets the framework at 1 and the main SDK at 2 to
  // show whose versions the item takes when neither is behind. In the last row the count "abc" is
  // sent as stored though nothing is walked for it, and B_2 has an offer of its own, so only its
  // repeated name "0" keeps it out.
  const Case cases[] = {
      {"no records: an empty root", nullptr, nullptr, nullptr, 0, ""},
      {"the service only with UpdateMode VPA",
       "[LightingService]\nUpdateMode=0\nServerVersion=2\n", nullptr, nullptr, 0, ""},
      {"the platform entry exists whatever is behind; a missing KBFW Name reads 0",
       "[NBDTHAL]\nDeviceType=0\n", nullptr, nullptr, 0,
       "Name key=\"0\" type=\"0\" ErrorCode=\"0\"\n  item key=\"LUMO Kit\" count=\"0\"\n  item key=\"HAL\" count=\"0\"\n"
       "  item key=\"Mosai Matrix Firmware\" count=\"0\"\n  item key=\"HTML\" count=\"0\"\n"
       "  item key=\"Device SDK\" count=\"0\"\n"},
      {"kit up to date: devices still carry a kit item with the framework's versions",
       "[FrameworkServiceSetup]\nLocalVersion=1\nServerVersion=1\nModifyDate=D1\n[MainSDK]\nLocalVersion=2\n"
       "ServerVersion=2\n",
       nullptr, "[A_1]\nName=A\nPlugin=1\nServerVersion=1\n", 1,
       "Name key=\"A\" type=\"0\" ErrorCode=\"0\"\n  item key=\"Device Kit\" count=\"1\"\n"
       "    LocalVersion = \"1\"\n    ServerVersion = \"1\"\n    ModifyDate = \"D1\"\n"
       "  item key=\"LUMO Kit\" count=\"0\"\n  item key=\"HAL\" count=\"0\"\n  item key=\"HTML\" count=\"0\"\n"
       "  item key=\"Device SDK\" count=\"0\"\n  item key=\"Device Firmware\" count=\"0\"\n"},
      {"the add-on needs Count other than 0 and UpdateMode VPA; the detection libraries give nothing", nullptr,
       "[LUMO lighting effect add-on]\nCount=0\nUpdateMode=VPA\n[detectdll]\nCount=1\n[Other]\nCount=1\n", nullptr,
       0, ""},
      {"two devices without a Name: the second is a repeat", nullptr, nullptr,
       "[A_1]\nPlugin=1\nHTMLServerVersion=1\nContentCount=abc\n[B_2]\nPlugin=1\nSDKServerVersion=1\n", 1,
       "Name key=\"0\" type=\"0\" ErrorCode=\"0\"\n  item key=\"Device Kit\" count=\"1\"\n"
       "    LocalVersion = \"0\"\n    ServerVersion = \"0\"\n    ModifyDate = \"0\"\n"
       "  item key=\"LUMO Kit\" count=\"abc\"\n  item key=\"HAL\" count=\"0\"\n  item key=\"HTML\" count=\"0\"\n"
       "  item key=\"Device SDK\" count=\"0\"\n  item key=\"Device Firmware\" count=\"0\"\n"},
  };
  for (const Case& c : cases) {
    // The three record kinds and the global are set again for every row, nulls included, so that a
    // row never sees what an earlier one stored.
    VersionInfo(c.versions);
    OptionInfo(c.options);
    DeviceInfo(c.devices);
    UpdateItemCount = c.updateItemCount;
    EXPECT_EQ(Outline(GetUpdateListXml()), c.expected) << c.what;
  }
}

TEST_F(UpdateListXml, DamagedCountsWalkAtMostTwentyIndexes) {
  // Three kinds of damage in one record. HALCount is far too large, with marked values at index
  // 19, the last one walked, and at index 20, the first one beyond. APPCount is negative and adds
  // no triples. ContentCount has leading blanks and a trailing letter but still reads as 3, so
  // indexes 0 to 2 are walked.
  VersionInfo("[NBDTHAL]\nHALCount=9999999\nLocalVersion19=last\nLocalVersion20=beyond\nAPPCount=-4\n"
              "ContentCount=  3x\nContentLocalVersion2=third\n");
  // The mark comes before the call because building the list is what writes the log line checked
  // at the end.
  const size_t mark = LogMark();
  const std::string outline = Outline(GetUpdateListXml());
  // Counts occurrences in the outline. Outline writes an element's name once, on its own line, and
  // none of the stored values contains these names, so the number of hits is the number of
  // elements.
  auto count = [&](const std::string& text) {
    size_t n = 0;
    for (size_t at = outline.find(text); at != std::string::npos; at = outline.find(text, at + 1)) ++n;
    return n;
  };
  // 20 HAL triples and 3 kit triples: 23 of each element.
  EXPECT_EQ(count("LocalVersion"), 23u);
  EXPECT_EQ(count("ModifyDate"), 23u);
  // The attribute keeps the stored number; the limit applies to the walk, not to what the app is
  // told.
  EXPECT_NE(outline.find("item key=\"HAL\" count=\"9999999\""), std::string::npos);
  EXPECT_NE(outline.find("LocalVersion = \"last\""), std::string::npos);
  EXPECT_EQ(outline.find("beyond"), std::string::npos);
  // Index 2 is the third and last that a count of 3 reaches, so finding it proves the damaged
  // count was read as 3 and not as 0.
  EXPECT_NE(outline.find("LocalVersion = \"third\""), std::string::npos);
  EXPECT_NE(LogSince(mark).find("[NBDTHAL] HALCount count 9999999 is more than any record holds, 20 walked"),
            std::string::npos);
}

// Control characters in stored values (and bytes that are not UTF-8) reach
// the app as U+FFFD; the entry is otherwise as usual.
TEST_F(UpdateListXml, ValuesWithCharactersXmlDoesNotAllowAreSentReplaced) {
  // The literals are split after \x7f and \x0c because a hex escape takes in every hex digit that
  // follows; the "0" and the "ad" would otherwise become part of it. 0x7F is a character XML 1.0
  // allows and must come through unchanged, while the lone 0xFF is not UTF-8 and is replaced.
  VersionInfo("[NBDTHAL]\nDeviceType=Desk\x01top\nErrorCode=0\x1b\nHALCount=1\nLocalVersion=1.\x7f" "0\xff\n"
              "[KBFW]\nName=P\x08\x0b\x0c" "ad\n");
  OptionInfo(nullptr);
  // Damages a device's Name and its offered version too, so replacement is checked in attributes
  // and in element texts, for the platform and for a device.
  DeviceInfo("[A_1]\nName=A\x1f\x02Z\nDeviceType=Mouse\nPlugin=1\nHALCount=1\nServerVersion=2\x0e\n");
  UpdateItemCount = 1;
  const size_t mark = LogMark();
  const std::string xml = GetUpdateListXml();
  // Checked on the raw text, since a parser that tolerates control characters would let Outline
  // succeed on a document that a strict reader refuses.
  EXPECT_TRUE(answertest::OnlyXmlChars(xml)) << xml;
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  // Replacement is one for one: the three control characters after "P" give three U+FFFD in a row,
  // neither dropped nor merged.
  EXPECT_EQ(Outline(xml), "Name key=\"P" + r + r + r + "ad\" type=\"Desk" + r + "top\" ErrorCode=\"0" + r +
                              "\"\n"
                              "  item key=\"LUMO Kit\" count=\"0\"\n  item key=\"HAL\" count=\"1\"\n"
                              "    LocalVersion = \"1.\x7f" "0" + r + "\"\n    ServerVersion = \"0\"\n"
                              "    ModifyDate = \"0\"\n"
                              "  item key=\"Mosai Matrix Firmware\" count=\"0\"\n  item key=\"HTML\" count=\"0\"\n"
                              "  item key=\"Device SDK\" count=\"0\"\n"
                              "Name key=\"A" + r + r + "Z\" type=\"Mouse\" ErrorCode=\"0\"\n"
                              "  item key=\"Device Kit\" count=\"1\"\n"
                              "    LocalVersion = \"0\"\n    ServerVersion = \"0\"\n    ModifyDate = \"0\"\n"
                              "  item key=\"LUMO Kit\" count=\"0\"\n  item key=\"HAL\" count=\"1\"\n"
                              "    LocalVersion = \"0\"\n    ServerVersion = \"2" + r + "\"\n"
                              "    ModifyDate = \"0\"\n"
                              "  item key=\"HTML\" count=\"0\"\n  item key=\"Device SDK\" count=\"0\"\n"
                              "  item key=\"Device Firmware\" count=\"0\"\n");
  // The replacement changes what the app sees, so it has to leave a trace in the log.
  EXPECT_NE(LogSince(mark).find("[Answers] A stored value holds characters XML does not allow"), std::string::npos);
}

// The printer's form: declaration, then elements each on its own line with
// their (empty or not) texts, as the packaged tinyxml2 prints them.
TEST_F(UpdateListXml, PrintedFormMatchesTheGoldenText) {
  VersionInfo("[LightingService]\nDeviceType=Service\nUpdateMode=VPA\nErrorCode=0\nLocalVersion=5.0\n"
              "ServerVersion=5.1\nModifyDate=2024/03/01\n");
  OptionInfo(nullptr);
  // The ampersand and angle brackets in the Name bring the printer's escaping into the comparison.
  DeviceInfo("[A_1]\nName=A & <B>\nDeviceType=Mouse\nPlugin=1\nHALCount=1\nServerVersion=2\n");
  UpdateItemCount = 1;
  // Compared character by character, so indentation, line breaks and the declaration count here. A
  // change in how the document is printed fails this test even when the parsed content stays the
  // same.
  EXPECT_EQ(GetUpdateListXml(), Fixture("update_list_golden.xml"));
}

}  // namespace
