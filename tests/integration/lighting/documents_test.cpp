// The documents and scripts of the lighting helper as the fake lighting
// service receives them: the effect profile, the sync-group document, the
// engine text and the three script operations, with their failure lines.
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include <tinyxml2.h>

#include "lighting_test_support.h"

namespace {

using namespace lightingtest;

// Fixture for tests that run the real helper and then read what the fake service recorded. A round
// clears the recorded calls, runs an operation and looks at the arguments: the first is "1" and
// the second the document for a profile call, while engine and script calls carry their text
// first. Runs of elements are compared through Flat; only the default profile is compared with its
// indentation.
class Documents : public LightingTest {
 protected:
  // The profile the helper sends now, as the service received it (bytes).
  std::string SentProfile(const LumoServiceHelper::Handle& helper) {
    // Earlier sends are dropped, so the count of one below speaks for this send alone; a test may
    // call this repeatedly on the same helper.
    fake_.ClearCalls();
    EXPECT_TRUE(helper->SendXmlToService());
    const std::vector<LightingCall> calls = fake_.Calls(FakeLightingService::kSetProfile);
    // With another count or argument list the result is the empty text, so a caller's search for
    // an element fails instead of indexing past the end.
    if (calls.size() != 1 || calls[0].arguments.size() != 2) return "";
    EXPECT_EQ(calls[0].Text(0), "1");
    return Flat(calls[0].Bytes(1));
  }
};

// The bytes are compared unflattened, so line breaks, indentation and element order are all pinned
// here. With no devices known, effect_path_order is empty and no led element follows effect_speed.
TEST_F(Documents, AFreshHelperSendsTheDefaultProfile) {
  StartFake();  // a service that knows no devices
  // Indented by the XML library's printer; the elements without a text of
  // their own keep their first child on their line.
  const std::string expected =
      "<root><header>KOVA_LUMO</header>\n"
      "    <version>1.1</version>\n"
      "    <funcid>17</funcid>\n"
      "    <device key=\"Group\"><isenabled>1</isenabled>\n"
      "        <scene><state>S0</state>\n"
      "            <mode key=\"5\"><iscolorsynced>0</iscolorsynced>\n"
      "                <singlecolor>0</singlecolor>\n"
      "                <color_type>Plain</color_type>\n"
      "                <start_end_color_cycle_start>0.000000</start_end_color_cycle_start>\n"
      "                <start_end_color_cycle_end>1.000000</start_end_color_cycle_end>\n"
      "                <start_end_color_cycle_range>1.000000</start_end_color_cycle_range>\n"
      "                <start_to_end_or_end_to_start>1</start_to_end_or_end_to_start>\n"
      "                <effect_path_order></effect_path_order>\n"
      "                <effect_speed>0</effect_speed>\n"
      "            </mode>\n"
      "        </scene>\n"
      "    </device>\n"
      "</root>\n";
    // This runs before the helper exists, so the queries made while creating it are recorded as
    // well; filtering on the profile slot below leaves just the send.
    fake_.ClearCalls();
  EXPECT_TRUE(LumoServiceHelper::GetInstance()->SendXmlToService());
  EXPECT_EQ(fake_.Calls(FakeLightingService::kSetProfile).at(0).Bytes(1), expected);
}

TEST_F(Documents, ModeEighteenAddsTheThermalElements) {
  StartFake();
  const auto helper = LumoServiceHelper::GetInstance();
  // The mode set here appears as the key of the mode element. The default profile, with mode 5,
  // ends at effect_speed, whereas mode 18 continues with the thresholds 30 and 60 and the value
  // type.
  helper->SetMode(18);
  EXPECT_NE(SentProfile(helper).find("<mode key=\"18\">"), std::string::npos);
  EXPECT_NE(SentProfile(helper).find("<effect_speed>0</effect_speed><thermal_threshold_one>30</thermal_threshold_one>"
                                     "<thermal_threshold_two>60</thermal_threshold_two>"
                                     "<thermal_value_type>Thermal</thermal_value_type>"),
            std::string::npos);
  // The status answer's thresholds and mode replace the defaults.
  LumoServiceHelper::Release();
  // The key " 18x" is read as 18: the leading blank is skipped and reading stops at the x. The
  // first threshold sits inside another element and is still found, and the negative -7 is passed
  // on without clamping. The new answer takes effect because the helper was released, so the next
  // GetInstance queries the status again.
  fake_.SetStatus(
      "<status><mode key=\" 18x\"/><a><thermal_threshold_one>45</thermal_threshold_one></a>"
      "<thermal_threshold_two>-7</thermal_threshold_two></status>");
  const std::string profile = SentProfile(LumoServiceHelper::GetInstance());
  EXPECT_NE(profile.find("<mode key=\"18\">"), std::string::npos) << profile;
  EXPECT_NE(profile.find("<thermal_threshold_one>45</thermal_threshold_one><thermal_threshold_two>-7<"),
            std::string::npos)
      << profile;
}

TEST_F(Documents, OrderCounterAndDeviceRecords) {
  // Orders follow the names in the status answer, sorted, whether a device is in the group or
  // merely connected. Desktop is first and uses up 1 while being sent as 0, so Keyboard gets 2 and
  // Mouse 3.
  StartFake("<caps><led key=\"Mouse\"><locationname>USB</locationname></led><led key=\"Keyboard\"/></caps>",
            "<status><connecteddevice key=\"Desktop\"/><ingroupdevice key=\"Keyboard\"/>"
            "<connecteddevice key=\"Mouse\"/></status>");
  const std::string profile = SentProfile(LumoServiceHelper::GetInstance());
  // The system names take order 0 but still advance the counter.
  EXPECT_NE(profile.find("<effect_path_order><order key=\"Desktop\">0</order><order key=\"Keyboard\">2</order>"
                         "<order key=\"Mouse\">3</order></effect_path_order>"),
            std::string::npos)
      << profile;
  // What a device gets before any effect is set; 16777215 is 0xFFFFFF. The Mouse's location name
  // is not sent, so both devices share this text. The search below joins the two records and the
  // closing mode tag, which proves that nothing stands between or after them.
  const std::string defaultRecord =
      "<color>16777215</color><hue>0.875000</hue><saturation>1.000000</saturation><lightness>0.500000</lightness>"
      "<speed>1.000000</speed><direction>0</direction><hashue2>0</hashue2><hue2>0</hue2></led>";
  // Records in name order.
  EXPECT_NE(profile.find("<led key=\"Keyboard\">" + defaultRecord + "<led key=\"Mouse\">" + defaultRecord +
                         "</mode>"),
            std::string::npos)
      << profile;
}

TEST_F(Documents, ProfileBytesAreWidenedOneUnitEach) {
  // The answer's "ä" (U+00E4) is read as its low byte 0xE4; the profile sends
  // that byte sign-extended.
  StartFake("<caps><led key=\"L\u00e4mpe\"/></caps>");
  // Creating the helper reads the capabilities, which is where the name is narrowed to one byte
  // per character; the map key is therefore not UTF-8.
  const auto helper = LumoServiceHelper::GetInstance();
  ASSERT_EQ(helper->deviceCaps.count("L\xE4mpe"), 1u);
  EXPECT_TRUE(helper->SendXmlToService());
  // The raw 16-bit units are examined here. The byte 0xE4 as a signed char is -28, which widens to
  // 0xFFE4 rather than 0x00E4, so the unit differs from the one the service sent.
  const std::u16string units = *fake_.Calls(FakeLightingService::kSetProfile).at(0).arguments.at(1).text;
  EXPECT_NE(units.find(std::u16string(u"L") + static_cast<char16_t>(0xFFE4) + u"mpe"), std::u16string::npos);
}

// Names holding a CR, a tab or a LF reach the service as the service named
// them: the profile read back with an XML parser carries the same keys.
TEST_F(Documents, DeviceNamesWithLineBreaksComeBackUnchanged) {
  // The breaks are written as character references because an XML parser normalises literal line
  // breaks in an attribute, turning a CR into a LF, while a referenced character is kept.
  StartFake("<caps><led key=\"Key&#13;board\"/><led key=\"Mouse&#13;&#10;Pad\"/><led key=\"Tab&#9;Light\"/>"
            "<led key=\"Line&#10;Strip\"/></caps>",
            "<status><connecteddevice key=\"Key&#13;board\"/></status>");
  const auto helper = LumoServiceHelper::GetInstance();
  // Listed in the byte order of the map keys, not in the order of the answer, because the led
  // elements are compared with this list as a sequence further down.
  const std::vector<std::string> names = {"Key\rboard", "Line\nStrip", "Mouse\r\nPad", "Tab\tLight"};
  for (const std::string& name : names) ASSERT_EQ(helper->deviceCaps.count(name), 1u) << name;
  const std::string profile = SentProfile(helper);
  // A raw CR would be read back as a LF, so none may appear. A raw LF in a name would show up as
  // well: Flat removes it, and the parsed name would come back shortened.
  EXPECT_EQ(profile.find('\r'), std::string::npos) << profile;
  tinyxml2::XMLDocument sent;
  ASSERT_EQ(sent.Parse(profile.c_str(), profile.size()), tinyxml2::XML_SUCCESS) << profile;
  const tinyxml2::XMLElement* mode = sent.RootElement()->FirstChildElement("device")->FirstChildElement("scene")
                                         ->FirstChildElement("mode");
  std::vector<std::string> leds;
  for (const tinyxml2::XMLElement* led = mode->FirstChildElement("led"); led; led = led->NextSiblingElement("led")) {
    leds.push_back(led->Attribute("key"));
  }
  EXPECT_EQ(leds, names);
  // Order elements come from the status answer, which names one device, so the first is the one to
  // check. It takes a different route from the led keys and needs the same escaping.
  const tinyxml2::XMLElement* order = mode->FirstChildElement("effect_path_order")->FirstChildElement("order");
  ASSERT_NE(order, nullptr);
  EXPECT_STREQ(order->Attribute("key"), "Key\rboard");
}

TEST_F(Documents, SyncGroupDocumentReadsThePairs) {
  // One round of IngroupDevice: the flat list of alternating names and values, the device list
  // expected from it, and the lines expected in the log.
  struct Case {
    std::vector<std::string> list;
    std::string devices;  // the devicelist element as sent
    std::vector<std::string> logLines;
  };
  // The name Monitor is translated to VyxDisplay in the document, yet the log keeps the name as
  // given. Values are copied as text, so "yes" passes through unchanged, and an empty list still
  // sends a document.
  const Case cases[] = {
      {{"Mouse", "1", "Monitor", "0"},
       "<devicelist><device key=\"Mouse\"><ingroup>1</ingroup></device>"
       "<device key=\"VyxDisplay\"><ingroup>0</ingroup></device></devicelist>",
       {"[ModifyGroup] Mouse 1", "[ModifyGroup] Monitor 0"}},
      // An unpaired last element is ignored; an unknown category is its own key.
      {{"Gadget", "yes", "Mouse"}, "<devicelist><device key=\"Gadget\"><ingroup>yes</ingroup></device></devicelist>",
       {"[ModifyGroup] Gadget yes"}},
      {{}, "<devicelist></devicelist>", {}},
  };
  StartFake();
  const auto helper = LumoServiceHelper::GetInstance();
  for (const Case& c : cases) {
    fake_.ClearCalls();
    const size_t from = LogSize();
    EXPECT_TRUE(helper->IngroupDevice(c.list));
    const std::vector<LightingCall> calls = fake_.Calls(FakeLightingService::kSetProfile);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Text(0), "1");
    // The envelope is fixed, with its own version and funcid that differ from the effect profile's
    // 1.1 and 17; just the device list varies with the argument.
    EXPECT_EQ(Flat(calls[0].Bytes(1)), "<root><header>KOVA_LUMO</header><version>1.2</version><funcid>7</funcid>" +
                                     c.devices + "</root>");
    for (const std::string& line : c.logLines) EXPECT_NE(LogSince(from).find(line), std::string::npos) << line;
  }
}

