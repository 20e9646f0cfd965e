// The one clock. All sleeping and time-keeping goes through here so that
// VYX_TIME_SCALE (e.g. 0.001) can shrink every wait of a whole run, and unit
// tests can install a sleeper that records instead of waiting.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace platform {

// The factor from VYX_TIME_SCALE (default 1.0, read once; values <= 0 ignored).
double TimeScale();

// Sleeps `ms` milliseconds of program time (real time x scale).
void SleepMs(uint64_t ms);

// Converts a program-time duration to the real milliseconds to wait, for APIs
// that take their own time-outs (poll, condition variables, curl). At least 1
// for a non-zero duration. A wait meant as "for ever" (INFINITE) is not a
// duration: callers keep it apart instead of scaling it.
uint64_t ScaledMs(uint64_t ms);

// The other way round: the program-time span that lasts `realMs` of real time
// (at most 4e9 ms, so it also fits a 32-bit time-out). For waits on a peer
// that answers in real time, which a fast scale must not cut short.
uint64_t ProgramMsFor(uint64_t realMs);

// Monotonic program-time tick in milliseconds (real elapsed / scale).
uint64_t TickMs();

// Wall-clock local date and time.
struct LocalTime {
  int year, month, day, hour, minute, second, microsecond;
  int weekday;  // 0 = Sunday
};
LocalTime Now();
// strftime-style format of the current local time ("%Y%m%d"...).
std::string FormatNow(const char* format);

// Nanoseconds since the epoch on the coarse wall clock that file time stamps
// follow, for comparing with them. Real time: VYX_TIME_SCALE does not apply.
int64_t FileTimeNowNs();

// Test hook: while set, SleepMs calls this instead of sleeping. Pass an empty
// function to restore real sleeping.
void SetSleeper(std::function<void(uint64_t ms)> sleeper);

}  // namespace platform
