// The VyxPulseAgent program: install, remove, the service run under the
// manager, the usage text, and console mode. The RPC endpoint, which holds the
// program's lifetime in console mode, is reached with the test RPC client.
#include <signal.h>
#include <unistd.h>

#include <regex>
#include <sstream>

#include "console_agent.h"
#include "platform/local_socket.h"
#include "platform/paths.h"
#include "rpc_client.h"
#include "service_test_support.h"

namespace {

namespace scm = platform::scm;
using servicetest::Output;

constexpr const char* kUsage =
    "Parameters:\n"
    " -install  to install the service.\n"
    " -remove   to remove the service.\n"
    " -console  to run in console mode.\n";
constexpr const wchar_t* kAgentPath = L"C:\\Program Files (x86)\\Kova\\Vyx Pulse Agent\\VyxPulseAgent";
constexpr const char* kRecordBase = "vyx%20pulse%20agent";

class Agent : public servicetest::TempRoot {
 protected:
  void SetUp() override {
    TempRoot::SetUp();
    agent_ = Install("VyxPulseAgent", kAgentPath);
  }
  void TearDown() override {
    TempRoot::TearDown();
    setenv("VYX_TIME_SCALE", VYX_TEST_TIME_SCALE, 1);  // the programs of the next test run at the program's scale
  }
  // The time scale of the programs the test starts from now on (this
  // process keeps its own).
  static void ChildTimeScale(const char* scale) { setenv("VYX_TIME_SCALE", scale, 1); }
  // The manager's wait for a started service to reach its dispatcher (30 s of
  // program time) must outlast a sanitizer-built agent's start on a loaded
  // machine: tests that start the agent under the manager run it at half speed.
  static void ForAStartUnderTheManager() { ChildTimeScale("0.5"); }
  Output RunAgent(const std::vector<std::string>& args) { return Run(agent_, args); }
  std::string History() { return servicetest::ReadFile(scm::DatabaseFolder() / (std::string(kRecordBase) + ".history")); }
  std::string ServiceOutput() { return servicetest::ReadFile(scm::DatabaseFolder() / (std::string(kRecordBase) + ".out")); }
  std::filesystem::path RpcSocket() const { return root_ / "run" / "rpc" / "9600"; }
  // Waits until the service reports running and its RPC endpoint gives a session.
  bool AwaitRunningEndpoint() {
    for (int i = 0; i < 1000; ++i) {
      if (History().find("State=4 ") != std::string::npos) {
        rpcpeer::Client client(RpcSocket());
        const uint64_t session = client.Connected() ? client.OpenSession() : 0;
        if (session != 0 && client.CallStatus(1, {rpcpeer::U64(session)}) == 0) return true;
      }
      usleep(10000);
    }
    return false;
  }
  scm::Status Status() {
    scm::Status status;
    scm::QueryStatus(L"Vyx Pulse Agent", status);
    return status;
  }
  std::filesystem::path agent_;
};

TEST_F(Agent, InstallRegistersAnAutoStartServiceWithTheQuotedPath) {
  const Output first = RunAgent({"-install"});
  EXPECT_EQ(first.exitCode, 0);
  EXPECT_EQ(first.text, "Vyx Pulse Agent is installed.\n");
  const Output query = Tool("vyxsc", {"query", "Vyx Pulse Agent"});
  EXPECT_NE(query.text.find("START_TYPE         : 2   AUTO_START"), std::string::npos) << query.text;
  EXPECT_NE(query.text.find("BINARY_PATH_NAME   : \"C:\\Program Files (x86)\\Kova\\Vyx Pulse Agent\\VyxPulseAgent\"\n"),
            std::string::npos)
      << query.text;
  EXPECT_NE(query.text.find("DISPLAY_NAME       : Vyx Pulse Agent"), std::string::npos) << query.text;
  for (const char* spelling : {"/INSTALL", "-InStAlL"}) {
    EXPECT_EQ(RunAgent({spelling}).text, "CreateService failed w/err 0x00000431\n") << spelling;
  }
}

TEST_F(Agent, OtherSwitchesPrintOnlyTheUsage) {
  for (const char* arg : {"--install", "-installx", "/help", "-"}) {
    const Output out = RunAgent({arg});
    EXPECT_EQ(out.exitCode, 0) << arg;
    EXPECT_EQ(out.text, kUsage) << arg;
  }
  EXPECT_TRUE(scm::ListServices().empty());
}

TEST_F(Agent, WithoutTheManagerTheDispatcherFails) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"install"}}) {
    const Output out = RunAgent(args);
    EXPECT_EQ(out.exitCode, 0);
    EXPECT_EQ(out.text, std::string("Service failed to run w/err 0x00000427\n") + kUsage);
  }
  EXPECT_TRUE(scm::ListServices().empty());
}

