#include "platform/clock.h"

#include <cctype>
#include <sstream>
#include <vector>

#include <sys/stat.h>

#include "temp_folder.h"
#include "test_support.h"

namespace {

TEST(Clock, RecordingSleeperReturnsAtOnce) {
  std::vector<uint64_t> slept;
  platform::SetSleeper([&](uint64_t ms) { slept.push_back(ms); });
  const uint64_t before = platform::TickMs();
  platform::SleepMs(120000);
  platform::SleepMs(86400000);
  platform::SetSleeper(nullptr);
  EXPECT_EQ(slept, (std::vector<uint64_t>{120000, 86400000}));
  EXPECT_LT(platform::TickMs() - before, 5000u);
}

TEST(Clock, TimeScaleShrinksSleepsAndStretchesTicks) {
  // The scale is read once per process, so each setting runs in a child.
  const auto r = platform_test::RunChild({PLATFORM_PROBE, "sleep", "3000"}, {"VYX_TIME_SCALE=0.01"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  std::istringstream in(r.out);
  long long realMs = 0;
  unsigned long long tickMs = 0;
  in >> realMs >> tickMs;
  EXPECT_GE(realMs, 25);    // 3000 x 0.01 = 30 ms of real time
  EXPECT_LT(realMs, 1500);  // nowhere near three seconds
  EXPECT_GE(tickMs, 2900u); // the program's own tick saw the full wait
}

TEST(Clock, ScaleSettings) {
  struct Case {
    const char* setting;
    const char* expected;  // TimeScale, ScaledMs(1), ScaledMs(120000)
  };
  const Case cases[] = {
      {"VYX_TIME_SCALE=0.001", "0.001 1 120\n"}, {"VYX_TIME_SCALE=2", "2 2 240000\n"},
      {"VYX_TIME_SCALE=0", "1 1 120000\n"},      {"VYX_TIME_SCALE=-3", "1 1 120000\n"},
      {"VYX_TIME_SCALE=fast", "1 1 120000\n"},   {"VYX_TIME_SCALE=", "1 1 120000\n"},
  };
  for (const auto& c : cases) {
    const auto r = platform_test::RunChild({PLATFORM_PROBE, "scale"}, {c.setting});
    EXPECT_EQ(r.out, c.expected) << c.setting;
  }
}

TEST(Clock, WallClockTexts) {
  const auto now = platform::Now();
  const std::string today = platform::FormatNow("%Y%m%d");
  ASSERT_EQ(today.size(), 8u);
  for (char c : today) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)));
  char expected[16];
  std::snprintf(expected, sizeof expected, "%04d%02d%02d", now.year, now.month, now.day);
  EXPECT_EQ(today, expected);  // (fails only if the test straddles midnight)
  EXPECT_GE(now.microsecond, 0);
  EXPECT_LT(now.microsecond, 1000000);
  EXPECT_EQ(platform::FormatNow(""), "");
  EXPECT_EQ(platform::FormatNow(std::string(3000, 'x').c_str()), std::string(3000, 'x'));
}

TEST(Clock, FileTimeIsTheClockOfFileStamps) {
  const vyxtest::TempFolder folder("vyx-clock-");
  const int64_t before = platform::FileTimeNowNs();
  platform_test::WriteFile(folder.path() / "stamp", "x");
  struct stat st {};
  ASSERT_EQ(::stat((folder.path() / "stamp").c_str(), &st), 0);
  const int64_t stamp = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  const int64_t after = platform::FileTimeNowNs();
  // The same wall clock as the stamp, to within a tick of the coarse clock
  // (a stamp may be finer than it); never scaled.
  constexpr int64_t kTickNs = 50'000'000;
  EXPECT_LE(before - kTickNs, stamp);
  EXPECT_LE(stamp, after + kTickNs);
}

}  // namespace
