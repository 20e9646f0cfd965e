// The check bound, kept in the run's values.
#include "service/content/check_bound.h"

#include <atomic>
#include <string>

#include "platform/clock.h"
#include "service/host/log.h"
#include "service/host/run_context.h"

namespace content_http {

namespace {

// The running check's end (a program-time tick; 0 outside a check), its name
// for the log and whether its end was logged: the run's own.
RunAtomic<uint64_t> checkEndsAt{0};
RunAtomic<const char*> checkTag{nullptr};
RunAtomic<bool> checkTimeUpTold{false};
std::atomic<uint64_t> testCheckBoundMs{0};

}  // namespace

std::optional<uint64_t> LeftOfCheck() {
  const uint64_t ends = checkEndsAt.load();
  if (ends == 0) return std::nullopt;
  const uint64_t now = platform::TickMs();
  return ends > now ? ends - now : 0;
}

CheckBound::CheckBound(const char* tag)
    : previousEnd_(checkEndsAt.load()), previousTag_(checkTag.load()), previousTold_(checkTimeUpTold.load()) {
  const uint64_t test = testCheckBoundMs.load();
  uint64_t ends = platform::TickMs() + (test != 0 ? test : kCheckBoundMs);
  // A check inside a check gets no more time than the outer one.
  if (previousEnd_ != 0 && previousEnd_ < ends) ends = previousEnd_;
  checkEndsAt = ends;
  checkTag = tag;
  checkTimeUpTold = false;
}

CheckBound::~CheckBound() {
  checkEndsAt = previousEnd_;
  checkTag = previousTag_;
  checkTimeUpTold = previousTold_;
}

bool CheckTimeIsUp() {
  const std::optional<uint64_t> left = LeftOfCheck();
  if (!left || *left != 0) return false;
  if (!checkTimeUpTold.load()) {
    checkTimeUpTold = true;
    WriteLogString(kLogWarning, std::string(checkTag.load()) +
                                    " The check's time is up: no further request, the items not reached keep "
                                    "their records");
  }
  return true;
}

void SetCheckBoundForTests(uint64_t ms) { testCheckBoundMs = ms; }

}  // namespace content_http
