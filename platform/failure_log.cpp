// The failure-log hook: one atomic pointer, read on every report.
#include "platform/failure_log.h"

#include <atomic>

namespace platform {

namespace {
std::atomic<FailureLogHook> hook{nullptr};
}  // namespace

void SetFailureLogHook(FailureLogHook function) { hook.store(function); }

void LogFailure(const std::string& line) {
  const FailureLogHook function = hook.load();
  if (function == nullptr) return;
  try {
    function(line);
  } catch (...) {
  }
}

}  // namespace platform
