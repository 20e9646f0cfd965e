// The recovery the registry asks for, and the unattended update pass, run by
// the agent program in console mode on a staged root of a simulated demo
// machine (the desktop, product line "MB", where the notebook/desktop HAL
// family step of the recovery is skipped; the notebook for the HAL family's
// unattended update), time-scaled, with the fake content service serving the
// demo machine's catalogue and packages (whose installers register their
// versions with vyxreg), the fake control centre on the pipe and a partner
// store app on the partner socket. For the recovery the test plays the
// program that asked for it: it writes StepInstall and, when asked to pace
// the steps, lowers StepStart at each gated step.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "console_agent.h"
#include "content_peer_launcher.h"
#include "control_centre_pipe.h"
#include "partner_app.h"
#include "platform/clock.h"
#include "platform/ini.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "service_test_support.h"

namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;

constexpr const char* kHost = "content.vyxpulse.test";
constexpr const char* kAccessToken = "5d0c9e71a2b84f36c1e07d9a3b52f6e8c4a1d907";
constexpr uint32_t kProgramTime = 1200000;  // 60 s of real time at the tests' scale
const std::wstring kApp = L"C:\\Program Files (x86)\\Kova\\Vyx Pulse Agent\\";
const std::wstring kData = L"C:\\ProgramData\\Kova\\Vyx Pulse Agent\\";
const std::wstring kPackageKey = L"SOFTWARE\\Kova\\VyxPulseAgentPackage";
// The lighting service's uninstall entry, where the recovery reads its version.
const std::wstring kLightingUninstallKey =
    L"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{0E536061-3B55-4D45-BF58-0BDA261C94B0}";

using Notice = peers::Notice;
const Notice kCheckAnswer = {0x82, 0x01, 0x02, 0x00, 0, 0, 0, 0};
const Notice kClosingNotice = {0x82, 0x01, 0x07, 0x00, 0, 0, 0, 0};

// The step lines of a recovery on the desktop, in the order they run.
const std::vector<std::string> kStepLines = {
    "[Recovery] Start",
    "[Recovery] Recoveryvcredist",
    "[Recovery] RecoveryKovaFramework",
    "[Recovery] RecoveryMainSDK",
    "[Recovery] InstallOptionHal",
    "[Recovery] RecoveryDevice",
    "[Recovery] RecoveryLightingService & LayerManager",
    "[Recovery] RecoveryRampartHouseService",
    "[Recovery] RecoveryRampartHouseService End",
    "[Recovery] Success",
    "[Recovery] End",
};

// Index of each line in `text`, in order; stops at the first one missing.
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

