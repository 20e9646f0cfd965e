// The agent program in console mode on a staged root of the simulated desktop
// (tests/fixtures/machines/demo-desktop.scenario), time-scaled, with the fake
// content service on 443 and 2350, the fake control centre on the pipe and app
// clients on the UI socket: the start-up sequence from its first to its last
// line under the recovery, resync, business-mode and network settings, the
// download library put in place late, the loopback grant, and the version
// check sweeps the apps ask for.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "console_agent.h"
#include "content_peer.h"
#include "control_centre_pipe.h"
#include "lumo_app_client.h"
#include "platform/clock.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/tcp_socket.h"
#include "platform/text.h"
#include "service/content/check_bound.h"
#include "service/records/pending_updates.h"
#include "service/host/constants.h"
#include "service/host/state.h"
#include "service/answers/editor_answers.h"
#include "service/answers/update_list_xml.h"
#include "service_test_support.h"
#include "xml_outline.h"

namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;

constexpr const char* kHost = "content.vyxpulse.test";
constexpr const char* kAccessToken = "5d0c9e71a2b84f36c1e07d9a3b52f6e8c4a1d907";
constexpr uint32_t kProgramTime = 1200000;  // 60 s of real time at the tests' scale
const std::wstring kApp = L"C:\\Program Files (x86)\\Kova\\Vyx Pulse Agent\\";
const std::wstring kData = L"C:\\ProgramData\\Kova\\Vyx Pulse Agent\\";
const std::wstring kPackageKey = L"SOFTWARE\\Kova\\VyxPulseAgentPackage";

