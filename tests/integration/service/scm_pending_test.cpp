// The service manager's wait for a pending service ends within its overall
// bound, even when the service keeps moving its check point: a caller (the
// agent restarting the lighting service at a run's end, vyxsc -wait) is never
// held for ever.
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/scm.h"
#include "platform/clock.h"
#include "service/host/service_control.h"
#include "service_test_support.h"

namespace {

namespace scm = platform::scm;
using servicetest::Output;

class PendingWait : public servicetest::TempRoot {
 protected:
  void SetUp() override {
    TempRoot::SetUp();
    Install("vyx_fake_service", L"C:\\Kova Services\\fake_service.exe");
  }
};

TEST_F(PendingWait, AServiceThatKeepsMovingItsCheckPointHoldsTheWaitNoLongerThanItsBound) {
  const Output created =
      Tool("vyxsc", {"create", "Restless", "binPath=", "\"C:\\Kova Services\\fake_service.exe\" Restless restless"});
  ASSERT_EQ(created.exitCode, 0) << created.text;
  const auto begin = std::chrono::steady_clock::now();
  // The tool's own hang guard is a minute of real time; the bound is two
  // minutes of program time, 6 s at this suite's scale.
  const Output out = Tool("vyxsc", {"start", "Restless", "-wait"});
  const auto spent = std::chrono::steady_clock::now() - begin;
  EXPECT_EQ(out.exitCode, 1) << "the wait ends with the service still start pending\n" << out.text;
  EXPECT_NE(out.text.find("STATE              : 2  START_PENDING"), std::string::npos) << out.text;
  const double spentMs = std::chrono::duration<double, std::milli>(spent).count();
  EXPECT_GE(spentMs, 0.9 * scm::kPendingWaitLimitMs * platform::TimeScale())
      << "the wait ended before its bound: the check point moved all the while";
  scm::Status status;
  ASSERT_EQ(scm::QueryStatus(L"Restless", status), scm::kSuccess);
  EXPECT_EQ(status.currentState, scm::kStartPending);
  EXPECT_GT(status.checkPoint, 100u) << "the service kept moving its check point";
}

// The agent's own start helper waits out a stop still pending before it
// starts the service. Its sleeps are a tenth of the wait hint (here 9 s);
// the last one is cut to what is left of the limit, so the sleeps add up to
// no more than the limit, whatever the rest of the wait takes.
TEST_F(PendingWait, StartServiceAndWaitSleepsNoLongerThanTheLimitBehindALingeringStop) {
  const Output created =
      Tool("vyxsc", {"create", "Lingering", "binPath=", "\"C:\\Kova Services\\fake_service.exe\" Lingering lingering"});
  ASSERT_EQ(created.exitCode, 0) << created.text;
  ASSERT_EQ(scm::StartService(L"Lingering"), scm::kSuccess);
  ASSERT_EQ(scm::WaitWhilePending(L"Lingering", scm::kStartPending).currentState, scm::kRunning);
  scm::Status status;
  ASSERT_EQ(scm::ControlService(L"Lingering", scm::kControlStop, status), scm::kSuccess);
  ASSERT_EQ(status.currentState, scm::kStopPending);

  std::vector<uint64_t> sleeps;
  std::mutex sleepsLock;
  const std::thread::id caller = std::this_thread::get_id();
  platform::SetSleeper([&](uint64_t ms) {
    if (std::this_thread::get_id() == caller) {
      std::lock_guard<std::mutex> hold(sleepsLock);
      sleeps.push_back(ms);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(platform::ScaledMs(ms)));
  });
  testing::internal::CaptureStdout();
  const uint64_t begin = platform::TickMs();
  StartServiceAndWait(L"Lingering");
  const uint64_t spent = platform::TickMs() - begin;
  const std::string out = testing::internal::GetCapturedStdout();
  platform::SetSleeper({});

  EXPECT_EQ(out, "Timeout waiting for service to stop\n");
  EXPECT_GE(spent, scm::kPendingWaitLimitMs) << "the check point moved all the while: only the limit ends the wait";
  uint64_t slept = 0;
  for (uint64_t ms : sleeps) slept += ms;
  EXPECT_LE(slept, scm::kPendingWaitLimitMs) << sleeps.size() << " sleeps, the last " << (sleeps.empty() ? 0 : sleeps.back()) << " ms";
  ASSERT_EQ(scm::QueryStatus(L"Lingering", status), scm::kSuccess);
  EXPECT_EQ(status.currentState, scm::kStopPending);
}

}  // namespace
