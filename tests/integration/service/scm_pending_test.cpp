// The service manager's wait for a pending service ends within its overall
// bound, even when the service keeps moving its check point: a caller (the
// agent restarting the lighting service at a run's end, vyxsc -wait) is never
// held for ever.
#include <chrono>
#include <string>

#include "platform/scm.h"
#include "platform/clock.h"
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
  const Output out = Run(servicetest::BinDir() / "vyxsc", {"start", "Restless", "-wait"}, vyxtest::RealMs(60000),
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

}  // namespace
