// A service for the service-manager tests, built on the platform dispatcher.
//   fake_service NAME normal START_STEPS STOP_MS   starts in START_STEPS check
//       points 100 ms apart, stops over STOP_MS with a check point every
//       300 ms (fewer when a busy machine delays them), both with wait hint
//       3000, so that a busy machine cannot make a waiting caller think the
//       start or the stop has stalled; the stop handler returns at once
//   fake_service NAME stuck        stays start pending at check point 1 (wait hint 500)
//   fake_service NAME restless     stays start pending for ever, moving its check
//       point every 100 ms (wait hint 30000, so no wait sees it stall)
//   fake_service NAME lingering    runs at once; a stop leaves it stop pending
//       for ever, moving its check point every 100 ms (wait hint 92310)
//   fake_service NAME nodispatch   never reaches the dispatcher
//   fake_service NAME crash        ends with exit code 3 before the dispatcher
// A shutdown control reports stopped at once and prints "shutdown".
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/scm.h"
#include "platform/text.h"

namespace scm = platform::scm;

namespace {

constexpr uint32_t kWaitHint = 3000;

std::wstring name;
std::string mode;
int startSteps = 0;
int stopMs = 0;
scm::StatusHandle handle = 0;
std::mutex statusLock;
scm::Status status;

void Report(uint32_t state, uint32_t checkPoint, uint32_t waitHint) {
  std::lock_guard<std::mutex> hold(statusLock);
  status.currentState = state;
  status.checkPoint = checkPoint;
  status.waitHint = waitHint;
  status.controlsAccepted = state == scm::kRunning ? (scm::kAcceptStop | scm::kAcceptShutdown) : 0;
  scm::SetServiceStatus(handle, status);
}

void Handler(uint32_t control) {
  if (control == scm::kControlShutdown) {
    std::printf("shutdown\n");
    std::fflush(stdout);
    Report(scm::kStopped, 0, 0);
    return;
  }
  if (control != scm::kControlStop) return;
  std::printf("stop\n");
  std::fflush(stdout);
  if (mode == "lingering") {
    Report(scm::kStopPending, 1, 92310);
    std::thread([]() {
      for (uint32_t checkPoint = 2;; ++checkPoint) {
        platform::SleepMs(100);
        Report(scm::kStopPending, checkPoint, 92310);
      }
    }).detach();
    return;
  }
  Report(scm::kStopPending, 1, kWaitHint);
  std::thread([]() {
    // Timed from one deadline, so a slow status write does not stretch the stop.
    const uint64_t end = platform::TickMs() + static_cast<uint64_t>(stopMs);
    uint32_t checkPoint = 1;
    for (uint64_t now = platform::TickMs(); now < end; now = platform::TickMs()) {
      platform::SleepMs(std::min<uint64_t>(300, end - now));
      Report(scm::kStopPending, ++checkPoint, kWaitHint);
    }
    Report(scm::kStopped, 0, 0);
  }).detach();
}

void ServiceMain(const std::vector<std::wstring>&) {
  handle = scm::RegisterServiceCtrlHandler(name, &Handler);
  if (handle == 0) return;
  if (mode == "stuck") {
    Report(scm::kStartPending, 1, 500);
    return;
  }
  if (mode == "restless") {
    for (uint32_t checkPoint = 1;; ++checkPoint) {
      Report(scm::kStartPending, checkPoint, 30000);
      platform::SleepMs(100);
    }
  }
  for (int step = 1; step <= startSteps; ++step) {
    Report(scm::kStartPending, static_cast<uint32_t>(step), kWaitHint);
    platform::SleepMs(100);
  }
  Report(scm::kRunning, 0, 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  name = Utf8ToWide(argv[1]);
  mode = argv[2];
  if (argc > 4) {
    startSteps = std::atoi(argv[3]);
    stopMs = std::atoi(argv[4]);
  }
  if (mode == "crash") return 3;
  if (mode == "nodispatch") {
    while (true) platform::SleepMs(1000);
  }
  const uint32_t error = scm::StartServiceCtrlDispatcher(name, &ServiceMain);
  std::printf("dispatcher returned %u\n", error);
  return error == 0 ? 0 : 1;
}
