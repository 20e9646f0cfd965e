// The USB LED controller protocol against responder processes.
#include <gtest/gtest.h>

#include <chrono>

#include "scoutline/hallog.h"
#include "scoutline/usb/st9615.h"
#include "usb_support.h"

namespace {

using namespace usbtest;

// Two addressable headers (the first may be Gen2), one RGB unit, two ARGB units.
const char* const kBoard =
    "\"config\": {\"gen2\": true, \"headers\": [[1, 2], [1, 3], [0, 0], [0, 0]]},"
    "\"units\": [{\"code\": 16, \"kind\": 17},"
    "            {\"code\": 32, \"leds\": 60, \"gen2_leds\": 300},"
    "            {\"code\": 33, \"leds\": 120, \"gen2_leds\": 0}],"
    "\"presence\": [1, 0, 1, 1, 0]";

// Gives null unless exactly one controller is found, so callers must check before use. The
// controller is moved out and outlives the local vector.
std::unique_ptr<gs::ST9615> OnlyController() {
  std::vector<std::unique_ptr<gs::ST9615>> controllers;
  gs::enumerateUsbLedControllers(controllers);
  if (controllers.size() != 1) return nullptr;
  return std::move(controllers[0]);
}

TEST(ScoutlineUsbLedController, ClassesFollowTheProductIdAndListOrder) {
  TempRoot root;
  std::vector<std::unique_ptr<gs::ST9615>> controllers;
  gs::enumerateUsbLedControllers(controllers);
  EXPECT_TRUE(controllers.empty());

  // Plugged in out of list order; the list decides the order.
  Responder lumo(root, "a", Scenario("1939"));
  // Folder order gives 1939, 190B, 1867, while the list gives 1867, 190B, 1939.
  Responder other(root, "b", Scenario("190B"));
  Responder plain(root, "c", Scenario("1867"));
  // A listed product id under another vendor: the pair has to match as a whole, so this one is
  // never taken.
  Responder foreign(root, "d", "{\"vendor\": \"1234\", \"product\": \"1867\"}");
  gs::enumerateUsbLedControllers(controllers);
  ASSERT_EQ(controllers.size(), 3u);
  EXPECT_EQ(controllers[0]->productId(), 0x1867u);
  EXPECT_EQ(controllers[1]->productId(), 0x190Bu);
  EXPECT_EQ(controllers[2]->productId(), 0x1939u);
  const auto& first = *controllers[0];
  const auto& second = *controllers[1];
  const auto& third = *controllers[2];
  // typeid on a reference to a polymorphic object gives its actual class, and comparing for
  // equality also rules out a derived class, which a dynamic_cast would let through.
  EXPECT_EQ(typeid(first), typeid(gs::ST9615));
  EXPECT_EQ(typeid(second), typeid(gs::ST9615WithDefaultMode));
  EXPECT_EQ(typeid(third), typeid(gs::ST9615Overload_Lumo50));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(controllers[i]->position(), i);
    // Enumeration hands the controllers over already opened.
    EXPECT_TRUE(controllers[i]->control().isOpen());
  }
  gs::St9615Report unit{};
  EXPECT_FALSE(controllers[1]->getUnitInfo(0, unit)) << "only the Lumo50 class reads units";
}

// The position is the place among the devices found, not the index in the result. It also picks
// the controller's mutex, as ST9615_MUTEX_1 for position 1, so a failed neighbour must not shift
// it.
TEST(ScoutlineUsbLedController, ControllerThatFailsToOpenKeepsItsPosition) {
  TempRoot root;
  Responder first(root, "a", Scenario("1867"));
  // Enumeration opens every device once per listed id pair (9) to read its
  // ids; the open after that fails.
  Responder second(root, "b", Scenario("1872", "\"accept_limit\": 9"));
  Responder third(root, "c", Scenario("18F3"));
  std::vector<std::unique_ptr<gs::ST9615>> controllers;
  gs::enumerateUsbLedControllers(controllers);
  ASSERT_EQ(controllers.size(), 2u);
  EXPECT_EQ(controllers[0]->productId(), 0x1867u);
  EXPECT_EQ(controllers[0]->position(), 0);
  EXPECT_EQ(controllers[1]->productId(), 0x18F3u);
  // Index 1 but position 2: the second device was counted before its open failed.
  EXPECT_EQ(controllers[1]->position(), 2);
}

