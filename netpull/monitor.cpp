// The connectivity monitor (see monitor.h): its two sources, the monitor loop,
// the router check and the listener list.
#include "netpull/monitor.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "netpull/http.h"
#include "platform/paths.h"
#include "platform/route_watch.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace netpull {

namespace {

// --- rtnetlink -------------------------------------------------------------

class RtnetlinkSource : public ConnectivitySource {
 public:
  // A failed open is logged rather than thrown, so startDetect still gets a source and can take
  // its first flags from ReadFlags, which does not use the watch.
  RtnetlinkSource() {
    switch (watch_.Open()) {
      case platform::RouteWatch::kSocketFailed:
        Log().writeLogSysError("rtnetlink socket fail");
        break;
      case platform::RouteWatch::kBindFailed:
        Log().writeLogSysError("NotifyRouteChange2 GetLastError =%x", errno);
        break;
      case platform::RouteWatch::kOpened:
        break;
    }
  }

  // A successful read also becomes the baseline in last_ that Process compares against; a failed
  // one leaves the baseline alone.
  bool ReadFlags(uint32_t& flags) override {
    if (!platform::ReadConnectivityBits(flags)) return false;
    last_ = flags;
    return true;
  }

  int Fd() const override { return watch_.Fd(); }
  int PollMs() const override { return -1; }

  // The flags are read afresh after draining instead of being worked out from the messages, so a
  // burst gives at most one `changed` call, and a link that drops and returns before the read
  // gives none.
  void Process(const std::function<void(uint32_t)>& changed, const std::function<void()>& route) override {
    if (!watch_.Drain(route)) return;
    uint32_t flags = 0;
    if (ReadFlagsKeepLast(flags) && flags != last_) {
      last_ = flags;
      changed(flags);
    }
  }

 private:
  // ReadFlags overwrites last_, which would make the comparison in Process find no difference; the
  // old value is put back so that Process decides when to move it.
  bool ReadFlagsKeepLast(uint32_t& flags) {
    const uint32_t before = last_;
    const bool ok = ReadFlags(flags);
    last_ = before;
    return ok;
  }

  platform::RouteWatch watch_;
  uint32_t last_ = 0;
};

// --- the simulated machine's network file ----------------------------------

class FileSource : public ConnectivitySource {
 public:
  explicit FileSource(std::filesystem::path path) : path_(std::move(path)) {}