class RecoveryAgent : public servicetest::TempRoot {
 protected:
  void SetUp() override {
    TempRoot::SetUp();
    const servicetest::Output staged =
        Run("/bin/bash", {STAGE_SCRIPT, servicetest::BinDir().string(), root_.string()}, kProgramTime);
    ASSERT_EQ(staged.exitCode, 0) << staged.text;
    // What an older installation left: the versions the catalogue has newer ones of.
    const servicetest::Output imported =
        Tool("vyxreg", {"import", std::string(CONTENT_DIR) + "/demo-" + machine_ + "-installed.reg"});
    ASSERT_EQ(imported.exitCode, 0) << imported.text;
    const servicetest::Output machine =
        Tool("vyx-simmachine", {"build", std::string(SCENARIO_DIR) + "/demo-" + machine_ + ".scenario", root_.string(),
                                "--driver", (servicetest::BinDir() / "KvIO3.dll").string()});
    ASSERT_EQ(machine.exitCode, 0) << machine.text;
    Setting(L"ContentHost", Utf8ToWide(kHost));
    Setting(L"CountryCodeHost", Utf8ToWide(kHost));
    Setting(L"TestAccessToken", Utf8ToWide(kAccessToken));
    Setting(L"ProductionAccessToken", Utf8ToWide(kAccessToken));
    Setting(L"ConnectivityProbeUrl", L"https://" + Utf8ToWide(kHost) + L"/");
    Setting(L"RecoveryAP", L"Recovery");
    // The lighting service's uninstall entry and the control-centre service:
    // with the framework and the SDK, the four the success test reads.
    reg::Key::Create(reg::Hive::LocalMachine, kLightingUninstallKey)
        .Set(L"DisplayVersion", reg::Value::String(L"5.1.0.0"));
    reg::Key::Create(reg::Hive::LocalMachine, L"SOFTWARE\\Kova\\RAMPART HOUSE Service")
        .Set(L"DisplayVersion", reg::Value::String(L"2.7.0"));
    WrapRegistryTool();
    StartContentService(extraPackages_);
    ASSERT_TRUE(centre_.Start());
    if (machine_ == "notebook") PlugNotebookKeyboard();
  }
  // The notebook's keyboard, answering behind its vendor collections.
  void PlugNotebookKeyboard() {
    const fs::path keyboard = platform::MachineFolder() / "hid" / "keyboard.dev";
    platform::process::SpawnOptions options;
    options.outputFile = root_ / "keyboard.out";
    options.nullInput = true;
    keyboard_ = platform::process::Spawn(
        "/usr/bin/python3",
        {"python3", std::string(PEERS_DIR) + "/notebook_keyboard.py", "--machine", platform::MachineFolder().string(),
         "--name", "keyboard", "--scenario", std::string(SCENARIO_DIR) + "/notebook-keyboard.json"},
        options);
    ASSERT_TRUE(keyboard_.Started());
    vyxtest::WaitFor([&] { return fs::exists(keyboard); }, 120000);
    ASSERT_TRUE(fs::exists(keyboard)) << ReadFile(root_ / "keyboard.out");
  }
  void TearDown() override {
    if (agent_.Started() && !agent_.Ended()) agent_.KillGroup();
    // The sanitizers of the test build report on the agent's standard error.
    const std::string console = ReadFile(root_ / "console.out");
    EXPECT_EQ(vyxtest::SanitizerReportAt(console), std::string::npos) << vyxtest::SanitizerReport(console);
    if (keyboard_.Started() && !keyboard_.Ended()) keyboard_.KillGroup();
    peer_.Stop();
    centre_.Stop();
    TempRoot::TearDown();
  }

  static void Setting(const std::wstring& name, const std::wstring& value) {
    reg::Key::Create(reg::Hive::LocalMachine, kPackageKey).Set(name, reg::Value::String(value));
  }
  static std::wstring Package(const std::wstring& name) {
    reg::Value value;
    if (reg::Key::Open(reg::Hive::LocalMachine, kPackageKey).Query(name, value) != reg::kSuccess) return L"<missing>";
    return value.text;
  }

  // The installers register their versions with the vyxreg they find on the
  // PATH: this one first notes the StepNum the agent wrote before the install.
  void WrapRegistryTool() {
    const fs::path wrapper = root_ / "wrap" / "vyxreg";
    fs::create_directories(wrapper.parent_path());
    const std::string real = (servicetest::BinDir() / "vyxreg").string();
    WriteFile(wrapper, "#!/bin/sh\nstep=$('" + real + "' query 'HKLM\\SOFTWARE\\Kova\\VyxPulseAgentPackage' /v StepNum " +
                           "2>/dev/null | awk '$1 == \"StepNum\" { print $NF }')\necho \"${step:-none}\" >> '" +
                           (root_ / "steps.log").string() + "'\n" +
                           // With the file "raise-in-1", an installer of step 1 raises StepStart as
                           // the requesting program would, before the next step's handshake.
                           "if [ \"$step\" = 1 ] && [ -e '" + (root_ / "raise-in-1").string() + "' ]; then '" + real +
                           "' add 'HKLM\\SOFTWARE\\Kova\\VyxPulseAgentPackage' /v StepStart /d 1 /f >/dev/null; fi\n" +
                           "exec '" + real + "' \"$@\"\n");
    ::chmod(wrapper.c_str(), 0755);
  }
  // The StepNum each registration of an installer saw, repeats folded.
  std::vector<std::string> InstallSteps() const {
    std::vector<std::string> steps;
    std::ifstream in(root_ / "steps.log");
    for (std::string line; std::getline(in, line);) {
      if (steps.empty() || steps.back() != line) steps.push_back(line);
    }
    return steps;
  }

