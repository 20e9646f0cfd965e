// The check bound: a whole check (an app's, the editor's, the daily one, the
// start-up's, the recovery's) ends within kCheckBoundMs of program time,
// whatever the content service does. The bound is the run's own
// (service/host/run_context.h): the requests of other runs are not held to it.
#pragma once
#include <cstdint>
#include <optional>

namespace content_http {

inline constexpr uint64_t kCheckBoundMs = 3ull * 60 * 1000;

// Holds the calling thread's run to the check bound while it lives: one is
// made where a check begins its requests. Until the bound, every request the
// run sends has its deadline cut to what is left of the check's time; from
// then on no request is sent: Send fails it at once as a request past its
// deadline, and the check's items look at CheckTimeIsUp() before they begin,
// so the items not reached keep their records. A check does not stop at a
// request that ran to its own deadline: the items after it still get their
// turn within the bound. `tag` (a literal) names the check in the log line.
class CheckBound {
 public:
  explicit CheckBound(const char* tag);
  ~CheckBound();
  CheckBound(const CheckBound&) = delete;
  CheckBound& operator=(const CheckBound&) = delete;

 private:
  uint64_t previousEnd_;
  const char* previousTag_;
  bool previousTold_;
};

// True once the calling run's check has passed its bound; false outside a
// check. The first look that finds the time up (here or in Send) logs it,
// once per check.
bool CheckTimeIsUp();

// What is left of the calling run's check in program time (0 once it is up);
// nothing outside a check. Send cuts a request's deadline to it.
std::optional<uint64_t> LeftOfCheck();

// Tests only: checks are bounded to `ms` of program time instead of
// kCheckBoundMs (0: kCheckBoundMs again). Takes effect for checks begun later.
void SetCheckBoundForTests(uint64_t ms);

}  // namespace content_http
