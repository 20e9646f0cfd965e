// The VyxPulseAgent program in console mode serves the UI socket: apps
// connect on 127.0.0.1:13030, broken and hostile frames leave log lines and
// the agent runs on, and it still ends on SIGTERM. Runs in a sandbox of its
// own, since the in-process channel tests hold the same port.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "console_agent.h"
#include "lumo_app_client.h"
#include "platform/clock.h"
#include "service_test_support.h"

namespace {

constexpr const wchar_t* kAgentPath = L"C:\\Program Files (x86)\\Kova\\Vyx Pulse Agent\\VyxPulseAgent";

class AgentChannels : public servicetest::TempRoot {
 protected:
  // What the agent printed: every log line is copied to standard error.
  std::string Log() { return servicetest::ReadFile(root_ / "console.out"); }
  // The waits on the agent are hang guards in real time: a loaded machine can
  // take seconds to start the sanitizer-built agent or to answer.
  static constexpr uint64_t kPatienceMs = 60000;
  bool LogShows(const std::string& line) {
    return vyxtest::WaitFor([&] { return Log().find(line) != std::string::npos; }, kPatienceMs);
  }
  // The installed agent in console mode, printing into console.out.
  vyxtest::ConsoleAgent StartAgent() {
    return vyxtest::StartConsoleAgent(Install("VyxPulseAgent", kAgentPath), root_ / "console.out");
  }
  // Connects `app` once the agent listens.
  static bool ConnectWhenListening(peers::LumoAppClient& app) {
    return vyxtest::WaitFor([&] { return app.Connect(); }, kPatienceMs);
  }
};

TEST_F(AgentChannels, UiSocketSurvivesBadFramesAndTheAgentStopsCleanly) {
  vyxtest::ConsoleAgent agent = StartAgent();
  ASSERT_TRUE(agent.Started());

  peers::LumoAppClient app;
  ASSERT_TRUE(ConnectWhenListening(app));
  ASSERT_TRUE(app.SendRaw(peers::LumoAppClient::Frame(3, 79, "", 0x00)));
  EXPECT_TRUE(LogShows("[SocketServer] Wrong Signature"));
  ASSERT_TRUE(app.Send(3, 96));
  ASSERT_TRUE(app.SendRaw(std::string("\xAC\x01\x03\x51\x01\x00\x00\x01", 8)));  // 16 MiB + 1 announced
  EXPECT_TRUE(LogShows("[SocketServer] Frame too long: 16777217"));
  EXPECT_TRUE(app.SeesEnd());
  EXPECT_TRUE(LogShows("[SocketServer][RH] Erase Scoket : RampartHouse"));

  // A second app is still served, and one that vanishes inside a frame is dropped.
  peers::LumoAppClient second;
  ASSERT_TRUE(second.Connect());
  ASSERT_TRUE(second.SendRaw(peers::LumoAppClient::Frame(2, 47, "abcdef").substr(0, 11)));
  second.Close();
  EXPECT_TRUE(LogShows("Connection ended inside a frame: 3 of 6 payload bytes"));

  EXPECT_FALSE(agent.Wait(500));
  agent.Signal(SIGTERM);
  if (!agent.Wait(platform::ProgramMsFor(30000))) {
    agent.KillGroup();
    FAIL() << "the agent did not end on SIGTERM";
  }
  EXPECT_TRUE(agent.Signalled());
}

// 100 apps at once for 10 s, each sending good frames and broken ones and
// reconnecting whenever the agent ends its connection: the agent stays up
// (under AddressSanitizer in the test build) and still serves the app that
// registered first.
TEST_F(AgentChannels, ManyClientsWithGoodAndBadFramesLeaveTheAgentServing) {
  vyxtest::ConsoleAgent agent = StartAgent();
  ASSERT_TRUE(agent.Started());

  peers::LumoAppClient registered;
  ASSERT_TRUE(ConnectWhenListening(registered));
  ASSERT_TRUE(registered.Send(3, 96));
  auto answer = registered.Receive();
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->type, 96);
  ASSERT_EQ(answer->payload, "NORMAL");

  using Frame = peers::LumoAppClient;
  const std::vector<std::string> frames = {
      Frame::Frame(2, 47, "1.2.5"),
      Frame::Frame(3, 81, std::string(300, 'x')),
      Frame::Frame(1, 10, ""),
      Frame::Frame(2, 5, "", 0x00),                           // wrong signature
      Frame::Frame(2, 5, "", 0xAC, 0x07),                     // unknown version
      Frame::Frame(9, 5, "abc"),                              // unknown channel
      std::string("\xAC\x01\x02\x05\x00\x00\x00\x02", 8),  // 32 MiB announced
      Frame::Frame(2, 47, "abcdef").substr(0, 11),            // cut short
      std::string("\xAC\x01", 2),                             // half a header
      std::string(64, '\xFF'),
  };
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::atomic<long> sent{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < 100; ++c) {
    clients.emplace_back([&, c]() {
      std::mt19937 random(static_cast<unsigned>(c));
      peers::LumoAppClient app;
      bool open = false;
      while (std::chrono::steady_clock::now() < end) {
        if (!open) {
          open = app.Connect();
          if (!open) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
          }
        }
        const std::string& bytes = frames[random() % frames.size()];
        if (app.Connection().Send(bytes.data(), bytes.size(), Frame::Patience() / 20) == platform::SocketIo::Ok) {
          ++sent;
        } else {
          app.Close();
          open = false;
        }
        if (random() % 8 == 0) {  // now and then the app goes away mid-stream
          app.Close();
          open = false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
      }
      app.Close();
    });
  }
  for (std::thread& t : clients) t.join();
  EXPECT_GT(sent.load(), 1000);
  EXPECT_FALSE(agent.Wait(0)) << "the agent ended during the storm";