  // The demo machine's catalogue, with `extra` (a Python literal list of
  // [profile, package file name, recipe]) added to it. The lighting service's
  // installer also writes the version it installs to the uninstall entry, as
  // a real one does: the recovery reads it back after each install and, while
  // it shows the old version, installs again, up to twelve times.
  void StartContentService(const std::string& extra = "[]") {
    const fs::path content = root_ / "content";
    const fs::path catalogue = root_ / "catalogue-in.json";
    const servicetest::Output merged = Run(
        "/usr/bin/python3",
        {"-c",
         "import json, sys\n"
         "d = json.load(open(sys.argv[1]))\n"
         "for profile, name, recipe in " + extra + ":\n"
         "    d['profiles'].append(profile)\n"
         "    d['packages'][name] = recipe\n"
         "version = next(p['version'] for p in d['profiles'] if p['model'] == 'LightingService')\n"
         "d['packages']['lighting-service.zip']['registry'].append([sys.argv[3], 'DisplayVersion', version])\n"
         "json.dump(d, open(sys.argv[2], 'w'))\n",
         std::string(CONTENT_DIR) + "/demo-" + machine_ + ".json", catalogue.string(),
         "HKLM\\" + WideToUtf8(kLightingUninstallKey)});
    ASSERT_EQ(merged.exitCode, 0) << merged.text;
    const servicetest::Output built =
        Run("/usr/bin/python3", {std::string(PEERS_DIR) + "/demo_packages.py", "--catalogue", catalogue.string(),
                                 "--out", content.string()});
    ASSERT_EQ(built.exitCode, 0) << built.text;
    ASSERT_TRUE(peer_.Start(
        root_, {"python3", std::string(PEERS_DIR) + "/content_service.py", "--catalogue",
                (content / "catalogue.json").string(), "--categories", std::string(CONTENT_DIR) + "/categorylist.ini",
                "--port", "2350", "--access-token", kAccessToken, "--files", (content / "files").string()}));
  }

  void StartAgent() {
    const char* path = std::getenv("PATH");
    agent_ = vyxtest::StartConsoleAgent(Local(kApp + L"VyxPulseAgent", false), root_ / "console.out",
                                        {"PATH=" + (root_ / "wrap").string() + ":" + servicetest::BinDir().string() +
                                         ":" + (path ? path : "/usr/bin:/bin")});
    ASSERT_TRUE(agent_.Started());
  }
  std::string Log() const { return ReadFile(Local(kData + L"VyxPulseAgent.log", false)); }
  // What the packages' installers ran, one line each.
  std::string Installers() const { return ReadFile(root_ / "demo" / "installers.log"); }
  // Waits (two minutes of real time at most) for `line` in the log.
  bool LogShows(const std::string& line) {
    return vyxtest::WaitFor([&] { return Log().find(line) != std::string::npos; }, 120000);
  }

  // The store app on the partner socket, which the recovery form of the
  // start-up opens early: it is told the check is answered.
  void ConnectPartner() {
    vyxtest::WaitFor([&] { return partner_.Connect(13011); }, 120000);
    ASSERT_TRUE(partner_.Connection().IsOpen());
    ASSERT_TRUE(partner_.SendRequest());
    const auto answer = partner_.Receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, kCheckAnswer);
  }
  // The notices after the check answer, up to the socket's end. The pass
  // installs between two notices, which can take a loaded machine well over
  // the app's usual patience: each gets two minutes of real time.
  std::vector<Notice> RemainingNotices() {
    std::vector<Notice> notices;
    while (auto notice = partner_.Receive(platform::ProgramMsFor(120000))) notices.push_back(*notice);
    return notices;
  }
  // The recovery's end as the outside sees it: the request cleared, the store
  // app told the socket is closing, the pipe client let go to the control centre.
  void ExpectSuccessfulEnd() {
    const std::string log = Log();
    EXPECT_EQ(Positions(log, kStepLines).size(), kStepLines.size()) << log;
    // The desktop's product line "MB": no HAL family step.
    EXPECT_EQ(log.find("[Recovery] RecoveryNBDTHal"), std::string::npos);
    EXPECT_EQ(Package(L"RecoveryAP"), L"none");
    EXPECT_EQ(Package(L"StepNum"), L"6");
    EXPECT_EQ(Package(L"StepEnd"), L"100");
    // The lighting service's step installed the newer version and read it
    // back from the uninstall entry: once, and once more after an install
    // that ran past its limit (a few real seconds at this scale, which a
    // loaded machine can take), as the step repeats until the version reads back.
    const int lightingInstalls = vyxtest::CountOf(Installers(), "lighting-service.zip setup.exe");
    EXPECT_GE(lightingInstalls, 1) << Installers();
    EXPECT_LE(lightingInstalls, 1 + vyxtest::CountOf(log, "[Update][CreateProcess] TimeOut")) << Installers() << log;
    reg::Value lighting;
    EXPECT_EQ(reg::Key::Open(reg::Hive::LocalMachine, kLightingUninstallKey).Query(L"DisplayVersion", lighting),
              reg::kSuccess);
    EXPECT_EQ(lighting.text, L"5.2.0.0");
    EXPECT_NE(log.find("[Recovery] LightingService Version : 5.2.0.0"), std::string::npos) << log;
    const std::vector<Notice> notices = RemainingNotices();
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.back(), kClosingNotice);
    vyxtest::WaitFor([&] { return centre_.Connections() > 0; }, 120000);
    EXPECT_GE(centre_.Connections(), 1);
  }

  std::string machine_ = "desktop";  // the demo machine: desktop or notebook
  std::string extraPackages_ = "[]";
  platform::process::Child keyboard_;
  vyxtest::ContentPeerLauncher peer_;
  vyxtest::ConsoleAgent agent_;
  peers::ControlCentrePipe centre_;
  peers::PartnerApp partner_;
};

