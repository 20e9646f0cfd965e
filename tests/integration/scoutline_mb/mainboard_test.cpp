// The mainboard lighting answers of the detection library on the mainboard
// scenarios, seen from outside: the probe harness loads the library as the
// service does and prints the ids and the result XML; the detection log shows
// what happened. USB LED controllers are responder processes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/named_lock.h"
#include "probe_run.h"
#include "smbus_bus.h"
#include "usb_support.h"

namespace {

using namespace usbtest;

// An id joins the lighting device type, the name, the GUID and the count with underscores. In
// kArgb2 these are 0x11000, "ARGB HEADER", the E7C8DA76 GUID and 2, for two addressable headers.
// The mainboard and its RGB and ARGB headers share one GUID; the extension card has its own.
const std::string kMb = "0x10000_KX-Z9 STRATA (KX-7E01)_E7C8DA76-C9B9-4297-8681-DD878330AFE7_1";
const std::string kExt = "0xF0000_Extension Card2_662181CB-F1F8-4AD8-ABDD-3661A51A85C7_1";
const std::string kRgb = "0x00000_RGB HEADER_E7C8DA76-C9B9-4297-8681-DD878330AFE7_1";
const std::string kArgb2 = "0x11000_ARGB HEADER_E7C8DA76-C9B9-4297-8681-DD878330AFE7_2";

// Machine() builds the hardware, a Responder, where a test needs one, plays the USB controller,
// and Probe() runs the library and collects ids, XML and log. The responder must be started before
// Probe() and lives until the test ends.
class MainboardExports : public ::testing::Test {
 protected:
  void Machine(const std::string& scenario) {
    const auto errors = sim::BuildScenario(root, scenario);
    ASSERT_TRUE(errors.empty()) << errors.front();
  }

  // One probe run with the log it left; `scaled` shrinks the library's
  // program-time waits.
  struct Run : sim::ProbeRun {
    std::string log;
  };
  // At scale 0.05 a program-time wait of 30 s takes 1.5 s, so tests with a silent device or a held
  // lock stay short. The log is read after the probe has returned, when it is complete.
  Run Probe(bool scaled = false) {
    Run run{sim::RunProbe("", 60, scaled ? "VYX_TIME_SCALE=0.05" : ""), {}};
    run.log = ReadText(root.LogFile());
    return run;
  }

