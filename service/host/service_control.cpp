// Service control through the service control manager. A wait hint of 0 still
// leaves at least 100 ms between two status queries.
#include "service/host/service_control.h"

#include <algorithm>
#include <cstdio>

#include "platform/clock.h"
#include "platform/scm.h"

namespace scm = platform::scm;

namespace {

// The pacing of StartServiceAndWait: a tenth of the wait hint, 1 s to 10 s.
uint32_t PollInterval(uint32_t waitHint) { return std::clamp<uint32_t>(waitHint / 10, 1000, 10000); }

bool QueryPrinting(const std::wstring& name, scm::Status& status) {
  const uint32_t error = scm::QueryStatus(name, status);
  if (error != scm::kSuccess) std::printf("QueryServiceStatusEx failed (%d)\n", static_cast<int>(error));
  return error == scm::kSuccess;
}

enum class Waited { Left, QueryFailed, Stalled };

// StartServiceAndWait's wait while the service stays in `pending`, timed from
// the last advance of its check point, and at most the manager's limit in all.
Waited WaitOutPending(const std::wstring& name, scm::Status& status, uint32_t pending) {
  const uint64_t begin = platform::TickMs();
  uint64_t start = begin;
  uint32_t checkPoint = status.checkPoint;
  while (status.currentState == pending) {
    const uint64_t waited = platform::TickMs() - begin;
    if (waited >= scm::kPendingWaitLimitMs) return Waited::Stalled;
    // The last sleep is cut to what is left of the limit, so it is not overrun.
    platform::SleepMs(std::min<uint64_t>(PollInterval(status.waitHint), scm::kPendingWaitLimitMs - waited));
    if (!QueryPrinting(name, status)) return Waited::QueryFailed;
    if (status.checkPoint > checkPoint) {
      start = platform::TickMs();
      checkPoint = status.checkPoint;
    } else if (platform::TickMs() - start > status.waitHint) {
      return Waited::Stalled;
    }
  }
  return Waited::Left;
}

}  // namespace

bool IsServiceRunning(std::wstring serviceName) {
  if (scm::OpenManager() != scm::kSuccess) return false;
  scm::Status status;
  return scm::QueryStatus(serviceName, status) == scm::kSuccess && status.currentState == scm::kRunning;
}

void StartServiceIfStopped(std::wstring serviceName) {
  if (scm::OpenManager() != scm::kSuccess) return;
  scm::Status status;
  if (scm::QueryStatus(serviceName, status) != scm::kSuccess || status.currentState != scm::kStopped) return;
  if (scm::StartService(serviceName) != scm::kSuccess) return;
  scm::WaitWhilePending(serviceName, scm::kStartPending);
}

void StopServiceIfRunning(std::wstring serviceName) {
  if (scm::OpenManager() != scm::kSuccess) return;
  scm::Status status;
  if (scm::QueryStatus(serviceName, status) != scm::kSuccess || status.currentState != scm::kRunning) return;
  if (scm::ControlService(serviceName, scm::kControlStop, status) != scm::kSuccess) return;
  scm::WaitWhilePending(serviceName, scm::kStopPending);
}

void StartServiceAndWait(std::wstring serviceName) {
  uint32_t error = scm::OpenManager();
  if (error != scm::kSuccess) {
    std::printf("OpenSCManager failed (%d)\n", static_cast<int>(error));
    return;
  }
  scm::Config config;
  error = scm::QueryConfig(serviceName, config);
  if (error != scm::kSuccess) {
    std::printf("OpenService failed (%d)\n", static_cast<int>(error));
    return;
  }
  scm::Status status;
  if (!QueryPrinting(serviceName, status)) return;
  if (status.currentState != scm::kStopped && status.currentState != scm::kStopPending) {
    std::printf("Cannot start the service because it is already running\n");
    return;
  }
  switch (WaitOutPending(serviceName, status, scm::kStopPending)) {
    case Waited::QueryFailed: return;
    case Waited::Stalled:
      std::printf("Timeout waiting for service to stop\n");
      return;
    case Waited::Left: break;
  }
  error = scm::StartService(serviceName);
  if (error != scm::kSuccess) {
    std::printf("StartService failed (%d)\n", static_cast<int>(error));
    return;
  }
  std::printf("Service start pending...\n");
  if (QueryPrinting(serviceName, status)) WaitOutPending(serviceName, status, scm::kStartPending);
  std::fflush(stdout);
}
