// Service control through the service control manager. A wait hint of 0 still
// leaves at least 100 ms between two status queries.
#include "service/host/service_control.h"

#include <algorithm>
#include <cstdio>

#include "platform/clock.h"
#include "platform/scm.h"

namespace scm = platform::scm;

namespace {

constexpr uint32_t kMinimumPollMs = 100;

// Queries, tests and sleeps the reported wait hint while the service is in
// `pending`; ends at `target`, at any other state, at a failed query, or when
// the check point has not moved for longer than the wait hint.
void WaitForState(const std::wstring& name, uint32_t pending, uint32_t target) {
  scm::Status status;
  if (scm::QueryStatus(name, status) != scm::kSuccess) return;
  uint64_t lastAdvance = platform::TickMs();
  uint32_t checkPoint = status.checkPoint;
  while (true) {
    if (status.currentState == target || status.currentState != pending) return;
    platform::SleepMs(std::max(status.waitHint, kMinimumPollMs));
    scm::Status now;
    if (scm::QueryStatus(name, now) != scm::kSuccess) return;
    if (now.checkPoint != checkPoint) {
      checkPoint = now.checkPoint;
      lastAdvance = platform::TickMs();
    } else if (now.currentState == pending &&
               platform::TickMs() - lastAdvance > std::max(now.waitHint, kMinimumPollMs)) {
      return;
    }
    status = now;
  }
}

// The pacing of StartServiceAndWait: a tenth of the wait hint, 1 s to 10 s.
uint32_t PollInterval(uint32_t waitHint) { return std::clamp<uint32_t>(waitHint / 10, 1000, 10000); }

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
  WaitForState(serviceName, scm::kStartPending, scm::kRunning);
}

void StopServiceIfRunning(std::wstring serviceName) {
  if (scm::OpenManager() != scm::kSuccess) return;
  scm::Status status;
  if (scm::QueryStatus(serviceName, status) != scm::kSuccess || status.currentState != scm::kRunning) return;
  if (scm::ControlService(serviceName, scm::kControlStop, status) != scm::kSuccess) return;
  WaitForState(serviceName, scm::kStopPending, scm::kStopped);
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
  auto query = [&](scm::Status& status) {
    const uint32_t e = scm::QueryStatus(serviceName, status);
    if (e != scm::kSuccess) std::printf("QueryServiceStatusEx failed (%d)\n", static_cast<int>(e));
    return e == scm::kSuccess;
  };
  scm::Status status;
  if (!query(status)) return;
  if (status.currentState != scm::kStopped && status.currentState != scm::kStopPending) {
    std::printf("Cannot start the service because it is already running\n");
    return;
  }
  uint64_t start = platform::TickMs();
  uint32_t checkPoint = status.checkPoint;
  while (status.currentState == scm::kStopPending) {
    platform::SleepMs(PollInterval(status.waitHint));
    if (!query(status)) return;
    if (status.checkPoint > checkPoint) {
      start = platform::TickMs();
      checkPoint = status.checkPoint;
    } else if (platform::TickMs() - start > status.waitHint) {
      std::printf("Timeout waiting for service to stop\n");
      return;
    }
  }
  error = scm::StartService(serviceName);
  if (error != scm::kSuccess) {
    std::printf("StartService failed (%d)\n", static_cast<int>(error));
    return;
  }
  std::printf("Service start pending...\n");
  if (!query(status)) return;
  start = platform::TickMs();
  checkPoint = status.checkPoint;
  while (status.currentState == scm::kStartPending) {
    platform::SleepMs(PollInterval(status.waitHint));
    if (!query(status)) break;
    if (status.checkPoint > checkPoint) {
      start = platform::TickMs();
      checkPoint = status.checkPoint;
    } else if (platform::TickMs() - start > status.waitHint) {
      break;
    }
  }
  std::fflush(stdout);
}