// StepInstall "0": nothing waits; the steps number themselves 1, 2, 4, 3, 5, 6
// as they run, and the installers ran under the numbers of their steps.
TEST_F(RecoveryAgent, UnpacedStepsRunInOrderAndClearTheRequest) {
  Setting(L"StepInstall", L"0");
  StartAgent();
  ConnectPartner();
  ASSERT_TRUE(LogShows("[Recovery] End")) << Log();
  ExpectSuccessfulEnd();
  EXPECT_EQ(Package(L"StepStart"), L"<missing>");
  // The framework (1), the SDK (2), the stale device HALs (3), the add-on and
  // the lighting service (5); the catalogue has no option HAL (4) and no
  // control-centre service (6) to install.
  EXPECT_EQ(InstallSteps(), (std::vector<std::string>{"1", "2", "3", "5"}));
}

// The test as the requesting program: whenever StepStart is "1", it notes
// the StepNum, checks that the step has not run yet and lowers StepStart;
// PaceSteps returns the StepNums it released, in order.
class PacedRecovery : public RecoveryAgent {
 protected:
  std::vector<std::string> PaceSteps() {
    // The line each gated step logs once it may go on.
    const std::map<std::string, std::string> lineOf = {
        {"1", "[Recovery] RecoveryKovaFramework"},   {"2", "[Recovery] RecoveryMainSDK"},
        {"4", "[Recovery] InstallOptionHal"},        {"3", "[Recovery] RecoveryDevice"},
        {"5", "[Recovery] RecoveryLightingService"}, {"6", "[Recovery] RecoveryRampartHouseService"},
    };
    std::vector<std::string> steps;
    for (int i = 0; i < 4000 && Log().find("[Recovery] End") == std::string::npos; ++i) {
      if (Package(L"StepStart") == L"1") {
        // StepStart may be raised before the step's number is written (by the
        // agent) or while the step before still runs (by an installer): the
        // number is read once it moved on, after three of the agent's polls
        // during which it keeps waiting.
        const std::wstring released = steps.empty() ? L"" : Utf8ToWide(steps.back());
        vyxtest::WaitFor([&] { return Package(L"StepNum") != released; }, 24000);
        platform::SleepMs(6000);
        const std::string step = WideToUtf8(Package(L"StepNum"));
        const auto line = lineOf.find(step);
        EXPECT_TRUE(line != lineOf.end() && Log().find(line->second) == std::string::npos)
            << "step " << step << " did not wait";
        steps.push_back(step);
        Setting(L"StepStart", L"0");
      }
      platform::SleepMs(200);
    }
    EXPECT_NE(Log().find("[Recovery] End"), std::string::npos) << Log();
    return steps;
  }
};

