// What the set-up and the outside world leave on a machine, read the way the
// service reads it: the category and USB lists of a staged root through
// GetCategoryId and IsUsbListed, the port and memory driver's services of a
// simulated machine through the service-control helpers, FileCourier started
// through StartFileCourier in the console user's session, and the control
// centre's Plugin_Status.ini through ReadIniString.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "control_centre_pipe.h"
#include "machine_root.h"
#include "platform/ini.h"
#include "platform/registry.h"
#include "platform/scm.h"
#include "service/host/constants.h"
#include "service/host/device_types.h"
#include "service/host/ini_records.h"
#include "service/host/registry_helpers.h"
#include "service/host/service_control.h"
#include "service_test_support.h"

namespace {

namespace fs = std::filesystem;
// 60 s of real time for the programs a test runs, at the tests' time scale of 0.05.
constexpr uint32_t kProgramTime = 1200000;
namespace scm = platform::scm;
namespace reg = platform::registry;

const fs::path kContent = CONTENT_FIXTURES;
const std::wstring kApp = L"C:\\Program Files (x86)\\Kova\\Vyx Pulse Agent\\";
const std::wstring kCourierLog = L"C:\\ProgramData\\Kova\\FileCourier\\FileCourier.log";

std::string AccountName(uid_t uid) {
  const passwd* pw = getpwuid(uid);
  return pw && pw->pw_name ? pw->pw_name : "";
}

// A root laid out by scripts/stage-root.sh from the build's programs.
class StagedRoot : public servicetest::TempRoot {
 protected:
  void SetUp() override {
    TempRoot::SetUp();
    const servicetest::Output out = Run("/bin/bash", {STAGE_SCRIPT, servicetest::BinDir().string(), root_.string()}, kProgramTime);
    ASSERT_EQ(out.exitCode, 0) << out.text;
    platform::ini::ClearCache();
  }
};

TEST_F(StagedRoot, CategoryIdsReadThroughTheServiceAreTheFixturesIds) {
  const fs::path fixture = kContent / "categorylist.ini";
  const std::vector<std::wstring> names = platform::ini::Sections(fixture);
  ASSERT_FALSE(names.empty());
  for (const std::wstring& name : names) {
    const std::wstring id = platform::ini::Read(fixture, name, L"id").value_or(L"");
    EXPECT_EQ(GetCategoryId(name), std::stoi(id)) << WideToUtf8(name);
  }
  // Every device-type name of the service's own map resolves to the id that map gives it.
  for (const auto& [id, name] : CategoryIdToDeviceTypeMap) EXPECT_EQ(GetCategoryId(name), std::stoi(id)) << WideToUtf8(name);
  // The package kinds that the device, HAL and editor flows look up by name.
  for (const wchar_t* kind : {L"HAL", L"Lumo Kit", L"HTML", L"SDK", L"Firmware", L"Parameters", L"EC", L"APP"})
    EXPECT_GT(GetCategoryId(kind), 0) << WideToUtf8(kind);
  // The walk compares names exactly.
  EXPECT_EQ(GetCategoryId(L""), 0);
  EXPECT_EQ(GetCategoryId(L"hal"), 0);
  EXPECT_EQ(GetCategoryId(L"Lumo  Kit"), 0);
}

// The fake content service serves the catalogue's category names with the
// list's ids: the rows of dependency list 60 carry one package kind each.
TEST_F(StagedRoot, ContentServiceServesTheSameIds) {
  const fs::path listing = root_ / "served.txt";
  const std::string script =
      "import json, sys; sys.path.insert(0, sys.argv[1]); import content_service as c\n"
      "cat = json.load(open(sys.argv[2])); c.resolve_categories(cat, c.read_categories(sys.argv[3]))\n"
      "out = open(sys.argv[4], 'w')\n"
      "for row in cat['dependencies']['60']: out.write('%s\\t%d\\n' % (row['model'], row['category']))\n";
  const servicetest::Output out =
      Run("/usr/bin/env", {"python3", "-c", script, PEERS_DIR,
                           (kContent / "catalogue.json").string(), (kContent / "categorylist.ini").string(),
                           listing.string()},
          kProgramTime);
  ASSERT_EQ(out.exitCode, 0) << out.text;
  int rows = 0;
  for (const std::string& line : sim::Lines(listing)) {
    const size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    const std::string model = line.substr(0, tab);
    ASSERT_EQ(model.rfind("Zeta ", 0), 0u) << line;
    EXPECT_EQ(std::stoi(line.substr(tab + 1)), GetCategoryId(Utf8ToWide(model.substr(5)))) << line;
    ++rows;
  }
  EXPECT_EQ(rows, 8);
}

TEST_F(StagedRoot, HasTheUsbListCourierAndProbeSetting) {
  EXPECT_TRUE(IsUsbListed(L"2D191939"));
  EXPECT_FALSE(IsUsbListed(L"2d191939"));  // section names compare exactly
  EXPECT_FALSE(IsUsbListed(L"2D191866"));
  EXPECT_FALSE(IsUsbListed(L""));

  const fs::path courier = Local(kApp + L"FileCourier.exe", false);
  EXPECT_TRUE(fs::is_regular_file(courier));
  EXPECT_EQ(access(courier.c_str(), X_OK), 0);
  EXPECT_TRUE(fs::is_regular_file(Local(kApp + L"VyxPulseAgent", false)));
  struct stat folder {};
  ASSERT_EQ(stat(Local(kCourierLog).parent_path().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 07777, 01777u);  // any console user can keep its record

  // Set, and empty: no probe, the network counts as connected.
  const reg::Key package = reg::Key::Open(reg::Hive::LocalMachine, L"SOFTWARE\\Kova\\VyxPulseAgentPackage");
  ASSERT_TRUE(package.IsOpen());
  reg::Value probe;
  ASSERT_EQ(package.Query(L"ConnectivityProbeUrl", probe), 0);
  EXPECT_EQ(probe.type, reg::ValueType::String);
  EXPECT_EQ(probe.text, L"");
}

// FileCourier started as the service starts it: a program run from the
// service's folder calls StartFileCourier; the record appears in its log.
class Courier : public StagedRoot {
 protected:
  void SetUp() override {
    StagedRoot::SetUp();
    if (HasFatalFailure()) return;
    Install("vyx_courier_caller", kApp + L"courier_caller.exe");
    fs::create_directories(platform::MachineFolder());
  }
  void SetConsoleUser(const std::string& name) { WriteFile(platform::MachineFolder() / "console-user", name + "\n"); }
  // Runs the caller from the service's folder with these arguments.
  void Call(const std::vector<std::wstring>& arguments) {
    const auto run = platform::process::Run(kApp + L"courier_caller.exe", arguments, kProgramTime);
    ASSERT_TRUE(run.started);
    ASSERT_EQ(run.exitCode, 0);
  }
  // The courier's record lines, once `count` are there (20 s at most).
  std::vector<std::string> Records(size_t count) {
    const fs::path log = Local(kCourierLog, false);
    vyxtest::WaitFor([&] { return sim::Lines(log).size() >= count; });
    return sim::Lines(log);
  }
};

TEST_F(Courier, RecordsTheCallWithItsArgumentsAndUser) {
  SetConsoleUser(AccountName(geteuid()));
  Call({L"Kbd Pro", L"Kbd Pro", L"1"});
  const auto lines = Records(1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\tuser=" + AccountName(geteuid()) + "\tuid=" + std::to_string(geteuid()) +
                          "\targs=3\t\"Kbd Pro\" \"Kbd Pro\" \"1\""),
            std::string::npos)
      << lines[0];
}

TEST_F(Courier, KeepsOneLinePerCallWhateverTheArguments) {
  SetConsoleUser(AccountName(geteuid()));
  Call({L"a\"b", L"c\\d", L"e\nf"});
  Call({});
  const auto lines = Records(2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("\targs=3\t\"a\\\"b\" \"c\\\\d\" \"e\\x0Af\""), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("\targs=0\t"), std::string::npos) << lines[1];
}

TEST_F(Courier, RunsAsTheConsoleUserNotAsTheService) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can start a program as another account";
  const passwd* nobody = getpwnam("nobody");
  if (!nobody) GTEST_SKIP() << "no account 'nobody' here";
  // The console user must reach the program and its log folder under the root.
  fs::permissions(root_, fs::perms::others_exec, fs::perm_options::add);
  SetConsoleUser("nobody");
  Call({L"x"});
  const auto lines = Records(1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\tuser=nobody\tuid=" + std::to_string(nobody->pw_uid) + "\targs=1\t\"x\""),
            std::string::npos)
      << lines[0];
}

