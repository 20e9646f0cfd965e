// Event over a mutex and a condition variable.
#include "platform/event.h"

#include <chrono>

#include "platform/clock.h"

namespace platform {

void Event::Set() {
  {
    std::lock_guard lock(mutex_);
    signalled_ = true;
  }
  if (manual_) {
    cv_.notify_all();
  } else {
    // One wake-up is enough: the first waiter to leave clears the flag, so any others would only
    // go back to sleep.
    cv_.notify_one();
  }
}

void Event::Reset() {
  std::lock_guard lock(mutex_);
  signalled_ = false;
}

bool Event::IsSet() const {
  std::lock_guard lock(mutex_);
  return signalled_;
}

void Event::Wait() { Wait(-1); }

bool Event::Wait(int64_t programMs) {
  std::unique_lock lock(mutex_);
  if (programMs < 0) {
    // The flag decides, so a spurious wake-up does not end the wait.
    cv_.wait(lock, [this] { return signalled_; });
  } else {
    const auto real = std::chrono::milliseconds(ScaledMs(static_cast<uint64_t>(programMs)));
    if (!cv_.wait_for(lock, real, [this] { return signalled_; })) return false;
  }
  // Still under the mutex, so one Set cannot release two waiters.
  if (!manual_) signalled_ = false;
  return true;
}

}  // namespace platform