// StepInstall "1": each gated step raises StepStart and waits until the test
// lowers it; the main SDK step (StepNum 2) goes on without raising it.
TEST_F(PacedRecovery, GatedStepsWaitForTheRequestingProgram) {
  Setting(L"StepInstall", L"1");
  StartAgent();
  ConnectPartner();
  EXPECT_EQ(PaceSteps(), (std::vector<std::string>{"1", "4", "3", "5", "6"}));
  EXPECT_EQ(Package(L"StepStart"), L"0");
  ExpectSuccessfulEnd();
}

// The main SDK step does not raise StepStart, but it still waits while the
// requesting program holds it raised (here from within step 1's install).
TEST_F(PacedRecovery, MainSdkStepWaitsForAStepStartItDidNotRaise) {
  Setting(L"StepInstall", L"1");
  WriteFile(root_ / "raise-in-1", "");
  StartAgent();
  ConnectPartner();
  EXPECT_EQ(PaceSteps(), (std::vector<std::string>{"1", "2", "4", "3", "5", "6"}));
  ExpectSuccessfulEnd();
}

// No recovery, the schedules on: the daily check records what the catalogue
// offers, and the unattended pass installs the components whose UpdateMode is
// "VPA" (here the detection libraries, the effect add-on, the lighting service
// and the service itself) while a store app
// on the pass's own partner socket is told of the check, the download and
// the end.
class UnattendedUpdate : public RecoveryAgent {
 protected:
  UnattendedUpdate() {
    // A newer build of the service itself, installed by its setup program,
    // and newer detection libraries, whose files are copied beside the
    // service (here a note each: the libraries the agent has loaded stay).
    extraPackages_ = "[[" + Application(905, "VyxPulseAgent", "agent-setup.zip") +
                     ", 'agent-setup.zip', {'program': 'VyxPulseAgentSetup.exe'}], [" +
                     Application(906, "detectdll", "detect.zip") +
                     ", 'detect.zip', {'content': {'detect-note.txt': 'detect'}}], [" +
                     Application(907, "vgadetectdll", "vgadetect.zip") +
                     ", 'vgadetect.zip', {'content': {'vga-note.txt': 'vga'}}]]";
  }
  // An application profile (category 13) of version 99, as a Python literal.
  static std::string Application(int id, const std::string& model, const std::string& file) {
    return "{'id': " + std::to_string(id) + ", 'category': 13, 'model': '" + model +
           "', 'version': '99.0.0.0', 'parameters': '', 'advanced_param1': '', 'advanced_param2': '',"
           " 'advanced_param3': '', 'package': '{base}/files/" + file +
           "', 'md5': '{md5}', 'file_hash_sha256': '{sha256}', 'prerequisites': None,"
           " 'modify_date': '2024-03-01T00:00:00Z', 'brand': 1, 'status': 1}";
  }
  void SetUp() override {
    RecoveryAgent::SetUp();
    if (HasFatalFailure()) return;
    Setting(L"RecoveryAP", L"none");
    Setting(L"AutoCheckUpdate", L"enable");
    // The service's own version, as its set-up registers it.
    reg::Key::Create(reg::Hive::LocalMachine, L"SOFTWARE\\WOW6432Node\\Kova\\Vyx Pulse Agent")
        .Set(L"Version", reg::Value::String(L"3.0.0.0"));
  }
  static std::wstring Hklm(const std::wstring& key) {
    reg::Value value;
    if (reg::Key::Open(reg::Hive::LocalMachine, key).Query(L"Version", value) != reg::kSuccess) return L"<missing>";
    return value.text;
  }
  // Starts the agent and asks for the check as the store app: the pass opens
  // its partner socket for a few (scaled) seconds before it installs, so the
  // app keeps trying until it is there (the pass comes 48 s of real time
  // after the start, later on a loaded machine). `notices` gets what follows
  // the answer.
  void StartAgentAndAskAsTheStoreApp(std::vector<Notice>& notices) {
    StartAgent();
    vyxtest::WaitFor([&] { return partner_.Connect(13011); }, 240000);
    ASSERT_TRUE(partner_.Connection().IsOpen()) << Log();
    ASSERT_TRUE(partner_.SendRequest());
    const auto answer = partner_.Receive();
    ASSERT_TRUE(answer) << Log();
    EXPECT_EQ(*answer, kCheckAnswer);
    notices = RemainingNotices();
  }
};

