// The UI socket server with real TCP clients: registration by channel, the
// send operations, the end of a session, and broken or hostile frames.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "ipc_test_support.h"
#include "lumo_app_client.h"
#include "platform/clock.h"
#include "platform/tcp_socket.h"
#include "service/host/state.h"
#include "service/ipc/socket_server.h"
#include "service/answers/editor_device_notice.h"
#include "service/workers/request_table.h"

namespace {

using ipctest::LogShows;
using ipctest::LogSize;
using ipctest::WaitFor;
using peers::LumoAppClient;

constexpr uint8_t kUnanswered = 200;

bool Registered(uint8_t channel) {
  std::lock_guard<std::mutex> hold(ChannelSocketsLock());
  return ChannelSockets().count(channel) != 0;
}

class SocketServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SocketServer* server = SocketServer::GetInstance();
    ASSERT_TRUE(server->IsListening());
    InstallRequestHandlers();
    server->Start();
    server->Start();  // a second start changes nothing
  }
  void TearDown() override {
    // Every session of a test has ended before the next test starts.
    EXPECT_TRUE(WaitFor([]() {
      std::lock_guard<std::mutex> hold(ChannelSocketsLock());
      return ChannelSockets().empty();
    }));
    IsLumoVidodezConnected = false;
    IsRampartHouseConnected = false;
  }
  // A client that announced `channel` with a frame of `type` and is registered.
  // Type 200 is one that no handler answers, so nothing comes back for it.
  static void Announce(LumoAppClient& client, uint8_t channel, uint8_t type = kUnanswered) {
    ASSERT_TRUE(client.Connect());
    ASSERT_TRUE(client.Send(channel, type));
    ASSERT_TRUE(WaitFor([channel]() { return Registered(channel); }));
  }
};

TEST_F(SocketServerTest, SendOperationsReachTheAppOfTheirChannel) {
  LumoAppClient editor, centre;
  const uint64_t connected = platform::TickMs();
  Announce(editor, 2);
  // A connection gets its session no earlier than 500 ms after the accept.
  EXPECT_GE(platform::TickMs() - connected, 500u);
  Announce(centre, 3);
  SocketServer* server = SocketServer::GetInstance();

  ASSERT_TRUE(server->SendTextToVidodez(21, "1.2.0"));
  ASSERT_TRUE(server->SendToControlCenter(82, "<list/>"));
  ASSERT_TRUE(server->SendDeviceListText("[PlugIn]Mouse"));
  server->SendNeedUpdateNotice(L"M\u00e9");
  const uint8_t records[4] = {1, 0, 0, 0};
  ASSERT_TRUE(server->SendToVidodez(MakeLumoMessage(1, 2, records, 4)));

  struct Expected {
    uint8_t channel, type;
    std::string payload;
  };
  const std::vector<Expected> toEditor = {
      {2, 21, "1.2.0"},
      {2, 5, "[PlugIn]Mouse"},
      {2, 12, std::string("M\0\xE9\0", 4)},
      {1, 2, std::string("\x01\0\0\0", 4)},  // a relayed message keeps its channel byte
  };
  for (const Expected& want : toEditor) {
    auto frame = editor.Receive();
    ASSERT_TRUE(frame) << "type " << int(want.type);
    EXPECT_EQ(frame->signature, 0xAC);
    EXPECT_EQ(frame->version, 0x01);
    EXPECT_EQ(frame->channel, want.channel);
    EXPECT_EQ(frame->type, want.type);
    EXPECT_EQ(frame->payload, want.payload);
  }
  auto frame = centre.Receive();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->channel, 3);
  EXPECT_EQ(frame->type, 82);
  EXPECT_EQ(frame->payload, "<list/>");
  // Nothing went to the wrong app.
  EXPECT_FALSE(centre.Receive(300));
}

