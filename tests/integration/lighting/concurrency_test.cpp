// Many threads getting, using and releasing the helper at once: no error
// under the sanitizers, and every document reaches the service whole.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <tinyxml2.h>

#include "lighting_test_support.h"
#include "service/lighting/lighting_rescan.h"

namespace {

using namespace lightingtest;

class Concurrency : public LightingTest {};

TEST_F(Concurrency, SixteenThreadsUseAndReleaseTheHelper) {
  std::string caps = "<r>";
  for (int i = 0; i < 40; ++i) caps += "<led key=\"Device " + std::to_string(i) + "\"/>";
  StartFake(caps + "</r>", "<r><ingroupdevice key=\"Device 3\"/><connecteddevice key=\"Desktop\"/></r>");
  constexpr int kThreads = 16;
  constexpr int kRounds = 6;
  std::atomic<int> sent{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t]() {
      for (int round = 0; round < kRounds; ++round) {
        const LumoServiceHelper::Handle helper = LumoServiceHelper::GetInstance();
        switch ((t + round) % 4) {
          case 0:
            helper->SetMode(18);
            if (helper->SendXmlToService()) ++sent;
            break;
          case 1:
            if (helper->IngroupDevice({"Mouse", "1", "Keyboard", std::to_string(t)})) ++sent;
            break;
          case 2:
            helper->GetDeviceStatus();
            if (helper->SendXmlToService()) ++sent;
            break;
          default:
            LightingService();
            break;
        }
        LumoServiceHelper::Release();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_GT(sent.load(), 0);

  // Every document the service received parses and carries all its parts.
  int profiles = 0;
  for (const LightingCall& call : fake_.Calls(FakeLightingService::kSetProfile)) {
    const std::string document = call.Bytes(1);
    tinyxml2::XMLDocument parsed;
    ASSERT_EQ(parsed.Parse(document.c_str()), tinyxml2::XML_SUCCESS) << document;
    const tinyxml2::XMLElement* funcid = parsed.RootElement()->FirstChildElement("funcid");
    ASSERT_NE(funcid, nullptr);
    if (std::string(funcid->GetText()) != "17") continue;
    ++profiles;
    const tinyxml2::XMLElement* mode =
        parsed.RootElement()->FirstChildElement("device")->FirstChildElement("scene")->FirstChildElement("mode");
    int leds = 0;
    for (auto* led = mode->FirstChildElement("led"); led; led = led->NextSiblingElement("led")) ++leds;
    // A profile is built from one helper's whole state: all devices or none
    // (a rescan's emptied maps are never seen by another thread).
    EXPECT_EQ(leds, 40) << document;
  }
  EXPECT_GT(profiles, 0);
  EXPECT_TRUE(fake_.WaitUntil([](const std::vector<LightingCall>& calls) {
    for (const LightingCall& call : calls) {
      if (!call.answered) return false;
    }
    return true;
  }));
}

}  // namespace