  // Takes the route count as a baseline too, so route changes already in the file at start are not
  // replayed.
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
    // The file holds a running total: with routes_ at 3, a file saying 5 gives two calls, while a
    // lower total gives none and leaves routes_ as it is. Routes go out before the flags, so
    // onIpRouteChange judges them by the connectivity held before this update.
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
    // Base 0 accepts C notation, so "0x40", "64" and "0100" all give 0x40. The whole word must be
    // a number; "0x40z" is refused.
    const unsigned long value = std::strtoul(first.c_str(), &end, 0);
    if (end == first.c_str() || *end != '\0') {
      // Logged once per source, since the file is polled every 20 ms.
      if (!warned_) Log().writeLog("network file: bad flags");
      warned_ = true;
      return false;
    }
    flags = static_cast<uint32_t>(value);
    // A missing or malformed second word keeps the known total, which Process sees as no route
    // change.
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

// Reads the registry on each call, so a changed value counts from the next probe. An empty result
// stands for any failure and makes Probe report no connection.
std::string ProbeHost() {
  namespace reg = platform::registry;
  const reg::Key key = reg::Key::Open(reg::Hive::LocalMachine, L"SOFTWARE\\Kova\\VyxPulseAgentPackage");
  if (!key.IsOpen()) return {};
  reg::Value value;
  if (key.Query(L"NetworkProbeHost", value) != reg::kSuccess) return {};
  if (value.type != reg::ValueType::String && value.type != reg::ValueType::ExpandString) return {};
  // Probe pastes this text into a URL, so it must be a bare host, without a path or port of its
  // own.
  if (!IsValidHost(value.text)) return {};
  return WideToUtf8(value.text);
}

}  // namespace

std::unique_ptr<ConnectivitySource> MakeConnectivitySource() {
  // The error_code overload makes a failed file check select rtnetlink instead of throwing.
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

  // Moves the connectivity from `from` to `to` and tells the listeners. The
  // source's events and the router check both come here, one at a time, so
  // the listeners see the changes in the order the state took them.
  bool Move(int32_t from, int32_t to) {
    // Held through the callbacks, so a second change waits until the listeners have heard the
    // first. When the loop and the router check both try 1 to 2, the later one finds 2 and returns
    // false, and the listeners are told once.
    std::lock_guard lock(transition);
    if (stop.load() || connectivity.load() != from) return false;
    connectivity = to;
    monitor->onNetworkStateCallBack(to);
    return true;
  }

  void ConnectivityChanged(uint32_t flags) {
    if (stop.load()) return;
    Log().writeLog("connectivity = %x\n", flags);
    // Internet bits win over local ones: 0x60 moves to 2, 0x20 or 0 moves to 1. Flags with neither
    // kind of bit, such as 0x1, change nothing.
    if (flags & kInternetBits) {
      Move(1, 2);
    } else if (flags == 0 || (flags & kLocalBits)) {
      Move(2, 1);
    }
  }

  // Only sets the event; the probe runs on the router thread, so a slow request does not hold up
  // the loop.
  void onIpRouteChange() {
    if (!stop.load() && loopRunning.load() && connectivity.load() != 2) checkEvent.Set();
  }

  // Exceptions stop here because one leaving a std::thread function would end the process.
  void Loop() {
    try {
      loopRunning = true;
      Log().writeLog("enter message queue");
      while (!stop.load()) {
        const int timeout = source->Fd() >= 0 ? -1 : source->PollMs();
        if (!wake->Wait(source->Fd(), timeout)) {
          Log().writeLogSysError("monitor poll fail");
          break;
        }
        // StopAndJoin also ends the wait through `wake`, so stop is tested before the source is
        // touched.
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
        // checkEvent is manual-reset and still set on entry, so the first Wait returns at once and
        // the Reset below starts the real quiet period. With a further route change 60 ms into it,
        // the wait starts over and the probe runs at about 160 ms.
        for (;;) {  // wait for 100 ms without a new route change
          if (stop.load()) return;
          const bool again = checkEvent.Wait(100);
          if (stop.load()) return;
          // This can wipe the Set made by StopAndJoin, but the stop is not lost: `stop` is stored
          // before that Set, and it is tested again before the next endless Wait.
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

  // `stop` must be set before the two wake-ups, or a woken thread could go back to waiting and the
  // join would hang. The checks on `wake` and the threads allow for a context that startDetect
  // only partly built.
  void StopAndJoin() {
    stop = 1;
    if (wake) wake->Signal();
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
  Event checkEvent{platform::Event::kManualReset};
  std::unique_ptr<platform::Wakeup> wake;
  // Both threads must be joined through StopAndJoin before the context is destroyed; destroying a
  // joinable std::thread ends the process.
  std::thread loopThread;
  std::thread routerThread;
};

CNetworkMonitor::CNetworkMonitor() = default;

// The threads are joined before the records are deleted, because their callbacks walk listeners_.
// Records not removed by then are freed here.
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
  // stopDetect_ is tested again under the lock: onDetachLeave sets it before taking startLock_, so
  // either this call sees the flag or onDetachLeave finds the context and stops it.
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
      // The first state is stored directly, without a callback; listeners hear only of later
      // changes.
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
    context->wake = std::make_unique<platform::Wakeup>();
    NetworkMonitorContext* raw = context.get();
    context->loopThread = std::thread([raw] { raw->Loop(); });
    context->routerThread = std::thread([raw] { raw->RouterCheck(); });
    // Moving the pointer leaves the object where it is, so the threads' `raw` stays valid. It
    // comes after everything that can throw, so the catch block still owns the context.
    context_ = std::move(context);
  } catch (...) {
    Log().writeLog("startDetect fail");
    // If the second thread fails to start, the first is already running and must be joined before
    // the context goes. context_ stays empty, so a later call tries again.
    context->StopAndJoin();
    state_ = 1;  // an internal failure reads as disconnected
  }
}

void CNetworkMonitor::onNetworkStateCallBack(int32_t state) {
  if (stopDetect_.load()) return;
  // Stored before the callbacks, so a listener that asks for the state gets the new one.
  state_ = state;
  Log().writeLog("onNetworkStateCallBack  lock =%ld", static_cast<long>(state));
  // Held while the callbacks run, so a removal on another thread waits for them, and the
  // listener's context is not used once that removal returns.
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
  // The unique_ptr frees the record if push_back throws. Afterwards the list owns it, and the
  // returned pointer serves as the handle for removeNetWorkListener.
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
    // Taken out under the lock but joined outside it, so a callback that calls running() does not
    // block on startLock_ while this waits for its thread. A second call finds null and does
    // nothing.
    context = std::move(context_);
  }
  if (context) context->StopAndJoin();
}

void CNetworkMonitor::onDetachLeave() {
  // The exchange lets only the first call go on to the join. The flag is not cleared again, so
  // startDetect refuses from here on.
  const int32_t old = stopDetect_.exchange(1);
  Log().writeLog("stopDetect =%d", old);
  if (old == 1) return;
  stopAndJoin();
}

}  // namespace netpull
