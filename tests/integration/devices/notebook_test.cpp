// A simulated notebook of the maker: the product line from the ACPI-WMI
// device and the keyboard, and the component records rebuilt with the
// keyboard firmware, the HAL family and the LED matrix.
#include <filesystem>

#include <gtest/gtest.h>

#include "inventory_support.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "service/devices/family/component_records.h"
#include "service/devices/inventory/keyboard_probe.h"
#include "service/devices/family/nbdt_hal.h"
#include "service/devices/inventory/product_line.h"
#include "service/host/constants.h"
#include "service/host/ini_records.h"
#include "service/host/log.h"
#include "service/host/state.h"

namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;
using inventory_test::Responder;

// Gives each test its own machine root and resets the keyboard globals, because those belong to
// the process and would carry one test's probe results into the next.
class Notebook : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ini::ClearCache();
    // An empty list means the scenario was built. The ASSERT leaves SetUp at once otherwise, so
    // nothing is imported into a half-built root.
    ASSERT_EQ(sim::BuildScenario(root_, "notebook-keyboard-matrix.scenario"), std::vector<std::string>{});
    inventory_test::ImportSettings();
    // Creates only the folder that holds the ini, not the ini itself.
    fs::create_directories(platform::MapWindowsPath(DeviceInfoIniPath).parent_path());
    InitLogging();
    DebugLogEnabled = true;
    KbStatusType = 0;
    KbLayoutType = 0;
    KbLedList = 0;
    KbReportId = 0;
  }
  void TearDown() override { platform::ini::ClearCache(); }

  std::string Scenario(const std::string& name) { return std::string(SCENARIO_DIR) + "/" + name; }
  // A scenario of the fixtures with some keys changed, as a file of the root.
  std::string Variant(const std::string& name, const std::string& from, const std::string& to) {
    std::string text = sim::ReadText(Scenario(name));
    // Changes the first occurrence only. If the text is absent, find gives npos and replace throws
    // std::out_of_range, so a fixture that no longer matches fails the test instead of running
    // unchanged.
    text.replace(text.find(from), from.size(), to);
    // The file is named after the fixture, so a second variant of the same fixture in one test
    // replaces the first.
    const fs::path file = root_.path() / ("variant-" + name);
    sim::WriteText(file, text);
    return file.string();
  }
  void SetWmiStatus(const std::string& status) {
    std::string text = sim::ReadText(root_.machine() / "machine.txt");
    // The 8 characters are the 7 of the key text plus one of the old value, so the value being
    // replaced must be a single character. A value such as -2 can be written this way but not
    // replaced in full afterwards.
    text.replace(text.find("dsts = "), 8, "dsts = " + status);
    sim::WriteText(root_.machine() / "machine.txt", text);
  }

  sim::MachineRoot root_;
};

// Walks the firmware answers with no keyboard plugged in: the scenario's own status gives the
// laptop line, 1 the desktop line, and both -2 and a missing machine file give MB.
TEST_F(Notebook, ProductLineFromFirmwareAndKeyboard) {
  // The firmware alone.
  EXPECT_EQ(GetProductLine(), "Vyx_Laptop");
  SetWmiStatus("1");
  EXPECT_EQ(GetProductLine(), "Vyx_Desktop");
  SetWmiStatus("-2");
  EXPECT_EQ(GetProductLine(), "MB");
  std::filesystem::remove(root_.machine() / "machine.txt");
  EXPECT_EQ(GetProductLine(), "MB");
  // GetProductLine also leaves its last answer in the ProductLine global.
  EXPECT_EQ(ProductLine.Get(), "MB");
}