TEST_F(UnattendedUpdate, PassInstallsTheListedComponentsAndTellsTheStoreApp) {
  const Notice downloadNotice = {0x82, 0x01, 0x04, 0x02, 0, 0, 0, 0};
  std::vector<Notice> notices;
  ASSERT_NO_FATAL_FAILURE(StartAgentAndAskAsTheStoreApp(notices));
  ASSERT_GE(notices.size(), 2u) << Log();
  EXPECT_EQ(notices.front(), downloadNotice);
  EXPECT_EQ(notices.back(), kClosingNotice);

  const std::string log = Log();
  const size_t checked = log.find("[Autocheck] CheckVersion End");
  ASSERT_NE(checked, std::string::npos) << log;
  for (const char* line : {"[AutoUpdate] detectdll", "[AppUpdate] detectdll Update End", "[AutoUpdate] vgadetectdll",
                           "[AppUpdate] vgadetectdll Update End", "[AutoUpdate] LumoLEADDON",
                           "[AutoUpdate] LightingService", "[AutoUpdate] VyxPulseAgent", "[SelfUpdate] Use exe update"}) {
    EXPECT_NE(log.find(line, checked), std::string::npos) << line << "\n" << log;
  }
  const std::string installers = Installers();
  EXPECT_NE(installers.find("effect-addon.zip"), std::string::npos) << installers;
  EXPECT_NE(installers.find("lighting-service.zip"), std::string::npos) << installers;
  EXPECT_NE(installers.find("agent-setup.zip VyxPulseAgentSetup.exe /update"), std::string::npos) << installers;
  EXPECT_EQ(ReadFile(Local(kApp + L"detect-note.txt", false)), "detect");
  EXPECT_EQ(ReadFile(Local(kApp + L"vga\\vga-note.txt", false)), "vga");
  EXPECT_EQ(Hklm(L"SOFTWARE\\WOW6432Node\\Kova\\LUMO lighting effect add-on"), L"2.1.0.0");
  EXPECT_EQ(Hklm(L"SOFTWARE\\WOW6432Node\\Kova\\KvVyxLumoService"), L"5.2.0.0");
  // The pass asks for the lighting service by its product GUID: its outcome
  // is in its own record, and no section is named by the GUID.
  const fs::path versions = Local(kData + L"versioninfo.ini", false);
  EXPECT_EQ(platform::ini::Read(versions, L"LightingService", L"ErrorCode").value_or(L"none"), L"0");
  const std::vector<std::wstring> sections = platform::ini::Sections(versions);
  EXPECT_EQ(std::count(sections.begin(), sections.end(), L"0E536061-3B55-4D45-BF58-0BDA261C94B0"), 0)
      << ReadFile(versions);
}

// The notebook's platform family is behind: the pass updates the HAL family.
class NotebookUnattendedUpdate : public UnattendedUpdate {
 protected:
  NotebookUnattendedUpdate() {
    machine_ = "notebook";
    extraPackages_ = "[]";
  }
};

TEST_F(NotebookUnattendedUpdate, PassUpdatesTheHalFamily) {
  std::vector<Notice> notices;
  ASSERT_NO_FATAL_FAILURE(StartAgentAndAskAsTheStoreApp(notices));
  ASSERT_FALSE(notices.empty()) << Log();
  EXPECT_EQ(notices.back(), kClosingNotice);
  const std::string log = Log();
  const size_t checked = log.find("[Autocheck] CheckVersion End");
  ASSERT_NE(checked, std::string::npos) << log;
  EXPECT_NE(log.find("[AutoUpdate] NBDTHAL", checked), std::string::npos) << log;
  const std::string installers = Installers();
  EXPECT_NE(installers.find("notebook-hal.zip"), std::string::npos) << installers;
  reg::Value version;
  ASSERT_EQ(reg::Key::Open(reg::Hive::ClassesRoot,
                           L"WOW6432Node\\CLSID\\{9C9E903E-BBC7-4A0E-8326-ED6AC85B9FCC}\\Instance\\"
                           L"{E9BBD754-6CF4-492E-BA89-782177A2771B}\\Instance\\{3F49AD29-52D9-46A5-A608-203D54E7D12A}")
                .Query(L"Version", version),
            reg::kSuccess)
      << installers << "\n" << log;
  EXPECT_EQ(version.text, L"1.0.3.0");
}

}  // namespace
