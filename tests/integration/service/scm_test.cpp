// The service manager through vyxsc and its API, with the fake service, and
// the service control helpers that the agent uses on other services.
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "platform/clock.h"
#include "service/host/service_control.h"
#include "service_test_support.h"

namespace {

namespace scm = platform::scm;
using servicetest::Output;

class ServiceManager : public servicetest::TempRoot {
 protected:
  void SetUp() override {
    TempRoot::SetUp();
    Install("vyx_fake_service", L"C:\\Kova Services\\fake_service.exe");
  }
  // Registers the fake service under `name` with its mode arguments.
  void CreateFake(const std::string& name, const std::string& mode) {
    const Output out = Tool("vyxsc", {"create", name, "binPath=", "\"C:\\Kova Services\\fake_service.exe\" \"" + name +
                                                                      "\" " + mode});
    ASSERT_EQ(out.exitCode, 0) << out.text;
  }
  std::string History(const std::string& name) {
    return servicetest::ReadFile(scm::DatabaseFolder() / (Key(name) + ".history"));
  }
  std::string ServiceOutput(const std::string& name) {
    return servicetest::ReadFile(scm::DatabaseFolder() / (Key(name) + ".out"));
  }
  static std::string Key(const std::string& name) {
    std::string key;
    for (char c : name) key += c == ' ' ? std::string("%20") : std::string(1, static_cast<char>(std::tolower(c)));
    return key;
  }
  scm::Status StatusOf(const std::string& name) {
    scm::Status status;
    EXPECT_EQ(scm::QueryStatus(Utf8ToWide(name), status), 0u);
    return status;
  }