TEST_F(Courier, NothingStartsWithoutAConsoleUser) {
  for (const char* user : {"", "no-such-account-here"}) {
    SCOPED_TRACE(user);
    if (*user) SetConsoleUser(user);
    Call({L"x"});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(fs::exists(Local(kCourierLog, false)));
  }
}

// The port and memory driver's services as vyx-simmachine registers them.
struct DriverCase {
  const char* name;
  const char* sections;  // added to the scenario
  bool currentInstalled, currentRunning, olderInstalled, olderRunning;
  const char* olderVersion;  // ReadHklmDword of the older driver's key
};

bool Installed(const wchar_t* name) {
  scm::Config config;
  return scm::QueryConfig(name, config) == scm::kSuccess && config.serviceType == scm::kKernelDriver;
}

std::wstring OlderDriverVersion() { return ReadHklmDword(L"SOFTWARE\\WOW6432Node\\Kova\\", L"ZUVIR2", L"Version"); }

TEST(DriverServices, FollowTheScenario) {
  const DriverCase cases[] = {
      {"default", "", true, true, false, false, "0"},
      {"left out", "[driver]\nservices = none\n", false, false, false, false, "0"},
      {"current stopped", "[driver-service Razovuz3]\nstate = stopped\n[driver-service Zaduriv2]\nversion = 10008\n",
       true, false, true, true, "10008"},
      {"older only", "[driver-service zaduriv2]\nstate = running\nversion = 10007\n", false, false, true, true, "10007"},
      {"older stopped", "[driver-service Zaduriv2]\nstate = stopped\n", false, false, true, false, "0"},
  };
  for (const DriverCase& c : cases) {
    SCOPED_TRACE(c.name);
    sim::MachineRoot root;
    const auto errors = root.BuildText("[machine]\nname = t\n" + std::string(c.sections), SIM_KVIO_PATH);
    ASSERT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(Installed(L"Razovuz3"), c.currentInstalled);
    EXPECT_EQ(IsServiceRunning(L"Razovuz3"), c.currentRunning);
    EXPECT_EQ(Installed(L"Zaduriv2"), c.olderInstalled);
    EXPECT_EQ(IsServiceRunning(L"Zaduriv2"), c.olderRunning);
    EXPECT_EQ(OlderDriverVersion(), Utf8ToWide(c.olderVersion));
  }
}

