// The mainboard steps on whole scenarios of the simulated machine, each run in
// a fresh process (scoutline_mb_probe) as the library runs them in its host: the
// answers are computed once per process. USB LED controllers are responder
// processes plugged into the machine.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "platform/hid.h"
#include "platform/named_lock.h"
#include "scenario.h"
#include "scoutline/usb/usb_hid.h"
#include "smbus_bus.h"
#include "usb_support.h"

namespace {

using namespace usbtest;

struct ProbeResult {
  std::map<std::string, std::string> answers;  // "mb" -> "1", "argb" -> "1 2"
  std::vector<std::string> headers;           // "source type leds"
  std::string log;
  double seconds = 0;
};

void BuildScenario(const TempRoot& root, const std::string& name) {
  const auto errors = root.Build(fs::path(SCENARIO_DIR) / name, SIM_KVIO_PATH);
  ASSERT_TRUE(errors.empty()) << errors.front();
}

// One probe process on the root's machine, its program-time waits shrunk.
ProbeResult RunProbe(const TempRoot& root) {
  ProbeResult result;
  const fs::path log = root.path() / "probe.log";
  const sim::CommandRun run =
      sim::RunCommand("VYX_TIME_SCALE=0.05 " + std::string(MB_PROBE_PATH) + " " + log.string());
  result.seconds = run.seconds;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    const size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    const std::string key = line.substr(0, colon), value = line.substr(colon + 2);
    if (key == "header") result.headers.push_back(value);
    else result.answers[key] = value;
  }
  result.log = ReadText(log);
  return result;
}

std::string Answers(const ProbeResult& r) {
  std::string text;
  for (const char* key : {"mb", "ext", "rgb", "argb"}) text += std::string(key) + "=" + (r.answers.count(key) ? r.answers.at(key) : "?") + " ";
  return text;
}

TEST(MainboardScenarios, IntelBoardWithMarkerAndSmbusControllers) {
  // The flash size from SMBIOS through the firmware-table call, or through
  // the memory scan where the operating system has no such call.
  for (bool scan : {false, true}) {
    SCOPED_TRACE(scan ? "memory scan" : "firmware-table call");
    TempRoot root;
    BuildScenario(root, "mb-intel-smbus-leds.scenario");
    if (scan) std::ofstream(root.machine() / "machine.txt", std::ios::app) << "\n[firmware]\ntable-interface = absent\n";
    const auto r = RunProbe(root);
    EXPECT_EQ(Answers(r), "mb=1 ext=1 rgb=1 argb=0 0 ");
  }
}

TEST(MainboardScenarios, BoardWithoutMarkerAndUsbControllerWithTwoArgbHeaders) {
  TempRoot root;
  BuildScenario(root, "mb-usb-argb.scenario");
  Responder usb(root, "argb", ReadText(fs::path(SCENARIO_DIR) / "mb-usb-argb.json"));
  const auto r = RunProbe(root);
  EXPECT_EQ(Answers(r), "mb=1 ext=0 rgb=0 argb=1 2 ");
  // Header 0 may be Gen2 and its unit has a Gen2 count; header 1 has none.
  EXPECT_EQ(r.headers, (std::vector<std::string>{"1 2 144", "1 1 120"}));
  EXPECT_NE(r.log.find("[ARGB Finding] 6k7750 (vid, pid) --> (2D19, 1939)"), std::string::npos) << r.log;
  EXPECT_NE(r.log.find("[RGB Finding] (vid, pid) --> (2D19, 1939)"), std::string::npos) << r.log;
}

TEST(MainboardScenarios, GenerationFourControllerGivesNoMainboardEvenWithUsb) {
  TempRoot root;
  BuildScenario(root, "mb-generation4.scenario");
  Responder usb(root, "argb", ReadText(fs::path(SCENARIO_DIR) / "mb-usb-argb.json"));
  const auto r = RunProbe(root);
  EXPECT_EQ(Answers(r), "mb=0 ext=0 rgb=0 argb=0 0 ");
}

// On AMD boards the controllers are reached on the chipset SMBus at 0x0B20;
// the super I/O chip is not touched and the extension card is not looked for.
TEST(MainboardScenarios, AmdBoardUsesTheChipsetSmbus) {
  TempRoot root;
  BuildScenario(root, "mb-amd-smbus-leds.scenario");
  const auto r = RunProbe(root);
  const std::string trace = ReadText(root.machine() / "trace.txt");
  EXPECT_NE(trace.find("outb 0x0B20 "), std::string::npos);
  EXPECT_EQ(trace.find("0x002E"), std::string::npos);
  EXPECT_EQ(Answers(r), "mb=1 ext=0 rgb=1 argb=0 0 ");
}

// Hardware that does not answer, a chip held by another process and a broken
// flash image: each run ends in bounded time and says why in the log.
TEST(MainboardScenarios, FaultsAreSurvivedInBoundedTime) {
  {
    SCOPED_TRACE("USB LED controller that never answers");
    TempRoot root;
    BuildScenario(root, "mb-usb-argb.scenario");
    Responder usb(root, "argb", Scenario("1939", "\"mode\": \"silent\""));
    const auto r = RunProbe(root);
    EXPECT_EQ(Answers(r), "mb=1 ext=0 rgb=0 argb=0 0 ");
    EXPECT_NE(r.log.find("get data error"), std::string::npos) << r.log;
    EXPECT_LT(r.seconds, 30);
  }
  {
    SCOPED_TRACE("super I/O chip held by another process");
    TempRoot root;
    BuildScenario(root, "mb-intel-smbus-leds.scenario");
    platform::NamedLock other(L"Global\\KOVA_SIO_MUTEX");
    ASSERT_TRUE(other.Acquire(0));
    const auto r = RunProbe(root);
    EXPECT_EQ(Answers(r), "mb=0 ext=0 rgb=0 argb=0 0 ");
    EXPECT_NE(r.log.find("super I/O lock not had"), std::string::npos) << r.log;
    EXPECT_LT(r.seconds, 30);
    // The chip's lock is still the other holder's.
    EXPECT_TRUE(other.IsHeld());
    platform::NamedLock third(L"Global\\KOVA_SIO_MUTEX");
    EXPECT_FALSE(third.Acquire(0));
  }
  {
    SCOPED_TRACE("flash image with a corrupt volume");
    TempRoot root;
    BuildScenario(root, "mb-corrupt-volume.scenario");
    const auto r = RunProbe(root);
    EXPECT_EQ(Answers(r), "mb=0 ext=0 rgb=0 argb=0 0 ");
    EXPECT_NE(r.log.find("past the image: search ended"), std::string::npos) << r.log;
    EXPECT_LT(r.seconds, 30);
  }
}

// Off a simulated machine the HID paths are the hidraw devices of this
// machine (none in a container); listing them is no error.
TEST(MainboardScenarios, HidrawDevicesAreListedOffTheSimulatedMachine) {
  TempRoot root(false);
  EXPECT_EQ(gs::enumerateHidPaths().size(), platform::hid::EnumerateHidraw().size());
}

}  // namespace
