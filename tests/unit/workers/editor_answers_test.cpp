// The lighting editor's device list and version answer, compared as parsed XML.
#include <gtest/gtest.h>

#include <string>

#include "answers_fixture.h"
#include "platform/registry.h"
#include "service/host/constants.h"
#include "service/answers/editor_answers.h"
#include "service/answers/update_items.h"
#include "xml_outline.h"

namespace {

using answertest::Outline;

// Checks three answers for the lighting editor: the device list and the versions, both as XML
// outlines, and the number of pending updates as text. Each test writes option, version and device
// records, singly or as a fixture set, and then asks. Passing nullptr clears one kind of record,
// which matters in the table tests because records stay in place from case to case. The agent's
// local version is the exception: it comes from the registry, not from a record.
class EditorAnswers : public AnswersTest {
 protected:
  // The agent's own registration, as its set-up writes it.
  static void RegisterAgent(const wchar_t* version) {
    namespace reg = platform::registry;
    reg::Key::Create(reg::Hive::LocalMachine, RegKeyKovaWow64 + L"Vyx Pulse Agent")
        .Set(L"Version", reg::Value::String(version));
  }
};

TEST_F(EditorAnswers, DeviceListOverTheFixtureSets) {
  struct Case {
    const char* set;
    const char* expected;
  };
  // An item's count says how many triples of LocalVersion, ServerVersion and ModifyDate follow it:
  // the desktop HAL has 2, and a count of 0 leaves the item empty.
  const Case cases[] = {
      // The service before the platform as the file has it; the add-on; no
      // "ALL MB" on a desktop; a device without content is left out, so the
      // next device of the same Name is listed; the stand's type as stored.
      {"desktop", R"(Name key="LUMO Service" type="Service"
  item key="Service" count="1"
    LocalVersion = "5.0.1"
    ServerVersion = "5.1.0"
    ModifyDate = "2024/03/01"
Name key="Vyx Desktop Lighting" type="Desktop"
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
Name key="LUMO lighting effect add-on" type="none"
  item key="Service" count="1"
    LocalVersion = "2.2"
    ServerVersion = "2.3"
    ModifyDate = "2024/05/03"
Name key="K1 Keyboard" type="Keyboard"
  item key="LUMO Kit" count="1"
    LocalVersion = "1.0"
    ServerVersion = "1.2"
    ModifyDate = "2024/06/02"
  item key="HAL" count="1"
    LocalVersion = "1.0"
    ServerVersion = "1.0"
    ModifyDate = "2024/06/03"
Name key="M2 Mouse" type="Mouse"
  item key="LUMO Kit" count="1"
    LocalVersion = "0"
    ServerVersion = "3.0"
    ModifyDate = "0"
  item key="HAL" count="0"
Name key="S3 Stand" type="Headset Stand"
  item key="LUMO Kit" count="1"
    LocalVersion = "0"
    ServerVersion = "0"
    ModifyDate = "0"
  item key="HAL" count="0"
)"},
      // A notebook lists "ALL MB" under its DisplayName; an unlit headset, a
      // service and an add-on managed elsewhere are left out.
      {"notebook", R"(Name key="Vyx Notebook Keyboard" type="Laptop"
  item key="LUMO Kit" count="1"
    LocalVersion = "1.0"
    ServerVersion = "1.0"
    ModifyDate = "2024/01/10"
  item key="HAL" count="1"
    LocalVersion = "0"
    ServerVersion = "2.0"
    ModifyDate = "2024/01/11"
Name key="Board NB" type="MB"
  item key="LUMO Kit" count="1"
    LocalVersion = "1.0"
    ServerVersion = "1.0"
    ModifyDate = "2024/07/01"
  item key="HAL" count="0"
)"},
  };
  for (const Case& c : cases) {
    FixtureSet(c.set);
    EXPECT_EQ(Outline(GetVidodezDeviceListXml()), c.expected) << c.set;
  }
}

TEST_F(EditorAnswers, DeviceListRules) {
  struct Case {
    const char* what;
    const char* options;
    const char* devices;
    const char* expected;
  };
  // Triples are read by index: the first field name has no number, the next ones end in 1 and 2,
  // so ContentServerVersion2 lands in the third triple alone and the other two show 0. Skipping a
  // repeated Name must not end the walk, which is why C_3 follows the second A. A missing
  // DeviceType reads as type 0.
  const Case cases[] = {
      {"no records: an empty root", nullptr, nullptr, ""},
      {"the add-on with Count 0 is still listed", "[LUMO lighting effect add-on]\nCount=0\nUpdateMode=VPA\n", nullptr,
       "Name key=\"LUMO lighting effect add-on\" type=\"none\"\n  item key=\"Service\" count=\"1\"\n"
       "    LocalVersion = \"0\"\n    ServerVersion = \"0\"\n    ModifyDate = \"0\"\n"},
      {"unlit and unsupported devices are left out", nullptr,
       "[A_1]\nName=A\nPlugin=1\nLightingMode=NOSUPPORTLUMO\n[B_2]\nName=B\nPlugin=1\nLightingMode=NOLIGHTING\n", ""},
      {"the second of a repeated Name is left out, the third is listed", nullptr,
       "[A_1]\nName=A\nPlugin=1\nContentCount=1\n[A_2]\nName=A\nPlugin=1\nContentCount=1\n[C_3]\nName=C\nPlugin=1\n"
       "ContentCount=1\n",
       "Name key=\"A\" type=\"0\"\n  item key=\"LUMO Kit\" count=\"1\"\n"
       "    LocalVersion = \"0\"\n    ServerVersion = \"0\"\n    ModifyDate = \"0\"\n  item key=\"HAL\" count=\"0\"\n"
       "Name key=\"C\" type=\"0\"\n  item key=\"LUMO Kit\" count=\"1\"\n"
       "    LocalVersion = \"0\"\n    ServerVersion = \"0\"\n    ModifyDate = \"0\"\n  item key=\"HAL\" count=\"0\"\n"},
      {"ContentCount 3 gives three triples", nullptr,
       "[A_1]\nName=A\nPlugin=1\nContentCount=3\nContentLocalVersion=a0\nContentLocalVersion1=a1\n"
       "ContentLocalVersion2=a2\nContentServerVersion2=s2\n",
       "Name key=\"A\" type=\"0\"\n  item key=\"LUMO Kit\" count=\"3\"\n"
       "    LocalVersion = \"a0\"\n    ServerVersion = \"0\"\n    ModifyDate = \"0\"\n"
       "    LocalVersion = \"a1\"\n    ServerVersion = \"0\"\n    ModifyDate = \"0\"\n"
       "    LocalVersion = \"a2\"\n    ServerVersion = \"s2\"\n    ModifyDate = \"0\"\n"
       "  item key=\"HAL\" count=\"0\"\n"},
  };
  // No case sets version records, so clearing them once keeps the service and platform elements
  // out of every outline.
  VersionInfo(nullptr);
  for (const Case& c : cases) {
    // Both kinds are written on every turn, nullptr included, so that a case starts without the
    // records of the one before.
    OptionInfo(c.options);
    DeviceInfo(c.devices);
    EXPECT_EQ(Outline(GetVidodezDeviceListXml()), c.expected) << c.what;
  }
}

// The desktop fixture's versions answer, with the agent registered as `agent`.
std::string DesktopVersions(const std::string& agent) {
  // The raw string is closed inside the agent's LocalVersion to put the argument in. All other
  // values are fixed, so a mismatch there points to the source of that one version.
  return R"(Name key="LightingService"
  LocalVersion = "5.0.1"
  ServerVersion = "5.1.0"
Name key="LUMO lighting effect add-on"
  LocalVersion = "2.2"
  LocalVersionX64 = "2.2.64"
  ServerVersion = "2.3"
Name key="VyxPulseAgent"
  LocalVersion = ")" + agent + R"("
  ServerVersion = "3.2"
)";
}

