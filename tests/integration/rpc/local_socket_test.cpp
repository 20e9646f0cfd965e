// The local socket helper under the endpoint: who may take a socket path,
// and that every blocking call can be ended by time or by Shutdown().
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <future>

#include "platform/local_socket.h"
#include "temp_root.h"

namespace {

using platform::LocalSocketListener;
using platform::SocketConnection;
using platform::SocketIo;

class RpcLocalSocket : public vyxtest::TempRoot {
 protected:
  std::filesystem::path Path() const { return root_ / "endpoint"; }
};

// A socket file at `path` with nobody listening, as a killed process leaves it.
void LeaveStaleSocket(const std::filesystem::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

TEST_F(RpcLocalSocket, WhoMayTakeThePath) {
  LocalSocketListener live;
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> prepare;
    int error;
  };
  const Case cases[] = {
      {"a free path", [](const std::filesystem::path&) {}, 0},
      {"a stale socket file", [](const std::filesystem::path& p) { LeaveStaleSocket(p); }, 0},
      {"a live listener", [&live](const std::filesystem::path& p) { ASSERT_EQ(live.Listen(p, 4, 0600), 0); },
       EADDRINUSE},
      {"a regular file", [](const std::filesystem::path& p) { vyxtest::WriteFile(p, "keep"); }, EADDRINUSE},
      {"a path too long for a socket address",
       [](const std::filesystem::path&) {}, ENAMETOOLONG},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::filesystem::path path = root_ / ("case" + std::to_string(n++));
    if (c.error == ENAMETOOLONG) path = root_ / std::string(120, 'p');
    c.prepare(path);
    LocalSocketListener listener;
    EXPECT_EQ(listener.Listen(path, 4, 0666), c.error) << c.what;
    if (c.error != 0) continue;
    struct stat made {};
    ASSERT_EQ(::stat(path.c_str(), &made), 0) << c.what;
    EXPECT_TRUE(S_ISSOCK(made.st_mode)) << c.what;
    EXPECT_EQ(made.st_mode & 0777, 0666u) << c.what;
    SocketConnection client = platform::ConnectLocalSocket(path);
    EXPECT_TRUE(client.IsOpen()) << c.what;
    EXPECT_TRUE(listener.Accept().IsOpen()) << c.what;
  }
  // What was refused is untouched: the live listener still takes clients,
  // the file keeps its bytes.
  EXPECT_TRUE(platform::ConnectLocalSocket(root_ / "case2").IsOpen());
  EXPECT_TRUE(live.Accept().IsOpen());
  EXPECT_EQ(vyxtest::ReadFile(root_ / "case3"), "keep");
}

TEST_F(RpcLocalSocket, ShutdownWakesBlockedCallsAndRemovesTheFile) {
  LocalSocketListener listener;
  ASSERT_EQ(listener.Listen(Path(), 4, 0600), 0);
  SocketConnection client = platform::ConnectLocalSocket(Path());
  SocketConnection server = listener.Accept();
  ASSERT_TRUE(server.IsOpen());

  auto receiving = std::async(std::launch::async, [&server]() {
    char byte;
    return server.Receive(&byte, 1);
  });
  usleep(50000);
  server.Shutdown();
  ASSERT_EQ(receiving.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(receiving.get(), SocketIo::Closed);

  auto accepting = std::async(std::launch::async, [&listener]() {
    int error = -1;
    const bool open = listener.Accept(&error).IsOpen();
    return std::make_pair(open, error);
  });
  usleep(50000);
  listener.Shutdown();
  ASSERT_EQ(accepting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(accepting.get(), std::make_pair(false, 0));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(Path())));
  EXPECT_FALSE(platform::ConnectLocalSocket(Path()).IsOpen());
}

TEST_F(RpcLocalSocket, TimeOutsAndAVanishedPeer) {
  LocalSocketListener listener;
  ASSERT_EQ(listener.Listen(Path(), 4, 0600), 0);
  SocketConnection client = platform::ConnectLocalSocket(Path());
  SocketConnection server = listener.Accept();
  ASSERT_TRUE(client.Send("abc", 3) == SocketIo::Ok);

  // Three bytes of eight: the wait ends at its time-out with what came.
  char buffer[8];
  size_t received = 0;
  EXPECT_EQ(server.Receive(buffer, sizeof buffer, 1000, &received), SocketIo::TimedOut);
  EXPECT_EQ(received, 3u);
  EXPECT_EQ(server.WaitReadable(1000), SocketIo::TimedOut);

  // A peer that has gone: the end of the stream, and sends that fail without
  // a signal ending this process.
  client.Close();
  EXPECT_EQ(server.Receive(buffer, 1, 1000, &received), SocketIo::Closed);
  EXPECT_EQ(received, 0u);
  const std::string block(1 << 16, 'x');
  SocketIo sent = SocketIo::Ok;
  for (int i = 0; i < 4 && sent == SocketIo::Ok; ++i) sent = server.Send(block.data(), block.size(), 1000);
  EXPECT_EQ(sent, SocketIo::Closed);
}

// One thread waits to read while another sends, as the UI socket server's
// session and a sender do on one app's connection; the peer goes with bytes
// it never read, so both calls fail at once and both keep their error on the
// connection.
TEST_F(RpcLocalSocket, AReaderAndASenderMeetThePeersEndTogether) {
  LocalSocketListener listener;
  ASSERT_EQ(listener.Listen(Path(), 4, 0600), 0);
  SocketConnection client = platform::ConnectLocalSocket(Path());
  SocketConnection server = listener.Accept();
  ASSERT_TRUE(server.IsOpen());
  ASSERT_EQ(server.Send("unread", 6, 1000), SocketIo::Ok);

  auto peeking = std::async(std::launch::async, [&server]() {
    const SocketIo io = server.Peek(10000);
    return std::make_pair(io, server.LastError());
  });
  auto sending = std::async(std::launch::async, [&server]() {
    SocketIo io = SocketIo::Ok;
    while (io == SocketIo::Ok) {
      io = server.Send("x", 1, 10000);
      usleep(100);
    }
    return std::make_pair(io, server.LastError());
  });
  usleep(20000);
  client.Close();
  ASSERT_EQ(peeking.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ASSERT_EQ(sending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const auto peeked = peeking.get();
  const auto sent = sending.get();
  // The reader meets the reset (Failed), unless the sender met it first and
  // left the reader the end of the stream.
  EXPECT_TRUE(peeked.first == SocketIo::Failed || peeked.first == SocketIo::Closed);
  EXPECT_EQ(sent.first, SocketIo::Closed);
  if (peeked.first == SocketIo::Failed) {
    EXPECT_TRUE(peeked.second == ECONNRESET || peeked.second == EPIPE) << peeked.second;
  }
  EXPECT_TRUE(sent.second == ECONNRESET || sent.second == EPIPE) << sent.second;
}

}  // namespace