  TempRoot root;
};

TEST_F(MainboardExports, IntelBoardWithMarkerAndSmbusControllers) {
  Machine("mb-intel-smbus-leds.scenario");
  const auto run = Probe();
  // Whole lists are compared, so a missing id, an extra one or another order fails.
  EXPECT_EQ(run.ids, (std::vector<std::string>{kMb, kExt, kRgb})) << run.log;
  EXPECT_NE(run.xml.find("<device key=\"EXT_HEADER\">"), std::string::npos) << run.xml;
  EXPECT_NE(run.xml.find("<device key=\"RGB\">"), std::string::npos) << run.xml;
  EXPECT_EQ(run.xml.find("<device key=\"ARGB\">"), std::string::npos) << run.xml;
}

TEST_F(MainboardExports, UsbControllerWithTwoAddressableHeaders) {
  Machine("mb-usb-argb.scenario");
  Responder usb(root, "argb", ReadText(fs::path(SCENARIO_DIR) / "mb-usb-argb.json"));
  const auto run = Probe();
  EXPECT_EQ(run.ids, (std::vector<std::string>{kMb, kArgb2})) << run.log;
  EXPECT_NE(run.xml.find("<device key=\"ARGB\">"), std::string::npos) << run.xml;
  // One header element per addressable header, in order.
  const auto one = run.xml.find("<header key=\"1\">"), two = run.xml.find("<header key=\"2\">");
  // These must be ASSERTs: substr throws when its start is npos, which would hide the XML that
  // explains the failure.
  ASSERT_NE(one, std::string::npos) << run.xml;
  ASSERT_NE(two, std::string::npos) << run.xml;
  EXPECT_EQ(run.xml.find("<header key=\"3\">"), std::string::npos) << run.xml;
  // Cutting at the second header keeps the checks apart, so that values of header 2 cannot satisfy
  // those for header 1.
  const std::string first = run.xml.substr(one, two - one), second = run.xml.substr(two);
  EXPECT_NE(first.find("<device_type>Gen2 LED</device_type>"), std::string::npos) << run.xml;
  EXPECT_NE(first.find("<led_number>144</led_number>"), std::string::npos) << run.xml;
  EXPECT_NE(second.find("<device_type>Gen1 LED</device_type>"), std::string::npos) << run.xml;
  EXPECT_NE(second.find("<led_number>120</led_number>"), std::string::npos) << run.xml;
  EXPECT_NE(run.log.find("[ARGB Finding] 6k7750 (vid, pid) --> (2D19, 1939)"), std::string::npos) << run.log;
}

TEST_F(MainboardExports, GenerationFourControllerGivesNoMainboard) {
  Machine("mb-generation4.scenario");
  // The controller gives the same answers as in the test with two headers, so the empty result
  // comes from the board and not from a missing device.
  Responder usb(root, "argb", ReadText(fs::path(SCENARIO_DIR) / "mb-usb-argb.json"));
  const auto run = Probe();
  EXPECT_EQ(run.count, "true 0");
  EXPECT_TRUE(run.ids.empty());
}

TEST_F(MainboardExports, AmdBoardFindsNoExtensionCard) {
  Machine("mb-amd-smbus-leds.scenario");
  const auto run = Probe();
  EXPECT_EQ(run.ids, (std::vector<std::string>{kMb, kRgb})) << run.log;
  // The trace shows that 0x002E was not touched at all: the card is missing because it was not
  // looked for there, not because a search came back empty.
  EXPECT_EQ(ReadText(root.machine() / "trace.txt").find("0x002E"), std::string::npos);
}

TEST_F(MainboardExports, SilentUsbControllerIsSurvived) {
  Machine("mb-usb-argb.scenario");
  Responder usb(root, "argb", Scenario("1939", "\"mode\": \"silent\""));
  const auto run = Probe(true);
  // Only the ARGB header is lost; the mainboard itself is still reported.
  EXPECT_EQ(run.ids, (std::vector<std::string>{kMb}));
  EXPECT_NE(run.log.find("get data error"), std::string::npos) << run.log;
  EXPECT_LT(run.seconds, 45);
}

TEST_F(MainboardExports, SuperIoHeldByAnotherProcessIsSurvived) {
  Machine("mb-intel-smbus-leds.scenario");
  platform::NamedLock other(L"Global\\KOVA_SIO_MUTEX");
  ASSERT_TRUE(other.Acquire(0));
  const auto run = Probe(true);
  // Unlike a silent USB controller, a held super I/O lock costs the mainboard id too, yet the call
  // itself still succeeds.
  EXPECT_EQ(run.count, "true 0");
  EXPECT_NE(run.log.find("super I/O lock not had"), std::string::npos) << run.log;
  EXPECT_LT(run.seconds, 45);
  // A separate object with the same name can get the lock only if it is free. Its failure shows
  // that the library, after giving up, did not release a lock it had not acquired.
  platform::NamedLock third(L"Global\\KOVA_SIO_MUTEX");
  EXPECT_FALSE(third.Acquire(0)) << "the other process's lock was left alone";
}

TEST_F(MainboardExports, CorruptFirmwareVolumeIsSurvived) {
  Machine("mb-corrupt-volume.scenario");
  const auto run = Probe();
  EXPECT_EQ(run.count, "true 0");
  EXPECT_NE(run.log.find("past the image: search ended"), std::string::npos) << run.log;
  EXPECT_LT(run.seconds, 45);
}

}  // namespace
