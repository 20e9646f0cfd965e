// TCP listener and client on 127.0.0.1.
#include "platform/tcp_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

TcpListener::~TcpListener() {
  Shutdown();
  if (fd_ >= 0) ::close(fd_);
}

int TcpListener::Listen(uint16_t port, int backlog, ListenStep* step) {
  ListenStep failed = ListenStep::None;
  // The later code can set `at` without a null check, because it names either the caller's
  // variable or the local one.
  ListenStep& at = step != nullptr ? *step : failed;
  at = ListenStep::None;
  // fd_ stays set until the destructor runs, so a listener can't be reopened with a second Listen,
  // even after Shutdown.
  if (fd_ >= 0) {
    at = ListenStep::Create;
    return EISCONN;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    at = ListenStep::Create;
    return errno;
  }
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const sockaddr_in address = Loopback(port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // errno is saved first because close may overwrite it.
    const int code = errno;
    ::close(fd);
    at = ListenStep::Bind;
    return code;
  }
  if (::listen(fd, backlog > 0 ? backlog : SOMAXCONN) != 0) {
    const int code = errno;
    ::close(fd);
    at = ListenStep::Listen;
    return code;
  }
  fd_ = fd;
  port_ = port;
  shutDown_ = false;
  return 0;
}

SocketConnection TcpListener::Accept(int* error, uint16_t* peerPort) {
  while (true) {
    if (fd_ < 0 || shutDown_.load()) {
      if (error) *error = 0;
      return SocketConnection();
    }
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const int client = ::accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (client >= 0) {
      // A client that got in while Shutdown ran is dropped, and the check at the top of the loop
      // then ends the call with error 0.
      if (shutDown_.load()) {
        ::close(client);
        continue;
      }
      if (error) *error = 0;
      if (peerPort) *peerPort = ntohs(peer.sin_port);
      return SocketConnection(client);
    }
    // These errors mean a signal or a client that gave up, not a broken listener, so the wait goes
    // on.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    const int code = errno;
    // Shutdown makes a blocked accept4 fail, and reporting 0 lets the caller tell that stop from a
    // real error.
    if (error) *error = shutDown_.load() ? 0 : code;
    return SocketConnection();
  }
}

void TcpListener::Shutdown() {
  // The exchange lets one call through to ::shutdown. The descriptor stays open, so its number
  // can't be reused under a thread still in Accept.
  if (fd_ < 0 || shutDown_.exchange(true)) return;
  ::shutdown(fd_, SHUT_RDWR);
}

SocketConnection ConnectTcp(uint16_t port, int* error) {
  SocketConnection connection(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!connection.IsOpen()) {
    if (error) *error = errno;
    return SocketConnection();
  }
  const sockaddr_in address = Loopback(port);
  if (::connect(connection.Descriptor(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (error) *error = errno;
    return SocketConnection();
  }
  if (error) *error = 0;
  return connection;
}

std::string SocketErrorText(int error) { return std::strerror(error); }

}  // namespace platform
