// The network probe: whether a web site can be reached, tested by opening a
// TCP connection to the host and port of its URL (what a forced connection
// check amounts to). The wait is short and follows VYX_TIME_SCALE.
#pragma once
#include <cstdint>
#include <string>

namespace platform::net {

// Program-time limit of one probe (name resolution aside).
inline constexpr uint64_t kProbeLimitMs = 3000;

// Host and port of a URL "scheme://host[:port][/...]" (also without a scheme,
// and with a bracketed IPv6 host). The port defaults to 443 for https and to
// 80 otherwise. False for a URL without a host or with a bad port.
struct UrlEndpoint {
  std::string host;
  uint16_t port = 0;
};
bool ParseUrlEndpoint(const std::string& url, UrlEndpoint& endpoint);

// True when a TCP connection to the URL's host and port opens within the limit.
// An empty URL, or "0" (how the registry readers give an empty setting), means
// no probe is set up: the network counts as connected.
bool ProbeConnectivity(const std::string& url);

}  // namespace platform::net
