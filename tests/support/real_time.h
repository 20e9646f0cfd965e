// Bounds for waits on what the time scale cannot speed up: another program
// starting, ending or answering takes real time, and a loaded machine can take
// seconds to start a sanitizer-built one. The tests' hang guards therefore
// last real seconds whatever VYX_TIME_SCALE says.
#pragma once
#include <cstdint>

#include "platform/clock.h"

namespace vyxtest {

// The program-time span that lasts `realMs` of real time (at most 4e9 ms, so
// it also fits a 32-bit time-out).
inline uint64_t RealMs(uint64_t realMs) {
  const double scale = platform::TimeScale();
  const double span = static_cast<double>(realMs) / (scale > 0 ? scale : 1.0);
  return span >= 4e9 ? 4000000000u : static_cast<uint64_t>(span);
}

}  // namespace vyxtest