TEST(DriverServices, FixtureScenarios) {
  struct Fixture {
    const char* file;
    bool currentInstalled, currentRunning, olderRunning;
    const char* olderVersion;
  };
  const Fixture fixtures[] = {
      {"demo-desktop.scenario", true, true, false, "0"},
      {"desktop-driver-absent.scenario", false, false, false, "0"},
      {"desktop-driver-stopped.scenario", true, false, true, "10008"},
      {"desktop-older-driver.scenario", false, false, true, "10007"},
  };
  for (const Fixture& f : fixtures) {
    SCOPED_TRACE(f.file);
    sim::MachineRoot root;
    const auto errors = root.Build(fs::path(SCENARIO_DIR) / f.file, SIM_KVIO_PATH);
    ASSERT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(Installed(L"Razovuz3"), f.currentInstalled);
    EXPECT_EQ(IsServiceRunning(L"Razovuz3"), f.currentRunning);
    EXPECT_EQ(IsServiceRunning(L"Zaduriv2"), f.olderRunning);
    EXPECT_EQ(OlderDriverVersion(), Utf8ToWide(f.olderVersion));
  }
}

// The host's helpers stop and start a driver service like any other.
TEST(DriverServices, StopAndStartThroughTheHelpers) {
  sim::MachineRoot root;
  ASSERT_TRUE(root.BuildText("[machine]\nname = t\n", SIM_KVIO_PATH).empty());
  ASSERT_TRUE(IsServiceRunning(L"Razovuz3"));
  StopServiceIfRunning(L"Razovuz3");
  EXPECT_FALSE(IsServiceRunning(L"Razovuz3"));
  StartServiceIfStopped(L"Razovuz3");
  EXPECT_TRUE(IsServiceRunning(L"Razovuz3"));
  scm::Status status;
  EXPECT_EQ(scm::ControlService(L"Razovuz3", scm::kControlPause, status), scm::kInvalidServiceControl);
}

