// Bounds for waits on what the time scale cannot speed up: another program
// starting, ending or answering takes real time, and a loaded machine can take
// seconds to start a sanitizer-built one. The tests' hang guards therefore
// last real seconds whatever VYX_TIME_SCALE says.
#pragma once
#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/clock.h"

namespace vyxtest {

// Polls `done` every 5 ms of real time until it holds or `realMs` of real
// time have passed; true when it held (it is asked once more at the end).
// Every suite's wait for something that must happen goes through here.
template <class Done>
bool WaitFor(Done&& done, uint64_t realMs = 20000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace vyxtest
