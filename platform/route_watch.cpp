// Connectivity from rtnetlink and getifaddrs, and the poller's wake-up.
#include "platform/route_watch.h"

#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <stdexcept>
#include <vector>

namespace platform {

namespace {

// Flags of the interfaces by index, and the local-network bits.
std::map<unsigned, unsigned> InterfaceFlags(uint32_t& localBits) {
  // A failed getifaddrs gives an empty map and leaves localBits alone; DefaultRouteBits then finds
  // no usable interface for a route that names one.
  std::map<unsigned, unsigned> flags;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return flags;
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    const unsigned index = ::if_nametoindex(a->ifa_name);
    // The list has one entry per address, so an interface with several addresses sets the same
    // slot again. Index 0 means the name no longer resolves.
    if (index != 0) flags[index] = a->ifa_flags;
    const bool usable = (a->ifa_flags & IFF_UP) && !(a->ifa_flags & IFF_LOOPBACK);
    // An entry without an address has a null ifa_addr, so this test must come before the family is
    // read.
    if (!usable || a->ifa_addr == nullptr) continue;
    if (a->ifa_addr->sa_family == AF_INET) localBits |= 0x20;
    if (a->ifa_addr->sa_family == AF_INET6) localBits |= 0x200;
  }
  ::freeifaddrs(list);
  return flags;
}

// Internet bits: a default route of the main table over a usable interface.
bool DefaultRouteBits(const std::map<unsigned, unsigned>& interfaces, uint32_t& bits) {
  UniqueFd sock(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!sock) return false;
  struct {
    nlmsghdr header;
    rtmsg body;
  } request{};
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
  request.header.nlmsg_type = RTM_GETROUTE;
  // A dump answers with many route messages, possibly over several reads; NLMSG_DONE marks the
  // end, so only that returns true.
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = 1;
  request.body.rtm_family = AF_UNSPEC;
  if (::send(sock.Get(), &request, request.header.nlmsg_len, 0) < 0) return false;
  std::vector<char> buffer(32768);
  for (;;) {
    const ssize_t n = ::recv(sock.Get(), buffer.data(), buffer.size(), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    size_t left = static_cast<size_t>(n);
    for (auto* msg = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(msg, left); msg = NLMSG_NEXT(msg, left)) {
      if (msg->nlmsg_type == NLMSG_DONE) return true;
      if (msg->nlmsg_type == NLMSG_ERROR) return false;
      if (msg->nlmsg_type != RTM_NEWROUTE) continue;
      const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(msg));
      // Prefix length 0 marks a default route. The type test leaves out unreachable and blackhole
      // routes, which can have that length too.
      if (route->rtm_dst_len != 0 || route->rtm_type != RTN_UNICAST) continue;
      // This header field has only 8 bits; RTA_TABLE, when present, carries the full 32-bit table
      // number and replaces it.
      uint32_t table = route->rtm_table;
      int oif = -1;
      bool multipath = false;
      int attrLength = static_cast<int>(RTM_PAYLOAD(msg));
      for (auto* attr = RTM_RTA(route); RTA_OK(attr, attrLength); attr = RTA_NEXT(attr, attrLength)) {
        if (attr->rta_type == RTA_TABLE) std::memcpy(&table, RTA_DATA(attr), sizeof table);
        if (attr->rta_type == RTA_OIF) std::memcpy(&oif, RTA_DATA(attr), sizeof oif);
        if (attr->rta_type == RTA_MULTIPATH) multipath = true;
      }
      if (table != RT_TABLE_MAIN) continue;
      // A route with several next hops keeps its interfaces inside RTA_MULTIPATH, so it counts as
      // usable without a lookup. A route with its own outgoing interface is decided by that
      // interface's flags.
      bool usable = multipath;
      if (oif > 0) {
        auto it = interfaces.find(static_cast<unsigned>(oif));
        usable = it != interfaces.end() && (it->second & IFF_UP) && !(it->second & IFF_LOOPBACK);
      }
      if (!usable) continue;
      bits |= route->rtm_family == AF_INET6 ? 0x400 : 0x40;
    }
  }
}

}  // namespace

bool ReadConnectivityBits(uint32_t& bits) {
  uint32_t local = 0;
  const auto interfaces = InterfaceFlags(local);
  uint32_t internet = 0;
  if (!DefaultRouteBits(interfaces, internet)) return false;
  // Written only on success, so a failure leaves the caller's value as it was. An IPv4 address
  // plus an IPv4 default route gives 0x20 | 0x40 = 0x60.
  bits = internet | local;
  return true;
}

RouteWatch::OpenResult RouteWatch::Open() {
  fd_.Reset(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
  if (!fd_) return kSocketFailed;
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
  if (::bind(fd_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return kBindFailed;
  return kOpened;
}

bool RouteWatch::Drain(const std::function<void()>& route) {
  char buffer[16384];
  bool any = false;
  for (;;) {
    const ssize_t n = ::recv(fd_.Get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && errno == ENOBUFS) {  // events were dropped: read the state afresh
      any = true;
      route();
      continue;
    }
    // With the queue empty, the non-blocking read fails and ends the loop.
    if (n <= 0) break;
    any = true;
    size_t left = static_cast<size_t>(n);
    for (auto* msg = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(msg, left); msg = NLMSG_NEXT(msg, left)) {
      // Link and address messages do not run the callback; the caller learns of them from the
      // return value alone.
      if (msg->nlmsg_type == RTM_NEWROUTE || msg->nlmsg_type == RTM_DELROUTE) route();
    }
  }
  return any;
}

Wakeup::Wakeup() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!fd_) throw std::runtime_error("eventfd");
}

void Wakeup::Signal() {
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(fd_.Get(), &one, sizeof one);
}

bool Wakeup::Wait(int fd, int timeoutMs) {
  pollfd fds[2] = {{fd_.Get(), POLLIN, 0}, {fd, POLLIN, 0}};
  // A negative descriptor is left out by passing only the first entry to poll.
  const nfds_t count = fd >= 0 ? 2 : 1;
  const int n = ::poll(fds, count, timeoutMs);
  // True covers input, a signal, a timeout and an interrupted wait alike, so the caller must look
  // at its own state to learn which it was.
  return !(n < 0 && errno != EINTR);
}

}  // namespace platform
