// The capability and status answers read into the helper, the values derived
// from them, and the SyncStatus keys written into fixture record files.
#include <string>
#include <vector>

#include "lighting_test_support.h"
#include "platform/ini.h"
#include "service/host/ini_records.h"

namespace {

using namespace lightingtest;

// Tests of what the helper makes of the two answers. Creating it through GetInstance already runs
// both queries, so answers are set beforehand, and reactions meant for a later query are set
// afterwards.
class Answers : public LightingTest {};

// The elements are found at any depth and taken in document order. The two maps treat repeats and
// empty names differently, so the answers hold both.
TEST_F(Answers, CapabilitiesAndStatusFillTheMaps) {
  StartFake(
      "<root><x><led key=\"Mouse\"><locationname>USB 1</locationname></led></x>"
      "<led key=\"Mouse\"><locationname>USB 2</locationname></led>"
      "<led><locationname>nameless</locationname></led><led key=\"Keyboard\"/></root>",
      "<root><ingroupdevice key=\"Mouse\"/><connecteddevice key=\"Keyboard\"/>"
      "<group><ingroupdevice key=\"Keyboard\"/><connecteddevice key=\"Mouse\"/></group>"
      "<connecteddevice key=\"\"/><ingroupdevice/><led key=\"Strip\"/></root>");
  const auto helper = LumoServiceHelper::GetInstance();
  auto own = helper->Lock();
  ASSERT_EQ(helper->deviceCaps.size(), 3u);
  // The first record of a name stays; a "led" without a key is the empty name.
  EXPECT_EQ(helper->deviceCaps.at("Mouse").location, "USB 1");
  // An empty name counts as a device here, whereas the status map below drops entries with an
  // empty or missing key.
  EXPECT_EQ(helper->deviceCaps.at("").location, "nameless");
  EXPECT_EQ(helper->deviceCaps.at("Keyboard").location, "");
  EXPECT_EQ(helper->deviceCaps.at("Keyboard").colour, 0xFFFFFF);
  // The later element wins; empty and missing keys and other elements add nothing.
  const std::map<std::string, bool> expected = {{"Keyboard", true}, {"Mouse", false}};
  // True means in the group and false merely connected. Keyboard is first connected and then in
  // the group, so it ends as true; Mouse goes the other way and ends as false.
  EXPECT_EQ(helper->deviceGroupStatus, expected);
  // The status answer is kept and sent with the next status query.
  EXPECT_NE(WideToUtf8(platform::Utf16ToWide(helper->statusText)).find("<ingroupdevice key=\"Mouse\"/>"),
            std::string::npos);
  fake_.ClearCalls();
  // The text kept from the first status answer travels as argument 0 of this query, so the service
  // sees its own previous answer.
  EXPECT_TRUE(helper->GetDeviceStatus());
  EXPECT_NE(fake_.Calls(FakeLightingService::kQueryStatus).at(0).Text(0).find("<connecteddevice key=\"Keyboard\"/>"),
            std::string::npos);
}

TEST_F(Answers, FailedQueriesLeaveTheMapsAndSayWhy) {
  StartFake("<root><led key=\"Mouse\"/></root>", "<root><ingroupdevice key=\"Mouse\"/></root>");
  const auto helper = LumoServiceHelper::GetInstance();
  // Set after the helper has filled its maps from good answers; earlier, creating the helper would
  // have used the reactions up. An error and a null text must both count as failure.
  fake_.React(FakeLightingService::kQueryCap, {Behaviour::Error});
  fake_.React(FakeLightingService::kQueryStatus, {Behaviour::NullText});
  const size_t from = LogSize();
  EXPECT_FALSE(helper->GetDeviceCap());
  EXPECT_FALSE(helper->GetDeviceStatus());
  EXPECT_NE(LogSince(from).find("[LumoServiceHelper::GetDeviceCap] Get status from LS fail."), std::string::npos);
  EXPECT_NE(LogSince(from).find("[LumoServiceHelper::GetDeviceStatus] Get status from LS fail."), std::string::npos);
  EXPECT_EQ(helper->deviceCaps.size(), 1u);
  EXPECT_EQ(helper->deviceGroupStatus.size(), 1u);
  // Unlike the maps, the kept status text is emptied by a failed query, so old text is not left in
  // it.
  EXPECT_TRUE(helper->statusText.empty());
}

TEST_F(Answers, AnAnswerIsReadUpToItsFirstUnitWithALowZeroByte) {
  std::u16string answer = u"<root><led key=\"A\"/><led key=\"B\"/></root>";
  // 0x0100 is not zero as a unit, but its low byte is. Units are narrowed to their low byte, so
  // the text ends here and the root element is never closed.
  answer.insert(answer.find(u"<led key=\"B\""), 1, static_cast<char16_t>(0x0100));
  fake_.SetAnswer(FakeLightingService::kQueryCap, answer);
  StartFake();
  const auto helper = LumoServiceHelper::GetInstance();
  // The text ends before B; what the library kept of the broken document is read.
  EXPECT_EQ(helper->deviceCaps.count("B"), 0u);
}

// The name is found whether the entry is connected or in the group. With NB_Keyboard and Desktop
// both present, Desktop is the answer; an ordinary device such as Mouse yields "none".
TEST_F(Answers, SystemNameFromTheStatusMap) {
  struct Case {
    std::string status;
    std::string name;
  };
  const Case cases[] = {
      {"<r><connecteddevice key=\"NB_Keyboard\"/><ingroupdevice key=\"Desktop\"/></r>", "Desktop"},
      {"<r><connecteddevice key=\"NB_Keyboard_LED\"/><connecteddevice key=\"Mouse\"/></r>", "NB_Keyboard_LED"},
      {"<r><connecteddevice key=\"Mouse\"/></r>", "none"},
      {"<r/>", "none"},
  };
  StartFake("<r><led key=\"Desktop\"/></r>");  // capabilities do not count
  for (const Case& c : cases) {
    fake_.SetStatus(c.status);
    // The status is read when the helper is created, so each case needs a new one to see its own
    // answer.
    LumoServiceHelper::Release();
    const size_t from = LogSize();
    EXPECT_EQ(LumoServiceHelper::GetInstance()->GetKovaSYS(), c.name) << c.status;
    EXPECT_NE(LogSince(from).find(c.name == "none" ? "[InitializeService] GetKovaSYS - none"
                                                   : "[InitializeService] GetKovaSYS"),
              std::string::npos);
  }
}

TEST_F(Answers, OtherInfoOfTheKeyboardAndTheLeds) {
  // The numbers are read leniently: "07" becomes 7 and " -3x" becomes -3. The third value is too
  // large for 32 bits, and no pair results from it.
  const std::string chain = "<other><count key=\"k\"><info_num1>07</info_num1><info_num2> -3x</info_num2>"
                            "<info_num3>99999999999</info_num3></count></other>";
  // The Mouse device carries the same chain as the Keyboard and adds nothing. The third pair, 21,
  // comes from the led named L, and the led without a key contributes none.
  StartFake("<root><device key=\"Keyboard\">" + chain + "</device><device key=\"Mouse\">" + chain +
            "</device><x><led key=\"L\"><other><count key=\"\"><info_num3>21</info_num3></count></other></led></x>"
            "<led><other><count><info_num1>1</info_num1></count></other></led></root>");
  const size_t from = LogSize();
  const std::vector<CapabilityPair> expected = {{L"kbdefaultporfile", L"7"}, {L"kblayout", L"-3"}, {L"Nation", L"21"}};
  EXPECT_EQ(GetOtherInfofromCap(LumoServiceHelper::GetInstance()), expected);
  EXPECT_NE(LogSince(from).find("GetOtherInfofromCap : <root>"), std::string::npos);

  // A failed query leaves the apartment and answers nothing.
  fake_.React(FakeLightingService::kQueryCap, {Behaviour::Error});
  // A new log position, so the Dispose line looked for below must come from the failed call.
  const size_t failed = LogSize();
  EXPECT_TRUE(GetOtherInfofromCap(LumoServiceHelper::GetInstance()).empty());
  EXPECT_NE(LogSince(failed).find("[LumoServiceHelper::GetDeviceCap] Get status from LS fail."), std::string::npos);
  EXPECT_NE(LogSince(failed).find("[VyxLumoService] Dispose."), std::string::npos);
}

TEST_F(Answers, ColoursAndValuesByPosition) {
  StartFake("<r><led key=\"A\"/><led key=\"B\"/><led key=\"C\"/></r>");
  const auto helper = LumoServiceHelper::GetInstance();
  auto own = helper->Lock();
  helper->deviceCaps.at("B").colour = 2;
  // Colours come out in name order, one for each device, which is what makes restoring by position
  // possible.
  EXPECT_EQ(helper->CollectDeviceValues(), (std::vector<int32_t>{0xFFFFFF, 2, 0xFFFFFF}));
  // The lists are hue, saturation and lightness, with 2, 3 and 2 entries, so the shortest length
  // is 2. C, the third device, takes index 1 from each list, and the saturation 0.5 at index 2
  // goes unused.
  helper->RestoreDeviceValues({0.1f, 0.2f}, {0.3f, 0.4f, 0.5f}, {0.6f, 0.7f});
  EXPECT_FLOAT_EQ(helper->deviceCaps.at("A").hue, 0.1f);
  EXPECT_FLOAT_EQ(helper->deviceCaps.at("B").saturation, 0.4f);
  // Beyond the shortest list the last saved values repeat.
  EXPECT_FLOAT_EQ(helper->deviceCaps.at("C").hue, 0.2f);
  EXPECT_FLOAT_EQ(helper->deviceCaps.at("C").saturation, 0.4f);
  EXPECT_FLOAT_EQ(helper->deviceCaps.at("C").lightness, 0.7f);
  // With one list empty there is no last value to repeat, and A keeps its earlier hue.
  helper->RestoreDeviceValues({}, {0.9f}, {0.9f});
  EXPECT_FLOAT_EQ(helper->deviceCaps.at("A").hue, 0.1f);
}

// Fixture for the SyncStatus keys: it writes record files, lets the helper act on a status answer
// and reads the keys back.
class SyncStatusKeys : public LightingTest {
 protected:
  // The value "old" marks records that start with a key, so a test can tell an untouched one from
  // a written "false". Kb Two has a lower-case type and no key at all, which separates the two
  // ways of comparing types.
  void WriteRecords() {
    WriteFile(Local(DeviceInfoIniPath),
              "[Kb One_046D1234]\nDeviceType=Keyboard\nSyncStatus=old\n"
              "[Kb Two_046D5678]\nDeviceType=keyboard\n"
              "[Mouse_046D9999]\nDeviceType=Mouse\nSyncStatus=old\n"
              "[Strip]\nDeviceType=AddressableStrip\nSyncStatus=old\n"
              "[Odd One]\nDeviceType=none\n");
    WriteFile(Local(VersionInfoIniPath), "[NBDTHAL]\nDeviceType=laptop\n");
    // The files are written directly, so records cached from earlier reads must be dropped before
    // the next lookup.
    platform::ini::ClearCache();
  }
  // A missing key reads as "0", which therefore means that nothing was written.
  static std::wstring Sync(const std::wstring& section) {
    return ReadIniString(section, L"SyncStatus", DeviceInfoIniPath);
  }
};

// WriteSyncStatus goes through the records of both files. Strip has no matching status entry and
// keeps its old value, while the NB_Keyboard entry reaches the laptop record in the version file.
TEST_F(SyncStatusKeys, EveryRecordWhoseTypeMatchesAStatusEntry) {
  WriteRecords();
  StartFake("", "<r><ingroupdevice key=\"Keyboard\"/><connecteddevice key=\"Mouse\"/>"
                "<ingroupdevice key=\"NB_Keyboard\"/><connecteddevice key=\"Unknown thing\"/></r>");
  const size_t from = LogSize();
  LumoServiceHelper::GetInstance()->WriteSyncStatus();
  // Categories compare upper-cased: both keyboards follow the group.
  EXPECT_EQ(Sync(L"Kb One_046D1234"), L"true");
  // The record says "keyboard" and the status entry "Keyboard"; they match once both are
  // upper-cased.
  EXPECT_EQ(Sync(L"Kb Two_046D5678"), L"true");
  EXPECT_EQ(Sync(L"Mouse_046D9999"), L"false");
  EXPECT_EQ(Sync(L"Strip"), L"old");
  // An unknown lighting type is the category "none".
  EXPECT_EQ(Sync(L"Odd One"), L"false");
  EXPECT_EQ(ReadIniString(L"NBDTHAL", L"SyncStatus", VersionInfoIniPath), L"true");
  const std::string log = LogSince(from);
  for (const char* line : {"[SYNCSTATUS] NBDT True", "[SYNCSTATUS] Kb One_046D1234 True",
                           "[SYNCSTATUS] Mouse_046D9999 false", "[SYNCSTATUS] Odd One false"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
}

TEST_F(SyncStatusKeys, ManySectionsAreAllVisited) {
  std::string records;
  // The 120 names add up to over 4300 characters, so a section list cut off at a smaller size
  // would lose the last ones; the check below therefore reads number 119.
  for (int i = 0; i < 120; ++i) records += "[A rather long device section name " + std::to_string(i) + "]\nDeviceType=Mouse\n";
  WriteFile(Local(DeviceInfoIniPath), records);
  platform::ini::ClearCache();
  StartFake("", "<r><ingroupdevice key=\"Mouse\"/></r>");
  LumoServiceHelper::GetInstance()->WriteSyncStatus();
  EXPECT_EQ(Sync(L"A rather long device section name 119"), L"true");
}

// WriteIngroupSyncStatus handles just the section it is given and, unlike WriteSyncStatus,
// respects case. It stores the record's type in CurrentDeviceType even when no key is written.
TEST_F(SyncStatusKeys, OneRecordComparesItsTypeExactly) {
  WriteRecords();
  StartFake("", "<r><connecteddevice key=\"Keyboard\"/><ingroupdevice key=\"Mouse\"/></r>");
  const auto helper = LumoServiceHelper::GetInstance();
  helper->WriteIngroupSyncStatus(L"Kb One_046D1234");
  EXPECT_EQ(Sync(L"Kb One_046D1234"), L"false");
  EXPECT_EQ(CurrentDeviceType.Get(), L"Keyboard");
  // "keyboard" differs in case from the category: nothing is written.
  helper->WriteIngroupSyncStatus(L"Kb Two_046D5678");
  EXPECT_EQ(Sync(L"Kb Two_046D5678"), L"0");
  EXPECT_EQ(CurrentDeviceType.Get(), L"keyboard");
  helper->WriteIngroupSyncStatus(L"No Such Section");
  // A missing section reads as type "0", which replaces the type left by the previous call.
  EXPECT_EQ(CurrentDeviceType.Get(), L"0");
  // Mouse has a matching entry in the group, yet its key stays, because its section was never
  // named.
  EXPECT_EQ(Sync(L"Mouse_046D9999"), L"old");
}

}  // namespace
