// Bounded waits of the USB LED controller protocol. This binary runs with
// VYX_TIME_SCALE=0.05, so every program-time wait lasts a twentieth in real time.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/clock.h"
#include "platform/named_lock.h"
#include "scoutline/hallog.h"
#include "scoutline/usb/st9615.h"
#include "usb_support.h"

namespace {

using namespace usbtest;

constexpr double kScale = 0.05;  // as set for this binary

long Real(double programMs) { return static_cast<long>(programMs * kScale); }

long RealMsSince(std::chrono::steady_clock::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// Another process holding a named lock until the object goes.
class LockHolder {
 public:
  explicit LockHolder(const std::wstring& name) {
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      platform::NamedLock lock(name);
      const char held = lock.Acquire(0) ? 'y' : 'n';
      (void)!::write(ready[1], &held, 1);
      char byte;
      (void)!::read(release[0], &byte, 1);  // returns when the parent closes its end
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char held = 'n';
    (void)!::read(ready[0], &held, 1);
    ::close(ready[0]);
    held_ = held == 'y';
  }
  ~LockHolder() {
    ::close(release_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool held_ = false;
};

TEST(ScoutlineUsbLedControllerTiming, RunsScaled) { ASSERT_DOUBLE_EQ(platform::TimeScale(), kScale); }

TEST(ScoutlineUsbLedControllerTiming, ControllerThatNeverAnswersIsSurvived) {
  TempRoot root;
  const fs::path logFile = root.path() / "scoutline.log";
  HalLog::instance().open(logFile.string());
  Responder silent(root, "a", Scenario("1939", "\"mode\": \"silent\""));
  Responder plain(root, "b", Scenario("1867", "\"mode\": \"silent\""));
  std::vector<std::unique_ptr<gs::ST9615>> controllers;
  gs::enumerateUsbLedControllers(controllers);
  ASSERT_EQ(controllers.size(), 2u);

  auto start = std::chrono::steady_clock::now();
  gs::St9615Report answer{};
  EXPECT_FALSE(controllers[0]->getHeaderPresence(answer));  // one read bound, no retry
  EXPECT_LT(RealMsSince(start), Real(1000) + 300);

  // 33 attempts, each one bounded read (1,000 ms) and a 30 ms pause: 34 s of
  // program time, each of the two calls.
  start = std::chrono::steady_clock::now();
  EXPECT_FALSE(controllers[1]->getConfigurationInfo(answer));
  EXPECT_FALSE(controllers[1]->getUnitInfo(0, answer));
  const long ms = RealMsSince(start);
  EXPECT_GE(ms, Real(2 * 33 * 1030) - 50);
  EXPECT_LT(ms, Real(2 * 33 * 1030) + 3000);
  HalLog::instance().close();
  const std::string log = ReadText(logFile);
  EXPECT_NE(log.find("gs::ST9615Overload_Lumo50::getConfigurationInfo"), std::string::npos);
  EXPECT_NE(log.find("gs::ST9615Overload_Lumo50::getUnitInfo"), std::string::npos);
}

TEST(ScoutlineUsbLedControllerTiming, MutexHeldByAnotherProcessBoundsTheWait) {
  TempRoot root;
  Responder plain(root, "a", Scenario("1867"));
  Responder lumo(root, "b", Scenario("18F3"));
  std::vector<std::unique_ptr<gs::ST9615>> controllers;
  gs::enumerateUsbLedControllers(controllers);
  ASSERT_EQ(controllers.size(), 2u);
  ASSERT_EQ(controllers[1]->position(), 1);

  {
    LockHolder holder(L"ST9615_MUTEX_1");
    ASSERT_TRUE(holder.held());
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(controllers[1]->sendCommand3F());
    gs::St9615Report unit{};
    EXPECT_FALSE(controllers[1]->getUnitInfo(0, unit));
    const long ms = RealMsSince(start);
    EXPECT_GE(ms, Real(2 * gs::kSt9615MutexWaitMs) - 20);
    EXPECT_LT(ms, Real(2 * gs::kSt9615MutexWaitMs) + 1500);
    EXPECT_TRUE(lumo.Frames().empty()) << "nothing written while another process holds the controller";
    // The other controller has a mutex of its own.
    EXPECT_TRUE(controllers[0]->sendCommand3F());
  }
  EXPECT_TRUE(controllers[1]->sendCommand3F());
  const auto frames = lumo.WaitFrames(1);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].substr(0, 8), "O ec3faa");
}

}  // namespace
