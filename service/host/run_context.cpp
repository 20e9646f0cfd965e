// The calling thread's run and the slot numbers of the run values.
#include "service/host/run_context.h"

namespace {
thread_local RunHandle currentRun;
}  // namespace

RunHandle CurrentRun() { return currentRun; }

RunScope::RunScope() : RunScope(std::make_shared<RunContext>()) {}

RunScope::RunScope(RunHandle run) : run_(std::move(run)), previous_(std::move(currentRun)) { currentRun = run_; }

RunScope::~RunScope() { currentRun = std::move(previous_); }

namespace run_detail {

size_t NewSlot() {
  static std::atomic<size_t> next{0};
  return next++;
}

RunContext* Current() { return currentRun.get(); }

}  // namespace run_detail
