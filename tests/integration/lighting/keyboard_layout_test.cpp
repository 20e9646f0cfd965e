// The keyboard layout through the real lighting helper and the fake lighting
// service: the layout the service reports, and "US" when it stays silent.
#include <string>

#include "lighting_test_support.h"
#include "service/host/ini_records.h"
#include "service/host/lighting_kit.h"

namespace {

using namespace lightingtest;

class KeyboardLayout : public LightingTest {
 protected:
  std::wstring LayoutAfterUpdate() {
    WriteFile(Local(DeviceInfoIniPath), "[Kb_046D1234]\nDeviceType=Keyboard\nLayout=JP\n");
    UpdateKeyboardLayout(L"Kb_046D1234");
    return ReadIniString(L"Kb_046D1234", L"Layout", DeviceInfoIniPath);
  }
};

TEST_F(KeyboardLayout, TheServiceReportsTheLayout) {
  StartFake(
      "<root><device key=\"Keyboard\"><other><count key=\"1\"><info_num1>0</info_num1><info_num2>2</info_num2>"
      "<info_num3>0</info_num3></count></other></device></root>");
  EXPECT_EQ(LayoutAfterUpdate(), L"EU");
  // The helper is released at the end.
  EXPECT_EQ(lumoServiceHelperInstance.Get(), nullptr);
}

TEST_F(KeyboardLayout, ASilentServiceGivesUs) {
  struct Case {
    const char* name;
    bool running;
    Reaction reaction;
  };
  const Case cases[] = {
      {"no service", false, {}},
      {"a service that never answers", true, {Behaviour::Hang}},
      {"a service with an empty answer", true, {Behaviour::NullText}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.running) {
      fake_.ReactAlways(FakeLightingService::kQueryCap, c.reaction);
      fake_.ReactAlways(FakeLightingService::kQueryStatus, c.reaction);
      ASSERT_TRUE(fake_.Start());
    }
    EXPECT_EQ(LayoutAfterUpdate(), L"US");
    fake_.Stop();
    fake_.ClearReactions();
  }
}

}  // namespace