  // vyxsc at a slower time scale than the suite's. The manager's bounds count
  // program time: at the suite's scale the 30 s a started program has to
  // reach the dispatcher are 1.5 s of real time, which starting a
  // sanitizer-built program on a loaded machine can take, and a wait hint is
  // a few real milliseconds. The cases that need a started program to get
  // that far, or a wait to follow its check points, hand the tool this scale.
  static constexpr double kToolScale = 0.5;
  Output SlowTool(const std::vector<std::string>& args) {
    return Run(servicetest::BinDir() / "vyxsc", args, platform::ProgramMsFor(60000),
               {"VYX_TIME_SCALE=" + std::to_string(kToolScale)});
  }
  // The program time of SlowTool that passed since `begin`.
  static uint64_t ToolMsSince(std::chrono::steady_clock::time_point begin) {
    const auto real = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
    return static_cast<uint64_t>(static_cast<double>(real.count()) / kToolScale);
  }
};

TEST_F(ServiceManager, QueryShowsTheRecord) {
  CreateFake("Fake One", "normal 1 0");
  const Output out = Tool("vyxsc", {"query", "fake one"});
  EXPECT_EQ(out.exitCode, 0);
  EXPECT_NE(out.text.find("SERVICE_NAME: Fake One\n"), std::string::npos) << out.text;
  EXPECT_NE(out.text.find("STATE              : 1  STOPPED"), std::string::npos) << out.text;
  EXPECT_NE(out.text.find("START_TYPE         : 3   DEMAND_START"), std::string::npos) << out.text;
  EXPECT_NE(out.text.find("BINARY_PATH_NAME   : \"C:\\Kova Services\\fake_service.exe\" \"Fake One\" normal 1 0"),
            std::string::npos)
      << out.text;
  const Output missing = Tool("vyxsc", {"query", "Nobody"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.text.find("FAILED 1060"), std::string::npos);
}

TEST_F(ServiceManager, StartAndStopWithWaits) {
  CreateFake("Fake", "normal 3 900");
  const Output started = SlowTool({"start", "Fake", "-wait"});
  EXPECT_EQ(started.exitCode, 0) << started.text;
  EXPECT_NE(started.text.find("STATE              : 4  RUNNING"), std::string::npos) << started.text;
  const std::string startHistory =
      "State=2 CheckPoint=1 WaitHint=3000 Win32ExitCode=0\n"
      "State=2 CheckPoint=2 WaitHint=3000 Win32ExitCode=0\n"
      "State=2 CheckPoint=3 WaitHint=3000 Win32ExitCode=0\n"
      "State=4 CheckPoint=0 WaitHint=0 Win32ExitCode=0\n";
  EXPECT_EQ(History("Fake"), startHistory);
  const uint32_t pid = StatusOf("Fake").processId;
  EXPECT_NE(pid, 0u);

  const Output again = Tool("vyxsc", {"start", "Fake"});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_NE(again.text.find("[SC] StartService FAILED 1056:"), std::string::npos) << again.text;

  const Output stopped = SlowTool({"stop", "Fake", "-wait"});
  EXPECT_EQ(stopped.exitCode, 0) << stopped.text;
  EXPECT_NE(stopped.text.find("STATE              : 1  STOPPED"), std::string::npos) << stopped.text;
  // The stop reports check point 1 at the control, then one more every 300 ms
  // until its 900 ms are over: three on a quiet machine, fewer when a loaded
  // one delays them, at least one. The wait followed them to the end.
  const std::string history = History("Fake");
  const long stopReports = std::count(history.begin(), history.end(), '\n') - 5;  // between RUNNING and STOPPED
  ASSERT_GE(stopReports, 2) << history;
  std::string expected = startHistory;
  for (long checkPoint = 1; checkPoint <= stopReports; ++checkPoint) {
    expected += "State=3 CheckPoint=" + std::to_string(checkPoint) + " WaitHint=3000 Win32ExitCode=0\n";
  }
  expected += "State=1 CheckPoint=0 WaitHint=0 Win32ExitCode=0\n";
  EXPECT_EQ(history, expected);
  for (int i = 0; i < 500 && kill(static_cast<pid_t>(pid), 0) == 0; ++i) usleep(10000);
  EXPECT_NE(ServiceOutput("Fake").find("stop\ndispatcher returned 0\n"), std::string::npos) << ServiceOutput("Fake");

  const Output notActive = Tool("vyxsc", {"stop", "Fake"});
  EXPECT_EQ(notActive.exitCode, 1);
  EXPECT_NE(notActive.text.find("[SC] ControlService FAILED 1062:"), std::string::npos) << notActive.text;
}

TEST_F(ServiceManager, ServiceThatNeverStartsEndsWithinItsBound) {
  CreateFake("Stuck", "stuck");
  const auto begin = std::chrono::steady_clock::now();
  const Output out = SlowTool({"start", "Stuck", "-wait"});
  // Wait hint 500: the wait gives up once the check point has not moved for
  // that long. In the tool's own program time that is well within one
  // dispatcher bound, and far from the tool's hang guard (a minute of real time).
  EXPECT_EQ(out.exitCode, 1) << out.text;
  EXPECT_LT(ToolMsSince(begin), scm::kDispatcherConnectMs);
  EXPECT_NE(out.text.find("STATE              : 2  START_PENDING"), std::string::npos) << out.text;
}

TEST_F(ServiceManager, StartFailsForProcessesThatNeverReachTheDispatcher) {
  CreateFake("Silent", "nodispatch");
  CreateFake("Crash", "crash");
  const uint64_t begin = platform::TickMs();
  EXPECT_EQ(scm::StartService(L"Silent"), scm::kServiceRequestTimeout);
  EXPECT_GE(platform::TickMs() - begin, scm::kDispatcherConnectMs);
  scm::Status status = StatusOf("Silent");
  EXPECT_EQ(status.currentState, scm::kStopped);
  EXPECT_EQ(status.win32ExitCode, scm::kServiceRequestTimeout);

  // A process that ends before the dispatcher fails its start at once with
  // 1067; started by the slower tool, the bound (1053) is far off whatever the
  // machine's load.
  const Output crash = SlowTool({"start", "Crash"});
  EXPECT_EQ(crash.exitCode, 1);
  EXPECT_NE(crash.text.find("[SC] StartService FAILED 1067:"), std::string::npos) << crash.text;
  status = StatusOf("Crash");
  EXPECT_EQ(status.currentState, scm::kStopped);
  EXPECT_EQ(status.processId, 0u);
}

TEST_F(ServiceManager, ManagerErrors) {
  CreateFake("Fake", "normal 1 0");
  EXPECT_EQ(scm::StartService(L"Nobody"), scm::kServiceDoesNotExist);
  scm::Config twin;
  twin.name = L"FAKE";
  twin.binaryPath = L"x.exe";
  EXPECT_EQ(scm::CreateService(twin), scm::kServiceExists);  // names match case-blind
  twin.name = L"bad\\name";
  EXPECT_EQ(scm::CreateService(twin), scm::kInvalidName);
  // One field per line in the record: no line break may smuggle in another.
  twin.name = L"Evil\nState=4";
  EXPECT_EQ(scm::CreateService(twin), scm::kInvalidName);
  twin.name = L"Evil";
  twin.binaryPath = L"x.exe\nStartType=2";
  EXPECT_EQ(scm::CreateService(twin), scm::kInvalidParameter);
  twin.binaryPath = L"x.exe";
  twin.displayName = L"Evil\rService";
  EXPECT_EQ(scm::CreateService(twin), scm::kInvalidParameter);
  EXPECT_EQ(scm::ListServices(), std::vector<std::wstring>{L"Fake"});
  twin.displayName.clear();

  ASSERT_EQ(scm::StartService(L"Fake"), 0u);
  for (int i = 0; i < 500 && StatusOf("Fake").currentState != scm::kRunning; ++i) usleep(10000);
  // Deleting a running service marks it; the record goes when it stops.
  EXPECT_EQ(scm::DeleteService(L"Fake"), 0u);
  twin.name = L"Fake";
  EXPECT_EQ(scm::CreateService(twin), scm::kServiceMarkedForDelete);
  scm::Status status;
  EXPECT_EQ(scm::ControlService(L"Fake", scm::kControlPause, status), scm::kInvalidServiceControl);
  EXPECT_EQ(scm::ControlService(L"Fake", scm::kControlStop, status), 0u);
  for (int i = 0; i < 500 && scm::QueryStatus(L"Fake", status) == 0; ++i) usleep(10000);
  EXPECT_EQ(scm::QueryStatus(L"Fake", status), scm::kServiceDoesNotExist);
}

TEST_F(ServiceManager, ShutdownControlArrivesOnTheDispatcher) {
  CreateFake("Fake", "normal 1 5000");
  ASSERT_EQ(scm::StartService(L"Fake"), 0u);
  for (int i = 0; i < 500 && StatusOf("Fake").currentState != scm::kRunning; ++i) usleep(10000);
  scm::Status status;
  EXPECT_EQ(scm::ControlService(L"Fake", scm::kControlShutdown, status), 0u);
  EXPECT_EQ(status.currentState, scm::kStopped);
  const std::string out = ServiceOutput("Fake");
  EXPECT_NE(out.find("shutdown\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("stop\n"), std::string::npos) << out;
}

TEST_F(ServiceManager, DispatcherRefusesProcessesTheManagerDidNotStart) {
  CreateFake("Fake", "normal 1 0");
  const auto fake = servicetest::BinDir() / "vyx_fake_service";
  unsetenv("VYX_SCM_SERVICE");
  EXPECT_EQ(Run(fake, {"Fake", "normal", "1", "0"}).text, "dispatcher returned 1063\n");
  // The marker alone is not enough: the record names another process.
  setenv("VYX_SCM_SERVICE", "Fake", 1);
  const Output forged = Run(fake, {"Fake", "normal", "1", "0"});
  unsetenv("VYX_SCM_SERVICE");
  EXPECT_EQ(forged.text, "dispatcher returned 1063\n");
  EXPECT_EQ(StatusOf("Fake").currentState, scm::kStopped);
}

TEST_F(ServiceManager, ControlHelpersWaitForTheService) {
  CreateFake("Fake", "normal 4 1500");
  EXPECT_FALSE(IsServiceRunning(L"Fake"));
  StopServiceIfRunning(L"Fake");  // stopped: nothing to do
  EXPECT_EQ(History("Fake"), "");
  StartServiceIfStopped(L"Fake");
  EXPECT_EQ(StatusOf("Fake").currentState, scm::kRunning);
  EXPECT_TRUE(IsServiceRunning(L"Fake"));
  StartServiceIfStopped(L"Fake");  // running: nothing to do
  StopServiceIfRunning(L"Fake");
  EXPECT_EQ(StatusOf("Fake").currentState, scm::kStopped);
  EXPECT_FALSE(IsServiceRunning(L"Nobody"));
  StartServiceIfStopped(L"Nobody");
  StopServiceIfRunning(L"Nobody");
}

TEST_F(ServiceManager, StartServiceAndWaitReportsOnStandardOutput) {
  CreateFake("Fake", "normal 2 0");
  CreateFake("Stuck", "stuck");
  testing::internal::CaptureStdout();
  StartServiceAndWait(L"Fake");
  StartServiceAndWait(L"Fake");
  StartServiceAndWait(L"Nobody");
  StartServiceAndWait(L"Stuck");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "Service start pending...\n"
            "Cannot start the service because it is already running\n"
            "OpenService failed (1060)\n"
            "Service start pending...\n");
  EXPECT_EQ(StatusOf("Fake").currentState, scm::kRunning);
  EXPECT_EQ(StatusOf("Stuck").currentState, scm::kStartPending);
  EXPECT_FALSE(IsServiceRunning(L"Stuck"));
}

// A kernel driver runs without a process: starting it needs its file, stopping
// it is immediate, and it takes no control but stop.
TEST_F(ServiceManager, KernelDriverRunsWithoutAProcess) {
  Output out = Tool("vyxsc", {"create", "Drv", "type=", "kernel", "start=", "system", "binPath=",
                              "C:\\Windows\\System32\\drivers\\drv.sys"});
  ASSERT_EQ(out.exitCode, 0) << out.text;
  out = Tool("vyxsc", {"start", "Drv"});
  EXPECT_EQ(out.exitCode, 1);
  EXPECT_NE(out.text.find("FAILED 2:"), std::string::npos) << out.text;  // no driver file yet
  WriteFile(platform::MapWindowsPath(std::wstring_view(L"C:\\Windows\\System32\\drivers\\drv.sys")), "driver");
  out = Tool("vyxsc", {"start", "Drv"});
  EXPECT_EQ(out.exitCode, 0) << out.text;
  EXPECT_NE(out.text.find("TYPE               : 1  KERNEL_DRIVER"), std::string::npos) << out.text;
  const scm::Status running = StatusOf("Drv");
  EXPECT_EQ(running.currentState, scm::kRunning);
  EXPECT_EQ(running.processId, 0u);
  EXPECT_EQ(running.controlsAccepted, scm::kAcceptStop);
  EXPECT_TRUE(IsServiceRunning(L"Drv"));
  EXPECT_EQ(scm::StartService(L"Drv"), scm::kServiceAlreadyRunning);
  scm::Status status;
  EXPECT_EQ(scm::ControlService(L"Drv", scm::kControlPause, status), scm::kInvalidServiceControl);
  EXPECT_EQ(scm::ControlService(L"Drv", scm::kControlShutdown, status), scm::kInvalidServiceControl);
  EXPECT_EQ(scm::ControlService(L"Drv", scm::kControlInterrogate, status), scm::kSuccess);
  EXPECT_EQ(status.currentState, scm::kRunning);
  out = Tool("vyxsc", {"stop", "Drv", "-wait"});
  EXPECT_EQ(out.exitCode, 0) << out.text;
  EXPECT_EQ(StatusOf("Drv").currentState, scm::kStopped);
  EXPECT_EQ(History("Drv"), "State=4 CheckPoint=0 WaitHint=0 Win32ExitCode=0\n"
                            "State=1 CheckPoint=0 WaitHint=0 Win32ExitCode=0\n");
  // Deleted while running, it goes when it stops.
  ASSERT_EQ(scm::StartService(L"Drv"), scm::kSuccess);
  EXPECT_EQ(scm::DeleteService(L"Drv"), scm::kSuccess);
  EXPECT_EQ(scm::ControlService(L"Drv", scm::kControlStop, status), scm::kSuccess);
  EXPECT_EQ(scm::QueryStatus(L"Drv", status), scm::kServiceDoesNotExist);
  EXPECT_EQ(Tool("vyxsc", {"create", "Bad", "type=", "driverish", "binPath=", "x"}).exitCode, 2);
  scm::Config odd;
  odd.name = L"Odd";
  odd.binaryPath = L"x";
  odd.serviceType = 32;  // shared process: not emulated
  EXPECT_EQ(scm::CreateService(odd), scm::kInvalidParameter);
}

}  // namespace
