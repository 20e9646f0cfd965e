// A test partner store app on the partner socket (127.0.0.1:13011, or 13012):
// connects, sends its 4-byte request and reads the service's 8-byte notices.
#pragma once
#include <array>
#include <cstdint>
#include <optional>

#include "platform/tcp_socket.h"
#include "real_time.h"

namespace peers {

using Notice = std::array<uint8_t, 8>;

class PartnerApp {
 public:
  // The default limit of the waits that must succeed: 20 s of real time at
  // any time scale, so a loaded machine makes them slower, never fail.
  static uint64_t Patience() { return platform::ProgramMsFor(20000); }
  bool Connect(uint16_t port) {
    connection_ = platform::ConnectTcp(port);
    return connection_.IsOpen();
  }
  bool SendRequest(size_t bytes = 4) {
    const uint8_t request[4] = {0x82, 0x01, 0x01, 0x00};
    return connection_.Send(request, bytes, Patience()) == platform::SocketIo::Ok;
  }
  // The next notice within `timeoutMs` of program time.
  std::optional<Notice> Receive(uint64_t timeoutMs = Patience()) {
    Notice notice{};
    if (connection_.Receive(notice.data(), notice.size(), timeoutMs) != platform::SocketIo::Ok) return std::nullopt;
    return notice;
  }
  platform::SocketConnection& Connection() { return connection_; }

 private:
  platform::SocketConnection connection_;
};

}  // namespace peers
