// The request bound by itself: what an item's bound is charged (its requests
// and its look-ups' retry pauses, not its other waits), a check's wall time,
// the time-up line, and a bound's state held by a thread of its run after the
// bound has ended. Time runs 50 times faster here: 1 s of program time is
// 20 ms.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

#include "pipeline_fixture.h"
#include "platform/clock.h"
#include "service/content/check_bound.h"
#include "service/host/run_context.h"

namespace {

using content_http::CheckBound;
using content_http::ItemBound;
using content_http::LeftOfBound;
using content_http::RequestTime;

constexpr uint64_t kSpanMs = 60000;
const std::string kItemLine = "[Test] The item's time is up for Item: no further request, the item fails and keeps its record";

class RequestBounds : public PipelineTest {
 protected:
  void SetUp() override {
    PipelineTest::SetUp();
    content_http::SetCheckBoundForTests(kSpanMs);
  }
  void TearDown() override {
    content_http::SetCheckBoundForTests(0);
    PipelineTest::TearDown();
  }
  static uint64_t Left() {
    const std::optional<uint64_t> left = LeftOfBound();
    EXPECT_TRUE(left.has_value()) << "no bound";
    return left.value_or(0);
  }
};

// Waits that are not requests take none of the item's time; a request's span
// and a retry pause take theirs.
TEST_F(RequestBounds, AnItemIsChargedForItsRequestsAndRetryPausesAlone) {
  const RunScope run;
  const ItemBound bound("[Test]", "Item");
  EXPECT_EQ(Left(), kSpanMs);
  platform::SleepMs(5000);  // a rescan wait, an installer, a settle sleep
  EXPECT_EQ(Left(), kSpanMs);

  uint64_t before = platform::TickMs();
  content_http::PauseBeforeRetry(5000);
  uint64_t took = platform::TickMs() - before;
  EXPECT_LE(Left(), kSpanMs - 5000);
  EXPECT_GE(Left(), kSpanMs - took);
  const uint64_t afterPause = Left();

  platform::SleepMs(5000);
  EXPECT_EQ(Left(), afterPause);

  before = platform::TickMs();
  {
    const RequestTime request;
    platform::SleepMs(5000);
  }
  took = platform::TickMs() - before;
  EXPECT_LE(Left(), afterPause - 5000);
  EXPECT_GE(Left(), afterPause - took);
  EXPECT_FALSE(content_http::CheckTimeIsUp());
}

// Two requests of the run in flight at once are charged the wall time during
// which at least one was, not the sum of both.
TEST_F(RequestBounds, RequestsInFlightTogetherAreChargedOnce) {
  const RunScope run;
  const ItemBound bound("[Test]", "Item");
  const uint64_t started = platform::TickMs();
  auto first = std::make_unique<RequestTime>();
  platform::SleepMs(4000);
  std::thread second(InRun([] {
    const RequestTime request;
    platform::SleepMs(8000);
  }));
  platform::SleepMs(4000);
  first.reset();
  second.join();
  const uint64_t spanned = platform::TickMs() - started;
  EXPECT_GE(Left(), kSpanMs - spanned);
  EXPECT_LE(Left(), kSpanMs - 8000);
}

// A check's bound runs on whatever the check waits for, and an item bound made
// inside it gets no more than the check's time left.
TEST_F(RequestBounds, ACheckCountsWallTimeAndCapsAnItemInIt) {
  const RunScope run;
  const CheckBound check("[Test]");
  platform::SleepMs(10000);
  const uint64_t checkLeft = Left();
  EXPECT_LE(checkLeft, kSpanMs - 10000);
  const ItemBound item("[Test]", "Item");
  EXPECT_LE(Left(), checkLeft);
  platform::SleepMs(10000);  // not the item's request time, but the check's wall time
  EXPECT_LE(Left(), checkLeft - 10000);
}

// Retry pauses alone can use the item's time: the last one is cut to what is
// left, the bound is then up, a request is refused with the item's text, and
// the time-up line is logged once however often the bound is looked at.
TEST_F(RequestBounds, RetryPausesUseTheItemsTimeUpAndItsLineIsLoggedOnce) {
  content_http::SetCheckBoundForTests(30000);
  const RunScope run;
  {
    const ItemBound bound("[Test]", "Item");
    content_http::PauseBeforeRetry(20000);
    EXPECT_FALSE(content_http::CheckTimeIsUp());
    content_http::PauseBeforeRetry(20000);
    EXPECT_EQ(Left(), 0u);
    EXPECT_TRUE(content_http::CheckTimeIsUp());
    EXPECT_TRUE(content_http::CheckTimeIsUp());
    EXPECT_STREQ(content_http::NoteRequestNotSent(), "Not sent: the item's time is up");
    EXPECT_TRUE(bound.StoppedARequest());
    // Past the bound a pause does not sleep on.
    const uint64_t before = platform::TickMs();
    content_http::PauseBeforeRetry(60000);
    EXPECT_LT(platform::TickMs() - before, 30000u);
  }
  EXPECT_FALSE(LeftOfBound().has_value());
  EXPECT_EQ(LogCount(kItemLine), 1);
}

// A request sent within an item's bound whose answer comes on another thread
// after the bound has ended (and a deadline that fires then) still finds the
// bound's state: the thread holds it, and the run looks at no bound any more.
TEST_F(RequestBounds, AThreadOfTheRunKeepsTheBoundItHoldsPastTheBoundsEnd) {
  const RunScope run;
  std::shared_ptr<RequestTime> request;
  std::shared_ptr<content_http::detail::BoundState> cutBy;
  {
    const ItemBound bound("[Test]", "Item");
    request = std::make_shared<RequestTime>();
    cutBy = content_http::BoundOfRun();
    ASSERT_NE(cutBy, nullptr);
  }
  EXPECT_FALSE(LeftOfBound().has_value());
  EXPECT_EQ(content_http::BoundOfRun(), nullptr);
  std::thread answer(InRun([request, cutBy] {
    platform::SleepMs(1000);
    request->End();
    content_http::StopOnDeadline(cutBy);
    EXPECT_FALSE(LeftOfBound().has_value());
  }));
  request.reset();
  answer.join();
  cutBy.reset();  // the last holder frees it
}

// Another thread of the run looks at the bound while the run makes and ends
// bound after bound: every look finds a live bound or none (a bound read
// through a plain pointer could be freed under the reader).
TEST_F(RequestBounds, LooksFromAnotherThreadWhileBoundsComeAndGo) {
  const RunScope run;
  std::atomic<bool> done{false};
  std::atomic<int> looks{0};
  std::thread looker(InRun([&done, &looks] {
    while (!done.load()) {
      const std::optional<uint64_t> left = LeftOfBound();
      if (left) {
        EXPECT_LE(*left, kSpanMs);
      }
      EXPECT_FALSE(content_http::CheckTimeIsUp());
      const RequestTime request;
      ++looks;
    }
  }));
  for (int i = 0; i < 20000 || looks.load() < 1000; ++i) {
    const CheckBound check("[Test]");
    const ItemBound item("[Test]", "Item");
  }
  done = true;
  looker.join();
  EXPECT_FALSE(LeftOfBound().has_value());
}

}  // namespace
