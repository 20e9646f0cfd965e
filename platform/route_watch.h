// The network stack's view of connectivity, for the download library's
// monitor (in place of the network list manager and the IP helper): the
// connectivity bits the system reports, read on demand, and a watch on
// rtnetlink that wakes a poller when links, addresses or routes change.
#pragma once
#include <cstdint>
#include <functional>

#include "platform/unique_fd.h"

namespace platform {

// Connectivity bits as Windows gives them: 0x20 / 0x200 a usable IPv4 / IPv6
// address on an interface that is up and not loopback, 0x40 / 0x400 a
// default route of the main table over such an interface. False when the
// routes cannot be read.
bool ReadConnectivityBits(uint32_t& bits);

class RouteWatch {
 public:
  enum OpenResult { kOpened, kSocketFailed, kBindFailed };
  // Subscribes to link, address and route changes. On a failure errno still
  // tells why, for the caller's log line; after kBindFailed the socket stays
  // open (it then reports nothing).
  OpenResult Open();
  // The descriptor to poll for input; -1 when not open.
  int Fd() const { return fd_.Get(); }
  // Reads every waiting message without blocking: `route` runs once per route
  // message, and once for every overflow (changes were dropped, so the state
  // must be read afresh). True when anything arrived.
  bool Drain(const std::function<void()>& route);

 private:
  UniqueFd fd_;
};

// Waits until `fd` has input or `wake` is signalled (or `timeoutMs` of real
// time pass; -1 waits without limit). `fd` may be -1 (then only `wake` counts).
// False on a failure other than an interrupted wait (errno tells it).
class Wakeup {
 public:
  Wakeup();  // throws std::runtime_error when no descriptor can be made
  // Makes the next (or a running) Wait return.
  void Signal();
  bool Wait(int fd, int timeoutMs);

 private:
  UniqueFd fd_;
};

}  // namespace platform
