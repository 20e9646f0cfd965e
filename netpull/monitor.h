// The connectivity monitor: one per process, started on first use, stopped for
// good by onDetachLeave. Its source reports connectivity flags (0x40/0x400
// Internet, 0x20/0x200 local network only) and route changes:
//  - normally an rtnetlink listener (routes, addresses, links): a default route
//    over an interface that is up and not loopback counts as Internet;
//  - on a simulated machine whose machine/network file exists, that file
//    ("<flags> [<route changes>]", numbers in C notation) is polled instead, so
//    tests can switch the state and cause route changes.
// While disconnected, a route change wakes the router check, which waits for
// 100 ms of quiet and then probes https://<probe host>/; any answer counts as
// connected. The probe host is the registry value NetworkProbeHost under
// HKLM\SOFTWARE\Kova\VyxPulseAgentPackage (no value: no probe).
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "netpull/internal.h"
#include "netpull/log.h"

namespace netpull {

inline constexpr uint32_t kInternetBits = 0x440;
inline constexpr uint32_t kLocalBits = 0x220;

// Where connectivity flags and route changes come from.
class ConnectivitySource {
 public:
  virtual ~ConnectivitySource() = default;
  // Current flags; false when they cannot be read.
  virtual bool ReadFlags(uint32_t& flags) = 0;
  // A descriptor to poll for events, or -1 to be polled every PollMs().
  virtual int Fd() const = 0;
  virtual int PollMs() const = 0;
  // Handles what is pending: `changed` for new flags, `route` for each route change.
  virtual void Process(const std::function<void(uint32_t)>& changed, const std::function<void()>& route) = 0;
};

std::unique_ptr<ConnectivitySource> MakeConnectivitySource();

struct NetworkMonitorContext;

class CNetworkMonitor {
 public:
  CNetworkMonitor();
  ~CNetworkMonitor();
  CNetworkMonitor(const CNetworkMonitor&) = delete;
  CNetworkMonitor& operator=(const CNetworkMonitor&) = delete;

  // Starts the monitor when it does not run and was not stopped for good.
  void startDetect();
  bool running();
  int32_t state() const { return state_.load(); }
  bool connected() {
    startDetect();
    return state_.load() == 2;
  }
  NetWorkListener* addNetWorkListener(void* context, NetWorkListenCallBack callback);
  void removeNetWorkListener(NetWorkListener** listener);
  // Stops for good and joins the monitor's threads.
  void onDetachLeave();

 private:
  friend struct NetworkMonitorContext;
  void onNetworkStateCallBack(int32_t state);
  void stopAndJoin();

  std::mutex startLock_;  // guards context_
  std::unique_ptr<NetworkMonitorContext> context_;
  LocalMutex lock_;       // guards listeners_
  std::vector<NetWorkListener*> listeners_;
  std::atomic<int32_t> state_{0};
  std::atomic<int32_t> stopDetect_{0};
};

}  // namespace netpull