TEST_F(EditorAnswers, VersionAnswerAlwaysHasItsThreeEntries) {
  // The service's versions are kept in the version records and the add-on's in the option records.
  // With both gone the entries must still be there, each value 0.
  VersionInfo(nullptr);
  OptionInfo(nullptr);
  DeviceInfo(nullptr);
  EXPECT_EQ(Outline(GetAppVersionXml()), R"(Name key="LightingService"
  LocalVersion = "0"
  ServerVersion = "0"
Name key="LUMO lighting effect add-on"
  LocalVersion = "0"
  LocalVersionX64 = "0"
  ServerVersion = "0"
Name key="VyxPulseAgent"
  LocalVersion = "0"
  ServerVersion = "0"
)");
  FixtureSet("desktop");
  RegisterAgent(L"3.0");  // as its record says
  EXPECT_EQ(Outline(GetAppVersionXml()), DesktopVersions("3.0"));
}

TEST_F(EditorAnswers, AgentVersionIsTheRunningAgentsNotAStaleRecords) {
  FixtureSet("desktop");  // its record says 3.0
  // 3.2.1 differs from the record's 3.0, so the outline tells which source was used; the test
  // above can't, as its two values are equal. It is also above the server version 3.2 and is still
  // sent unchanged.
  RegisterAgent(L"3.2.1");
  EXPECT_EQ(Outline(GetAppVersionXml()), DesktopVersions("3.2.1"));
}

