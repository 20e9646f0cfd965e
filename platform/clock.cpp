// The one clock: sleeping, the monotonic tick and the wall date and time, with
// VYX_TIME_SCALE applied to every wait and a test hook that records sleeps.
#include "platform/clock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/immortal.h"

namespace platform {

namespace {

double ReadScale() {
  const char* env = std::getenv("VYX_TIME_SCALE");
  if (env == nullptr || *env == '\0') return 1.0;
  char* end = nullptr;
  const double v = std::strtod(env, &end);
  if (end == env || !std::isfinite(v) || v <= 0.0) return 1.0;
  return v;
}

struct SleeperSlot {
  std::mutex mutex;
  std::shared_ptr<std::function<void(uint64_t)>> sleeper;
  std::atomic<bool> set{false};
};

SleeperSlot& Slot() {
  static detail::Immortal<SleeperSlot> slot;
  return slot.get();
}

uint64_t RealSteadyMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace

double TimeScale() {
  static const double scale = ReadScale();
  return scale;
}

uint64_t ScaledMs(uint64_t ms) {
  if (ms == 0) return 0;
  const double scaled = std::ceil(static_cast<double>(ms) * TimeScale());
  if (scaled >= static_cast<double>(std::numeric_limits<uint64_t>::max())) {
    return std::numeric_limits<uint64_t>::max();
  }
  return scaled < 1.0 ? 1 : static_cast<uint64_t>(scaled);
}

uint64_t ProgramMsFor(uint64_t realMs) {
  const double span = static_cast<double>(realMs) / TimeScale();
  return span >= 4e9 ? 4000000000u : static_cast<uint64_t>(span);
}

void SleepMs(uint64_t ms) {
  auto& slot = Slot();
  if (slot.set.load(std::memory_order_acquire)) {
    std::shared_ptr<std::function<void(uint64_t)>> sleeper;
    {
      std::lock_guard lock(slot.mutex);
      sleeper = slot.sleeper;
    }
    if (sleeper) {
      (*sleeper)(ms);
      return;
    }
  }
  // Capped so the conversion to the clock's nanoseconds cannot overflow
  // (the cap is some thirty years).
  constexpr uint64_t kLongestMs = 1'000'000'000'000ull;
  const uint64_t real = std::min(ScaledMs(ms), kLongestMs);
  if (real > 0) std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int64_t>(real)));
}

uint64_t TickMs() {
  // Starts at the real steady time of the first call (so it is never 0 and
  // looks like an uptime), then runs at 1/scale of real speed.
  static const auto origin = std::chrono::steady_clock::now();
  static const uint64_t base = RealSteadyMs();
  const auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - origin);
  return base + static_cast<uint64_t>(elapsed.count() / TimeScale());
}

LocalTime Now() {
  const auto now = std::chrono::system_clock::now();
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(us / 1000000);
  std::tm tm{};
  localtime_r(&seconds, &tm);
  LocalTime t{};
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
  t.microsecond = static_cast<int>(us % 1000000);
  t.weekday = tm.tm_wday;
  return t;
}

std::string FormatNow(const char* format) {
  if (format == nullptr || *format == '\0') return {};
  const std::time_t seconds = std::time(nullptr);
  std::tm tm{};
  localtime_r(&seconds, &tm);
  // strftime returns 0 both for "too small" and for an empty result, so grow
  // the buffer a few times before settling for empty.
  for (size_t size = 128; size <= 16384; size *= 4) {
    std::vector<char> buffer(size);
    const size_t n = std::strftime(buffer.data(), buffer.size(), format, &tm);
    if (n > 0) return std::string(buffer.data(), n);
  }
  return {};
}

int64_t FileTimeNowNs() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void SetSleeper(std::function<void(uint64_t ms)> sleeper) {
  auto& slot = Slot();
  std::lock_guard lock(slot.mutex);
  if (sleeper) {
    slot.sleeper = std::make_shared<std::function<void(uint64_t)>>(std::move(sleeper));
    slot.set.store(true, std::memory_order_release);
  } else {
    slot.sleeper.reset();
    slot.set.store(false, std::memory_order_release);
  }
}

}  // namespace platform
