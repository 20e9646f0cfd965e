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
  // The tool runs at a fifth of real time: its bound of two minutes of program
  // time is 24 s, within the tool's hang guard of a minute of real time, and
  // the 30 s a started program has to reach the dispatcher (not probed here)
  // are 6 s, which a loaded machine does not take to start the fake service.
  // At the suite's scale they were 1.5 s, and the start failed with 1053.
  constexpr double kToolScale = 0.2;
  const Output out = Run(servicetest::BinDir() / "vyxsc", {"start", "Restless", "-wait"}, platform::ProgramMsFor(60000),
                         {"VYX_TIME_SCALE=" + std::to_string(kToolScale)});
  const auto spent = std::chrono::steady_clock::now() - begin;
  EXPECT_EQ(out.exitCode, 1) << "the wait ends with the service still start pending\n" << out.text;
  EXPECT_NE(out.text.find("STATE              : 2  START_PENDING"), std::string::npos) << out.text;
  const double spentMs = std::chrono::duration<double, std::milli>(spent).count();
  EXPECT_GE(spentMs, 0.9 * scm::kPendingWaitLimitMs * kToolScale)
      << "the wait ended before its bound: the check point moved all the while";
  scm::Status status;
  ASSERT_EQ(scm::QueryStatus(L"Restless", status), scm::kSuccess);
  EXPECT_EQ(status.currentState, scm::kStartPending);
  EXPECT_GT(status.checkPoint, 100u) << "the service kept moving its check point";
}

// The agent's own start helper waits out a stop still pending before it
// starts the service. Its sleeps are a tenth of the wait hint, here 9231 ms:
// twelve leave 9228 ms of the limit for the status queries between them, and
// a thirteenth whole one would pass the limit. The last one is cut to what is
// left, so the sleeps add up to no more than the limit.
TEST_F(PendingWait, StartServiceAndWaitSleepsNoLongerThanTheLimitBehindALingeringStop) {
  const Output created =
      Tool("vyxsc", {"create", "Lingering", "binPath=", "\"C:\\Kova Services\\fake_service.exe\" Lingering lingering"});
  ASSERT_EQ(created.exitCode, 0) << created.text;
  // Started and stopped by vyxsc at a slower scale: the start's bounds (the
  // dispatcher's 30 s, the control's answer) are then real seconds that a
  // loaded machine cannot use up; the case measures only the wait after.
  const std::vector<std::string> slow = {"VYX_TIME_SCALE=0.5"};
  const std::filesystem::path vyxsc = servicetest::BinDir() / "vyxsc";
  const Output started = Run(vyxsc, {"start", "Lingering", "-wait"}, platform::ProgramMsFor(60000), slow);
  ASSERT_EQ(started.exitCode, 0) << started.text;
  const Output stopped = Run(vyxsc, {"stop", "Lingering"}, platform::ProgramMsFor(60000), slow);
  ASSERT_EQ(stopped.exitCode, 0) << stopped.text;
  scm::Status status;
  ASSERT_EQ(scm::QueryStatus(L"Lingering", status), scm::kSuccess);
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
  EXPECT_LE(slept, scm::kPendingWaitLimitMs)
      << sleeps.size() << " sleeps, the last " << (sleeps.empty() ? 0 : sleeps.back()) << " ms";
  ASSERT_EQ(scm::QueryStatus(L"Lingering", status), scm::kSuccess);
  EXPECT_EQ(status.currentState, scm::kStopPending);
}

}  // namespace
