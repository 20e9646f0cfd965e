// The network probe: name resolution, then a non-blocking connect per address
// with a poll bounded by the scaled limit.
#include "platform/net_probe.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/clock.h"
#include "platform/text.h"
#include "platform/unique_fd.h"

namespace platform::net {

namespace {

// Accepts plain decimal digits only, so a sign or a blank fails; `port` keeps its old value on
// failure.
bool ParsePort(const std::string& text, uint16_t& port) {
  // Five digits reach at most 99999, so `value` cannot overflow before the range check below.
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

// One address: true when the connection opens before `deadline` (program time).
bool ConnectWithin(const addrinfo& address, uint64_t deadline) {
  UniqueFd fd(::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol));
  if (!fd) return false;
  if (::connect(fd.Get(), address.ai_addr, address.ai_addrlen) == 0) return true;
  // EINPROGRESS means the connect goes on in the background; any other error rules this address
  // out at once.
  if (errno != EINPROGRESS) return false;
  for (;;) {
    // The remaining time is worked out afresh on each pass, so a signal that interrupts poll does
    // not lengthen the wait.
    const uint64_t now = TickMs();
    if (now >= deadline) return false;
    pollfd waiting{fd.Get(), POLLOUT, 0};
    // The deadline is in program time but poll counts real milliseconds, hence the scaling.
    const int ready = ::poll(&waiting, 1, static_cast<int>(ScaledMs(deadline - now)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    int error = 0;
    socklen_t length = sizeof error;
    // A refused connection makes the socket writable too; only a pending error of 0 means it
    // opened.
    if (::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return false;
    return error == 0;
  }
}

}  // namespace

bool ParseUrlEndpoint(const std::string& url, UrlEndpoint& endpoint) {
  std::string rest(TrimAscii(url));
  uint16_t port = 80;
  const size_t scheme = rest.find("://");
  if (scheme != std::string::npos) {
    if (LowerAscii(rest.substr(0, scheme)) == "https") port = 443;
    rest = rest.substr(scheme + 3);
  }
  rest = rest.substr(0, rest.find_first_of("/?#"));
  const size_t at = rest.rfind('@');  // user information is not part of the host
  if (at != std::string::npos) rest = rest.substr(at + 1);
  std::string host;
  std::string portText;
  if (!rest.empty() && rest.front() == '[') {
    const size_t close = rest.find(']');
    if (close == std::string::npos) return false;
    host = rest.substr(1, close - 1);
    const std::string after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return false;
      portText = after.substr(1);
      if (portText.empty()) return false;
    }
  } else {
    // An IPv6 host without brackets fails: "fe80::1" splits into "fe80" and the bad port ":1".
    const size_t colon = rest.find(':');
    host = rest.substr(0, colon);
    if (colon != std::string::npos) {
      portText = rest.substr(colon + 1);
      if (portText.empty()) return false;
    }
  }
  if (host.empty()) return false;
  if (!portText.empty() && !ParsePort(portText, port)) return false;
  endpoint.host = host;
  endpoint.port = port;
  return true;
}

bool ProbeConnectivity(const std::string& url) {
  const std::string trimmed(TrimAscii(url));
  // Tested before parsing, which would take "0" for a host name.
  if (trimmed.empty() || trimmed == "0") return true;
  UrlEndpoint endpoint;
  if (!ParseUrlEndpoint(trimmed, endpoint)) return false;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(endpoint.host.c_str(), std::to_string(endpoint.port).c_str(), &hints, &found) != 0) return false;
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);
  // Set after name resolution and shared by all addresses: if the first uses up the 3000 ms, a
  // later one succeeds only when its connect completes immediately.
  const uint64_t deadline = TickMs() + kProbeLimitMs;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if (ConnectWithin(*a, deadline)) return true;
  }
  return false;
}

}  // namespace platform::net