TEST_F(EditorAnswers, PendingCount) {
  struct Case {
    const char* what;
    const char* versions;
    const char* devices;
    const wchar_t* expected;
  };
  // HAL and content are counted separately, and only the first index is compared, so 1 against 1
  // with a newer pair at index 1 gives 0. In the last case the service adds 1 for 1 to 2, the
  // platform's HAL adds 1 with no local version on record, and its content adds nothing at 1 to 1:
  // 2 in all.
  const Case cases[] = {
      {"no records", nullptr, nullptr, L"0"},
      {"a device adds 2 for its HAL and its content",
       nullptr, "[A_1]\nPlugin=1\nHALCount=1\nLocalVersion=1\nServerVersion=2\nContentCount=1\nContentServerVersion=3\n",
       L"2"},
      {"an unplugged device", nullptr, "[A_1]\nPlugin=0\nHALCount=1\nServerVersion=2\n", L"0"},
      {"HALCount 0 with a newer server version", nullptr, "[A_1]\nPlugin=1\nHALCount=0\nServerVersion=2\n", L"0"},
      {"newer at index 1 only", nullptr,
       "[A_1]\nPlugin=1\nHALCount=2\nLocalVersion=1\nServerVersion=1\nLocalVersion1=1\nServerVersion1=2\n", L"0"},
      {"HTML, SDK and firmware news alone", nullptr,
       "[A_1]\nPlugin=1\nHTMLCount=1\nHTMLServerVersion=2\nSDKCount=1\nSDKServerVersion=2\nFWCount=1\n"
       "FWServerVersion=2\n",
       L"0"},
      {"a server version none is never newer", nullptr, "[A_1]\nPlugin=1\nHALCount=1\nServerVersion=none\n", L"0"},
      {"the service whatever its UpdateMode, the platform whatever its Plugin",
       "[LightingService]\nUpdateMode=OMAHA\nLocalVersion=1\nServerVersion=2\n"
       "[NBDTHAL]\nPlugin=0\nHALCount=1\nServerVersion=2\nContentCount=1\nContentLocalVersion=1\n"
       "ContentServerVersion=1\n",
       nullptr, L"2"},
  };
  OptionInfo(nullptr);
  for (const Case& c : cases) {
    VersionInfo(c.versions);
    DeviceInfo(c.devices);
    EXPECT_EQ(GetNeedUpdateCount(), c.expected) << c.what;
  }
  // Board content, keyboard content, mouse HAL, mouse content, platform content, service.
  FixtureSet("desktop");
  // The set's add-on is behind as well, 2.2 against 2.3, but is not among the six. Nor is the
  // platform's second HAL, 3.0 against 3.1, being past the first index. The board's content counts
  // although a desktop's device list leaves the board out.
  EXPECT_EQ(GetNeedUpdateCount(), L"6");
}

}  // namespace