TEST_F(SocketServerTest, MessagesWithoutAnAppOrTextAreDroppedWithFalse) {
  SocketServer* server = SocketServer::GetInstance();
  EXPECT_FALSE(server->SendToControlCenter(79, "SUPPORT\n"));
  EXPECT_FALSE(server->SendTextToVidodez(21, "x"));
  LumoAppClient editor;
  Announce(editor, 2);
  EXPECT_FALSE(server->SendTextToVidodez(21, ""));
  EXPECT_FALSE(server->SendDeviceListText(""));
  EXPECT_FALSE(server->SendToControlCenter(79, "SUPPORT\n"));
  EXPECT_FALSE(editor.Receive(300));
}

TEST_F(SocketServerTest, FirstConnectionKeepsItsChannelUntilItsSessionEnds) {
  LumoAppClient first, second;
  Announce(first, 2);
  ASSERT_TRUE(second.Connect());
  ASSERT_TRUE(second.Send(2, kUnanswered));
  // A frame for a free channel after it shows when the first one was read.
  ASSERT_TRUE(second.Send(3, kUnanswered));
  ASSERT_TRUE(WaitFor([]() { return Registered(3); }));
  const size_t from = LogSize();
  ASSERT_TRUE(SocketServer::GetInstance()->SendTextToVidodez(21, "to-first"));
  auto frame = first.Receive();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->payload, "to-first");
  EXPECT_FALSE(second.Receive(300));

  IsLumoVidodezConnected = true;
  first.Close();
  EXPECT_TRUE(LogShows(from, "[SocketServer][RH] Erase Scoket : LumoVidodez"));
  EXPECT_TRUE(LogShows(from, "The connection has been gracefully closed: LumoVidodez"));
  EXPECT_TRUE(WaitFor([]() { return !IsLumoVidodezConnected; }));
  // The second connection takes the channel with its next frame.
  EXPECT_FALSE(SocketServer::GetInstance()->SendTextToVidodez(21, "lost"));
  ASSERT_TRUE(second.Send(2, kUnanswered));
  ASSERT_TRUE(WaitFor([]() { return Registered(2); }));
  ASSERT_TRUE(SocketServer::GetInstance()->SendTextToVidodez(21, "to-second"));
  frame = second.Receive();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->payload, "to-second");
}

TEST_F(SocketServerTest, EndOfTheControlCentreSessionClearsItsFlag) {
  LumoAppClient centre;
  Announce(centre, 3, 79);
  IsRampartHouseConnected = true;
  centre.Close();
  EXPECT_TRUE(WaitFor([]() { return !IsRampartHouseConnected && !Registered(3); }));
}

TEST_F(SocketServerTest, LightingServiceConnectionEndsWhileNoEditorAnnouncedItself) {
  LumoAppClient editor, lighting;
  Announce(editor, 2);
  IsLumoVidodezConnected = false;
  ASSERT_TRUE(lighting.Connect());
  ASSERT_TRUE(lighting.Send(1, 1, "xyz"));
  EXPECT_TRUE(lighting.SeesEnd());
  // Its message is relayed to the editor unchanged, then the close notice follows.
  auto frame = editor.Receive();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->channel, 1);
  EXPECT_EQ(frame->type, 1);
  EXPECT_EQ(frame->payload, "xyz");
  frame = editor.Receive();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->channel, 2);
  EXPECT_EQ(frame->type, 25);  // LS_CONNECTION_CLOSE
  EXPECT_EQ(frame->payload, "\n");
}

TEST_F(SocketServerTest, RejectedHeadersAreLoggedAndSkipped) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"wrong signature", LumoAppClient::Frame(2, 47, "", 0xAB), "[SocketServer] Wrong Signature"},
      {"wrong version", LumoAppClient::Frame(2, 47, "", 0xAC, 0x02), "[SocketServer] Unsupport LUMO Zuvizuz information"},
      {"no sender", LumoAppClient::Frame(0, 0, ""), "Unknown Sender or Content"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LumoAppClient client;
    ASSERT_TRUE(client.Connect());
    const size_t from = LogSize();
    ASSERT_TRUE(client.SendRaw(c.bytes));
    EXPECT_TRUE(LogShows(from, c.line));
    EXPECT_FALSE(Registered(2));
    // The connection goes on: the next good frame is read and registers it.
    ASSERT_TRUE(client.Send(2, 47));
    EXPECT_TRUE(WaitFor([]() { return Registered(2); }));
    client.Close();
    EXPECT_TRUE(WaitFor([]() { return !Registered(2); }));
  }
}