TEST_F(Agent, RunsUnderTheManager) {
  ForAStartUnderTheManager();
  ASSERT_EQ(RunAgent({"-install"}).exitCode, 0);
  const Output started = Tool("vyxsc", {"start", "Vyx Pulse Agent"});
  EXPECT_EQ(started.exitCode, 0) << started.text;
  ASSERT_TRUE(AwaitRunningEndpoint());
  // The frame's reports: start pending with the process's first check point,
  // then running; the service stays up while its RPC endpoint listens.
  EXPECT_EQ(History(),
            "State=2 CheckPoint=1 WaitHint=0 Win32ExitCode=0\n"
            "State=4 CheckPoint=0 WaitHint=0 Win32ExitCode=0\n");

  // A stop: stop pending (next check point), OnStop, stopped; the endpoint
  // is gone with its socket file.
  const Output stopped = Tool("vyxsc", {"stop", "Vyx Pulse Agent"});
  EXPECT_EQ(stopped.exitCode, 0) << stopped.text;
  for (int i = 0; i < 1000 && History().find("State=1 ") == std::string::npos; ++i) usleep(10000);
  EXPECT_EQ(History(),
            "State=2 CheckPoint=1 WaitHint=0 Win32ExitCode=0\n"
            "State=4 CheckPoint=0 WaitHint=0 Win32ExitCode=0\n"
            "State=3 CheckPoint=2 WaitHint=0 Win32ExitCode=0\n"
            "State=1 CheckPoint=0 WaitHint=0 Win32ExitCode=0\n");
  for (int i = 0; i < 500 && ServiceOutput().find(kUsage) == std::string::npos; ++i) usleep(10000);
  const std::string out = ServiceOutput();
  const char* inOrder[] = {"[2] Service trying to start.", "[4] CppWindowsService in OnStart",
                           "[4] CppWindowsService in OnStop", kUsage};
  size_t at = 0;
  for (const char* line : inOrder) {
    const size_t found = out.find(line, at);
    EXPECT_NE(found, std::string::npos) << line << "\n" << out;
    if (found != std::string::npos) at = found;
  }
  EXPECT_EQ(Status().currentState, scm::kStopped);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(RpcSocket())));
}

TEST_F(Agent, RemoveStopsTheRunningAgent) {
  ForAStartUnderTheManager();
  ASSERT_EQ(RunAgent({"-install"}).exitCode, 0);
  ASSERT_EQ(Tool("vyxsc", {"start", "Vyx Pulse Agent"}).exitCode, 0);
  ASSERT_TRUE(AwaitRunningEndpoint());
  // The agent has stopped by the first one-second query: no dots.
  const Output out = RunAgent({"-remove"});
  EXPECT_EQ(out.exitCode, 0);
  EXPECT_EQ(out.text,
            "Stopping Vyx Pulse Agent.\n"
            "Vyx Pulse Agent is stopped.\n"
            "Vyx Pulse Agent is removed.\n");
  EXPECT_TRUE(scm::ListServices().empty());
}

TEST_F(Agent, RemoveStopsTheRunningServiceFirst) {
  // A service under the agent's name that takes 2.5 s to stop: the remove
  // prints one dot, and one more for each one-second query that still finds
  // it stopping; three on a quiet machine. A loaded one can hold the remove
  // back past a query, or the service's stop past one more, so the count is
  // not fixed; the programs run at a fifth of real time for wide margins
  // around each query.
  ChildTimeScale("0.2");
  Install("vyx_fake_service", L"C:\\Kova Services\\fake_service.exe");
  scm::Config config;
  config.name = L"Vyx Pulse Agent";
  config.binaryPath = L"\"C:\\Kova Services\\fake_service.exe\" \"Vyx Pulse Agent\" normal 1 2500";
  ASSERT_EQ(scm::CreateService(config), 0u);
  ASSERT_EQ(Tool("vyxsc", {"start", "Vyx Pulse Agent"}).exitCode, 0);
  for (int i = 0; i < 3000 && Status().currentState != scm::kRunning; ++i) usleep(10000);
  const Output out = RunAgent({"-remove"});
  EXPECT_EQ(out.exitCode, 0);
  EXPECT_TRUE(std::regex_match(out.text, std::regex("Stopping Vyx Pulse Agent\\.+\n"
                                                    "Vyx Pulse Agent is stopped\\.\n"
                                                    "Vyx Pulse Agent is removed\\.\n")))
      << out.text;
  EXPECT_TRUE(scm::ListServices().empty());
}

