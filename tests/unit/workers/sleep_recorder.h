// Records the sleeps of the worker under test (the thread that installed the
// recorder) instead of sleeping, and lets the test act at a given sleep or end
// the worker there by throwing StopWorker. Sleeps of other threads (listener
// threads of the sockets) still pass, scaled, in real time.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "platform/clock.h"

struct StopWorker {};

class SleepRecorder {
 public:
  // `onSleep` runs at every recorded sleep with its index (from 0) and length;
  // it may throw StopWorker.
  explicit SleepRecorder(std::function<void(size_t index, uint64_t ms)> onSleep)
      : onSleep_(std::move(onSleep)), owner_(std::this_thread::get_id()) {
    platform::SetSleeper([this](uint64_t ms) {
      if (std::this_thread::get_id() != owner_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(platform::ScaledMs(ms)));
        return;
      }
      const size_t index = sleeps_.size();
      sleeps_.push_back(ms);
      onSleep_(index, ms);
    });
  }
  ~SleepRecorder() { platform::SetSleeper({}); }
  SleepRecorder(const SleepRecorder&) = delete;
  SleepRecorder& operator=(const SleepRecorder&) = delete;

  const std::vector<uint64_t>& Sleeps() const { return sleeps_; }

 private:
  std::function<void(size_t, uint64_t)> onSleep_;
  std::thread::id owner_;
  std::vector<uint64_t> sleeps_;
};

// An onSleep that ends the worker at the sleep with index `stopAt`.
inline std::function<void(size_t, uint64_t)> StopAt(size_t stopAt) {
  return [stopAt](size_t index, uint64_t) {
    if (index == stopAt) throw StopWorker{};
  };
}
