// The connectivity monitor (see monitor.h): its two sources, the monitor loop,
// the router check and the listener list.
#include "netpull/monitor.h"

#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "netpull/http.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace netpull {

namespace {

// --- rtnetlink -------------------------------------------------------------

class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Flags of the interfaces by index, and the local-network bits.
std::map<unsigned, unsigned> InterfaceFlags(uint32_t& localBits) {
  std::map<unsigned, unsigned> flags;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return flags;
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    const unsigned index = ::if_nametoindex(a->ifa_name);
    if (index != 0) flags[index] = a->ifa_flags;
    const bool usable = (a->ifa_flags & IFF_UP) && !(a->ifa_flags & IFF_LOOPBACK);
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
  if (sock.get() < 0) return false;
  struct {
    nlmsghdr header;
    rtmsg body;
  } request{};
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
  request.header.nlmsg_type = RTM_GETROUTE;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = 1;
  request.body.rtm_family = AF_UNSPEC;
  if (::send(sock.get(), &request, request.header.nlmsg_len, 0) < 0) return false;
  std::vector<char> buffer(32768);
  for (;;) {
    const ssize_t n = ::recv(sock.get(), buffer.data(), buffer.size(), 0);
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
      if (route->rtm_dst_len != 0 || route->rtm_type != RTN_UNICAST) continue;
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

class RtnetlinkSource : public ConnectivitySource {
 public:
  RtnetlinkSource() : fd_(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE)) {
    if (fd_.get() < 0) {
      Log().writeLogSysError("rtnetlink socket fail");
      return;
    }
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      Log().writeLogSysError("NotifyRouteChange2 GetLastError =%x", errno);
    }
  }

  bool ReadFlags(uint32_t& flags) override {
    uint32_t local = 0;
    const auto interfaces = InterfaceFlags(local);
    uint32_t internet = 0;
    if (!DefaultRouteBits(interfaces, internet)) return false;
    flags = internet | local;
    last_ = flags;
    return true;
  }

  int Fd() const override { return fd_.get(); }
  int PollMs() const override { return -1; }

  void Process(const std::function<void(uint32_t)>& changed, const std::function<void()>& route) override {
    char buffer[16384];
    bool any = false;
    for (;;) {
      const ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
      if (n < 0 && errno == ENOBUFS) {  // events were dropped: read the state afresh
        any = true;
        route();
        continue;
      }
      if (n <= 0) break;
      any = true;
      size_t left = static_cast<size_t>(n);
      for (auto* msg = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(msg, left); msg = NLMSG_NEXT(msg, left)) {
        if (msg->nlmsg_type == RTM_NEWROUTE || msg->nlmsg_type == RTM_DELROUTE) route();
      }
    }
    if (!any) return;
    uint32_t flags = 0;
    if (ReadFlagsKeepLast(flags) && flags != last_) {
      last_ = flags;
      changed(flags);
    }
  }

 private:
  bool ReadFlagsKeepLast(uint32_t& flags) {
    const uint32_t before = last_;
    const bool ok = ReadFlags(flags);
    last_ = before;
    return ok;
  }

  UniqueFd fd_;
  uint32_t last_ = 0;
};

// --- the simulated machine's network file ----------------------------------

class FileSource : public ConnectivitySource {
 public:
  explicit FileSource(std::filesystem::path path) : path_(std::move(path)) {}

  bool ReadFlags(uint32_t& flags) override {
    uint64_t routes = 0;
    if (!Read(flags, routes)) return false;
    flags_ = flags;
    routes_ = routes;
    return true;
  }
  int Fd() const override { return -1; }
  int PollMs() const override { return 20; }

  void Process(const std::function<void(uint32_t)>& changed, const std::function<void()>& route) override {
    uint32_t flags = 0;
    uint64_t routes = 0;
    if (!Read(flags, routes)) return;
    while (routes_ < routes) {
      ++routes_;
      route();
    }
    if (flags != flags_) {
      flags_ = flags;
      changed(flags);
    }
  }

 private:
  bool Read(uint32_t& flags, uint64_t& routes) {
    std::ifstream in(path_);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream words(text);
    std::string first, second;
    if (!(words >> first)) return false;  // empty while being rewritten
    char* end = nullptr;
    const unsigned long value = std::strtoul(first.c_str(), &end, 0);
    if (end == first.c_str() || *end != '\0') {
      if (!warned_) Log().writeLog("network file: bad flags");
      warned_ = true;
      return false;
    }
    flags = static_cast<uint32_t>(value);
    routes = routes_;
    if (words >> second) {
      const unsigned long long count = std::strtoull(second.c_str(), &end, 0);
      if (end != second.c_str() && *end == '\0') routes = count;
    }
    return true;
  }