TEST_F(Notebook, KeyboardStatusOverridesADesktopAnswer) {
  // Status 1 alone gives Vyx_Desktop, so the laptop answer below can come only from the keyboard.
  SetWmiStatus("1");
  const fs::path frames = root_.path() / "keyboard-frames.log";
  Responder keyboard("notebook_keyboard.py", root_.machine(), "keyboard", Scenario("notebook-keyboard.json"), frames);
  ASSERT_TRUE(keyboard.Plugged());
  EXPECT_EQ(GetProductLine(), "Vyx_Laptop");
  // These three values are the fixture's status_type 3, layout_type 1 and led_list 2, carried from
  // the device's report into the globals.
  EXPECT_EQ(KbStatusType.load(), 3u);
  EXPECT_EQ(KbLayoutType.load(), 1);
  EXPECT_EQ(KbLedList.load(), 2u);
  // Accepted by the notebook row (kind 0x81000, report id 0x5D).
  EXPECT_EQ(KbReportId.load(), 0x5D);
  EXPECT_EQ(KbFeatureReportLength.load(), 64u);
  EXPECT_NE(KbHidDevicePath.Get().find(L"keyboard.dev"), std::wstring::npos);
  // The identification report carries the configured text.
  const std::string log = sim::ReadText(frames);
  // The frame log is searched for S, then the report id 5d and the payload in hex, which shows
  // that the report really reached the device.
  EXPECT_NE(log.find("S 5d" + std::string("4b6f7661436f6d7075746572436f00")), std::string::npos) << log;
  // The agent's log names the status type as such, not as an error code.
  const std::string agentLog = sim::ReadText(platform::MapWindowsPath(std::string_view(LogFilePath)));
  const std::string statusLine = "GetHidDeviceHandle -> KBStatus, dwType is 3";
  const size_t at = agentLog.find(statusLine);
  ASSERT_NE(at, std::string::npos) << agentLog;
  // The character right after the 3 must be a line break, so a longer number or trailing text
  // fails. If the log ended there, the index would yield the terminating NUL, which fails too.
  EXPECT_TRUE(std::string("\r\n").find(agentLog[at + statusLine.size()]) != std::string::npos) << agentLog;
  EXPECT_EQ(agentLog.find("dwType is  error"), std::string::npos) << agentLog;
}

TEST_F(Notebook, AKeyboardThatDoesNotRecogniseTheMachineLeavesTheStatus) {
  SetWmiStatus("1");
  // Both texts are 14 characters long, so the variant differs from the fixture in content and not
  // in length.
  Responder keyboard("notebook_keyboard.py", root_.machine(), "keyboard",
                     Variant("notebook-keyboard.json", "KovaComputerCo", "SomeoneElse123"));
  ASSERT_TRUE(keyboard.Plugged());
  // Set to 7 because SetUp's 0 could not tell a status left alone from one reset to 0. It must be
  // set before GetProductLine runs the probe.
  KbStatusType = 7;
  EXPECT_EQ(GetProductLine(), "Vyx_Desktop");
  EXPECT_EQ(KbStatusType.load(), 7u);
}

TEST_F(Notebook, LedMatrixMustAnswerItsCheck) {
  // The variant adds a mode key behind the matrix entry; the device still plugs in normally and
  // fails only when it is checked.
  Responder refusing("notebook_keyboard.py", root_.machine(), "matrix",
                     Variant("notebook-matrix.json", "\"matrix\",", "\"matrix\", \"mode\": \"refuse_check\","));
  ASSERT_TRUE(refusing.Plugged());
  // Calls the probe directly with the matrix kind, so the refusal is seen without the product line
  // or record code around it.
  EXPECT_FALSE(GetHidDeviceHandle(kMakerVendorId, kLedMatrixProductId, 0x80, 0xFF31, kKindLedMatrix, 0x5E));
  EXPECT_EQ(MosaiMatrixFound.load(), 0);
}

// Feeds the record code from the registry, a content folder and two plugged devices, then compares
// the two ini files it writes with golden files. A changed version string here needs the same
// change in the golden files.
TEST_F(Notebook, ComponentRecordsOfTheNotebook) {
  const auto set = [](const std::wstring& key, const std::wstring& name, const std::wstring& value) {
    reg::Key::Create(reg::Hive::LocalMachine, key).Set(name, reg::Value::String(value));
  };
  set(L"HARDWARE\\DESCRIPTION\\System\\BIOS", L"BaseBoardProduct", L"KX514VA");
  set(L"SOFTWARE\\WOW6432Node\\Kova\\Vyx Pulse Agent", L"Version", L"3.0.0.12");
  set(L"SOFTWARE\\WOW6432Node\\Kova\\KvVyxLumoService", L"Version", L"2.1.7");
  set(L"SOFTWARE\\Kova\\RAMPART HOUSE Service", L"DisplayVersion", L"2.2.9");
  set(L"SOFTWARE\\Kova\\FWVersion", L"CurrentVersion", L"1.0.9");
  set(L"SOFTWARE\\Kova\\VPAinfo\\LumoKit", L"NBDTHAL", L"1.0.0.3");
  // The family's kit is installed with its content folder (the series' folder).
  std::filesystem::create_directories(platform::MapWindowsPath(DeviceContentPath + L"KX514\\"));
  set(L"SOFTWARE\\Kova\\NBFWVersion", L"Mosai Version", L"0.9.1");
  // Written apart from the helper above, which reaches LocalMachine only; this key lies under
  // ClassesRoot, with the GUID in braces.
  reg::Key::Create(reg::Hive::ClassesRoot, HalInstanceKey + L"{" + NBDTHalGuid + L"}")
      .Set(L"Version", reg::Value::String(L"1.0.0.7"));

  Responder keyboard("notebook_keyboard.py", root_.machine(), "keyboard", Scenario("notebook-keyboard.json"));
  // Both devices must stay plugged until the records are written, so the objects live to the end
  // of the test.
  Responder matrix("notebook_keyboard.py", root_.machine(), "matrix", Scenario("notebook-matrix.json"));
  ASSERT_TRUE(keyboard.Plugged() && matrix.Plugged());

  // The product line comes first because RestoreVersioninfo takes it as its argument.
  StartupProductLine = GetProductLine();
  EXPECT_EQ(StartupProductLine.Get(), "Vyx_Laptop");
  RestoreVersioninfo(StartupProductLine.Get());
  ChooseProtocolVersion();
  EXPECT_EQ(MosaiMatrixFound.load(), 1);
  EXPECT_FALSE(ControlCenterProtocolV2.load());
  // ChooseProtocolVersion has just left this process-wide flag false; setting it to true keeps
  // that result from reaching later tests.
  ControlCenterProtocolV2 = true;
  EXPECT_EQ(sim::ReadText(platform::MapWindowsPath(VersionInfoIniPath)),
            inventory_test::Golden("notebook-versioninfo.ini"));
  EXPECT_EQ(sim::ReadText(platform::MapWindowsPath(OptionInfoIniPath)),
            inventory_test::Golden("notebook-optioninfo.ini"));
  const std::string log = sim::ReadText(platform::MapWindowsPath(std::string_view(LogFilePath)));
  EXPECT_NE(log.find("Found Mosai Matrix"), std::string::npos);
  EXPECT_EQ(log.find("Uninstall NBDTHal"), std::string::npos);
}

