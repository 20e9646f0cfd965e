// The non-USB and graphics-card detection with the real detection libraries
// on the desktop scenarios: the records they write (golden files), a card
// that is gone, a missing library, and hostile names in an answer.
#include <gtest/gtest.h>

#include "inventory_support.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "service/devices/inventory/graphics_detection.h"
#include "service/devices/inventory/nonusb_detection.h"
#include "service/host/constants.h"
#include "service/host/ini_records.h"
#include "service/host/log.h"
#include "service/host/platform_probes.h"
#include "service/host/service_control.h"
#include "service/host/state.h"

namespace {

namespace fs = std::filesystem;
using inventory_test::Responder;

// Googletest makes a new fixture object for each test, so every test gets its own root_. The ini
// cache, ChassisType, MBName and the log switch live outside the fixture and outlast it, which is
// why Build sets them again.
class Detection : public ::testing::Test {
 protected:
  void Build(const std::string& scenario) {
    // The ini cache must go before the new scenario is written, or reads could still answer from
    // the files of an earlier test.
    platform::ini::ClearCache();
    ASSERT_EQ(sim::BuildScenario(root_, scenario), std::vector<std::string>{});
    inventory_test::InstallLibraries(root_.path());
    fs::create_directories(platform::MapWindowsPath(DeviceInfoIniPath).parent_path());
    InitLogging();
    DebugLogEnabled = true;
    // Zeroed first, so that the 3 asserted below can only come from this probe and not from a test
    // that ran before.
    ChassisType = 0;
    ProbeChassisType();
    ASSERT_EQ(ChassisType.load(), 3);
    // The scenario's build registers the port and memory driver's services.
    ASSERT_TRUE(IsServiceRunning(L"Razovuz3"));
    // A marker that detection has to replace; the demo desktop test checks that it is gone.
    MBName = L"none";
  }
  void TearDown() override {
    platform::ini::ClearCache();
  }
  // The start-up's two detections.
  static void Inventory() {
    RunNonUsbDetection();
    CheckGraphicsCardDetection();
  }
  // Reads the file itself instead of asking ReadIniString, so comparisons cover the whole text:
  // section order, keys and line ends.
  std::string DeviceInfo() const { return sim::ReadText(platform::MapWindowsPath(DeviceInfoIniPath)); }
  std::string Log() const { return sim::ReadText(platform::MapWindowsPath(std::string_view(LogFilePath))); }
  // Changes the first match only. A missing text fails the test, since an edit that did nothing
  // would leave the later checks looking at an unchanged machine.
  void ReplaceInMachine(const std::string& from, const std::string& to) {
    std::string text = sim::ReadText(root_.machine() / "machine.txt");
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    sim::WriteText(root_.machine() / "machine.txt", text);
  }
  fs::path App() const { return root_.path() / "drive_c/Program Files (x86)/Kova/Vyx Pulse Agent"; }