TEST(DriverServices, ARebuildLeavesOnlyWhatTheNewScenarioSays) {
  sim::MachineRoot root;
  ASSERT_TRUE(root.BuildText("[machine]\nname = t\n[driver-service Razovuz3]\n[driver-service Zaduriv2]\nversion = 10010\n",
                             SIM_KVIO_PATH)
                  .empty());
  ASSERT_TRUE(IsServiceRunning(L"Razovuz3"));
  ASSERT_TRUE(IsServiceRunning(L"Zaduriv2"));
  ASSERT_TRUE(root.BuildText("[machine]\nname = t\n[driver]\nservices = none\n", SIM_KVIO_PATH).empty());
  EXPECT_FALSE(Installed(L"Razovuz3"));
  EXPECT_FALSE(Installed(L"Zaduriv2"));
  EXPECT_EQ(OlderDriverVersion(), L"0");
}

TEST(DriverServices, NoneWithoutTheDriverLibrary) {
  sim::MachineRoot root;
  ASSERT_TRUE(root.BuildText("[machine]\nname = t\n", "").empty());
  EXPECT_FALSE(Installed(L"Razovuz3"));
  EXPECT_TRUE(scm::ListServices().empty());
}

TEST(DriverServices, ScenarioMistakesAreReported) {
  const struct {
    const char* sections;
    const char* expected;
  } cases[] = {
      {"[driver-service Kvio9]\n", "unknown driver service 'Kvio9'"},
      {"[driver-service Razovuz3]\nstate = paused\n", "state is running or stopped"},
      {"[driver-service Razovuz3]\nversion = 10008\n", "unknown key 'version'"},
      {"[driver-service Zaduriv2]\nversion = ten\n", "bad version"},
      {"[driver-service Razovuz3]\n[driver-service RAZOVUZ3]\n", "named twice"},
      {"[driver]\nservices = all\n", "services = none is the only value"},
      {"[driver]\nservices = none\n[driver-service Razovuz3]\n", "with [driver] services = none"},
      {"[console]\n", "[console] needs user"},
      {"[console]\nuser = a b\n", "[console] needs user"},
      {"[console]\nuser = me\nshell = sh\n", "unknown key 'shell'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sections);
    sim::MachineRoot root;
    const auto errors = root.BuildText("[machine]\nname = t\n" + std::string(c.sections), SIM_KVIO_PATH);
    std::string all;
    for (const auto& e : errors) all += e + "\n";
    EXPECT_NE(all.find(c.expected), std::string::npos) << all;
  }
}

// `vyxsc query` shows the driver the way the demo prints it.
TEST(DriverServices, QueryShowsARunningKernelDriver) {
  sim::MachineRoot root;
  ASSERT_TRUE(root.BuildText("[machine]\nname = t\n", SIM_KVIO_PATH).empty());
  const std::string out = sim::RunCommand("'" + (servicetest::BinDir() / "vyxsc").string() + "' query Razovuz3").out;
  EXPECT_NE(out.find("TYPE               : 1  KERNEL_DRIVER"), std::string::npos) << out;
  EXPECT_NE(out.find("STATE              : 4  RUNNING"), std::string::npos) << out;
  EXPECT_NE(out.find("BINARY_PATH_NAME   : C:\\Windows\\System32\\drivers\\Razovuz3.sys"), std::string::npos) << out;
}

// The control centre's status file, on both of its values and without it.
class PluginStatus : public servicetest::TempRoot {};

TEST_F(PluginStatus, ReadsWhatTheControlCentreWrote) {
  const auto read = [] { return ReadIniString(L"RAMPART HOUSE STATUS", L"status", PluginStatusIniPath); };
  EXPECT_EQ(read(), L"0");  // never written: reads as "0"
  ASSERT_TRUE(peers::ControlCentrePipe::WritePluginStatus(true));
  EXPECT_EQ(read(), L"1");
  ASSERT_TRUE(peers::ControlCentrePipe::WritePluginStatus(false));
  EXPECT_EQ(read(), L"0");
  EXPECT_TRUE(fs::exists(Local(PluginStatusIniPath, false)));
  peers::ControlCentrePipe::RemovePluginStatus();
  EXPECT_FALSE(fs::exists(Local(PluginStatusIniPath, false)));
  EXPECT_EQ(read(), L"0");
}

}  // namespace
