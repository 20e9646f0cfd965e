// How late this machine runs the test's own process, measured in the same
// run: a bound that a test judges gets its allowance for a loaded machine from
// here, never from a margin guessed once. A probe thread asks, over and over,
// for two known short waits: a sleep of kSleep, and a spell of kSpin of its
// own CPU time. How late the sleep's wake comes is what every wake-up of the
// code under test suffers; how much real time the spell of CPU time takes is
// how much slower than on a free core the code's own work runs.
//
// A test makes one when the interval it judges begins (or at its start, when
// the judged intervals come later), and asks it at the end of the interval:
// the allowance then covers what the machine did while the interval ran. Each
// allowance is capped by the test at a figure far below what the fault it is
// about would take, so that a broken bound still fails on any machine.
#pragma once
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace vyxtest {

class MachineLateness {
 public:
  using Ms = std::chrono::milliseconds;
  static constexpr auto kSleep = std::chrono::milliseconds(10);
  static constexpr auto kSpin = std::chrono::microseconds(1000);

  MachineLateness() : probe_([this] { Probe(); }) {}
  ~MachineLateness() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stop_ = true;
    }
    wake_.notify_all();
    probe_.join();
  }
  MachineLateness(const MachineLateness&) = delete;
  MachineLateness& operator=(const MachineLateness&) = delete;

  // How many times longer than on a free core the probe's CPU work took so
  // far (1 when nothing was measured yet, never less).
  double Slowdown() const {
    std::lock_guard<std::mutex> hold(lock_);
    if (spunCpu_.count() == 0) return 1.0;
    return std::max(1.0, static_cast<double>(spunWall_.count()) / static_cast<double>(spunCpu_.count()));
  }
  // The latest any of the probe's wakes came so far.
  Ms WorstWake() const {
    std::lock_guard<std::mutex> hold(lock_);
    return std::chrono::duration_cast<Ms>(worstWake_);
  }
  // What a stretch of work that takes `quiet` on a free machine may take
  // here: `quiet` slowed down as the probe's work was, plus the latest wake
  // (the one such stretch may well have started with), and never more than
  // `cap`, which the test sets below what its fault would take.
  Ms Allow(Ms quiet, Ms cap) const {
    const auto slowed = Ms(static_cast<int64_t>(static_cast<double>(quiet.count()) * Slowdown()));
    return std::min(cap, std::max(quiet, slowed + WorstWake()));
  }
  // The same for a single wake-up that takes `quiet` on a free machine: the
  // latest wake the probe saw, on top.
  Ms AllowWake(Ms quiet, Ms cap) const { return std::min(cap, quiet + WorstWake()); }

 private:
  using Clock = std::chrono::steady_clock;

  static std::chrono::nanoseconds ThreadCpu() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
  }

  void Probe() {
    std::unique_lock<std::mutex> hold(lock_);
    while (!stop_) {
      const auto asleep = Clock::now();
      if (wake_.wait_for(hold, kSleep, [this] { return stop_; })) return;
      const auto late = Clock::now() - asleep - kSleep;
      worstWake_ = std::max<Clock::duration>(worstWake_, late);
      hold.unlock();
      const auto wallFrom = Clock::now();
      const auto cpuFrom = ThreadCpu();
      std::chrono::nanoseconds cpu{};
      while (cpu < kSpin) cpu = ThreadCpu() - cpuFrom;
      const auto wall = Clock::now() - wallFrom;
      hold.lock();
      spunCpu_ += cpu;
      spunWall_ += std::chrono::duration_cast<std::chrono::nanoseconds>(wall);
    }
  }

  mutable std::mutex lock_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::chrono::nanoseconds spunCpu_{};
  std::chrono::nanoseconds spunWall_{};
  Clock::duration worstWake_{};
  std::thread probe_;  // last: it starts once the figures above are made
};

}  // namespace vyxtest
