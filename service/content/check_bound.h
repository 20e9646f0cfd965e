// The request bound: a whole check (an app's, the editor's, the daily one, the
// start-up's, the recovery's) and a whole update item (an app's update item,
// an item of the unattended pass, one component of the recovery, the flow of
// one plug entry) make their content-service requests within kCheckBoundMs of
// program time, whatever the content service does: a check from where its
// bound is made, an item from its first request. The bound is the run's own
// (service/host/run_context.h): the requests of other runs are not held to it.
// Downloads (their own ArmedDeadline) and installers (their own limits) are
// not held to it, and an item's clock stands still while they run.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace content_http {

inline constexpr uint64_t kCheckBoundMs = 3ull * 60 * 1000;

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
class RequestBound {
 public:
  // `notSent`: the error of a request not sent past the bound (a literal).
  // The bound's time starts now, or with `fromFirstRequest` at the first
  // request (or look at the time) made within it.
  RequestBound(std::string timeUpLine, const char* notSent, bool fromFirstRequest);
  ~RequestBound();
  RequestBound(const RequestBound&) = delete;
  RequestBound& operator=(const RequestBound&) = delete;

  // True once the bound has stopped a request of its run: one not sent past
  // it, or one whose deadline it cut and that ran to it.
  bool StoppedARequest() const;

 private:
  std::shared_ptr<detail::BoundState> state_;
  detail::BoundState* previous_;
};

// One check's bound, made where the check begins its requests; `tag` names
// the check in the log line.
class CheckBound : public RequestBound {
 public:
  explicit CheckBound(const std::string& tag);
};

// One item's bound, made where the item's flow begins; its time starts with
// the item's first request, so a wait before it (for a running check) takes
// none of it. `tag` names the run and `item` the item in the log line. Past
// it the item fails as after a failed query and keeps its record.
class ItemBound : public RequestBound {
 public:
  ItemBound(const std::string& tag, const std::string& item);
};

// While one lives, the run's item bounds stand still: the time a download or an
// installer takes is not the item's request time (downloads keep their own
// deadline, installers their limits), so an item whose package takes minutes
// still gets its later look-ups. A check's bound runs on.
class BoundPaused {
 public:
  BoundPaused();
  ~BoundPaused();
  BoundPaused(const BoundPaused&) = delete;
  BoundPaused& operator=(const BoundPaused&) = delete;

 private:
  uint64_t since_;
};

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