  std::filesystem::path path_;
  uint32_t flags_ = 0;
  uint64_t routes_ = 0;
  bool warned_ = false;
};

std::string ProbeHost() {
  namespace reg = platform::registry;
  const reg::Key key = reg::Key::Open(reg::Hive::LocalMachine, L"SOFTWARE\\Kova\\VyxPulseAgentPackage");
  if (!key.IsOpen()) return {};
  reg::Value value;
  if (key.Query(L"NetworkProbeHost", value) != reg::kSuccess) return {};
  if (value.type != reg::ValueType::String && value.type != reg::ValueType::ExpandString) return {};
  if (!IsValidHost(value.text)) return {};
  return WideToUtf8(value.text);
}

}  // namespace

std::unique_ptr<ConnectivitySource> MakeConnectivitySource() {
  std::error_code ec;
  const auto file = platform::MachineFolder() / "network";
  if (platform::IsSimulatedMachine() && std::filesystem::is_regular_file(file, ec)) {
    return std::make_unique<FileSource>(file);
  }
  return std::make_unique<RtnetlinkSource>();
}

// --- the running monitor ------------------------------------------------------

struct NetworkMonitorContext {
  explicit NetworkMonitorContext(CNetworkMonitor* m) : monitor(m) {}
  ~NetworkMonitorContext() {
    if (wakeFd >= 0) ::close(wakeFd);
  }

  // Moves the connectivity from `from` to `to` and tells the listeners. The
  // source's events and the router check both come here, one at a time, so
  // the listeners see the changes in the order the state took them.
  bool Move(int32_t from, int32_t to) {
    std::lock_guard lock(transition);
    if (stop.load() || connectivity.load() != from) return false;
    connectivity = to;
    monitor->onNetworkStateCallBack(to);
    return true;
  }

  void ConnectivityChanged(uint32_t flags) {
    if (stop.load()) return;
    Log().writeLog("connectivity = %x\n", flags);
    if (flags & kInternetBits) {
      Move(1, 2);
    } else if (flags == 0 || (flags & kLocalBits)) {
      Move(2, 1);
    }
  }

  void onIpRouteChange() {
    if (!stop.load() && loopRunning.load() && connectivity.load() != 2) checkEvent.Set();
  }

  void Loop() {
    try {
      loopRunning = true;
      Log().writeLog("enter message queue");
      while (!stop.load()) {
        pollfd fds[2] = {{wakeFd, POLLIN, 0}, {source->Fd(), POLLIN, 0}};
        const nfds_t count = source->Fd() >= 0 ? 2 : 1;
        const int timeout = source->Fd() >= 0 ? -1 : source->PollMs();
        const int n = ::poll(fds, count, timeout);
        if (n < 0 && errno != EINTR) {
          Log().writeLogSysError("monitor poll fail");
          break;
        }
        if (stop.load()) break;
        source->Process([this](uint32_t flags) { ConnectivityChanged(flags); }, [this] { onIpRouteChange(); });
      }
      Log().writeLog("leave message queue");
    } catch (...) {
      Log().writeLog("monitor loop failed");
    }
    loopRunning = false;
  }

  bool Probe() {
    const std::string host = ProbeHost();
    if (host.empty()) {
      Log().writeLog("no probe host");
      return false;
    }
    RequestOptions options;
    options.url = "https://" + host + ":443/";
    HttpRequest request(std::move(options));
    if (!request.ok()) return false;
    request.Run([](const HeaderInfo&) { return false; }, {}, [this] { return stop.load() != 0; });
    return request.answered();
  }

  void RouterCheck() {
    try {
      Log().writeLog("ROUTER check \n");
      while (!stop.load()) {
        checkEvent.Wait(-1);
        if (stop.load()) return;
        for (;;) {  // wait for 100 ms without a new route change
          if (stop.load()) return;
          const bool again = checkEvent.Wait(100);
          if (stop.load()) return;
          checkEvent.Reset();
          if (!again) break;
        }
        const bool ok = Probe();
        Log().writeLog("isInternetConnected result =%d\n", ok ? 1 : 0);
        if (ok && Move(1, 2)) Log().writeLog("ROUTER CONNECTED callback \n");
        Log().writeLog("ROUTER leave \n");
      }
    } catch (...) {
      Log().writeLog("router check failed");
    }
  }

