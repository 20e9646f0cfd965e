// How late this machine runs the test's own process, measured in the same
// run: a bound that a test judges gets its allowance for a loaded machine from
// here, never from a margin guessed once. A probe thread sleeps kSleep over
// and over and notes two things each time it wakes: how late the wake came
// (what every wake-up of the code under test suffers), and how many threads
// of the whole machine were ready to run, for each core (a thread that keeps
// a core busy gets its share of it: with four ready threads a core, its work
// takes four times as long as on a free machine).
//
// A test makes one when the interval it judges begins (or at its start, when
// the judged intervals come later), and asks it at the end of the interval:
// the allowance then covers what the machine did while the interval ran. Each
// allowance is capped by the test at a figure far below what the fault it is
// about would take, so that a broken bound still fails on any machine.
#pragma once
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

namespace vyxtest {

class MachineLateness {
 public:
  using Ms = std::chrono::milliseconds;
  static constexpr auto kSleep = std::chrono::milliseconds(10);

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

  // How many times longer than on a free machine work that keeps a core busy
  // took so far, on average: the ready threads a core the probe saw (1 when
  // nothing was seen yet, never less).
  double Slowdown() const {
    std::lock_guard<std::mutex> hold(lock_);
    if (samples_ == 0) return 1.0;
    return std::max(1.0, readyPerCore_ / static_cast<double>(samples_));
  }
  // The latest any of the probe's wakes came so far.
  Ms WorstWake() const {
    std::lock_guard<std::mutex> hold(lock_);
    return std::chrono::duration_cast<Ms>(worstWake_);
  }
  // What a stretch of work that takes `quiet` on a free machine may take
  // here: `quiet` slowed down as the machine ran, plus the latest wake (the
  // one such a stretch may well have begun with), and never more than `cap`,
  // which the test sets below what its fault would take.
  Ms Allow(Ms quiet, Ms cap) const {
    const auto slowed = Ms(static_cast<int64_t>(static_cast<double>(quiet.count()) * Slowdown()));
    return std::min(cap, std::max(quiet, slowed + WorstWake()));
  }

 private:
  using Clock = std::chrono::steady_clock;

  // The threads of the machine ready to run now (the probe itself included),
  // from the kernel's count; 0 when it cannot be read.
  static int ReadyThreads() {
    std::ifstream stat("/proc/stat");
    for (std::string word; stat >> word;) {
      if (word == "procs_running") {
        int ready = 0;
        stat >> ready;
        return ready;
      }
    }
    return 0;
  }
  static int Cores() {
    cpu_set_t usable;
    CPU_ZERO(&usable);
    if (::sched_getaffinity(0, sizeof usable, &usable) != 0) return static_cast<int>(std::thread::hardware_concurrency());
    return std::max(1, CPU_COUNT(&usable));
  }

  void Probe() {
    const double cores = Cores();
    std::unique_lock<std::mutex> hold(lock_);
    while (!stop_) {
      const auto asleep = Clock::now();
      if (wake_.wait_for(hold, kSleep, [this] { return stop_; })) return;
      worstWake_ = std::max<Clock::duration>(worstWake_, Clock::now() - asleep - kSleep);
      hold.unlock();
      const int ready = ReadyThreads();
      hold.lock();
      if (ready > 0) {
        readyPerCore_ += ready / cores;
        ++samples_;
      }
    }
  }

  mutable std::mutex lock_;
  std::condition_variable wake_;
  bool stop_ = false;
  double readyPerCore_ = 0;
  uint64_t samples_ = 0;
  Clock::duration worstWake_{};
  std::thread probe_;  // last: it starts once the figures above are made
};

}  // namespace vyxtest