TEST_F(Agent, RemoveOfAStoppedOrMissingService) {
  EXPECT_EQ(RunAgent({"-remove"}).text, "OpenService failed w/err 0x00000424\n");
  ASSERT_EQ(RunAgent({"-install"}).exitCode, 0);
  EXPECT_EQ(RunAgent({"/Remove"}).text, "Vyx Pulse Agent is removed.\n");
  EXPECT_TRUE(scm::ListServices().empty());
}

TEST_F(Agent, ConsoleRunsUntilStopped) {
  vyxtest::ConsoleAgent agent = vyxtest::StartConsoleAgent(agent_, root_ / "console.out");
  ASSERT_TRUE(agent.Started());
  bool answered = false;
  for (int i = 0; i < 1000 && !answered; ++i) {
    rpcpeer::Client client(RpcSocket());
    answered = client.Connected() && client.OpenSession() != 0;
    if (!answered) usleep(10000);
  }
  EXPECT_TRUE(answered);
  // Still there well after start-up: it ends only when stopped.
  EXPECT_FALSE(agent.Wait(2000));
  agent.Signal(SIGTERM);
  if (!agent.Wait(platform::ProgramMsFor(30000))) {
    agent.KillGroup();
    FAIL() << "the agent did not end on SIGTERM";
  }
  EXPECT_TRUE(agent.Signalled());
  EXPECT_EQ(agent.ExitCode(), 128 + SIGTERM);
  const std::string out = servicetest::ReadFile(root_ / "console.out");
  EXPECT_EQ(out.find("RpcServerConnect returned"), std::string::npos) << out;
}

// Every log line carries its time stamp, also the first ones that workers
// write while the agent starts: the log is set up before any worker runs.
TEST_F(Agent, EveryStartLogsItsLinesWithTheirTimeStamp) {
  const std::filesystem::path logFile =
      platform::MapWindowsPath(std::string_view("C:\\ProgramData\\Kova\\Vyx Pulse Agent\\VyxPulseAgent.log"));
  std::filesystem::create_directories(logFile.parent_path());
  const std::regex stamped(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{6}\] \[[a-z]+\]\t.*)");
  for (int start = 0; start < 50; ++start) {
    SCOPED_TRACE(start);
    const std::filesystem::path console = root_ / ("console-" + std::to_string(start) + ".out");
    vyxtest::ConsoleAgent agent = vyxtest::StartConsoleAgent(agent_, console);
    ASSERT_TRUE(agent.Started());
    // A minute of real time at most: a loaded machine can take seconds to
    // start the sanitizer-built agent.
    const bool listening = vyxtest::WaitFor(
        [&] { return servicetest::ReadFile(console).find("[RpcServer] Listening at") != std::string::npos; }, 60000);
    agent.Signal(SIGTERM);
    if (!agent.Wait(platform::ProgramMsFor(30000))) agent.KillGroup();
    EXPECT_TRUE(listening);
    std::istringstream lines(servicetest::ReadFile(console));
    for (std::string line; std::getline(lines, line);) {
      // Log lines (the console also shows the agent's own prints).
      if (line.find("] [") == std::string::npos || line.find('\t') == std::string::npos) continue;
      EXPECT_TRUE(std::regex_match(line, stamped)) << line;
    }
  }
  std::istringstream lines(servicetest::ReadFile(logFile));
  size_t count = 0;
  for (std::string line; std::getline(lines, line); ++count) EXPECT_TRUE(std::regex_match(line, stamped)) << line;
  EXPECT_GT(count, 50u);
}