TEST_F(Documents, EveryOutgoingOperationLogsItsOwnFailure) {
  struct Case {
    // The name doubles as the method name expected in the log prefix, so it must match the
    // spelling the helper logs.
    const char* name;
    uint16_t slot;
    std::function<bool(LumoServiceHelper&)> run;
  };
  const Case cases[] = {
      {"SendXmlToService", FakeLightingService::kSetProfile, [](LumoServiceHelper& h) { return h.SendXmlToService(); }},
      {"IngroupDevice", FakeLightingService::kSetProfile, [](LumoServiceHelper& h) { return h.IngroupDevice({}); }},
      {"setEngine", FakeLightingService::kSetEngine, [](LumoServiceHelper& h) { return h.setEngine(L"<e/>"); }},
      {"SendLuaToService", FakeLightingService::kSetScript,
       [](LumoServiceHelper& h) { return h.SendLuaToService("<s/>", 5); }},
      {"StartPreview", FakeLightingService::kStartEngine,
       [](LumoServiceHelper& h) { return h.StartPreview("<s/>", 5); }},
      {"EndPreview", FakeLightingService::kStartEngine, [](LumoServiceHelper& h) { return h.EndPreview("<s/>", 5); }},
  };
  StartFake();
  const auto helper = LumoServiceHelper::GetInstance();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The reaction is used up by one call: the first run is refused and the second, on the same
    // helper, must succeed.
    fake_.React(c.slot, {Behaviour::False});
    const size_t from = LogSize();
    EXPECT_FALSE(c.run(*helper));
    EXPECT_NE(LogSince(from).find(std::string("[LumoServiceHelper::") + c.name + "] Fail to let LS set profile."),
              std::string::npos);
    // A new log position keeps the failure line of the first run out of the second check.
    const size_t again = LogSize();
    EXPECT_TRUE(c.run(*helper));
    EXPECT_EQ(LogSince(again).find("Fail to let LS set profile."), std::string::npos);
  }
  // The engine text goes unchanged.
  EXPECT_EQ(fake_.Calls(FakeLightingService::kSetEngine).back().Text(0), "<e/>");
}

