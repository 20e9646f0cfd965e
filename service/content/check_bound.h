// The request bound: a whole check (an app's, the editor's, the daily one, the
// start-up's, the recovery's) and a whole update item (an app's update item,
// an item of the unattended pass, one component of the recovery, the flow of
// one plug entry) make their content-service requests within kCheckBoundMs of
// program time, whatever the content service does. A check's bound is wall
// time from where it is made. An item's bound is charged only for its
// requests: each request from its send to its answer (its body's last byte,
// or its failure) and the pauses between a look-up's tries; while two of its
// requests are in flight the time is charged once. Every other wait of the
// item (rescan waits, COM and lighting-service calls, settle sleeps,
// downloads, installers) keeps its own limit and takes none of the bound. The
// bound is the run's own (service/host/run_context.h): the requests of other
// runs are not held to it.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "service/host/log.h"

namespace content_http {

inline constexpr uint64_t kCheckBoundMs = 3ull * 60 * 1000;

// A content-service look-up is tried up to kLookupAttempts times, with
// kLookupRetryMs (PauseBeforeRetry) between a failed try and the next.
inline constexpr int kLookupAttempts = 3;
inline constexpr uint64_t kLookupRetryMs = 1000;

namespace detail {
struct BoundState;
}

// Holds the calling thread's run to the bound while it lives. Until the
// bound, every request the run sends has its deadline cut to what is left;
// from then on no request is sent: Send fails it at once as a request past
// its deadline, and a check's items look at CheckTimeIsUp() before they
// begin, so the items not reached keep their records. A check does not stop
// at a request that ran to its own deadline: the items after it still get
// their turn within the bound. A bound made inside another gets no more time
// than what is left of the outer one. `timeUpLine` is logged (a warning) the
// first time the bound is found up.
//
// The bound's state is owned by the run's values and by whoever reads it (a
// request in flight, a deadline): a thread of the run that still holds it
// after the RequestBound has ended reads a live state, and one that looks
// afterwards finds the outer bound (or none).
class RequestBound {
 public:
  // What a bound counts: wall time from its making (a check), or only the
  // run's request time (an item).
  enum class Counts { WallTime, RequestTime };

  // `notSent`: the error of a request not sent past the bound (a literal).
  RequestBound(std::string timeUpLine, const char* notSent, Counts counts);
  ~RequestBound();
  RequestBound(const RequestBound&) = delete;
  RequestBound& operator=(const RequestBound&) = delete;

  // True once the bound has stopped a request of its run: one not sent past
  // it, or one whose deadline it cut and that ran to it.
  bool StoppedARequest() const;

 private:
  std::shared_ptr<detail::BoundState> state_;
};

// One check's bound, made where the check begins its requests; `tag` names
// the check in the log line. Its time is the wall (program) time from here.
class CheckBound : public RequestBound {
 public:
  explicit CheckBound(const std::string& tag);
};

// One item's bound, made where the item's flow begins; only the item's
// request time is charged to it, so a wait before its first request (for a
// running check) or between two of them takes none of it. Inside a check's
// bound it still ends no later than the check's. `tag` names the run and
// `item` the item in the log line. Past it the item fails as after a failed
// query and keeps its record.
class ItemBound : public RequestBound {
 public:
  ItemBound(const std::string& tag, const std::string& item);
};

// The calling run's request time while it lives (or until End()): charged to
// each item bound the run is in when it is made, once however many spans
// overlap. Nothing outside a bound. Send makes one per request; it may end on
// any thread, after its bounds have ended too.
class RequestTime {
 public:
  RequestTime();
  ~RequestTime();
  RequestTime(const RequestTime&) = delete;
  RequestTime& operator=(const RequestTime&) = delete;
  void End();

 private:
  std::vector<std::shared_ptr<detail::BoundState>> charged_;
  std::atomic<bool> ended_{false};
};

// The pause between a failed try of a look-up and the next: `ms` of sleep,
// charged to the run's item bound as its request time and cut to what is
// left of the run's bound (past it the next try is not sent anyway).
void PauseBeforeRetry(uint64_t ms = kLookupRetryMs);

namespace detail {
// The body of LookUp below, for any query: `tryOnce` is true when the try
// answered; a try that raised a std::exception (its text given) or was false
// (an empty text) runs `onFailure` and then pauses `pauseMs`
// (PauseBeforeRetry), also after the last try.
bool LookUpTries(const std::function<bool()>& tryOnce, const std::function<void(const std::string& error)>& onFailure,
                 uint64_t pauseMs, int attempts);
}  // namespace detail

// One content-service look-up with its tries: runs `query` until a try
// answers, at most `attempts` times. A try fails when the query raises a
// std::exception or, for a query that returns a bool, returns false. After
// each failed try `onFailure` runs (the site's log line and what it resets;
// it may take the failure's text, empty for a false answer) and then the run
// pauses `pauseMs` as PauseBeforeRetry does: charged to its item bound and cut
// to what is left of it. The last failed try pauses too, before the site goes
// on. True when a try answered.
template <typename Query, typename OnFailure>
bool LookUp(Query&& query, OnFailure&& onFailure, uint64_t pauseMs = kLookupRetryMs, int attempts = kLookupAttempts) {
  const std::function<bool()> tryOnce = [&query] {
    if constexpr (std::is_void_v<std::invoke_result_t<Query&>>) {
      query();
      return true;
    } else {
      return static_cast<bool>(query());
    }
  };
  const std::function<void(const std::string&)> failed = [&onFailure](const std::string& error) {
    if constexpr (std::is_invocable_v<OnFailure&, const std::string&>) {
      onFailure(error);
    } else {
      (void)error;
      onFailure();
    }
  };
  return detail::LookUpTries(tryOnce, failed, pauseMs, attempts);
}

// LookUp whose failed try logs `failText` at `level` and then runs `onFail`
// (when given): the shape of most content look-ups of the device and family
// flows. True when a try ended normally.
bool LookUpWithRetries(const std::function<void()>& query, const std::string& failText,
                       const std::function<void()>& onFail, LogLevel level = kLogError);

// True once the calling run's bound has passed; false outside a bound. The
// first look that finds the time up (here or in Send) logs it, once per bound;
// a bound that cut a request and was not looked at again logs it at its end.
bool CheckTimeIsUp();

// What is left of the calling run's bound in program time (0 once it is up);
// nothing outside a bound. Send cuts a request's deadline to it.
std::optional<uint64_t> LeftOfBound();

// Send's notes to the calling run's bound: a request it did not send, or one
// whose deadline it cut (`StopOnDeadline` then marks the bound once that
// deadline has passed; it may run on any thread). Empty outside a bound.
// NoteRequestNotSent returns the error text of the request not sent.
const char* NoteRequestNotSent();
std::shared_ptr<detail::BoundState> BoundOfRun();
void StopOnDeadline(const std::shared_ptr<detail::BoundState>& bound);

// Tests only: bounds are kept to `ms` of program time instead of
// kCheckBoundMs (0: kCheckBoundMs again). Takes effect for bounds made later.
void SetCheckBoundForTests(uint64_t ms);

}  // namespace content_http