  void StopAndJoin() {
    stop = 1;
    if (wakeFd >= 0) {
      const uint64_t one = 1;
      [[maybe_unused]] ssize_t n = ::write(wakeFd, &one, sizeof one);
    }
    checkEvent.Set();
    if (loopThread.joinable()) loopThread.join();
    if (routerThread.joinable()) routerThread.join();
    Log().writeLog("network  normal free!!");
  }

  CNetworkMonitor* monitor;
  std::unique_ptr<ConnectivitySource> source;
  std::atomic<int32_t> stop{0};
  std::atomic<int32_t> connectivity{1};
  std::atomic<bool> loopRunning{false};
  std::mutex transition;  // one connectivity change at a time
  Event checkEvent{true};
  int wakeFd = -1;
  std::thread loopThread;
  std::thread routerThread;
};

CNetworkMonitor::CNetworkMonitor() = default;

CNetworkMonitor::~CNetworkMonitor() {
  stopDetect_ = 1;
  stopAndJoin();
  AutoLock lock(lock_);
  for (NetWorkListener* l : listeners_) delete l;
  listeners_.clear();
}

bool CNetworkMonitor::running() {
  std::lock_guard lock(startLock_);
  return context_ != nullptr;
}

void CNetworkMonitor::startDetect() {
  if (stopDetect_.load()) return;
  std::lock_guard guard(startLock_);
  if (context_ || stopDetect_.load()) return;
  auto context = std::make_unique<NetworkMonitorContext>(this);
  Log().writeLog("before isNetWorkAvailable");
  try {
    context->source = MakeConnectivitySource();
    uint32_t flags = 0;
    if (!context->source->ReadFlags(flags)) {
      Log().writeLog("GetConnectivity fail");
      context->connectivity = 1;
    } else {
      Log().writeLog("first connectivity = %x\n", flags);
      context->connectivity = (flags & kInternetBits) ? 2 : 1;
    }
    Log().writeLog("after isNetWorkAvailable");
    if (context->connectivity.load() == 2) {
      Log().writeLog("startDetect connect OK");
      state_ = 2;
    } else {
      Log().writeLog("startDetect connect fail");
      state_ = 1;
    }
    context->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (context->wakeFd < 0) throw std::runtime_error("eventfd");
    NetworkMonitorContext* raw = context.get();
    context->loopThread = std::thread([raw] { raw->Loop(); });
    context->routerThread = std::thread([raw] { raw->RouterCheck(); });
    context_ = std::move(context);
  } catch (...) {
    Log().writeLog("startDetect fail");
    context->StopAndJoin();
    state_ = 1;  // an internal failure reads as disconnected
  }
}

void CNetworkMonitor::onNetworkStateCallBack(int32_t state) {
  if (stopDetect_.load()) return;
  state_ = state;
  Log().writeLog("onNetworkStateCallBack  lock =%ld", static_cast<long>(state));
  AutoLock lock(lock_);
  for (NetWorkListener* l : listeners_) {
    if (l->callback != nullptr) l->callback(l->context, state);
  }
  Log().writeLog("onNetworkStateCallBack  unlock =%ld", static_cast<long>(state));
}

NetWorkListener* CNetworkMonitor::addNetWorkListener(void* context, NetWorkListenCallBack callback) {
  Log().writeLog("addNetWorkListener");
  if (!stopDetect_.load() && !running()) {
    Log().writeLog("addNetWorkListener startDetect ");
    startDetect();
  }
  AutoLock lock(lock_);
  auto record = std::make_unique<NetWorkListener>();
  record->context = context;
  record->callback = callback;
  listeners_.push_back(record.get());
  return record.release();
}

void CNetworkMonitor::removeNetWorkListener(NetWorkListener** listener) {
  if (listener == nullptr || *listener == nullptr) return;
  AutoLock lock(lock_);
  if (listeners_.empty()) return;
  for (auto it = listeners_.begin(); it != listeners_.end(); ++it) {
    if (*it == *listener) {
      listeners_.erase(it);
      delete *listener;  // only a record of the list is freed
      break;
    }
  }
  *listener = nullptr;
}

void CNetworkMonitor::stopAndJoin() {
  std::unique_ptr<NetworkMonitorContext> context;
  {
    std::lock_guard guard(startLock_);
    context = std::move(context_);
  }
  if (context) context->StopAndJoin();
}

void CNetworkMonitor::onDetachLeave() {
  const int32_t old = stopDetect_.exchange(1);
  Log().writeLog("stopDetect =%d", old);
  if (old == 1) return;
  stopAndJoin();
}

}  // namespace netpull