TEST_F(Documents, ScriptsAreTheTextItselfOrTheRegularFileItNames) {
  const std::string path = "C:\\Scripts\\effect.lua";
  const auto file = Local(L"C:\\Scripts\\effect.lua");
  struct Case {
    const char* name;
    // The editor version selects how a script file is read: 1.3.6 and 2.0.0 take the newer way,
    // 1.3.5 and the text "none" the older one.
    const wchar_t* editorVersion;
    std::string argument;
    std::string fileBytes;  // written at `path` when the argument is the path
    std::string sent;       // the script as the service receives it (UTF-8)
  };
  // The newer way keeps CR LF pairs, so "a\r\nb" arrives unchanged, while the older way sends
  // "x\r\ny\r\n" as "x\ny\n". The file with a NUL is built with an explicit length of 5, as a
  // plain literal would end at the NUL. A missing file is no failure: the operations return true
  // and send an empty script.
  const Case cases[] = {
      {"a well-formed document is the script", L"1.3.6", "<script a=\"1\"/>", "", "<script a=\"1\"/>"},
      {"newer editor: the whole file", L"1.3.6", path, "a\r\nb \xC3\xA9", "a\r\nb \u00e9"},
      {"newer editor: the mark is skipped", L"1.3.6", path, "\xEF\xBB\xBFline", "line"},
      {"newer editor: up to the first NUL", L"2.0.0", path, std::string("ab\0cd", 5), "ab"},
      {"older editor: text lines, the mark dropped", L"1.3.5", path, "\xEF\xBB\xBFx\r\ny\r\n", "x\ny\n"},
      {"older editor: no mark", L"none", path, "x\r\n", "x\n"},
      {"no such file", L"1.3.6", "C:\\Scripts\\missing.lua", "", ""},
      {"the empty text is a path", L"1.3.6", "", "", ""},
  };
  StartFake();
  const auto helper = LumoServiceHelper::GetInstance();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VidodezPreviewVersion = c.editorVersion;
    if (c.argument == path) WriteFile(file, c.fileBytes);
    fake_.ClearCalls();
    // Each operation gets a different number, so a mixed-up argument would show in the checks
    // below.
    EXPECT_TRUE(helper->SendLuaToService(c.argument, 300));
    EXPECT_TRUE(helper->StartPreview(c.argument, 100));
    EXPECT_TRUE(helper->EndPreview(c.argument, 200));
    const std::vector<LightingCall> calls = fake_.Calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].slot, FakeLightingService::kSetScript);
    EXPECT_EQ(calls[0].Number(1), 300);
    EXPECT_EQ(calls[1].slot, FakeLightingService::kStartEngine);
    // Starting and ending a preview share one slot; the second argument tells them apart, 1 for
    // start and 0 for end, and the third carries the caller's number.
    EXPECT_EQ(calls[1].Number(1), 1);
    EXPECT_EQ(calls[1].Number(2), 100);
    EXPECT_EQ(calls[2].Number(1), 0);
    EXPECT_EQ(calls[2].Number(2), 200);
    for (const LightingCall& call : calls) EXPECT_EQ(call.Text(0), c.sent);
  }
  // The version is a variable of the whole program, so it is put to an older value for the tests
  // that follow in this process.
  VidodezPreviewVersion = L"1.0.0";
}

TEST_F(Documents, AScriptPathThatIsNoRegularFileSendsAnEmptyScriptAtOnce) {
  const auto fifo = Local(L"C:\\Scripts\\pipe.lua");
  // Opening a pipe for reading normally blocks until a writer appears, and there is none here. The
  // helper must therefore look at the file type before it opens the path, or this test would hang.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  StartFake();
  const auto helper = LumoServiceHelper::GetInstance();
  // One version for each way of reading, since both must turn the pipe and the folder away.
  for (const wchar_t* version : {L"1.3.6", L"1.0.0"}) {
    VidodezPreviewVersion = version;
    fake_.ClearCalls();
    EXPECT_TRUE(helper->SendLuaToService("C:\\Scripts\\pipe.lua", 1));
    EXPECT_TRUE(helper->SendLuaToService("C:\\Scripts", 1));  // a folder
    ASSERT_EQ(fake_.Calls().size(), 2u);
    for (const LightingCall& call : fake_.Calls()) EXPECT_EQ(call.Text(0), "");
  }
  VidodezPreviewVersion = L"1.0.0";
}

}  // namespace
