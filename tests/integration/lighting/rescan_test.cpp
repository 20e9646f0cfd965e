// The lighting rescan against the fake lighting service: its call sequence,
// the reset-all document, the effect carried over by position, and what it
// does when the service refuses a step.
#include <string>
#include <vector>

#include "lighting_test_support.h"
#include "service/lighting/lighting_rescan.h"

namespace {

using namespace lightingtest;

// Compared with the raw bytes, not through Flat, so the document must arrive on one line and with
// the blank before the slash in resetall.
const std::string kResetAll =
    "<root><header>KOVA_LUMO</header><version>1.0</version><funcid>8</funcid>"
    "<device key=\"Mainboard\"><resetall /></device></root>";

// The start of a led record up to its closed colour element. The closing tag matters: without it,
// colour 1 would also match 16777215.
std::string Led(const std::string& name, int32_t colour) {
  return "<led key=\"" + name + "\"><color>" + std::to_string(colour) + "</color>";
}

// These tests call LightingService and check the order of slots the fake recorded, the last
// profile sent and the log.
class Rescan : public LightingTest {};

// Saved values go back by position in name order, not by name. The lists hold 1 and 3 for A and C;
// afterwards A takes the first, B the second, and C lies beyond the end and repeats the last, so B
// and C both show colour 3 and hue 0.75.
TEST_F(Rescan, ResetsRereadsAndCarriesTheEffectOverByPosition) {
  StartFake("<r><led key=\"A\"/><led key=\"C\"/></r>", "<r><connecteddevice key=\"A\"/></r>");
  {
    // The block ends the handle and the lock before LightingService runs, so the rescan does not
    // meet a lock still held by this test.
    const auto helper = LumoServiceHelper::GetInstance();
    auto own = helper->Lock();
    helper->deviceCaps.at("A").colour = 1;
    helper->deviceCaps.at("A").hue = 0.25f;
    helper->deviceCaps.at("C").colour = 3;
    helper->deviceCaps.at("C").hue = 0.75f;
    helper->mode = 100;  // a preview's mode survives the rescan
    helper->effectSpeed = 4;
  }
  // The service now reports a third device, and another mode.
  fake_.SetCapabilities("<r><led key=\"A\"/><led key=\"B\"/><led key=\"C\"/></r>");
  // Mode 7 differs from the saved 100, so the profile shows whether the old mode was put back
  // after the status was read.
  fake_.SetStatus("<r><mode key=\"7\"/><ingroupdevice key=\"B\"/></r>");
  fake_.ClearCalls();
  const size_t from = LogSize();

  LightingService();

  // The reset goes out first, both answers are read again, and the restored effect is sent last.
  const std::vector<uint16_t> sequence = {FakeLightingService::kSetProfile, FakeLightingService::kQueryCap,
                                          FakeLightingService::kQueryStatus, FakeLightingService::kSetProfile};
  EXPECT_EQ(fake_.Slots(), sequence);
  const std::vector<LightingCall> calls = fake_.Calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].Text(0), "1");
  EXPECT_EQ(calls[0].Bytes(1), kResetAll);
  const std::string profile = Flat(calls[3].Bytes(1));
  EXPECT_NE(profile.find("<mode key=\"100\">"), std::string::npos) << profile;
  EXPECT_NE(profile.find("<effect_speed>4</effect_speed>"), std::string::npos);
  EXPECT_NE(profile.find(Led("A", 1) + "<hue>0.250000</hue>"), std::string::npos) << profile;
  EXPECT_NE(profile.find(Led("B", 3) + "<hue>0.750000</hue>"), std::string::npos) << profile;
  EXPECT_NE(profile.find(Led("C", 3) + "<hue>0.750000</hue>"), std::string::npos) << profile;
  // The status answer's group stays.
  EXPECT_NE(profile.find("<order key=\"B\">1</order>"), std::string::npos);

  const std::string log = LogSince(from);
  size_t at = 0;
  for (const char* line : {"[LightingService] Rescan start", "[LightingService] reScan()",
                           "[LightingService] Set Current Mode as Before", "[LightingService] SendXmlToService()",
                           "[LightingService] Dispose()", "[VyxLumoService] Dispose.", "[LightingService] Rescan end"}) {
    // Each search starts where the previous line was found, which checks the order of the lines as
    // well as their presence.
    at = log.find(line, at);
    EXPECT_NE(at, std::string::npos) << line;
  }
  // Released: the next user queries the service afresh.
  EXPECT_EQ(lumoServiceHelperInstance.Get(), nullptr);
}

TEST_F(Rescan, WithoutAHelperNewDevicesKeepTheirDefaults) {
  StartFake("<r><led key=\"A\"/></r>");
  LightingService();
  // The first two queries belong to creating the helper, which the rescan does itself when there
  // is none; the other four are the usual sequence.
  const std::vector<uint16_t> sequence = {FakeLightingService::kQueryCap,   FakeLightingService::kQueryStatus,
                                          FakeLightingService::kSetProfile, FakeLightingService::kQueryCap,
                                          FakeLightingService::kQueryStatus, FakeLightingService::kSetProfile};
  EXPECT_EQ(fake_.Slots(), sequence);
  EXPECT_NE(Flat(fake_.Calls().back().Bytes(1)).find(Led("A", 0xFFFFFF) + "<hue>0.875000</hue>"), std::string::npos);
}

// A refused reset skips both queries, and a failed capability query skips the status query. In
// either case the profile is still sent and the helper released.
TEST_F(Rescan, RefusedStepsLeaveTheRestToGoOn) {
  struct Case {
    const char* name;
    uint16_t refusedSlot;
    std::vector<uint16_t> sequence;
    const char* logLine;
  };
  const Case cases[] = {
      {"the reset is not accepted", FakeLightingService::kSetProfile,
       {FakeLightingService::kSetProfile, FakeLightingService::kSetProfile},
       "[LumoServiceHelper::reScan] Fail to let LS set profile."},
      {"the capability query fails", FakeLightingService::kQueryCap,
       {FakeLightingService::kSetProfile, FakeLightingService::kQueryCap, FakeLightingService::kSetProfile},
       "[LumoServiceHelper::GetDeviceCap] Get status from LS fail."},
  };
  StartFake("<r><led key=\"A\"/></r>", "<r><ingroupdevice key=\"A\"/></r>");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The helper is created before the calls are cleared and the reaction is set; otherwise its
    // own queries would be counted and could use up the one refusal.
    LumoServiceHelper::GetInstance();
    fake_.ClearCalls();
    fake_.React(c.refusedSlot, {Behaviour::Error});
    const size_t from = LogSize();
    LightingService();
    EXPECT_EQ(fake_.Slots(), c.sequence);
    EXPECT_NE(LogSince(from).find(c.logLine), std::string::npos);
    // The profile goes with the emptied maps: no order and no led elements.
    const std::string profile = Flat(fake_.Calls().back().Bytes(1));
    // The service does report A in both answers, so an empty profile proves that the maps were
    // cleared and not filled again.
    EXPECT_NE(profile.find("<effect_path_order></effect_path_order>"), std::string::npos) << profile;
    EXPECT_EQ(profile.find("<led"), std::string::npos);
    EXPECT_EQ(lumoServiceHelperInstance.Get(), nullptr);
  }
}

}  // namespace