  sim::MachineRoot root_;
};

TEST_F(Detection, DemoDesktopRecordsAndACardThatIsGone) {
  Build("demo-desktop.scenario");
  Inventory();
  EXPECT_EQ(DeviceInfo(), inventory_test::Golden("demo-desktop-deviceinfo.ini"));
  EXPECT_EQ(MBName.Get(), ReadIniString(L"ALL MB", L"DisplayName", DeviceInfoIniPath));
  // Without this, the comparison above would also hold if both sides were "none".
  EXPECT_NE(MBName.Get(), L"none");
  EXPECT_NE(GetHalDetectVersion(), L"0");
  EXPECT_NE(GetGraphicsAdapterVersion(), L"0");

  // Second start: the card is gone, the rest is found again.
  ReplaceInMachine("controller = 1", "controller = 0");
  Inventory();
  // The absent card keeps its section; only its state changes, with Plugin going from 1 to 0 and
  // SyncStatus to false.
  EXPECT_EQ(ReadIniString(L"Nova 7800 XT", L"Plugin", DeviceInfoIniPath), L"0");
  EXPECT_EQ(ReadIniString(L"Nova 7800 XT", L"SyncStatus", DeviceInfoIniPath), L"false");
  EXPECT_EQ(ReadIniString(L"Memory", L"Plugin", DeviceInfoIniPath), L"1");
  EXPECT_EQ(ReadIniString(L"ALL MB", L"Plugin", DeviceInfoIniPath), L"1");
}

TEST_F(Detection, UsbArgbBoardRecords) {
  Build("mb-usb-argb.scenario");
  // The responder has to be up before Inventory runs, and as a named local it lives until the test
  // ends.
  Responder controller("usb_led_controller.py", root_.machine(), "ledctl0",
                       std::string(SCENARIO_DIR) + "/mb-usb-argb.json");
  ASSERT_TRUE(controller.Plugged());
  Inventory();
  EXPECT_EQ(DeviceInfo(), inventory_test::Golden("mb-usb-argb-deviceinfo.ini"));
}

TEST_F(Detection, MissingLibrariesChangeNoPlugState) {
  Build("demo-desktop.scenario");
  Inventory();
  const std::string before = DeviceInfo();
  // Makes sure there is a card record to lose; otherwise the unchanged file below would prove
  // little.
  ASSERT_NE(before.find("[Nova 7800 XT]"), std::string::npos);
  // The card is taken out along with the libraries. A detection that still ran, or that took a
  // missing library for "no devices", would set the card's Plugin to 0 and so alter the file.
  ReplaceInMachine("controller = 1", "controller = 0");
  for (const char* library : {"Scoutline.dll", "vga/GlowBridge_x64.dll"}) fs::remove(App() / library);
  Inventory();
  EXPECT_EQ(DeviceInfo(), before);
  EXPECT_NE(Log().find("[InitializeService] Get HMODULE fail"), std::string::npos);
  EXPECT_EQ(GetHalDetectVersion(), L"0");
  EXPECT_EQ(GetGraphicsAdapterVersion(), L"0");
}

TEST_F(Detection, CardsWithoutIdsLeaveTheRecords) {
  Build("demo-desktop.scenario");
  Inventory();
  const std::string before = DeviceInfo();
  // The card is counted, but its board data is not ready: no id comes back.
  sim::AppendText(root_.machine() / "machine.txt", "\n[gpu helpers]\ntweak-init = 0\n");
  // Only the graphics half runs again. Unlike a controller count of 0, a counted card without an
  // id must keep Plugin at 1.
  CheckGraphicsCardDetection();
  EXPECT_EQ(DeviceInfo(), before);
  EXPECT_EQ(ReadIniString(L"Nova 7800 XT", L"Plugin", DeviceInfoIniPath), L"1");
}

// Without a running port and memory driver the detection library is not run:
// the log says why, and no record is written.
TEST_F(Detection, NoRunningDriverMeansNoDetection) {
  const struct {
    const char* scenario;
    const char* line;
  } cases[] = {
      {"desktop-driver-stopped.scenario", "[InitializeService] Kvio3 is not running"},
      {"desktop-driver-absent.scenario", "[InitializeService] Kvio2 and Kvio3 not exist"},
      {"desktop-older-driver.scenario", "[InitializeService] IOD2 version < 10008"},
  };
  // The set-up is spelled out here because Build asserts that Razovuz3 is running, which these
  // scenarios are meant to rule out. The cache is cleared in each round, as all three use the same
  // ini path.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    platform::ini::ClearCache();
    ASSERT_EQ(sim::BuildScenario(root_, c.scenario), std::vector<std::string>{});
    inventory_test::InstallLibraries(root_.path());
    fs::create_directories(platform::MapWindowsPath(DeviceInfoIniPath).parent_path());
    InitLogging();
    DebugLogEnabled = true;
    ChassisType = 0;
    ProbeChassisType();
    ASSERT_EQ(ChassisType.load(), 3);
    RunNonUsbDetection();
    EXPECT_EQ(ReadIniSectionNames(DeviceInfoIniPath), std::vector<std::wstring>{});
    EXPECT_NE(Log().find(c.line), std::string::npos);
    // The newline in the search text ties the match to the end of a log line, so a longer message
    // that starts the same way does not count.
    EXPECT_EQ(Log().find("[InitializeService] GetNonUSBDevices\n"), std::string::npos);
  }
}