TEST_F(SocketServerTest, BrokenFramesEndTheConnectionWithALogLine) {
  const std::string good = LumoAppClient::Frame(3, 81, "abcdef");
  struct Case {
    const char* name;
    std::string bytes;
    bool closeAfter;  // the peer vanishes after sending
    const char* line;
  };
  const std::vector<Case> cases = {
      {"header cut short", good.substr(0, 5), true, "Connection ended inside a frame: 5 of 8 header bytes"},
      {"payload cut short", good.substr(0, 10), true, "Connection ended inside a frame: 2 of 6 payload bytes"},
      {"payload stalls", good.substr(0, 11), false, "Frame not completed in time: 3 of 6 payload bytes"},
      {"too long", std::string("\xAC\x01\x03\x51\xFF\xFF\xFF\x7F", 8), false, "[SocketServer] Frame too long: 2147483647"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LumoAppClient client;
    ASSERT_TRUE(client.Connect());
    const size_t from = LogSize();
    ASSERT_TRUE(client.SendRaw(c.bytes));
    if (c.closeAfter) {
      client.Connection().Shutdown();
    } else {
      EXPECT_TRUE(client.SeesEnd());
    }
    EXPECT_TRUE(LogShows(from, c.line));
    client.Close();
    // A frame that never arrived whole registered the channel but is not acted on.
    EXPECT_TRUE(WaitFor([]() { return !Registered(3); }));
  }
}

TEST_F(SocketServerTest, AnAppThatStopsReadingCannotHoldTheSenders) {
  LumoAppClient centre;
  Announce(centre, 3, 79);
  const size_t from = LogSize();
  const std::string big(1 << 20, 'x');
  bool sent = true;
  int attempts = 0;
  while (sent && attempts++ < 200) sent = SocketServer::GetInstance()->SendToControlCenter(95, big);
  EXPECT_FALSE(sent);
  EXPECT_TRUE(LogShows(from, "[SocketCentor] Send LumoMsg"));
  EXPECT_TRUE(centre.SeesEnd());
  centre.Close();
}

TEST_F(SocketServerTest, EditorDeviceListWithoutDevicesIsAnEmptyTypeFive) {
  LumoAppClient editor;
  Announce(editor, 2);
  EXPECT_TRUE(SendDevListToVidodez(L"1.0.0"));
  auto frame = editor.Receive();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->type, 5);
  EXPECT_EQ(frame->payload, "");
}

}  // namespace

namespace {

// The listener helper names the step that failed, so the server can log
// "Create socket fail", "Bind socket fail: ..." or "Listen socket fail: ...".
TEST(TcpListenerSteps, TheFailedStepIsNamed) {
  platform::TcpListener holder;
  ASSERT_EQ(holder.Listen(13099, 1), 0);
  platform::TcpListener second;
  platform::ListenStep step = platform::ListenStep::None;
  EXPECT_EQ(second.Listen(13099, 1, &step), EADDRINUSE);
  EXPECT_EQ(step, platform::ListenStep::Bind);
  EXPECT_FALSE(second.IsListening());

  // No descriptor left for a socket: the creation fails (in a child process,
  // whose limit is lowered).
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_NOFILE, &none);
    platform::TcpListener starved;
    platform::ListenStep at = platform::ListenStep::None;
    const int error = starved.Listen(13098, 1, &at);
    ::_exit(error == EMFILE && at == platform::ListenStep::Create ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  platform::TcpListener fine;
  EXPECT_EQ(fine.Listen(13097, 1, &step), 0);
  EXPECT_EQ(step, platform::ListenStep::None);
}

}  // namespace
