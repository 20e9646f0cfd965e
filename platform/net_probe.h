// Whether the network reaches a given web site: a TCP connection to the URL's
// host and port within a time-scaled limit.
#pragma once
#include <string>

namespace platform::net {

// True when a connection to the host and port of `url` succeeds.
bool ProbeConnectivity(const std::string& url);

}  // namespace platform::net
