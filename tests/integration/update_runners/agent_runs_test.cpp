// The agent program in console mode, in the sandbox, answering the apps'
// update requests: the control centre's update all and update one, the
// editor's update one with its FileCourier start, and the editor's content
// update with its polled figure. An item is told done only when its records
// show the offered versions installed (or none was offered).
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "lumo_app_client.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "runner_support.h"
#include "service_test_support.h"

namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;
using Frames = std::vector<std::pair<int, std::string>>;

constexpr const wchar_t* kAgentPath = L"C:\\Program Files (x86)\\Kova\\Vyx Pulse Agent\\VyxPulseAgent";
constexpr const wchar_t* kCourierPath = L"C:\\Program Files (x86)\\Kova\\Vyx Pulse Agent\\FileCourier.exe";

std::string Int32(int32_t value) {
  std::string bytes(4, '\0');
  std::memcpy(bytes.data(), &value, 4);
  return bytes;
}

class AgentRuns : public servicetest::TempRoot {
 protected:
  void SetUp() override {
    servicetest::TempRoot::SetUp();
    reg::Key package = reg::Key::Create(reg::Hive::LocalMachine, L"SOFTWARE\\Kova\\VyxPulseAgentPackage");
    package.Set(L"ContentHost", reg::Value::String(Utf8ToWide(runnertest::kHost)));
    package.Set(L"ProductionAccessToken", reg::Value::String(Utf8ToWide(runnertest::kAccessToken)));
    package.Set(L"Mode", reg::Value::String(L"0"));
    package.Set(L"EnableLog", reg::Value::String(L"debug"));
    const passwd* self = getpwuid(getuid());
    ASSERT_NE(self, nullptr);
    WriteFile(root_ / "machine" / "console-user", std::string(self->pw_name) + "\n");
    runnertest::WriteScript(Local(kCourierPath),
                            "IFS='|'; echo \"$*\" >> '" + (root_ / "courier.log").string() + "'\n");
  }
  void TearDown() override {
    app_.Close();
    if (agent_.Started()) {
      kill(agent_.Pid(), SIGTERM);
      if (!agent_.Wait(platform::ProgramMsFor(30000))) agent_.KillGroup();
    }
    peer_.Stop();
    servicetest::TempRoot::TearDown();
  }
  void StartAgent(bool withContentService = true) {
    if (withContentService) {
      ASSERT_TRUE(runnertest::StartContentPeer(peer_, root_ / "peer", runnertest::kAccessToken));
    }
    const auto agentPath = Install("VyxPulseAgent", kAgentPath);
    platform::process::SpawnOptions options;
    options.outputFile = root_ / "console.out";
    options.nullInput = true;
    agent_ = platform::process::Spawn(agentPath, {agentPath.string(), "-console"}, options);
    ASSERT_TRUE(agent_.Started());
    ASSERT_TRUE(runnertest::WaitFor([&]() { return app_.Connect(); }, 60000));
  }
  void Register(uint8_t channel) {
    ASSERT_TRUE(app_.Send(channel, 200));
    platform::SleepMs(1000);  // the registration is made before the next frame is read
  }
  std::string Console() { return ReadFile(root_ / "console.out"); }
  bool ConsoleShows(const std::string& line) {
    return runnertest::WaitFor([&]() { return Console().find(line) != std::string::npos; });
  }
  Frames ReceiveUntil(uint8_t last) {
    Frames frames;
    while (auto frame = app_.Receive()) {
      frames.emplace_back(frame->type, frame->payload);
      if (frame->type == last) return frames;
    }
    ADD_FAILURE() << "no frame of type " << int(last);
    return frames;
  }
  std::vector<int32_t> PollUntilEnd() {
    std::vector<int32_t> figures;
    for (int serial = 1; serial < 2000; ++serial) {
      if (!app_.Send(2, 130, Int32(serial))) break;
      auto frame = app_.Receive();
      if (!frame || frame->type != 130 || frame->payload.size() != 8) break;
      int32_t figure = 0;
      std::memcpy(&figure, frame->payload.data() + 4, 4);
      figures.push_back(figure);
      if (figure == 100 || figure == 813) break;
    }
    return figures;
  }

  vyxtest::ContentPeerLauncher peer_;
  platform::process::Child agent_;
  peers::LumoAppClient app_;
};