TEST(ScoutlineUsbLedController, ReadsConfigurationUnitsAndPresence) {
  TempRoot root;
  // Product 18F3 gives the Lumo50 class, the one that can read units.
  Responder device(root, "ctl", Scenario("18F3", kBoard));
  auto controller = OnlyController();
  ASSERT_NE(controller, nullptr);

  gs::St9615Report config{};
  ASSERT_TRUE(controller->getConfigurationInfo(config));
  EXPECT_EQ(config[1], 0x30);
  EXPECT_EQ(config[0x20], 3) << "number of units";
  // Either byte being nonzero counts as support, hence the OR.
  EXPECT_NE(config[0x22] | config[0x23], 0) << "Gen2 support";
  // Header entries start at byte 7 and lie six bytes apart: [1, 2] is at 7 and 8, [1, 3] at 13 and
  // 14, and the empty third at 19.
  EXPECT_EQ(config[7], 1);
  EXPECT_EQ(config[8], 2);
  EXPECT_EQ(config[13], 1);
  EXPECT_EQ(config[14], 3);
  EXPECT_EQ(config[19], 0);
  EXPECT_EQ(config[64], 0);

  struct Unit {
    int index;
    uint8_t code;
    uint8_t kind;
    int leds;
    int gen2Leds;
  };
  // The scenario writes the codes in decimal: 16, 32 and 33 are 0x10, 0x20 and 0x21. Values a unit
  // does not give there are expected as 0.
  for (const Unit& u : {Unit{0, 0x10, 17, 0, 0}, Unit{1, 0x20, 0, 60, 300}, Unit{2, 0x21, 0, 120, 0}}) {
    SCOPED_TRACE(u.index);
    gs::St9615Report unit{};
    ASSERT_TRUE(controller->getUnitInfo(u.index, unit));
    EXPECT_EQ(unit[1], 0x31);
    EXPECT_EQ(unit[2], u.index);
    EXPECT_EQ(unit[3], u.code);
    EXPECT_EQ(unit[6], u.kind);
    // LED counts are two bytes, high byte first. For 300 (0x012C) the bytes are 0x01 and 0x2C, and
    // 1 << 8 | 0x2C gives 300.
    EXPECT_EQ(unit[0x10] << 8 | unit[0x11], u.leds);
    EXPECT_EQ(unit[0x12] << 8 | unit[0x13], u.gen2Leds);
  }

  gs::St9615Report presence{};
  ASSERT_TRUE(controller->getHeaderPresence(presence));
  // The five presence values follow the two leading bytes of the answer.
  EXPECT_EQ(std::vector<uint8_t>(presence.begin() + 2, presence.begin() + 7), (std::vector<uint8_t>{1, 0, 1, 1, 0}));

  EXPECT_TRUE(controller->sendCommand3F());
  // The requests as the controller saw them.
  const auto frames = device.WaitFrames(9);
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back().substr(0, 8), "O ec3faa");
  // "O " takes two characters and 65 bytes take 130 hex digits.
  EXPECT_EQ(frames.back().size(), 2u + 130u) << "65 bytes";
  // Byte 1 is the request code 0x31 and byte 2 the unit number.
  EXPECT_NE(std::find_if(frames.begin(), frames.end(), [](const std::string& f) { return f.rfind("O ec3102", 0) == 0; }),
            frames.end())
      << "unit 2 selected";
}

TEST(ScoutlineUsbLedController, AnswersWithAnotherCodeDoNotCount) {
  struct Case {
    const char* name;
    std::string product;
    std::string extra;
    bool config;  // getConfigurationInfo
    bool unit;    // getUnitInfo(1), Lumo50 only
    bool logged;  // "get data error"
  };
  // In the third case the reads go on past the wrong answers until a right one comes, so nothing
  // is logged. In the last one the configuration passes because only unit answers carry a unit
  // number to compare.
  const Case cases[] = {
      {"plain class, wrong echo", "1867", "\"mode\": \"wrong_echo\"", false, false, false},
      {"Lumo50, wrong echo on every answer", "18F3", "\"mode\": \"wrong_echo\"", false, false, true},
      {"Lumo50, three wrong answers first", "18F3", "\"wrong_echo_first\": 3", true, true, false},
      {"Lumo50, answers for another unit", "18F3", "\"mode\": \"wrong_unit\"", true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    const fs::path logFile = root.path() / "scoutline.log";
    // The log is one object for the whole process, so it is pointed at this case's file before any
    // controller exists.
    HalLog::instance().open(logFile.string());
    // Both parts are fragments of a JSON object and need the comma between them.
    Responder device(root, "ctl", Scenario(c.product, std::string(kBoard) + ", " + c.extra));
    auto controller = OnlyController();
    ASSERT_NE(controller, nullptr);
    gs::St9615Report config{};
    EXPECT_EQ(controller->getConfigurationInfo(config), c.config);
    if (c.config) {
      EXPECT_EQ(config[0x20], 3);
    }
    gs::St9615Report unit{};
    EXPECT_EQ(controller->getUnitInfo(1, unit), c.unit);
    if (!c.unit) {
      EXPECT_EQ(unit, gs::St9615Report{}) << "a failed unit read leaves zeros";
    }
    // Closed before the file is read, and before the root that holds it is removed.
    HalLog::instance().close();
    // Compared both ways: a read that succeeds in the end must leave no error line.
    EXPECT_EQ(ReadText(logFile).find("get data error") != std::string::npos, c.logged);
  }
}

}  // namespace
