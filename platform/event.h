// A Windows-style event: a manual-reset event stays signalled until Reset; an
// auto-reset event lets one waiter through and clears itself. Timed waits are
// in program milliseconds, measured by the platform clock (so VYX_TIME_SCALE
// shrinks them).
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {

class Event {
 public:
  enum Reset : bool { kAutoReset = false, kManualReset = true };
  explicit Event(Reset reset, bool signalled = false) : manual_(reset == kManualReset), signalled_(signalled) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  bool IsSet() const;
  // Waits until signalled; an auto-reset event is cleared on the way out.
  void Wait();
  // True when signalled within `programMs` (negative: no limit), false on time-out.
  bool Wait(int64_t programMs);

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  const bool manual_;
  bool signalled_;
};

}  // namespace platform
