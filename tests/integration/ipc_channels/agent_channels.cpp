// The VyxPulseAgent program in console mode serves the UI socket: apps
// connect on 127.0.0.1:13030, broken and hostile frames leave log lines and
// the agent runs on, and it still ends on SIGTERM. Runs in a sandbox of its
// own, since the in-process channel tests hold the same port.
#include <signal.h>

#include "lumo_app_client.h"
#include "platform/clock.h"
#include "service_test_support.h"

namespace {

constexpr const wchar_t* kAgentPath = L"C:\\Program Files (x86)\\Kova\\Vyx Pulse Agent\\VyxPulseAgent";

class AgentChannels : public servicetest::TempRoot {
 protected:
  // What the agent printed: every log line is copied to standard error.
  std::string Log() { return servicetest::ReadFile(root_ / "console.out"); }
  bool LogShows(const std::string& line) {
    for (int i = 0; i < 1000; ++i) {
      if (Log().find(line) != std::string::npos) return true;
      platform::SleepMs(200);  // 10 ms at the tests' time scale
    }
    return false;
  }
};

TEST_F(AgentChannels, UiSocketSurvivesBadFramesAndTheAgentStopsCleanly) {
  const auto agentPath = Install("VyxPulseAgent", kAgentPath);
  platform::process::SpawnOptions options;
  options.outputFile = root_ / "console.out";
  options.nullInput = true;
  platform::process::Child agent = platform::process::Spawn(agentPath, {agentPath.string(), "-console"}, options);
  ASSERT_TRUE(agent.Started());

  peers::LumoAppClient app;
  bool connected = false;
  for (int i = 0; i < 1000 && !connected; ++i) {
    connected = app.Connect();
    if (!connected) platform::SleepMs(200);
  }
  ASSERT_TRUE(connected);
  ASSERT_TRUE(app.SendRaw(peers::LumoAppClient::Frame(3, 79, "", 0x00)));
  EXPECT_TRUE(LogShows("[SocketServer] Wrong Signature"));
  ASSERT_TRUE(app.Send(3, 96));
  ASSERT_TRUE(app.SendRaw(std::string("\xAC\x01\x03\x51\x01\x00\x00\x01", 8)));  // 16 MiB + 1 announced
  EXPECT_TRUE(LogShows("[SocketServer] Frame too long: 16777217"));
  EXPECT_TRUE(app.SeesEnd(20000));
  EXPECT_TRUE(LogShows("[SocketServer][RH] Erase Scoket : RampartHouse"));

  // A second app is still served, and one that vanishes inside a frame is dropped.
  peers::LumoAppClient second;
  ASSERT_TRUE(second.Connect());
  ASSERT_TRUE(second.SendRaw(peers::LumoAppClient::Frame(2, 47, "abcdef").substr(0, 11)));
  second.Close();
  EXPECT_TRUE(LogShows("Connection ended inside a frame: 3 of 6 payload bytes"));

  EXPECT_FALSE(agent.Wait(500));
  kill(agent.Pid(), SIGTERM);
  if (!agent.Wait(10000)) {
    agent.KillGroup();
    FAIL() << "the agent did not end on SIGTERM";
  }
  EXPECT_TRUE(agent.Signalled());
}

}  // namespace