// The keyboard check on the simulated notebook keyboard: its status report and
// its answer to the layout query name the [NBDTHAL] record.
class KeyboardType : public Notebook {
 protected:
  void SetUp() override {
    // The base SetUp must run first, since the records below are written through paths of the root
    // it builds.
    Notebook::SetUp();
    KbFeatureReportLength = 0;
    KbHidDevicePath = L"";
    Records(L"KX717PK", L"KX717PK", L"Laptop");
  }
  // Sets the three values that decide whether CheckNBKBType acts: the base name, the record's name
  // and the device type.
  static void Records(const std::wstring& kbfwName, const std::wstring& name, const std::wstring& deviceType) {
    WriteIniString(L"KBFW", L"Name", kbfwName, VersionInfoIniPath);
    WriteIniString(L"NBDTHAL", L"Name", name, VersionInfoIniPath);
    WriteIniString(L"NBDTHAL", L"DeviceType", deviceType, VersionInfoIniPath);
  }
  static std::wstring Nbdt(const wchar_t* key) { return ReadIniString(L"NBDTHAL", key, VersionInfoIniPath); }
  static std::string Log() { return sim::ReadText(platform::MapWindowsPath(std::string_view(LogFilePath))); }
  static int LogCount(const std::string& text) {
    const std::string log = Log();
    int n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
  // Writes a keyboard fixture with the given status report and layout answer, and returns its
  // path. The file name is fixed, so each call replaces the previous variant.
  std::string Keyboard(int status, int layout, int leds, int answer, int featureLength = 64) {
    std::string text = sim::ReadText(Scenario("notebook-keyboard.json"));
    const std::string from = "\"status_type\": 3, \"layout_type\": 1, \"led_list\": 2";
    text.replace(text.find(from), from.size(),
                 "\"status_type\": " + std::to_string(status) + ", \"layout_type\": " + std::to_string(layout) +
                     ", \"led_list\": " + std::to_string(leds) + ", \"layout_answer\": " + std::to_string(answer));
    const std::string lengths = "64]";
    // Changes every list that ends in 64. Only the two digits are replaced and the bracket stays,
    // so a length of 2 turns 64] into 2].
    for (size_t at = text.find(lengths); at != std::string::npos; at = text.find(lengths, at + 1))
      text.replace(at, 2, std::to_string(featureLength));
    const fs::path file = root_.path() / "keyboard-variant.json";
    sim::WriteText(file, text);
    return file.string();
  }
};

TEST_F(KeyboardType, NamesFromStatusAndLayout) {
  struct Case {
    int status, layout, leds, answer;
    const wchar_t *contentName, *name, *layoutText;
    int layoutAfter;
  };
  // The four digits are the low bits of leds, lowest first: 5 is binary 0101 and gives 1010, 8
  // gives 0001, and 0x1F gives 1111 with its fifth bit dropped. The suffix follows the status: 2
  // ZONE, 3 PERKEY, 4 SINGLE, 0 Normal. An answer of 0 leaves the reported layout in KbLayoutType.
  const Case cases[] = {
      {2, 2, 5, 0, L"KX717PK_UK_1010", L"KX717PK_UK_ZONE", L"UK", 2},
      {3, 3, 0x1F, 0, L"KX717PK_JP_1111", L"KX717PK_JP_PERKEY", L"JP", 3},
      {4, 4, 8, 2, L"KX717PK_US_0001", L"KX717PK_US_SINGLE", L"US", 2},  // the query's answer is only kept
      {0, 0, 3, 3, L"KX717PK_US_1100", L"KX717PK_US_Normal", L"US", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // The previous round renamed the record, and a renamed record is skipped, so the plain names
    // are put back first.
    Records(L"KX717PK", L"KX717PK", L"Laptop");
    KbStatusType = 0;
    KbLayoutType = 0;
    KbLedList = 0;
    // Lives for one round only; its destructor unplugs the device before the next variant is
    // plugged in under the same name.
    Responder keyboard("notebook_keyboard.py", root_.machine(), "keyboard", Keyboard(c.status, c.layout, c.leds, c.answer));
    ASSERT_TRUE(keyboard.Plugged());
    CheckNBKBType();
    EXPECT_EQ(Nbdt(L"ContentName"), c.contentName);
    EXPECT_EQ(Nbdt(L"Name"), c.name);
    EXPECT_EQ(Nbdt(L"NBKBLayout"), c.layoutText);
    EXPECT_EQ(KbLayoutType.load(), c.layoutAfter);
  }
  // Name no longer equals the base name: a second call does nothing.
  CheckNBKBType();
  EXPECT_EQ(LogCount("[InitializeService] No need to check KB"), 1);
  // Four rounds ended normally; the skipped fifth call logs no end line.
  EXPECT_EQ(LogCount("[InitializeService] CheckNBKBType End"), 4);
}

// Covers two reasons to skip: a device type other than Laptop, and a name that differs from the
// base name only in case, so the comparison is case-sensitive.
TEST_F(KeyboardType, OnlyAnUndecoratedLaptopRecordIsChecked) {
  Records(L"KX717PK", L"KX717PK", L"Desktop");
  CheckNBKBType();
  Records(L"KX717PK", L"kx717pk", L"Laptop");
  CheckNBKBType();
  EXPECT_EQ(LogCount("[InitializeService] No need to check KB"), 2);
  EXPECT_EQ(Nbdt(L"ContentName"), L"0");
}

// Status 0 alone would give the suffix Normal; a base name equal to the configured model turns it
// into PERKEY.
TEST_F(KeyboardType, ConfiguredModelCountsAsPerKey) {
  reg::Key::Create(reg::Hive::LocalMachine, L"SOFTWARE\\Kova\\VyxPulseAgentPackage")
      .Set(L"PerKeyKeyboardModel", reg::Value::String(L"KX717PK"));
  CheckNBKBType();  // no keyboard present: status 0
  EXPECT_EQ(Nbdt(L"Name"), L"KX717PK_US_PERKEY");
  Records(L"KX717PK", L"KX717PK", L"Laptop");
  // Status 2 gives ZONE although the model is still configured.
  Responder keyboard("notebook_keyboard.py", root_.machine(), "keyboard", Keyboard(2, 1, 0, 0));
  ASSERT_TRUE(keyboard.Plugged());
  CheckNBKBType();
  EXPECT_EQ(Nbdt(L"Name"), L"KX717PK_US_ZONE");  // the reported type comes first
  // Emptied at the end so that no later check finds KX717PK configured.
  reg::Key::Create(reg::Hive::LocalMachine, L"SOFTWARE\\Kova\\VyxPulseAgentPackage")
      .Set(L"PerKeyKeyboardModel", reg::Value::String(L""));
}

TEST_F(KeyboardType, ShortFeatureReportSkipsTheLayoutQuery) {
  const fs::path frames = root_.path() / "short-frames.log";
  // Status 3, layout 4, leds 1 and a prepared answer of 2, but with feature reports of only 2
  // bytes. The answer must never be asked for.
  Responder keyboard("notebook_keyboard.py", root_.machine(), "keyboard", Keyboard(3, 4, 1, 2, 2), frames);
  ASSERT_TRUE(keyboard.Plugged());
  CheckNBKBType();
  EXPECT_EQ(KbFeatureReportLength.load(), 2u);
  EXPECT_EQ(LogCount("too short for the layout query, skipped"), 1);
  EXPECT_EQ(Nbdt(L"NBKBLayout"), L"US");
  // The log line alone would not prove that the query stayed unsent; the device's own frame log
  // does.
  EXPECT_EQ(sim::ReadText(frames).find("S 5db9"), std::string::npos);
}

}  // namespace
