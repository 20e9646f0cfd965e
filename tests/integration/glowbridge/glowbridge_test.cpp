// GlowBridge_x64.dll through its exports, loaded by full path from a "vga"
// folder with the simulated card-maker helpers beside it, per use, as the
// agent loads it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "vga_folder.h"

namespace glowbridge_test {
namespace {

constexpr const char* kGuid = "_43B63097-9F58-41CC-9375-BB546CE27F4E";

// Builds the id expected for a card: fixed prefix, model name exactly as given, fixed suffix.
// Spaces in the model are kept.
std::string IdOf(const std::string& model) { return "0x200000_" + model + kGuid; }

// A card with a lighting controller.
std::string LightingCard(const std::string& model, int bus, const std::string& more = "") {
  // The extra lines go after the standard keys, so a repeated key such as controller comes second
  // in the section. The text ends in a line break, which lets cards be joined by plain
  // concatenation.
  return "[gpu]\ncontroller = 1\nbus = " + std::to_string(bus) + "\nmodel = " + model + "\n" + more;
}

using Record = std::array<uint8_t, 128>;

// Turns the logged calls of one helper function into their records, in call order. The first word
// of a call is the card index, and a call to any other card fails the test here.
std::vector<Record> Records(const VgaFolder& vga, const std::string& function, const std::string& card) {
  std::vector<Record> records;
  for (const std::string& call : vga.CallsOf(function)) {
    EXPECT_EQ(call.substr(0, call.find(' ')), card) << call;
    records.push_back(RecordOf(call));
  }
  return records;
}

TEST(GlowBridgeInterface, ExportsExactlyTheDocumentedNames) {
  const std::set<std::string> documented = {
      "OvxHalDetect",          "GetDllVersion",           "fnGetInterfaceVersion",
      "fnEnumSupportDevice",   "fnDeviceRescan",          "fnGetLEDConfig",
      "fnSetLEDON",            "fnApplySetting",          "fnSetLEDEFFECT",
      "fnGetLEDEFFECT",        "fnSetLEDColor",           "fnGetLEDColor",
      "fnEffectReset",         "fnSetLEDFrame",           "fnGetLEDFrame",
      "fnSetLEDBurn",          "fnGetLEDBurn",            "fnGetGPUTemperature",
      "fnGetGPUTemperatureColor", "fnGetLastError_VGA_LUMO", "fnLoadDefaultSetting",
      "fnGetLUMODeviceCurrentIndex", "fnGetLEDDeviceSpeedLevel"};
  // Compares whole sets, so an extra export fails just as a missing one does.
  EXPECT_EQ(DynamicExports(GLOWBRIDGE_DLL), documented);

  // The two pairs of names share one entry each.
  VgaFolder vga("");
  // An empty fixture has no cards; the library still loads and its symbols resolve.
  LoadedAdapter adapter(vga.Adapter());
  ASSERT_TRUE(adapter.Loaded());
  EXPECT_EQ(adapter.Symbol("fnDeviceRescan"), adapter.Symbol("fnEnumSupportDevice"));
  EXPECT_EQ(adapter.Symbol("fnApplySetting"), adapter.Symbol("fnSetLEDON"));
}

// Follows the helpers through one life of the adapter: absent after load, the first one brought in
// by the error query, the second by detection, both gone after unload.
TEST(GlowBridgeLoad, HelpersLoadOnFirstUseOnceAndLeaveWithTheAdapter) {
  VgaFolder vga(LightingCard("Aurora 4070", 3));
  const std::string gpuPeer = vga.Helper("GpuPeer_x64.dll");
  const std::string tabulon = vga.Helper("Tabulon_x64.dll");
  {
    // The inner block bounds the adapter's life, so the checks after it see the state once the
    // library has been released.
    LoadedAdapter adapter(vga.Adapter());
    ASSERT_TRUE(adapter.Loaded());
    EXPECT_FALSE(IsLoaded(gpuPeer)) << "helpers are loaded on first use, not at load";

    // Calls that need no card leave the helpers alone.
    char version[16] = {};
    EXPECT_TRUE(GB_EXPORT(adapter, GetDllVersion)(version, sizeof version));
    EXPECT_EQ(GB_EXPORT(adapter, fnGetInterfaceVersion)(), 1);
    EXPECT_FALSE(IsLoaded(gpuPeer));
    EXPECT_TRUE(vga.Calls().empty());

    // Asking for the last error is enough to load and bind the first helper, while the second
    // stays out until cards have to be named.
    EXPECT_EQ(GB_EXPORT(adapter, fnGetLastError_VGA_LUMO)(), ERRORCODE_Success);
    EXPECT_TRUE(IsLoaded(gpuPeer));
    EXPECT_FALSE(IsLoaded(tabulon));

    auto detect = GB_EXPORT(adapter, OvxHalDetect);
    // Detects twice within one load to separate work done once from work done per call: the vendor
    // start is logged once, the tweak table is prepared twice.
    for (int use = 0; use < 2; ++use) {
      std::vector<char> id(GLOWBRIDGE_ID_SIZE, '\0');
      char* ids[] = {id.data()};
      unsigned count = 0;
      detect(ids, &count);
      EXPECT_EQ(std::string(id.data()), IdOf("Aurora 4070"));
    }
    EXPECT_TRUE(IsLoaded(tabulon));
    EXPECT_EQ(vga.CallsOf("LoadVenderDLL").size(), 1u);
    EXPECT_EQ(vga.CallsOf("InitGetBIOSTweakTableData").size(), 2u);
  }
  // One load of each helper, released with the adapter.
  EXPECT_FALSE(IsLoaded(vga.Adapter()));
  EXPECT_FALSE(IsLoaded(gpuPeer));
  EXPECT_FALSE(IsLoaded(tabulon));

  // The next use detects afresh.
  EXPECT_EQ(DetectAsTheAgent(vga.Adapter()).ids, std::vector<std::string>{IdOf("Aurora 4070")});
  // The call log was not cleared, so this is the one start from the block above plus one from the
  // new load.
  EXPECT_EQ(vga.CallsOf("LoadVenderDLL").size(), 2u);
  EXPECT_FALSE(IsLoaded(tabulon));
}

// Each case breaks one part of the installation or fixture. Trouble before or during the card
// search gives count 0; trouble with the second helper still gives count 1, because it is needed
// for the names and not for the count. A tweak table that is not ready leaves the name empty but
// is no error.
TEST(GlowBridgeLoad, ErrorCodes) {
  const std::string oneCard = LightingCard("Aurora 4070", 3);
  struct Case {
    const char* name;
    std::string fixture;
    Install install;
    int error;
    unsigned count;
  } cases[] = {
      {"no first helper", oneCard, {.gpuPeer = false}, ERRORCODE_LoadGpuPeerFail, 0},
      {"failed vendor init", "[gpu helpers]\nvendor-init = -1\n" + oneCard, {}, ERRORCODE_LoadVenderDLLFail, 0},
      {"missing function", oneCard, {.incompleteGpuPeer = true}, ERRORCODE_GetProcAddressFail, 0},
      {"no controller", "[gpu]\ncontroller = 0\n[gpu]\ncontroller = -1\n", {}, ERRORCODE_NotSupportLUMO, 0},
      {"renamed library", oneCard, {.adapterName = "GlowBridge_x64 (2).dll"}, ERRORCODE_ModuleNotFound, 0},
      {"no second helper", oneCard, {.tabulon = false}, ERRORCODE_LoadTabulonFail, 1},
      {"incomplete second helper", oneCard, {.incompleteTabulon = true}, ERRORCODE_GetProcAddressFail, 1},
      {"tweak table not ready", "[gpu helpers]\ntweak-init = 0\n" + oneCard, {}, ERRORCODE_Success, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VgaFolder vga(c.fixture, c.install);

    // The agent sees the count, and no id when the cards cannot be named.
    CapturedStderr debugMessages;
    // Runs in a load of its own; the exports are then called again through a fresh adapter, so the
    // error code read below comes from that second load.
    const Detection detection = DetectAsTheAgent(vga.Adapter());
    const std::string messages = debugMessages.Finish();
    // Compares two truth values: the message must appear in the one case without a controller and
    // must be absent in all the others.
    EXPECT_EQ(messages.find("ERRORCODE_NotSupportLUMO\n") != std::string::npos, c.error == ERRORCODE_NotSupportLUMO)
        << messages;
    ASSERT_TRUE(detection.loaded);
    EXPECT_EQ(detection.count, c.count);
    for (const std::string& id : detection.ids) EXPECT_EQ(id, "");

    LoadedAdapter adapter(vga.Adapter());
    std::vector<char> id(GLOWBRIDGE_ID_SIZE, '\0');
    char* ids[] = {id.data()};
    // Starts at 99 so that a count of 0 proves the call wrote it.
    unsigned count = 99;
    // The return value is 0 in every case, failed or not; the reason has to be read from
    // fnGetLastError_VGA_LUMO afterwards.
    EXPECT_EQ(GB_EXPORT(adapter, OvxHalDetect)(ids, &count), 0);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(GB_EXPORT(adapter, fnGetLastError_VGA_LUMO)(), c.error);
    EXPECT_EQ(id[0], '\0');
    // The case without a controller is left out because its helper is bound and working; it merely
    // finds no lighting card.
    if (c.count == 0 && c.error != ERRORCODE_NotSupportLUMO) {
      // Without a bound helper the lighting calls reach nothing.
      EXPECT_FALSE(GB_EXPORT(adapter, fnSetLEDColor)(Desc(0), 1, 2, 3));
      EXPECT_TRUE(vga.CallsOf("Set").empty());
    }
    // Under a changed file name even the version query, which needs no helper, is refused.
    if (c.error == ERRORCODE_ModuleNotFound) {
      char version[16] = {};
      EXPECT_FALSE(GB_EXPORT(adapter, GetDllVersion)(version, sizeof version));
    }
  }
}

TEST(GlowBridgeDetect, CountAndIdsOfTheLightingCards) {
  // Longer than the name that detection keeps: of these 80 characters the id holds the first 63.
  const std::string longModel(80, 'M');
  struct Case {
    const char* name;
    std::string fixture;
    Install install;
    std::vector<std::string> ids;
    // Position i here is the card behind id i. With the plain card at index 1 skipped, the ids at
    // positions 0, 1 and 2 belong to cards 0, 2 and 3. Two cards of the same model keep two equal
    // ids.
    std::vector<int> cards;  // GpuPeer indexes behind the ids
  } cases[] = {
      {"no lighting card", "[gpu]\ncontroller = 0\nmodel = Plain\n", {}, {}, {}},
      {"one card", LightingCard("Aurora 4070", 3), {}, {IdOf("Aurora 4070")}, {0}},
      {"three of four cards",
       LightingCard("Vega X", 10) + "[gpu]\ncontroller = 0\nbus = 33\nmodel = Plain\n" +
           LightingCard("Nova 7800", 65, "controller = 2\n") + LightingCard("Nova 7800", 97),
       {},
       {IdOf("Vega X"), IdOf("Nova 7800"), IdOf("Nova 7800")},
       {0, 2, 3}},
      {"quoted model name, hexadecimal bus", "[GPU]\nController = 1\nbus = 0x21\nmodel = \" Nova 7800 XT \"\n", {},
       {IdOf(" Nova 7800 XT ")}, {0}},
      {"model name of 64 characters or more", LightingCard(longModel, 1), {}, {IdOf(longModel.substr(0, 63))}, {0}},
      {"folder named like the library", LightingCard("Aurora 4070", 3), {.parent = "GlowBridge_x64.dll"},
       {IdOf("Aurora 4070")}, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VgaFolder vga(c.fixture, c.install);

    const Detection detection = DetectAsTheAgent(vga.Adapter());
    ASSERT_TRUE(detection.loaded);
    EXPECT_EQ(detection.count, c.ids.size());
    EXPECT_EQ(detection.ids, c.ids);

    // One buffer more than there are cards: it stays as given.
    LoadedAdapter adapter(vga.Adapter());
    // Every buffer starts full of x, so an untouched spare can be told from one that was written
    // or cleared.
    std::vector<std::vector<char>> buffers(c.ids.size() + 1, std::vector<char>(GLOWBRIDGE_ID_SIZE, 'x'));
    std::vector<char*> ids;
    for (auto& buffer : buffers) ids.push_back(buffer.data());
    unsigned count = 0;
    // Detection as the agent does it has already asked for buses; without clearing, those calls
    // would be counted again below.
    vga.ClearCalls();
    GB_EXPORT(adapter, OvxHalDetect)(ids.data(), &count);
    ASSERT_EQ(count, c.ids.size());
    for (std::size_t i = 0; i < c.ids.size(); ++i) EXPECT_EQ(std::string(buffers[i].data()), c.ids[i]);
    EXPECT_EQ(buffers.back(), std::vector<char>(GLOWBRIDGE_ID_SIZE, 'x'));

    std::vector<std::string> busQueries;
    std::vector<int> indexes;
    for (std::size_t i = 0; i < c.cards.size(); ++i) {
      busQueries.push_back(std::to_string(c.cards[i]));
      indexes.push_back(GB_EXPORT(adapter, fnGetLUMODeviceCurrentIndex)(static_cast<int>(i)));
    }
    // The bus is asked for once per lighting card, in order and by the helper's index; the card
    // without a controller is not asked.
    EXPECT_EQ(vga.CallsOf("GetDeviceBus"), busQueries);
    EXPECT_EQ(indexes, c.cards);
    // A position before the first or after the last card answers 0, which is also a valid index,
    // so a caller cannot recognise a bad position from the result.
    EXPECT_EQ(GB_EXPORT(adapter, fnGetLUMODeviceCurrentIndex)(-1), 0);
    EXPECT_EQ(GB_EXPORT(adapter, fnGetLUMODeviceCurrentIndex)(static_cast<int>(count)), 0);
  }
}

TEST(GlowBridgeDetect, MoreThanTwentyCardsKeepTwentyAndLogTheRest) {
  std::string fixture;
  std::vector<std::string> expected;
  // Cards 0 to 21 are offered; 0 to 19 are kept, and 20 and 21 must each be named in the log.
  for (int card = 0; card < 22; ++card) {
    fixture += LightingCard("Card " + std::to_string(card), card);
    if (card < GLOWBRIDGE_MAX_CARDS) expected.push_back(IdOf("Card " + std::to_string(card)));
  }
  VgaFolder vga(fixture);
  CapturedStderr debugMessages;
  const Detection detection = DetectAsTheAgent(vga.Adapter());
  const std::string messages = debugMessages.Finish();
  EXPECT_EQ(detection.count, 20u);
  EXPECT_EQ(detection.ids, expected);
  size_t found = 0;
  // Counts the message by searching on from one past each hit.
  for (size_t at = messages.find("Find LUMO function !!\n"); at != std::string::npos;
       at = messages.find("Find LUMO function !!\n", at + 1)) {
    ++found;
  }
  EXPECT_EQ(found, 20u) << "one message per card kept\n" << messages;
  EXPECT_NE(messages.find("card 20 not kept"), std::string::npos) << messages;
  EXPECT_NE(messages.find("card 21 not kept"), std::string::npos) << messages;
}

TEST(GlowBridgeInterface, PluginQueriesAnswerFromTheDetectedCards) {
  VgaFolder vga("[gpu helpers]\nspeed-level = 6\n" + LightingCard("A", 1) + "[gpu]\ncontroller = 0\n" + LightingCard("B", 5) +
                LightingCard("C", 7));
  LoadedAdapter adapter(vga.Adapter());
  ASSERT_TRUE(adapter.Loaded());

  // 1, the count, then one descriptor per card; nothing beyond.
  for (const char* name : {"fnEnumSupportDevice", "fnDeviceRescan"}) {
    SCOPED_TRACE(name);
    // Two leading ints, ten for each of three cards and four spare ones make 36. The -7 fill shows
    // whether anything is written past the last descriptor.
    std::vector<int> buffer(2 + 10 * 3 + 4, -7);
    ASSERT_TRUE(adapter.Export<decltype(fnEnumSupportDevice)>(name)(buffer.data()));
    std::vector<int> expected = {1, 3};
    // The fourth int of a descriptor is the helper's card index, so the card without a controller
    // leaves a gap: 0, 2, 3.
    for (int card : {0, 2, 3}) expected.insert(expected.end(), {1, 0, 0, card, 0, 2, 1, 2, 2, 15});
    expected.insert(expected.end(), 4, -7);
    EXPECT_EQ(buffer, expected);
  }

  // No descriptor check for these.
  const LedDeviceDesc refused = Desc(2, 1, 1);
  int config[4] = {};
  // The configuration is simply the last four ints of the descriptor, so recognisable values there
  // must come back in the same order.
  EXPECT_TRUE(GB_EXPORT(adapter, fnGetLEDConfig)(LedDeviceDesc{{0, 0, 0, 0, 0, 0, 9, 8, 7, 6}}, config));
  EXPECT_EQ(std::vector<int>(config, config + 4), (std::vector<int>{9, 8, 7, 6}));
  EXPECT_TRUE(GB_EXPORT(adapter, fnSetLEDON)(refused, 1));
  EXPECT_TRUE(GB_EXPORT(adapter, fnApplySetting)(refused, 0));
  // Needs more than 32 bits, so a cut anywhere on the way to the helper would change the number in
  // the logged call.
  const intptr_t big = static_cast<intptr_t>(0x123456789ABCLL);
  EXPECT_EQ(GB_EXPORT(adapter, fnGetLEDDeviceSpeedLevel)(refused, big, -1, 0), 6);
  EXPECT_EQ(vga.CallsOf("GetLEDDeviceSpeedLevel"), std::vector<std::string>{"2 " + std::to_string(big) + " -1 0"});
  // Switching on and applying report success without sending a record.
  EXPECT_TRUE(vga.CallsOf("Set").empty());
}

TEST(GlowBridgeLighting, SetCallsSendOneRecordEach) {
  // The lighting card is GpuPeer's card 1.
  VgaFolder vga("[gpu]\ncontroller = 0\n" + LightingCard("Aurora 4070", 3));
  LoadedAdapter adapter(vga.Adapter());
  ASSERT_TRUE(adapter.Loaded());
  // A descriptor names the helper's index, not the position among detected cards; this only
  // lighting card is position 0 but index 1.
  const LedDeviceDesc desc = Desc(1);
  auto effect = [&](int value) { return GB_EXPORT(adapter, fnSetLEDEFFECT)(desc, value); };
  // Each triple gives offset, width in bytes and value, and whatever is not listed stays zero. An
  // effect is thus a 4-byte flag at 48 and a single value byte at 52.
  auto effectRecord = [](int value) { return RecordWith({{48, 4, 1}, {52, 1, value}}); };
  // The cases pin how values are narrowed. An effect outside 1 to 4 becomes 1; a colour is passed
  // in full width, so 300 and -1 arrive unchanged; frame and burn keep the low byte, so 0x1234
  // sends 0x34 and 0x107 sends 7. The default setting sends two records, effect 2 and then red 255
  // with green and blue zero.
  struct Case {
    const char* name;
    std::function<bool()> call;
    std::vector<Record> records;
  } cases[] = {
      {"effect 1", [&] { return effect(1); }, {effectRecord(1)}},
      {"effect 3", [&] { return effect(3); }, {effectRecord(3)}},
      {"effect 4", [&] { return effect(4); }, {effectRecord(4)}},
      {"effect 0 reads as 1", [&] { return effect(0); }, {effectRecord(1)}},
      {"effect 5 reads as 1", [&] { return effect(5); }, {effectRecord(1)}},
      {"effect -1 reads as 1", [&] { return effect(-1); }, {effectRecord(1)}},
      {"colour", [&] { return GB_EXPORT(adapter, fnSetLEDColor)(desc, 12, 200, 255); },
       {RecordWith({{24, 4, 1}, {28, 4, 12}, {32, 4, 200}, {36, 4, 255}})}},
      {"colour passed as given", [&] { return GB_EXPORT(adapter, fnSetLEDColor)(desc, 300, -1, 0); },
       {RecordWith({{24, 4, 1}, {28, 4, 300}, {32, 4, -1}})}},
      {"reset", [&] { return GB_EXPORT(adapter, fnEffectReset)(desc); }, {RecordWith({{0, 4, 1}, {4, 1, 1}})}},
      {"frame, low byte", [&] { return GB_EXPORT(adapter, fnSetLEDFrame)(desc, 0x1234); },
       {RecordWith({{64, 4, 1}, {68, 1, 0x34}})}},
      {"burn, low byte", [&] { return GB_EXPORT(adapter, fnSetLEDBurn)(desc, 0x107); },
       {RecordWith({{56, 4, 1}, {60, 1, 7}})}},
      {"default setting", [&] { return GB_EXPORT(adapter, fnLoadDefaultSetting)(desc) == ERRORCODE_Success; },
       {effectRecord(2), RecordWith({{24, 4, 1}, {28, 4, 255}})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, because the comparison covers the whole list of Set calls and so also
    // catches a surplus record.
    vga.ClearCalls();
    EXPECT_TRUE(c.call());
    EXPECT_EQ(Records(vga, "Set", "1"), c.records);
  }
  EXPECT_EQ(GB_EXPORT(adapter, fnGetLastError_VGA_LUMO)(), ERRORCODE_Success);
}

TEST(GlowBridgeLighting, ReadsSendTheirFlagAndAnswerTheCardState) {
  VgaFolder vga(LightingCard("Aurora 4070", 3, "effect = 3\nred = 10\ngreen = 20\nblue = 30\nframe = 9\nburn = 4\n"));
  LoadedAdapter adapter(vga.Adapter());
  ASSERT_TRUE(adapter.Loaded());
  const LedDeviceDesc desc = Desc(0);
  struct Case {
    const char* name;
    std::function<bool(std::vector<int>&)> call;
    std::vector<int> values;
    // What the read hands to the helper. Frame and burn set their flag at 64 or 56 and leave the
    // value byte zero, while effect and colour send an entirely zero record.
    Record sent;
  } cases[] = {
      {"effect", [&](std::vector<int>& v) { v.resize(1); return GB_EXPORT(adapter, fnGetLEDEFFECT)(desc, &v[0]); },
       {3}, Record{}},
      {"colour",
       [&](std::vector<int>& v) {
         v.resize(3);
         return GB_EXPORT(adapter, fnGetLEDColor)(desc, &v[0], &v[1], &v[2]);
       },
       {10, 20, 30}, Record{}},
      {"frame", [&](std::vector<int>& v) { v.resize(1); return GB_EXPORT(adapter, fnGetLEDFrame)(desc, &v[0]); },
       {9}, RecordWith({{64, 4, 1}})},
      {"burn", [&](std::vector<int>& v) { v.resize(1); return GB_EXPORT(adapter, fnGetLEDBurn)(desc, &v[0]); },
       {4}, RecordWith({{56, 4, 1}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vga.ClearCalls();
    // Starts empty; each case sizes it before taking addresses of its elements.
    std::vector<int> values;
    EXPECT_TRUE(c.call(values));
    EXPECT_EQ(values, c.values);
    // One read makes exactly one Get call, even for the three colour parts.
    EXPECT_EQ(Records(vga, "Get", "0"), std::vector<Record>{c.sent});
  }

  // A set reaches the card and reads back.
  EXPECT_TRUE(GB_EXPORT(adapter, fnSetLEDColor)(desc, 1, 2, 3));
  int r = 0, g = 0, b = 0;
  EXPECT_TRUE(GB_EXPORT(adapter, fnGetLEDColor)(desc, &r, &g, &b));
  EXPECT_EQ((std::vector<int>{r, g, b}), (std::vector<int>{1, 2, 3}));
}

TEST(GlowBridgeLighting, RefusedDescriptorChangesNothing) {
  VgaFolder vga(LightingCard("Aurora 4070", 3, "effect = 3\nred = 10\nframe = 9\nburn = 4\ntemperature = 60\n"));
  LoadedAdapter adapter(vga.Adapter());
  // This query loads and binds the helper, so the refusals below are due to the descriptor and not
  // to a missing helper.
  ASSERT_EQ(GB_EXPORT(adapter, fnGetLastError_VGA_LUMO)(), ERRORCODE_Success);
  // A nonzero int 1 or int 2 is enough for refusal, separately or together, and a negative value
  // counts as well.
  for (const LedDeviceDesc& desc : {Desc(0, 1, 0), Desc(0, 0, 1), Desc(0, -1, 7)}) {
    SCOPED_TRACE(testing::Message() << "ints 1 and 2: " << desc.value[1] << ", " << desc.value[2]);
    // Drops the calls made while loading and in earlier rounds, so the final check can demand an
    // empty log.
    vga.ClearCalls();
    EXPECT_FALSE(GB_EXPORT(adapter, fnSetLEDEFFECT)(desc, 2));
    EXPECT_FALSE(GB_EXPORT(adapter, fnSetLEDColor)(desc, 1, 2, 3));
    EXPECT_FALSE(GB_EXPORT(adapter, fnEffectReset)(desc));
    EXPECT_FALSE(GB_EXPORT(adapter, fnSetLEDFrame)(desc, 1));
    EXPECT_FALSE(GB_EXPORT(adapter, fnSetLEDBurn)(desc, 1));
    EXPECT_EQ(GB_EXPORT(adapter, fnLoadDefaultSetting)(desc), ERRORCODE_LoadDefaultSettingFail);
    // The failed default setting is also kept as the last error, replacing the success seen before
    // the loop.
    EXPECT_EQ(GB_EXPORT(adapter, fnGetLastError_VGA_LUMO)(), ERRORCODE_LoadDefaultSettingFail);

    // Reads answer 0.
    int effect = 77, r = 77, g = 77, b = 77, frame = 77, burn = 77;
    EXPECT_FALSE(GB_EXPORT(adapter, fnGetLEDEFFECT)(desc, &effect));
    EXPECT_FALSE(GB_EXPORT(adapter, fnGetLEDColor)(desc, &r, &g, &b));
    EXPECT_FALSE(GB_EXPORT(adapter, fnGetLEDFrame)(desc, &frame));
    EXPECT_FALSE(GB_EXPORT(adapter, fnGetLEDBurn)(desc, &burn));
    EXPECT_EQ((std::vector<int>{effect, r, g, b, frame, burn}), std::vector<int>(6, 0));

    // The temperature outputs keep their values; the result judges them.
    int t = 200;
    EXPECT_FALSE(GB_EXPORT(adapter, fnGetGPUTemperature)(desc, &t));
    EXPECT_EQ(t, 200);
    t = 150;
    // Only the value left in the variable decides: 150 still passes although nothing was read, and
    // 200 did not.
    EXPECT_TRUE(GB_EXPORT(adapter, fnGetGPUTemperature)(desc, &t));
    EXPECT_EQ(t, 150);
    r = 1, g = 2, b = 3;
    EXPECT_TRUE(GB_EXPORT(adapter, fnGetGPUTemperatureColor)(desc, &r, &g, &b));
    EXPECT_EQ((std::vector<int>{r, g, b}), (std::vector<int>{1, 2, 3}));
    // One negative part is enough to make the colour result false.
    b = -1;
    EXPECT_FALSE(GB_EXPORT(adapter, fnGetGPUTemperatureColor)(desc, &r, &g, &b));

    EXPECT_EQ(vga.Calls(), std::vector<std::string>{}) << "no call may reach the helper";
  }
}

// Lets the helper fail in one direction at a time, to show that a failed write does not disturb
// reads and a failed read does not disturb writes.
TEST(GlowBridgeLighting, HelperFailuresAreReported) {
  struct Case {
    const char* fixture;
    bool setWorks;
    bool getWorks;
    int effectRead;  // the card starts with effect 3
  } cases[] = {{"[gpu helpers]\nfail = set\n", false, true, 3}, {"[gpu helpers]\nfail = get\n", true, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    VgaFolder vga(c.fixture + LightingCard("Aurora 4070", 3, "effect = 3\n"));
    LoadedAdapter adapter(vga.Adapter());
    const LedDeviceDesc desc = Desc(0);
    EXPECT_EQ(GB_EXPORT(adapter, fnSetLEDEFFECT)(desc, 2), c.setWorks);
    // Unlike the other writes this one returns an error code, and the same code must then be
    // available as the last error.
    EXPECT_EQ(GB_EXPORT(adapter, fnLoadDefaultSetting)(desc),
              c.setWorks ? ERRORCODE_Success : ERRORCODE_LoadDefaultSettingFail);
    EXPECT_EQ(GB_EXPORT(adapter, fnGetLastError_VGA_LUMO)(),
              c.setWorks ? ERRORCODE_Success : ERRORCODE_LoadDefaultSettingFail);
    int effect = 77;
    EXPECT_EQ(GB_EXPORT(adapter, fnGetLEDEFFECT)(desc, &effect), c.getWorks);
    // With writes failing, the card still holds its starting effect 3. With reads failing, the
    // output is 0 even though effect 2 was stored.
    EXPECT_EQ(effect, c.effectRead);
  }
}

TEST(GlowBridgeTemperature, TemperatureAndItsColour) {
  // Green holds up to 70 and is gone at 80; at 75, halfway, it is 127, half of 255 rounded down.
  // Red is full from 70 on. A reading of 151 is reported as 0 yet coloured red, so the colour does
  // not come from the reported number.
  struct Case {
    int degrees;
    int reported;
    int r, g, b;
  } cases[] = {
      {30, 30, 0, 255, 0},  {55, 55, 127, 255, 0}, {70, 70, 255, 255, 0},
      {75, 75, 255, 127, 0}, {80, 80, 255, 0, 0},   {151, 0, 255, 0, 0},
      {-5, 0, 0, 255, 0},  // out of range as an unsigned reading, yet cool
  };
  std::string fixture;
  for (const Case& c : cases) {
    // Every case gets a card of its own, so the position in the table is also the card index that
    // the loop below counts.
    fixture += LightingCard("Hot", 1, "temperature = " + std::to_string(c.degrees) + "\n");
  }
  VgaFolder vga(fixture);
  LoadedAdapter adapter(vga.Adapter());
  ASSERT_TRUE(adapter.Loaded());
  int card = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.degrees << " degrees");
    vga.ClearCalls();
    // Starts at -1 so that a reported 0 is known to have been written.
    int t = -1;
    EXPECT_TRUE(GB_EXPORT(adapter, fnGetGPUTemperature)(Desc(card), &t));
    EXPECT_EQ(t, c.reported);
    int r = -1, g = -1, b = -1;
    EXPECT_TRUE(GB_EXPORT(adapter, fnGetGPUTemperatureColor)(Desc(card), &r, &g, &b));
    EXPECT_EQ((std::vector<int>{r, g, b}), (std::vector<int>{c.r, c.g, c.b}));
    const std::string query = std::to_string(card) + " 5";
    // The temperature and the colour each ask the helper once, with the same arguments; neither
    // reuses the other's reading.
    EXPECT_EQ(vga.CallsOf("MonitorCurrentData"), (std::vector<std::string>{query, query}));
    ++card;
  }
}

TEST(GlowBridgeVersion, WrittenOnlyWhenItFits) {
  VgaFolder vga("");
  EXPECT_EQ(VersionAsTheAgent(vga.Adapter()), "0.0.2.1");

  LoadedAdapter adapter(vga.Adapter());
  auto version = GB_EXPORT(adapter, GetDllVersion);
  ASSERT_NE(version, nullptr);
  // The text has 7 characters, 8 bytes with its terminator. Size 9 is accepted and 8 is refused,
  // so the size must exceed those 8 bytes. Zero and negative sizes are refused too.
  struct Case {
    int size;
    bool written;
  } cases[] = {{9, true}, {8, false}, {0, false}, {-1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size);
    std::string buffer(16, 'x');
    EXPECT_EQ(version(buffer.data(), c.size), c.written);
    // The explicit length 16 is needed because the text contains a NUL: 7 characters, the
    // terminator and 8 untouched x. A refused call must leave all 16 as they were.
    EXPECT_EQ(buffer, c.written ? std::string("0.0.2.1\0xxxxxxxx", 16) : std::string(16, 'x'));
  }
}

}  // namespace
}  // namespace glowbridge_test