  // The first app still holds its channel and is served.
  ASSERT_TRUE(registered.SendRaw(std::string("\xAC\x01\x03\x51\x03\x00\x00\x01", 8)));  // 16 MiB + 3
  EXPECT_TRUE(LogShows("[SocketServer] Frame too long: 16777219"));
  EXPECT_TRUE(registered.SeesEnd());
  EXPECT_TRUE(LogShows("[SocketServer][RH] Erase Scoket : RampartHouse"));
  // And a new app is taken on.
  peers::LumoAppClient late;
  ASSERT_TRUE(late.Connect());
  ASSERT_TRUE(late.Send(3, 96));
  EXPECT_FALSE(agent.Wait(500));

  agent.Signal(SIGTERM);
  if (!agent.Wait(platform::ProgramMsFor(30000))) {
    agent.KillGroup();
    FAIL() << "the agent did not end on SIGTERM";
  }
  EXPECT_TRUE(agent.Signalled());
  const std::string log = Log();
  EXPECT_EQ(vyxtest::SanitizerReportAt(log), std::string::npos) << vyxtest::SanitizerReport(log);
}

// An agent that ends before its test ends it (here killed from outside, as a
// crash would end it) is told on the test's standard error: the signal that
// ended it, and the last lines of its output and of its log.
TEST_F(AgentChannels, AnAgentThatEndsBeforeItsTestSaysHowAndItsLastLines) {
  std::filesystem::create_directories(vyxtest::ConsoleAgentLog().parent_path());
  testing::internal::CaptureStderr();
  {
    vyxtest::ConsoleAgent agent = StartAgent();
    peers::LumoAppClient app;
    if (agent.Started() && ConnectWhenListening(app)) ::kill(agent.Pid(), SIGKILL);
    if (!agent.Wait(platform::ProgramMsFor(30000))) agent.KillGroup();
    // Gone with the agent's watch: what it tells is printed by then.
  }
  const std::string told = testing::internal::GetCapturedStderr();
  const auto lastLine = [](std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    const size_t newline = text.rfind('\n');
    return newline == std::string::npos ? text : text.substr(newline + 1);
  };
  const std::string output = Log();
  const std::string log = servicetest::ReadFile(vyxtest::ConsoleAgentLog());
  ASSERT_FALSE(lastLine(output).empty());
  ASSERT_FALSE(lastLine(log).empty());
  const size_t how = told.find(") ended before the test ended it: signal SIGKILL (9)\n");
  const size_t outputAt = told.find("---- The last lines of its output (" + (root_ / "console.out").string() + "):\n");
  const size_t logAt = told.find("---- The last lines of its log (" + vyxtest::ConsoleAgentLog().string() + "):\n");
  ASSERT_NE(how, std::string::npos) << told;
  ASSERT_NE(outputAt, std::string::npos) << told;
  ASSERT_NE(logAt, std::string::npos) << told;
  EXPECT_NE(told.find(lastLine(output) + "\n", outputAt), std::string::npos) << told;
  EXPECT_NE(told.find(lastLine(log) + "\n", logAt), std::string::npos) << told;
  EXPECT_EQ(vyxtest::CountOf(told, "ended before the test ended it"), 1) << told;
}

// The control-centre app's conversation with the agent in console mode: the
// support announcement, the device questions, the update state, a check and
// an update run, which gives the update slot back at its end.
TEST_F(AgentChannels, ControlCentreConversation) {
  vyxtest::ConsoleAgent agent = StartAgent();
  ASSERT_TRUE(agent.Started());

  peers::LumoAppClient app;
  ASSERT_TRUE(ConnectWhenListening(app));
  struct Exchange {
    uint8_t type;
    std::string request;
    uint8_t answerType;
    std::vector<std::string> answers;  // any of these
  };
  const std::vector<Exchange> exchanges = {
      {79, "2.8.0", 79, {"SUPPORT\n"}},
      {93, "Vyx Mouse", 93, {"0\n"}},
      {94, "Vyx Mouse", 94, {"0\n", "1\n"}},
      {96, "", 96, {"NORMAL"}},
      {83, "", 84, {"[CHECKEND]\n"}},
  };
  for (const Exchange& e : exchanges) {
    SCOPED_TRACE(int(e.type));
    ASSERT_TRUE(app.Send(3, e.type, e.request));
    auto answer = app.Receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->channel, 3);
    EXPECT_EQ(answer->type, e.answerType);
    EXPECT_NE(std::find(e.answers.begin(), e.answers.end(), answer->payload), e.answers.end()) << answer->payload;
  }
  // An update run (nothing to update yet) ends with the state NORMAL again,
  // and a second one is taken, so the slot was given back.
  for (int run = 0; run < 2; ++run) {
    ASSERT_TRUE(app.Send(3, 85));
    bool answered = true;
    const bool normal = vyxtest::WaitFor(
        [&] {
          answered = answered && app.Send(3, 96);
          auto answer = answered ? app.Receive() : std::nullopt;
          answered = answered && answer.has_value();
          if (!answered || answer->payload == "NORMAL") return true;
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
          return false;
        },
        kPatienceMs);
    ASSERT_TRUE(answered);
    EXPECT_TRUE(normal);
  }
  EXPECT_FALSE(agent.Wait(0));
  agent.Signal(SIGTERM);
  if (!agent.Wait(platform::ProgramMsFor(30000))) {
    agent.KillGroup();
    FAIL() << "the agent did not end on SIGTERM";
  }
}

}  // namespace