TEST_F(AgentRuns, ControlCentreUpdateAllAndOne) {
  WriteFile(Local(L"C:\\ProgramData\\Kova\\Vyx Pulse Agent\\versioninfo.ini"),
            "[LightingService]\nLocalVersion=1.0\nServerVersion=1.1\n");
  WriteFile(Local(L"C:\\ProgramData\\Kova\\Vyx Pulse Agent\\deviceinfo.ini"),
            "[Vyx Mouse_046D0001]\nPlugin=1\nName=Vyx Mouse\nPID=046D0001\nDeviceType=Mouse\nHALCount=1\n"
            "LocalVersion=1\nServerVersion=2\n"
            "[ALL MB]\nPlugin=1\nName=ALL MB\nPID=none\nDisplayName=Vyx Board Z9\n");
  StartAgent();
  Register(3);
  // A second request in the same write finds the slot taken and is dropped.
  ASSERT_TRUE(app_.SendRaw(peers::LumoAppClient::Frame(3, 85, "") + peers::LumoAppClient::Frame(3, 86, "")));
  // The catalogue offers no lighting-service package: that item ends with the
  // failed look-up's code 1. It names no profile for the mouse either: the
  // mouse's newer HAL is not installed, so its item fails with 1 as well.
  EXPECT_EQ(ReceiveUntil(91), (Frames{{87, "LUMO Service"}, {95, "0.5,50"}, {90, "LUMO Service,1"},
                                      {87, "Vyx Mouse"}, {95, "0.5,30"}, {90, "Vyx Mouse,1"},
                                      {96, "NORMAL"}, {91, "\n"}}));
  EXPECT_TRUE(ConsoleShows("[SocketServer][RH] Update request 86 dropped: an update is running"));
  EXPECT_FALSE(app_.Receive(500));

  struct Case {
    const char* name;
    Frames frames;
  };
  const Case cases[] = {
      // No plugged record of that name: a device that is not there.
      {"Nothing Known", {{87, "Nothing Known"}, {90, "Nothing Known,24"}, {96, "NORMAL"}, {91, "\n"}}},
      {"ALL MB", {{87, "Vyx Board Z9"}, {89, "ALL MB,0"}, {96, "NORMAL"}, {91, "\n"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The slot is free again once the previous run has ended.
    ASSERT_TRUE(runnertest::WaitFor([&]() {
      if (!app_.Send(3, 96)) return false;
      auto answer = app_.Receive();
      return answer && answer->payload == "NORMAL";
    }));
    platform::SleepMs(1000);
    ASSERT_TRUE(app_.Send(3, 87, c.name));
    EXPECT_EQ(ReceiveUntil(91), c.frames);
  }
}

TEST_F(AgentRuns, EditorUpdateOneStartsFileCourier) {
  // Plugged in, with nothing newer offered: done.
  WriteFile(Local(L"C:\\ProgramData\\Kova\\Vyx Pulse Agent\\deviceinfo.ini"),
            "[Vyx Mouse_046D0001]\nPlugin=1\nName=Vyx Mouse\nPID=046D0001\nDeviceType=Mouse\nHALCount=1\n"
            "LocalVersion=2\nServerVersion=2\n");
  StartAgent();
  Register(2);
  ASSERT_TRUE(app_.Send(2, 54, "Vyx Mouse"));
  EXPECT_EQ(ReceiveUntil(57), (Frames{{54, "Vyx Mouse"}, {58, "0.5,80"}, {55, "Vyx Mouse,0"}, {57, "[UPDATEEND]"}}));
  EXPECT_TRUE(runnertest::WaitFor([&]() { return ReadFile(root_ / "courier.log") == "Vyx Mouse|Vyx Mouse|1\n"; }))
      << ReadFile(root_ / "courier.log");
}

TEST_F(AgentRuns, ContentUpdateEndsAt100) {
  WriteFile(Local(L"C:\\ProgramData\\Kova\\Vyx Pulse Agent\\deviceinfo.ini"),
            "[Vyx Mouse_046D0001]\nPlugin=1\nName=Vyx Mouse\nPID=046D0001\nDeviceType=Mouse\nHALCount=1\n"
            "LocalVersion=1\nServerVersion=2\nContentCount=1\nContentLocalVersion=1\nContentServerVersion=2\n");
  StartAgent();
  Register(2);
  ASSERT_TRUE(app_.Send(2, 6));
  std::vector<int32_t> figures = PollUntilEnd();
  ASSERT_FALSE(figures.empty());
  EXPECT_EQ(figures.back(), 100);
  EXPECT_TRUE(ConsoleShows("[VidodezUpdate] Vyx Mouse_046D0001 Hal"));
  EXPECT_TRUE(ConsoleShows("[VidodezUpdate] Vyx Mouse_046D0001 Content"));
  EXPECT_TRUE(ConsoleShows("[VidodezUpdate][updatepct] End"));

}

TEST_F(AgentRuns, ContentUpdateWithoutTokenGives813) {
  StartAgent(false);
  Register(2);
  ASSERT_TRUE(app_.Send(2, 6));
  const std::vector<int32_t> figures = PollUntilEnd();
  ASSERT_FALSE(figures.empty());
  EXPECT_EQ(figures.back(), 813);
}

}  // namespace