// Index of each line in `text`, in order; -1 from the first one missing.
std::vector<size_t> Positions(const std::string& text, const std::vector<std::string>& lines) {
  std::vector<size_t> at;
  size_t from = 0;
  for (const std::string& line : lines) {
    const size_t found = text.find(line, from);
    if (found == std::string::npos) break;
    at.push_back(found);
    from = found + line.size();
  }
  return at;
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

class Startup : public servicetest::TempRoot {
 protected:
  void SetUp() override {
    TempRoot::SetUp();
    const servicetest::Output staged =
        Run("/bin/bash", {STAGE_SCRIPT, servicetest::BinDir().string(), root_.string()}, kProgramTime);
    ASSERT_EQ(staged.exitCode, 0) << staged.text;
    std::string scenario = std::string(SCENARIO_DIR) + "/" + scenario_;
    if (!usbDevices_.empty()) {
      const fs::path withDevices = root_ / "with-usb.scenario";
      WriteFile(withDevices, ReadFile(scenario) + usbDevices_);
      scenario = withDevices.string();
    }
    const servicetest::Output machine =
        Tool("vyx-simmachine", {"build", scenario, root_.string(),
                                "--driver", (servicetest::BinDir() / "KvIO3.dll").string()});
    ASSERT_EQ(machine.exitCode, 0) << machine.text;
    Setting(L"ContentHost", Utf8ToWide(kHost));
    Setting(L"CountryCodeHost", Utf8ToWide(kHost));
    Setting(L"TestAccessToken", Utf8ToWide(kAccessToken));
    Setting(L"ProductionAccessToken", Utf8ToWide(kAccessToken));
    Setting(L"Mode", L"1");  // debug lines in the log
    Setting(L"ConnectivityProbeUrl", L"https://" + Utf8ToWide(kHost) + L"/");
    StartContentService();
    ASSERT_TRUE(centre_.Start());
  }
  void TearDown() override {
    if (agent_.Started() && !agent_.Ended()) agent_.KillGroup();
    // The sanitizers of the test build report on the agent's standard error.
    const std::string console = ReadFile(root_ / "console.out");
    EXPECT_EQ(vyxtest::SanitizerReportAt(console), std::string::npos) << vyxtest::SanitizerReport(console);
    for (platform::process::Child& helper : helpers_) {
      if (helper.Started() && !helper.Ended()) helper.KillGroup();
    }
    peer_.Stop();
    centre_.Stop();
    TempRoot::TearDown();
  }

  static void Setting(const std::wstring& name, const std::wstring& value) {
    reg::Key::Create(reg::Hive::LocalMachine, kPackageKey).Set(name, reg::Value::String(value));
  }
  void StartContentService() {
    ASSERT_TRUE(peer_.Start(root_, {"python3", PEER_SCRIPT, "--catalogue", CATALOGUE, "--categories", CATEGORIES,
                                    "--port", "2350", "--access-token", kAccessToken}));
  }

  void RemoveDownloadLibrary() { fs::remove(Local(kApp + L"netpull.dll", false)); }
  void RestoreDownloadLibrary() {
    const fs::path target = Local(kApp + L"netpull.dll", false);
    fs::copy_file(servicetest::BinDir() / "netpull.dll", target.string() + ".new");
    fs::rename(target.string() + ".new", target);
  }
  // The staged stand-in of the loopback exemption program taken away.
  void NoLoopbackProgram() { fs::remove(Local(L"C:\\Windows\\System32\\CheckNetIsolation.exe")); }
  // A recording stand-in for the loopback exemption program.
  void LoopbackProgram() {
    const fs::path program = Local(L"C:\\Windows\\System32\\CheckNetIsolation.exe");
    WriteFile(program, "#!/bin/sh\nprintf 'exempted:'\nfor a in \"$@\"; do printf ' %s' \"$a\"; done\necho\n");
    ::chmod(program.c_str(), 0755);
  }

  // A loopback exemption program that holds the sequence's last step: it
  // creates `waiting`, then ends once `go` exists.
  void GatedLoopbackProgram(const fs::path& waiting, const fs::path& go) {
    const fs::path program = Local(L"C:\\Windows\\System32\\CheckNetIsolation.exe");
    WriteFile(program, "#!/bin/sh\n: > '" + waiting.string() + "'\nwhile [ ! -e '" + go.string() +
                           "' ]; do sleep 0.1; done\necho exempted\n");
    ::chmod(program.c_str(), 0755);
  }

  // `timeScale` (when given) replaces the tests' scale for the agent alone.
  void StartAgent(const std::string& timeScale = {}) {
    std::vector<std::string> environment;
    if (!timeScale.empty()) environment.push_back("VYX_TIME_SCALE=" + timeScale);
    agent_ = vyxtest::StartConsoleAgent(Local(kApp + L"VyxPulseAgent", false), root_ / "console.out",
                                        std::move(environment));
    ASSERT_TRUE(agent_.Started());
  }
  std::string Log() const { return ReadFile(Local(kData + L"VyxPulseAgent.log", false)); }
  // Waits for `line` in the log: a minute of real time at most, which the
  // start-up of a ThreadSanitizer build on a loaded machine stays well within.
  bool LogShows(const std::string& line) {
    return vyxtest::WaitFor([&] { return Log().find(line) != std::string::npos; }, 60000);
  }
  bool Initialized() { return LogShows("[Initialize] Initialize end"); }
  // The daily check's first pass comes 120 s (scaled) after the start unless an
  // app is connected, which a loaded machine can reach before the test's apps
  // are there. It holds the check flag, and a sweep asked for meanwhile checks
  // and counts nothing: tests of the apps' sweeps switch the schedules off.
  void NoDailyCheck() { Setting(L"AutoCheckUpdate", L"disable"); }
  static std::wstring Record(const wchar_t* file, const wchar_t* section, const wchar_t* key) {
    platform::ini::ClearCache();
    return platform::ini::Read(Local(kData + file, false), section, key).value_or(L"<missing>");
  }

  std::string scenario_ = "demo-desktop.scenario";
  std::string usbDevices_;  // USB sections added to the scenario
  vyxtest::ContentPeer peer_;
  vyxtest::ConsoleAgent agent_;
  std::vector<platform::process::Child> helpers_;
  peers::ControlCentrePipe centre_;
};

// The simulated notebook of the maker (notebook-keyboard-matrix.scenario) with
// its keyboard plugged in (tests/peers/notebook_keyboard.py).
class NotebookStartup : public Startup {
 protected:
  NotebookStartup() { scenario_ = "notebook-keyboard-matrix.scenario"; }
  void SetUp() override {
    Startup::SetUp();
    if (HasFatalFailure()) return;
    const auto set = [](reg::Hive hive, const std::wstring& key, const std::wstring& name, const std::wstring& value) {
      reg::Key::Create(hive, key).Set(name, reg::Value::String(value));
    };
    set(reg::Hive::LocalMachine, L"HARDWARE\\DESCRIPTION\\System\\BIOS", L"BaseBoardProduct", L"KX514VA");
    set(reg::Hive::LocalMachine, L"SOFTWARE\\WOW6432Node\\Kova\\Vyx Pulse Agent", L"Version", L"3.0.0.12");
    set(reg::Hive::LocalMachine, L"SOFTWARE\\Kova\\FWVersion", L"CurrentVersion", L"1.0.9");
    set(reg::Hive::ClassesRoot, L"WOW6432Node\\CLSID\\{9C9E903E-BBC7-4A0E-8326-ED6AC85B9FCC}\\Instance\\"
            L"{E9BBD754-6CF4-492E-BA89-782177A2771B}\\Instance\\{3F49AD29-52D9-46A5-A608-203D54E7D12A}", L"Version", L"1.0.0.7");
    const fs::path keyboard = platform::MachineFolder() / "hid" / "keyboard.dev";
    platform::process::SpawnOptions options;
    options.outputFile = root_ / "keyboard.out";
    options.nullInput = true;
    helpers_.push_back(platform::process::Spawn(
        "/usr/bin/python3",
        {"python3", std::string(PEERS_DIR) + "/notebook_keyboard.py", "--machine", platform::MachineFolder().string(),
         "--name", "keyboard", "--scenario", std::string(SCENARIO_DIR) + "/notebook-keyboard.json"},
        options));
    ASSERT_TRUE(helpers_.back().Started());
    vyxtest::WaitFor([&] { return fs::exists(keyboard); }, 60000);
    ASSERT_TRUE(fs::exists(keyboard)) << ReadFile(root_ / "keyboard.out");
  }
};

// A notebook whose platform family was never checked: the keyboard's names
// are written and the family is checked at start-up, without the desktop's
// option checks. The daily check would check the family in its own right (see
// AKnownFamilyIsNotCheckedAgain): the series' look-up judged is then the
// start-up's alone.
TEST_F(NotebookStartup, KeyboardNamesAndTheFamilyCheck) {
  NoDailyCheck();
  StartAgent();
  ASSERT_TRUE(Initialized()) << Log();
  const std::string log = Log();
  const std::vector<std::string> steps = {
      "[Initialize] Initialize start", "[InitializeService] Product Line : Vyx_Laptop",
      "[InitializeService] Platform : 10", "[InitializeService] CheckNBKBType start",
      "/developer/lumo/v1/profiles/?model=KX514&parameters=3F49AD29-52D9-46A5-A608-203D54E7D12A",
      "[InitializeService] End", "[Initialize] Initialize end"};
  EXPECT_EQ(Positions(log, steps).size(), steps.size()) << log;
  EXPECT_EQ(log.find("[CheckNonUSB_OptionVersion]"), std::string::npos);
  EXPECT_EQ(Record(L"versioninfo.ini", L"NBDTHAL", L"DeviceType"), L"Laptop");
  const std::wstring name = Record(L"versioninfo.ini", L"NBDTHAL", L"Name");
  EXPECT_EQ(name.rfind(L"KX514VA_", 0), 0u) << WideToUtf8(name);
  EXPECT_EQ(Record(L"versioninfo.ini", L"NBDTHAL", L"ContentName").rfind(L"KX514VA_", 0), 0u);
  EXPECT_NE(Record(L"versioninfo.ini", L"NBDTHAL", L"NBKBLayout"), L"none");
  // The family check asked the content service for the series.
  bool seriesQuery = false;
  for (const std::string& path : peer_.Gets()) seriesQuery |= path.find("KX514") != std::string::npos;
  EXPECT_TRUE(seriesQuery);
}

// Its family already checked once ([NBDTHAL] ContentServerVersion known): no
// check at start-up.
TEST_F(NotebookStartup, AKnownFamilyIsNotCheckedAgain) {
  reg::Key::Create(reg::Hive::LocalMachine, L"SOFTWARE\\Kova\\VPAinfo\\LumoKit")
      .Set(L"NBDTHAL", reg::Value::String(L"1.0.0.3"));
  // The kit is installed with its content folder (the series' folder).
  std::filesystem::create_directories(platform::MapWindowsPath(DeviceContentPath + L"KX514\\"));
  // The daily check would check the family in its own right, 6 s of real time
  // after the start at this scale: as soon as a loaded machine's start-up.
  NoDailyCheck();
  StartAgent();
  ASSERT_TRUE(Initialized()) << Log();
  EXPECT_EQ(Record(L"versioninfo.ini", L"NBDTHAL", L"ContentServerVersion"), L"1.0.0.3");
  EXPECT_EQ(Log().find("?model=KX514&parameters="), std::string::npos);
}

// The start-up order on the desktop with the network up: the detection, the
// records, the resync, the non-USB and option checks while the options were
// never checked, the token, the USB scan, the loopback grant and the end.
TEST_F(Startup, DesktopRunsEveryStepInOrder) {
  LoopbackProgram();
  // Only the start-up's own lines: the daily check's would join them on a
  // loaded machine (see NoDailyCheck).
  NoDailyCheck();
  StartAgent();
  ASSERT_TRUE(Initialized()) << Log();
  const std::string log = Log();
  const std::vector<std::string> steps = {
      "[Initialize] Initialize start",
      "====================== Log Start ======================",
      "Kova VyxPulseAgent, version 1.1.2.0 rev. $Id$",
      "[InitializeService] Product Line : MB",
      "[InitializeService] Platform : 3",
      "[InitializeService] Deviceinforestore",
      "[InitializeService] NonUSBDeviceinfo & VGA End",
      "[InitializeService] SelfServicecheck",
      "[InitializeService] CheckUSBdevicePlugStatus",
      "[CheckNonUSB_OptionVersion] Start",
      "[CheckVersion] NonUSBDeviceHal",
      "[CheckVersion] OptionHal",
      "[CheckNonUSB_OptionVersion] End",
      "[InitializeService] End",
      "[GetLimitedToken]",
      "[InitializeService] USB device scan end",
      "[InitializeService] Result : exempted: loopbackexempt -a -n=D3F07A19.LUMOVidodez_tb7kq2wn9xhrc\n",
      "[Initialize] Initialize end",
  };
  EXPECT_EQ(Positions(log, steps).size(), steps.size()) << log;
  EXPECT_EQ(log.find("[InitializeService] Socket start"), std::string::npos);
  EXPECT_EQ(log.find("[InitializeService] No Network"), std::string::npos);
  EXPECT_EQ(log.find("initNetWorkLib Fail"), std::string::npos);
  EXPECT_EQ(log.find("[InitializeService] VPA TestMode"), std::string::npos);
  EXPECT_EQ(log.find("failed:"), std::string::npos) << log;

  // The records as the steps leave them: the detected devices, the component
  // and option records of a maker's board.
  EXPECT_EQ(Record(L"deviceinfo.ini", L"ALL MB", L"DisplayName"), L"KX-Z9 STRATA (KX-7E01)");
  EXPECT_EQ(Record(L"deviceinfo.ini", L"Memory", L"Name"), L"Memory");
  EXPECT_NE(Record(L"versioninfo.ini", L"VyxPulseAgent", L"LocalVersion"), L"<missing>");
  EXPECT_NE(Record(L"optioninfo.ini", L"OptionHal", L"ServerVersion"), L"<missing>");

  // No recovery asked for: the pipe client goes on to the control centre.
  vyxtest::WaitFor([&] { return centre_.Connections() > 0; });
  EXPECT_GE(centre_.Connections(), 1);
}

// A start on a root as stage-root.sh lays it out, with the stand-ins of the
// programs from outside (docs/outside-world.md): the loopback grant answers,
// the recovery worker installs the updater runtime, and no line is an error.
TEST_F(Startup, AStagedRootStartsWithoutAnErrorLine) {
  StartAgent();
  ASSERT_TRUE(Initialized()) << Log();
  ASSERT_TRUE(LogShows("[KovaUpdateVersion] Version :1.3.36.0")) << Log();
  const std::string log = Log();
  EXPECT_NE(log.find("[InitializeService] Result : OK.\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("[error]"), std::string::npos) << log;
  EXPECT_EQ(Count(ReadFile(Local(L"C:\\ProgramData\\Kova\\Update\\KovaUpdateSetup.log")),
                  "\"/silent\" \"/install\" \"runtime=true&needsadmin=true\""),
            1);
}

// What RecoveryAP changes: "Recovery" starts the partner socket before the
// download library is bound, skips the resync and the desktop checks and
// leaves IsRecoveryDone clear (the pipe client waits for the recovery run); any other
// case of the word is no recovery. The first row also runs without a
// download library for a while: one bind failure line a (scaled) minute, and
// the library put in place later lets the sequence go on.
TEST_F(Startup, RecoveryRowsAndALateDownloadLibrary) {
  Setting(L"RecoveryAP", L"Recovery");
  RemoveDownloadLibrary();
  NoLoopbackProgram();
  StartAgent();
  ASSERT_TRUE(LogShows("[InitializeService] initNetWorkLib Fail"));
  // The partner socket answers while the sequence still waits for the library.
  platform::SocketConnection partner;  // the store app
  vyxtest::WaitFor([&] {
    partner = platform::ConnectTcp(13011);
    return partner.IsOpen();
  });
  ASSERT_TRUE(partner.IsOpen());
  ASSERT_EQ(partner.Send("\x01\x02\x03\x04", 4, 400000), platform::SocketIo::Ok);
  char answer[8] = {};
  ASSERT_EQ(partner.Receive(answer, 8, 400000), platform::SocketIo::Ok);
  EXPECT_EQ(std::string(answer, 8), std::string("\x82\x01\x02\x00\x00\x00\x00\x00", 8));
  EXPECT_EQ(Log().find("[InitializeService] Deviceinforestore"), std::string::npos);

  platform::SleepMs(150000);  // two and a half minutes of program time
  const int failures = Count(Log(), "[InitializeService] initNetWorkLib Fail");
  EXPECT_GE(failures, 2);
  EXPECT_LE(failures, 4) << Log();
  EXPECT_NE(Log().find("failures since the last line)"), std::string::npos);
  RestoreDownloadLibrary();
  ASSERT_TRUE(Initialized()) << Log();

  const std::string log = Log();
  EXPECT_LT(log.find("[InitializeService] Socket start"), log.find("[InitializeService] initNetWorkLib Fail"));
  EXPECT_EQ(log.find("[InitializeService] CheckUSBdevicePlugStatus"), std::string::npos);
  EXPECT_EQ(log.find("No need checkUSBdevicePlugStatus"), std::string::npos);
  EXPECT_EQ(log.find("[CheckNonUSB_OptionVersion] Start"), std::string::npos);
  EXPECT_NE(log.find("[InitializeService] USB device scan end"), std::string::npos);
  // The loopback program is missing: logged, and the end still follows.
  EXPECT_LT(log.find("[InitializeService] AddLoopbackExemption failed: popen() failed!"),
            log.find("[Initialize] Initialize end"));
  // The start-up leaves IsRecoveryDone to the recovery run: the pipe client
  // connects only once the run has done its steps (the run sets the flag,
  // then pauses before its "End" line, so the connection may come in between).
  platform::SleepMs(40000);  // the pipe client would have connected by now
  const std::string later = Log();
  const size_t connected = later.find("The named pipe is connected");
  if (connected != std::string::npos) {
    // The End line follows the pause, so it may still be to come.
    EXPECT_TRUE(LogShows("[Recovery] End")) << Log();
    const size_t started = later.find("[Recovery] Start");
    ASSERT_NE(started, std::string::npos) << later;
    EXPECT_LT(started, connected);
    EXPECT_EQ(later.find("[Recovery] Recovery", connected), std::string::npos) << later.substr(connected);
  }
}

// The request withdrawn after the start-up read it and before the recovery
// worker does: the start-up left IsRecoveryDone to the worker, which finds no
// request to carry out and still sets it, so the pipe client connects. The
// loopback program holds the sequence (its last step, before IsInitialized,
// which the worker waits for) while the test withdraws the request. At real
// time, beside the workers that start with the agent.
TEST_F(Startup, RecoveryWithdrawnBeforeTheRecoveryWorkerReadsIt) {
  Setting(L"RecoveryAP", L"Recovery");
  const fs::path waiting = root_ / "loopback.waiting";
  const fs::path go = root_ / "loopback.go";
  GatedLoopbackProgram(waiting, go);
  StartAgent("1");
  vyxtest::WaitFor([&] { return fs::exists(waiting); }, 60000);
  ASSERT_TRUE(fs::exists(waiting)) << Log();
  ASSERT_NE(Log().find("[InitializeService] Socket start"), std::string::npos);  // the request was read
  reg::Key::Open(reg::Hive::LocalMachine, kPackageKey).DeleteValue(L"RecoveryAP");
  WriteFile(go, "");
  ASSERT_TRUE(Initialized()) << Log();
  ASSERT_TRUE(LogShows("[Recovery] No Need Recovery")) << Log();
  vyxtest::WaitFor([&] { return centre_.Connections() > 0; }, 60000);
  EXPECT_GE(centre_.Connections(), 1) << Log();
  EXPECT_EQ(Log().find("[Recovery] Start"), std::string::npos);
}

TEST_F(Startup, OtherSpellingsOfRecoveryAndTheResyncSwitch) {
  Setting(L"RecoveryAP", L"recovery");
  Setting(L"FDTest", L"enable");
  StartAgent();
  ASSERT_TRUE(Initialized()) << Log();
  const std::string log = Log();
  EXPECT_EQ(log.find("[InitializeService] Socket start"), std::string::npos);
  EXPECT_NE(log.find("[InitializeService] No need checkUSBdevicePlugStatus"), std::string::npos);
  EXPECT_EQ(log.find("[InitializeService] CheckUSBdevicePlugStatus\n"), std::string::npos);
  EXPECT_NE(log.find("[CheckNonUSB_OptionVersion] End"), std::string::npos);
  vyxtest::WaitFor([&] { return centre_.Connections() > 0; });
  EXPECT_GE(centre_.Connections(), 1);
}

// The probe pointing at a closed port: the option checks are skipped, five
// warnings a second apart, no token and no scan, and the sequence still ends.
TEST_F(Startup, NetworkDownForAllFiveTries) {
  platform::TcpListener closed;
  ASSERT_EQ(closed.Listen(47311, 1), 0);
  closed.Shutdown();  // the port is known to be free and nobody listens on it
  Setting(L"ConnectivityProbeUrl", L"http://127.0.0.1:47311/");
  StartAgent();
  ASSERT_TRUE(Initialized()) << Log();
  const std::string log = Log();
  EXPECT_EQ(Count(log, "[InitializeService] No Network"), 5);
  EXPECT_EQ(log.find("[GetLimitedToken]"), std::string::npos);
  EXPECT_EQ(log.find("[CheckNonUSB_OptionVersion] Start"), std::string::npos);
  EXPECT_LT(log.rfind("[InitializeService] No Network"), log.find("[InitializeService] USB device scan end"));
  EXPECT_TRUE(peer_.Gets().empty());
}

// The network back on the third try: two warnings, then the token, the
// framework and SDK checks (never checked yet) and the USB scan. The agent
// runs at a tenth of real time here so that the test can open the port
// between two tries.
TEST_F(Startup, NetworkBackOnTheThirdTry) {
  Setting(L"ConnectivityProbeUrl", L"http://127.0.0.1:47313/");
  StartAgent("0.5");
  ASSERT_TRUE(LogShows("[InitializeService] End"));
  vyxtest::WaitFor([&] { return Count(Log(), "[InitializeService] No Network") >= 2; }, 4000);
  platform::TcpListener site;
  ASSERT_EQ(site.Listen(47313, 8), 0);
  ASSERT_TRUE(Initialized()) << Log();
  const std::string log = Log();
  EXPECT_EQ(Count(log, "[InitializeService] No Network"), 2) << log;
  const std::vector<std::string> after = {"[InitializeService] No Network", "[InitializeService] No Network",
                                          "[GetLimitedToken]", "FrameworkServiceSetup",
                                          "MainSDK", "[InitializeService] USB device scan end"};
  EXPECT_EQ(Positions(log.substr(log.find("[InitializeService] End")), after).size(), after.size()) << log;
}

// Business mode: no probe, no token, no checks; the bare USB scan.
TEST_F(Startup, BusinessModeScansWithoutTheNetwork) {
  reg::Key::Create(reg::Hive::LocalMachine, L"SOFTWARE\\Kova")
      .Set(L"RampartHouseBusinessMode", reg::Value::DWord(1));
  Setting(L"ConnectivityProbeUrl", L"http://127.0.0.1:47312/");  // would fail if it were probed
  StartAgent();
  ASSERT_TRUE(Initialized()) << Log();
  const std::string log = Log();
  EXPECT_NE(log.find("[Mode] RampartHouseBusinessMode"), std::string::npos);
  EXPECT_EQ(log.find("[InitializeService] No Network"), std::string::npos);
  EXPECT_EQ(log.find("[InitializeService] USB device scan end"), std::string::npos);
  EXPECT_EQ(log.find("[CheckNonUSB_OptionVersion]"), std::string::npos);
  EXPECT_EQ(log.find("[GetLimitedToken]"), std::string::npos);
}

// The demo desktop with the maker's mouse plugged in and no record of it.
class MouseStartup : public Startup {
 protected:
  MouseStartup() { usbDevices_ = "\n# The maker mouse on USB.\n[usb maker mouse]\nvendor = 2D19\nproduct = 1A61\n"; }
};

// The longest hold of the start-up checks' place, as docs/service-architecture.md
// counts it for one device identified: the HAL checks' bound, the network
// tries (5 probes of 3 s, 1 s apart), a token fetch (3 tries of 30 s, 1 s
// apart), the framework and SDK check's bound, then the device: its item
// bound, the tries past it that are not sent (6 s) and its notices and rescan
// wait with the pipe (194 s).
constexpr uint64_t kStartupChecksHoldMs =
    content_http::kCheckBoundMs + 19000 + 93000 + content_http::kCheckBoundMs + content_http::kCheckBoundMs + 6000 +
    194000;

// Against a content service whose list pages never end (each answered after
// 0.05 s of real time): the start-up's HAL checks and its framework and SDK
// check end at their bounds, the mouse's identification at its item's bound
// (one time-up line, for the mouse), and the start-up reaches its end after
// them, in that order: the lists never end, so only the bounds can end each
// step (the wait for the end is the gate table's longest hold, with a margin
// for a loaded machine, and judges nothing by itself). The mouse keeps what a failed
// look-up leaves: no record. An app's check asked during the identification
// is answered at once without a check; an app's update asked then waits for
// the start-up's checks and is answered with its end.
TEST_F(MouseStartup, EndlessListsEndTheStartupWithinItsBounds) {
  NoDailyCheck();
  peer_.Control(R"({"endless_pages": {"delay": 0.05}})");
  StartAgent();
  const auto shows = [&](const std::string& line, uint64_t programMs) {
    return vyxtest::WaitFor([&] { return Log().find(line) != std::string::npos; }, platform::ScaledMs(programMs) + 60000);
  };
  ASSERT_TRUE(shows("[addUSBDeviceinfo] 2D191A61", kStartupChecksHoldMs)) << Log();

  peers::LumoAppClient centreApp;
  ASSERT_TRUE(vyxtest::WaitFor([&] { return centreApp.Connect(); }));
  const size_t mark = Log().size();
  ASSERT_TRUE(centreApp.Send(3, 83));
  const auto checkEnd = centreApp.Receive();
  ASSERT_TRUE(checkEnd) << "the app's check waits for the start-up";
  EXPECT_EQ(checkEnd->type, 84);
  EXPECT_EQ(checkEnd->payload, "[CHECKEND]\n");
  ASSERT_TRUE(centreApp.Send(3, 85));

  ASSERT_TRUE(shows("[Initialize] Initialize end", kStartupChecksHoldMs)) << Log();
  // The update's items look up a service that answers again.
  peer_.Control("{}");
  bool ended = false;
  while (auto frame = centreApp.Receive(content_http::kCheckBoundMs * 4)) {
    if (frame->type == 91 || frame->type == 92) {
      ended = true;
      break;
    }
  }
  EXPECT_TRUE(ended) << "the app's update was not answered with its end\n" << Log();

  const std::string log = Log();
  EXPECT_EQ(Count(log, "[InitializeService][HAL checks] The check's time is up"), 1) << log;
  EXPECT_EQ(Count(log, "[InitializeService][Framework and SDK check] The check's time is up"), 1) << log;
  EXPECT_EQ(Count(log, "The item's time is up for "), 1) << log;
  EXPECT_EQ(Count(log, "[InitializeService][USB device scan] The item's time is up for 2D191A61: no further request, "
                       "the item fails and keeps its record"),
            1)
      << log;
  // Each bounded step ended at its bound, one after the other, and the start-up then.
  const std::vector<std::string> bounds = {"[InitializeService][HAL checks] The check's time is up",
                                           "[InitializeService][Framework and SDK check] The check's time is up",
                                           "[InitializeService][USB device scan] The item's time is up for 2D191A61",
                                           "[Initialize] Initialize end"};
  EXPECT_EQ(Positions(log, bounds).size(), bounds.size()) << log;
  EXPECT_EQ(log.find(" skipped: a version check or an update is running"), std::string::npos) << log;
  // The app's check found the start-up's place held: no check ran.
  EXPECT_EQ(log.find("[CheckVersion] LightingService", mark), std::string::npos) << log.substr(mark);
  // The update chose its items once the start-up's checks had ended.
  const size_t chosen = log.find("[SocketServer][RH] UpdateAll count", mark);
  ASSERT_NE(chosen, std::string::npos) << log.substr(mark);
  EXPECT_LT(log.find("[addUSBDeviceinfo] End", mark), chosen);
  EXPECT_EQ(Record(L"deviceinfo.ini", L"KM520 VORTEX_2D191A61", L"PID"), L"<missing>");
}

// The apps' checks: the control-centre app's CHECKVERSION runs the sweep and
// gets its end answer; the editor's CHECKVERSION during that sweep comes back
// at once; the country is asked once per process; the editor's need-update
// question runs the editor's check.
TEST_F(Startup, ChecksAskedByTheApps) {
  NoDailyCheck();
  StartAgent();
  ASSERT_TRUE(Initialized()) << Log();
  peers::LumoAppClient centreApp;
  peers::LumoAppClient editor;
  vyxtest::WaitFor([&] { return centreApp.Connect(); });
  ASSERT_TRUE(editor.Connect());
  peer_.Control(R"({"faults": {"country": {"mode": "stall", "count": 1}}})");
  const size_t mark = Log().size();

  ASSERT_TRUE(centreApp.Send(3, 83));
  ASSERT_TRUE(LogShows("[SocketServer][RH] CHECKVERSION"));
  vyxtest::WaitFor([&] { return Log().find("[GetLimitedToken]", mark) != std::string::npos; }, 4000);
  ASSERT_TRUE(editor.Send(2, 51));
  auto quick = editor.Receive();
  ASSERT_TRUE(quick);
  EXPECT_EQ(quick->type, 52);
  EXPECT_EQ(quick->payload, "[CHECKEND]\n");
  auto end = centreApp.Receive();
  ASSERT_TRUE(end);
  EXPECT_EQ(end->type, 84);
  EXPECT_EQ(end->payload, "[CHECKEND]\n");
  std::string log = Log().substr(mark);
  // The editor's request found the sweep running and returned before its checks.
  EXPECT_LT(log.find("[SocketServer][Zuvizuz] CHECKVERSION END"), log.find("[CheckVersion] LightingService")) << log;
  const std::vector<std::string> order = {
      "[CheckVersion] LightingService", "[CheckVersion] FrameworkServiceSetup", "[CheckVersion] MainSDK",
      "[CheckVersion] RampartHouseService", "[CheckVersion] VPA", "[CheckVersion] OptionHal",
      "[CheckVersion] DetectDllVersion", "[CheckVersion] DetectDllVersion"};
  EXPECT_EQ(Positions(log, order).size(), order.size()) << log;
  EXPECT_EQ(log.find("[CheckVersion] NBDT\n"), std::string::npos);  // product line "MB"

  // A second sweep: no second country query.
  ASSERT_TRUE(centreApp.Send(3, 83));
  end = centreApp.Receive();
  ASSERT_TRUE(end);
  EXPECT_EQ(end->type, 84);
  const std::vector<std::string> gets = peer_.Gets();
  int countries = 0;
  for (const std::string& path : gets) countries += path.rfind("/api/v1/app/getcountrycode", 0) == 0;
  EXPECT_EQ(countries, 1);

  // The editor's need-update question: serial back, then the flag byte.
  ASSERT_TRUE(editor.Send(2, 129, std::string("\x2A\x00\x00\x00", 4)));
  auto need = editor.Receive();
  ASSERT_TRUE(need);
  EXPECT_EQ(need->type, 129);
  ASSERT_EQ(need->payload.size(), 5u);
  EXPECT_EQ(need->payload.substr(0, 4), std::string("\x2A\x00\x00\x00", 4));
  ASSERT_TRUE(LogShows("[MESSAGE_CONTENT_NEED_UPDATE_OR_NOT] "));
  log = Log().substr(mark);
  EXPECT_LT(log.find("[Zuvizuz][creatorcheckversion] Start"), log.find("[Zuvizuz][creatorcheckversion] End"));
}

// The answers built from the records, through the agent: the fixture record
// set of a desktop put in place after the start-up, the pending count taken by
// a sweep that finds no token (it checks nothing and only counts), then the
// control-centre app's update list (81), the editor's device list (49) and
// version answer (24) equal, as parsed XML, what the same builders give over
// the same files in this process.
TEST_F(Startup, AnswersFromTheRecordsReachTheApps) {
  Setting(L"TestAccessToken", L"not-a-token-the-service-accepts");
  NoDailyCheck();
  StartAgent();
  ASSERT_TRUE(Initialized()) << Log();
  for (const char* file : {"versioninfo.ini", "optioninfo.ini", "deviceinfo.ini"}) {
    const fs::path target = Local(kData + Utf8ToWide(file), false);
    fs::copy_file(std::string(ANSWERS_DIR) + "/desktop/" + file, target.string() + ".new");
    fs::rename(target.string() + ".new", target);
  }
  // The machine shows the agent its record names: the version answer is the
  // running agent's.
  reg::Key::Create(reg::Hive::LocalMachine, L"SOFTWARE\\WOW6432Node\\Kova\\Vyx Pulse Agent")
      .Set(L"Version", reg::Value::String(L"3.0"));
  peers::LumoAppClient centreApp;
  peers::LumoAppClient editor;
  vyxtest::WaitFor([&] { return centreApp.Connect(); });
  ASSERT_TRUE(editor.Connect());
  const auto answer = [](peers::LumoAppClient& app, uint8_t type) -> std::string {
    for (int i = 0; i < 20; ++i) {
      auto frame = app.Receive();
      if (!frame) return "<no answer>";
      if (frame->type == type) return frame->payload;
    }
    return "<no answer>";
  };
  ASSERT_TRUE(centreApp.Send(3, 83));
  ASSERT_EQ(answer(centreApp, 84), "[CHECKEND]\n");
  ASSERT_TRUE(centreApp.Send(3, 81));
  const std::string updateList = answer(centreApp, 82);
  ASSERT_TRUE(editor.Send(2, 49));
  const std::string deviceList = answer(editor, 50);
  ASSERT_TRUE(editor.Send(2, 24));
  const std::string versions = answer(editor, 24);

  platform::ini::ClearCache();
  CountPendingUpdates();
  using answertest::Outline;
  const std::string expectedList = Outline(GetUpdateListXml());
  EXPECT_NE(expectedList.find("Name key=\"Vyx Desktop Lighting\" type=\"Desktop\""), std::string::npos);
  EXPECT_EQ(Outline(updateList), expectedList) << Log();
  EXPECT_EQ(Outline(deviceList), Outline(GetVidodezDeviceListXml()));
  EXPECT_NE(Outline(deviceList).find("Name"), std::string::npos) << deviceList;
  EXPECT_EQ(Outline(versions), R"(Name key="LightingService"
  LocalVersion = "5.0.1"
  ServerVersion = "5.1.0"
Name key="LUMO lighting effect add-on"
  LocalVersion = "2.2"
  LocalVersionX64 = "2.2.64"
  ServerVersion = "2.3"
Name key="VyxPulseAgent"
  LocalVersion = "3.0"
  ServerVersion = "3.2"
)");
  EXPECT_EQ(versions, GetAppVersionXml());
}

}  // namespace
