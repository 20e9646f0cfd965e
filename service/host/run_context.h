// Runs and the values that belong to one run. A run is one flow started on
// its own: an app's update of one item or of all, a check, the start-up
// sequence, the recovery worker, the daily check, the unattended pass, or the
// plug flow of one USB event. What a run's steps leave as their outcome
// (UpdateError, UpdatePercentage, the current content item and the like) is
// the run's own: another run that runs at the same time never reads it as its
// own (docs/service-architecture.md, "Runs and their values").
//
// A RunScope makes a run the current one of its thread; the values are
// declared as RunAtomic<T> (the std::atomic calls the flows use) or
// RunShared<T> (the Shared<T> calls), and every access goes to the current
// run's copy, made on first use with the value's initial value. Code outside
// any run (tests that call a step by itself, the channels' own threads) uses
// the process-wide copy. A run that hands work to another thread carries
// itself across with InRun(); a run whose value another thread must see
// publishes it on purpose (the running app update's progress, state.h).
#pragma once
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

// The process-wide shared value (service/host/state.h, which includes this
// header); each run's copy of a RunShared value is one.
template <class T>
class Shared;

// One run's values, made on first use.
class RunContext {
 public:
  RunContext() = default;
  RunContext(const RunContext&) = delete;
  RunContext& operator=(const RunContext&) = delete;

  // The run's cell `slot` of type Cell, made from `init` on first use. A cell
  // stays where it is for the life of the run.
  template <class Cell, class... Init>
  Cell& CellAt(size_t slot, const Init&... init) {
    std::lock_guard<std::mutex> hold(lock_);
    if (slot >= cells_.size()) cells_.resize(slot + 1);
    std::shared_ptr<void>& cell = cells_[slot];
    if (!cell) cell = std::make_shared<Cell>(init...);
    return *static_cast<Cell*>(cell.get());
  }

 private:
  std::mutex lock_;
  std::vector<std::shared_ptr<void>> cells_;
};

using RunHandle = std::shared_ptr<RunContext>;

// The calling thread's run; null outside any run.
RunHandle CurrentRun();

// Makes a run the current one of the calling thread until the scope ends;
// then the thread's previous run (or none) is current again.
class RunScope {
 public:
  // A new run.
  RunScope();
  // Continues `run` on this thread (null: the process-wide values).
  explicit RunScope(RunHandle run);
  ~RunScope();
  RunScope(const RunScope&) = delete;
  RunScope& operator=(const RunScope&) = delete;

  const RunHandle& Run() const { return run_; }

 private:
  RunHandle run_;
  RunHandle previous_;
};

// `fn` bound to the caller's current run: whichever thread calls the result
// runs `fn` inside that run. For work a run hands to another thread.
template <class Fn>
auto InRun(Fn fn) {
  return [run = CurrentRun(), fn = std::move(fn)](auto&&... args) mutable {
    const RunScope scope(run);
    return fn(std::forward<decltype(args)>(args)...);
  };
}

namespace run_detail {
// A new slot number for a run value; every run value takes one at start.
size_t NewSlot();
// The calling thread's run without a reference count; null outside any run.
RunContext* Current();
}  // namespace run_detail

// A flag or counter that belongs to the current run; the std::atomic calls
// the flows use (load, store, assignment, reading by conversion, ++).
template <class T>
class RunAtomic {
 public:
  explicit RunAtomic(T initial = T{}) : initial_(initial), process_(initial), slot_(run_detail::NewSlot()) {}
  RunAtomic(const RunAtomic&) = delete;
  RunAtomic& operator=(const RunAtomic&) = delete;

  T load() const { return Cell().load(); }
  void store(T value) { Cell().store(value); }
  operator T() const { return load(); }
  T operator=(T value) {
    store(value);
    return value;
  }
  T operator++() { return ++Cell(); }
  T operator++(int) { return Cell()++; }

  // The value of `run` (null: the process-wide one), for a reader on another
  // thread that was shown the run on purpose.
  T LoadOf(const RunHandle& run) const { return run ? CellOf(*run).load() : process_.load(); }
  // Stores into `run`'s value (null: the process-wide one), for a thread that
  // answers a run that asked it on purpose.
  void StoreOf(const RunHandle& run, T value) { (run ? CellOf(*run) : process_).store(value); }
  // The process-wide copy, whatever run the calling thread is in.
  std::atomic<T>& Process() { return process_; }

 private:
  std::atomic<T>& CellOf(RunContext& run) const { return run.CellAt<std::atomic<T>>(slot_, initial_); }
  std::atomic<T>& Cell() const {
    RunContext* run = run_detail::Current();
    return run ? CellOf(*run) : process_;
  }

  const T initial_;
  mutable std::atomic<T> process_;
  const size_t slot_;
};

// A text or table that belongs to the current run, with the calls of
// Shared<T> (each run's copy sits behind SharedStateLock() like any shared
// text).
template <class T>
class RunShared {
 public:
  RunShared() : RunShared(T{}) {}
  explicit RunShared(T initial) : initial_(initial), process_(std::move(initial)), slot_(run_detail::NewSlot()) {}
  RunShared(const RunShared&) = delete;
  RunShared& operator=(const RunShared&) = delete;

  T Get() const { return Cell().Get(); }
  void Set(T value) { Cell().Set(std::move(value)); }
  template <class Fn>
  auto With(Fn&& fn) {
    return Cell().With(std::forward<Fn>(fn));
  }
  template <class Fn>
  auto With(Fn&& fn) const {
    return static_cast<const Shared<T>&>(Cell()).With(std::forward<Fn>(fn));
  }
  operator T() const { return Get(); }
  RunShared& operator=(T value) {
    Set(std::move(value));
    return *this;
  }
  bool operator==(const T& other) const { return Cell() == other; }

 private:
  Shared<T>& Cell() const {
    RunContext* run = run_detail::Current();
    return run ? run->CellAt<Shared<T>>(slot_, initial_) : process_;
  }

  const T initial_;
  mutable Shared<T> process_;
  const size_t slot_;
};