// A detection answer that does not parse changes no record, and the log says
// so; one that parses and reports nothing marks the non-USB records absent.
TEST_F(Detection, AnswerThatDoesNotParseChangesNoRecord) {
  Build("demo-desktop.scenario");
  const fs::path records = platform::MapWindowsPath(DeviceInfoIniPath);
  // Seeds the records from the golden file, so Memory starts at Plugin 1 without a detection run.
  // The write bypasses the ini functions, hence the cache clear after it.
  sim::WriteText(records, inventory_test::Golden("demo-desktop-deviceinfo.ini"));
  platform::ini::ClearCache();
  ASSERT_EQ(ReadIniString(L"Memory", L"Plugin", DeviceInfoIniPath), L"1");
  // The real library is removed first because copy_file, called without options, fails when the
  // target exists.
  fs::remove(App() / "Scoutline.dll");
  fs::copy_file(STAND_IN_DETECTION, App() / "Scoutline.dll");
  const fs::path answer = root_.path() / "detection-answer.xml";
  ::setenv("VYX_STAND_IN_DETECTION", answer.c_str(), 1);
  const std::string before = DeviceInfo();
  // In turn: elements left open, a closing tag that does not match its opening one (devce for
  // device), and text with no markup. The first two name plausible devices, so a lenient reader
  // could be tempted to use them.
  const char* const broken[] = {
      "<root><device><name>Memory</name>",
      "<root><device><lightingdevicetype>0x70000</lightingdevicetype><count>1</count></devce></root>",
      "not XML at all",
  };
  for (const char* text : broken) {
    SCOPED_TRACE(text);
    sim::WriteText(answer, text);
    // The log grows from round to round. Searching only past this offset keeps the message of the
    // first broken answer from satisfying the later rounds.
    const size_t from = Log().size();
    RunNonUsbDetection();
    platform::ini::ClearCache();
    EXPECT_EQ(DeviceInfo(), before);
    EXPECT_NE(Log().substr(from).find("[InitializeService] detection result is not well-formed XML; no record changed"),
              std::string::npos);
  }
  // Well-formed but empty, so it counts as a real answer: Memory drops from 1 to 0, while the ALL
  // MB record keeps its 1.
  sim::WriteText(answer, "<root></root>");
  RunNonUsbDetection();
  platform::ini::ClearCache();
  EXPECT_EQ(ReadIniString(L"Memory", L"Plugin", DeviceInfoIniPath), L"0");
  EXPECT_EQ(ReadIniString(L"Memory", L"SyncStatus", DeviceInfoIniPath), L"false");
  EXPECT_EQ(ReadIniString(L"ALL MB", L"Plugin", DeviceInfoIniPath), L"1");
  ::unsetenv("VYX_STAND_IN_DETECTION");
}

TEST_F(Detection, HostileCardModelIsLoggedAndTheFileStaysWellFormed) {
  Build("demo-desktop.scenario");
  // A closing bracket inside the model would end an ini section header early: "[Nova ]X]" could be
  // read back as a section called "Nova ".
  ReplaceInMachine("model = \"Nova 7800 XT\"", "model = \"Nova ]X\"");
  Inventory();
  const std::string text = DeviceInfo();
  // No part of the card's record may be there, while the Memory record from the same run is still
  // written.
  EXPECT_EQ(text.find("Nova"), std::string::npos) << text;
  EXPECT_NE(text.find("[Memory]"), std::string::npos);
  EXPECT_NE(Log().find("[WriteIniString] not written: C:\\ProgramData\\Kova\\Vyx Pulse Agent\\deviceinfo.ini "
                       "[Nova ]X] Name"),
            std::string::npos);
  // The same check through the ini reader, which shows how the section headers are parsed and not
  // just what the raw text holds.
  const auto sections = ReadIniSectionNames(DeviceInfoIniPath);
  for (const auto& section : sections) EXPECT_EQ(section.find(L"Nova"), std::wstring::npos);
}

}  // namespace