// A kill in the middle of a record's replace leaves the replace's temporary
// file beside the record: the next start removes each such file with a line
// of its own, and keeps the records and every other file there, even one
// that only looks like such a file.
TEST_F(Agent, StartRemovesTheTemporaryFilesAKillLeftBesideTheRecords) {
  const std::filesystem::path records =
      platform::MapWindowsPath(std::string_view("C:\\ProgramData\\Kova\\Vyx Pulse Agent"));
  const std::string versions = "[LightingService]\nLocalVersion=5.1.0\nServerVersion=5.2.0\n";
  const std::string devices = "[Vyx Mouse_046D0001]\nPlugin=1\nName=Vyx Mouse\nPID=046D0001\nDeviceType=Mouse\n";
  servicetest::WriteFile(records / "versioninfo.ini", versions);
  servicetest::WriteFile(records / "deviceinfo.ini", devices);
  const std::vector<std::string> left = {"versioninfo.ini.tmp.4242.7", "deviceinfo.ini.tmp.977.1"};
  servicetest::WriteFile(records / left[0], versions.substr(0, 20));
  servicetest::WriteFile(records / left[1], "");
  // Names the writer never makes: no record's name, a file that is not a
  // record, figures it never writes.
  const std::vector<std::string> kept = {"deviceinfo.ini.tmp.977.x", ".ini.tmp.1.2", "other.ini.tmp.4242.7",
                                         "x.ini.tmp.01.02", "versioninfo.ini.tmp.01.02",
                                         "x.ini.tmp.99999999999999999999.1"};
  for (const std::string& name : kept) servicetest::WriteFile(records / name, devices);

  platform::process::SpawnOptions options;
  options.outputFile = root_ / "console.out";
  options.nullInput = true;
  platform::process::Child agent = platform::process::Spawn(agent_, {agent_.string(), "-console"}, options);
  ASSERT_TRUE(agent.Started());
  // The records are read before any worker starts, the RPC endpoint last.
  const bool listening = vyxtest::WaitFor(
      [&] { return servicetest::ReadFile(root_ / "console.out").find("[RpcServer] Listening at") != std::string::npos; },
      60000);
  kill(agent.Pid(), SIGTERM);
  if (!agent.Wait(platform::ProgramMsFor(30000))) agent.KillGroup();
  const std::string out = servicetest::ReadFile(root_ / "console.out");
  ASSERT_TRUE(listening) << out;
  for (const std::string& name : left) {
    EXPECT_EQ(vyxtest::CountOf(out, "[InitializeService] removed a record's temporary file a kill left: " + name +
                                        "\n"),
              1)
        << out;
    EXPECT_FALSE(std::filesystem::exists(records / name)) << name;
  }
  EXPECT_EQ(vyxtest::CountOf(out, "a record's temporary file a kill left"), 2) << out;
  for (const std::string& name : kept) EXPECT_EQ(servicetest::ReadFile(records / name), devices) << name;
  platform::ini::ClearCache();
  EXPECT_EQ(platform::ini::Read(records / "versioninfo.ini", L"LightingService", L"ServerVersion"), L"5.2.0");
  EXPECT_EQ(platform::ini::Read(records / "deviceinfo.ini", L"Vyx Mouse_046D0001", L"Name"), L"Vyx Mouse");
}

TEST_F(Agent, ConsoleStartsTheWorkersAndEndsWithTheRpcStatus) {
  // Another process listens at the RPC endpoint's socket.
  std::filesystem::create_directories(RpcSocket().parent_path());
  platform::LocalSocketListener holder;
  ASSERT_EQ(holder.Listen(RpcSocket(), 4, 0600), 0);

  const Output out = RunAgent({"-console"});
  // RPC_S_DUPLICATE_ENDPOINT (0x6cc); an exit status keeps its low eight bits.
  EXPECT_EQ(out.exitCode, 0x6cc & 0xFF) << out.text;
  const char* inOrder[] = {"4: Starting Rpc Server..\n",
                           "[Launcher] Starting SocketServerWorker",
                           "[Launcher] Starting RunDeviceChangeWindow",
                           "[Launcher] Starting ProcessDeviceEvents",
                           "[Launcher] Starting StartPipeClient",
                           "[Launcher] Starting InitializeService",
                           "[Launcher] Starting Autocheck",
                           "[Launcher] Starting AutoUpdate",
                           "[Launcher] Starting Recovery",
                           "[Launcher] Starting RegNotify",
                           "RpcServerConnect returned: 0x6cc\n",
                           "4: Starting Rpc Server..\n"};
  size_t at = 0;
  for (const char* line : inOrder) {
    const size_t found = out.text.find(line, at);
    EXPECT_NE(found, std::string::npos) << line << "\n" << out.text;
    if (found != std::string::npos) at = found + 1;
  }
  // The holder keeps its socket.
  EXPECT_TRUE(platform::ConnectLocalSocket(RpcSocket()).IsOpen());
  EXPECT_TRUE(holder.Accept().IsOpen());
}

}  // namespace
