// The request bound, kept in the run's values.
#include "service/content/check_bound.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "platform/clock.h"
#include "service/host/log.h"
#include "service/host/run_context.h"

namespace content_http {

namespace detail {

// One bound: its span, its end (a program-time tick; 0 until it is armed),
// its log line, whether that was logged and whether the bound stopped a
// request. `outer` is the bound it was made in: a stop at an end they share
// is the outer one's too.
struct BoundState : std::enable_shared_from_this<BoundState> {
  uint64_t spanMs = 0;
  std::atomic<uint64_t> endsAt{0};
  std::string timeUpLine;
  const char* notSent = "";
  std::shared_ptr<BoundState> outer;
  std::atomic<bool> told{false};
  std::atomic<bool> stopped{false};
  bool pausable = false;  // an item's bound: downloads and installers stop its clock
};

}  // namespace detail

namespace {

using detail::BoundState;

// The run's innermost bound (null outside one), owned by its RequestBound.
RunAtomic<BoundState*> runBound{nullptr};
std::atomic<uint64_t> testBoundMs{0};

// Starts `bound`'s time now unless it runs already (its outer bound's first),
// and returns its end: no later than the outer bound's.
uint64_t Arm(BoundState& bound);

// Moves the ends of `bound` and of the item bounds outside it on by `ms`, up
// to the first bound that is not an item's (whose end still caps them).
void Extend(BoundState* bound, uint64_t ms) {
  if (bound == nullptr || !bound->pausable) return;
  Extend(bound->outer.get(), ms);
  uint64_t ends = bound->endsAt.load();
  if (ends == 0) return;
  ends += ms;
  if (bound->outer) {
    const uint64_t outer = bound->outer->endsAt.load();
    if (outer != 0) ends = std::min(ends, outer);
  }
  bound->endsAt = ends;
}

uint64_t Arm(BoundState& bound) {
  const uint64_t armed = bound.endsAt.load();
  if (armed != 0) return armed;
  uint64_t ends = platform::TickMs() + bound.spanMs;
  if (bound.outer) ends = std::min(ends, Arm(*bound.outer));
  uint64_t expected = 0;
  return bound.endsAt.compare_exchange_strong(expected, ends) ? ends : expected;
}

}  // namespace

RequestBound::RequestBound(std::string timeUpLine, const char* notSent, bool fromFirstRequest)
    : state_(std::make_shared<BoundState>()), previous_(runBound.load()) {
  const uint64_t test = testBoundMs.load();
  state_->spanMs = test != 0 ? test : kCheckBoundMs;
  if (previous_ != nullptr) state_->outer = previous_->shared_from_this();
  state_->timeUpLine = std::move(timeUpLine);
  state_->notSent = notSent;
  state_->pausable = fromFirstRequest;
  if (!fromFirstRequest) Arm(*state_);
  runBound = state_.get();
}

RequestBound::~RequestBound() {
  // A request cut at the bound, with none asked for after it, is told here.
  if (state_->stopped.load() && !state_->told.exchange(true)) WriteLogString(kLogWarning, state_->timeUpLine);
  runBound = previous_;
}

bool RequestBound::StoppedARequest() const { return state_->stopped.load(); }

CheckBound::CheckBound(const std::string& tag)
    : RequestBound(tag + " The check's time is up: no further request, the items not reached keep their records",
                   "Not sent: the check's time is up", false) {}

ItemBound::ItemBound(const std::string& tag, const std::string& item)
    : RequestBound(tag + " The item's time is up for " + item +
                   ": no further request, the item fails and keeps its record",
                   "Not sent: the item's time is up", true) {}

BoundPaused::BoundPaused() : since_(platform::TickMs()) {}

BoundPaused::~BoundPaused() { Extend(runBound.load(), platform::TickMs() - since_); }

std::optional<uint64_t> LeftOfBound() {
  BoundState* bound = runBound.load();
  if (bound == nullptr) return std::nullopt;
  const uint64_t ends = Arm(*bound);
  const uint64_t now = platform::TickMs();
  return ends > now ? ends - now : 0;
}

bool CheckTimeIsUp() {
  const std::optional<uint64_t> left = LeftOfBound();
  if (!left || *left != 0) return false;
  BoundState* bound = runBound.load();
  if (!bound->told.exchange(true)) WriteLogString(kLogWarning, bound->timeUpLine);
  return true;
}

std::shared_ptr<BoundState> BoundOfRun() {
  BoundState* bound = runBound.load();
  return bound != nullptr ? bound->shared_from_this() : nullptr;
}

void StopOnDeadline(const std::shared_ptr<BoundState>& bound) {
  const uint64_t ends = bound->endsAt.load();
  for (BoundState* at = bound.get(); at != nullptr && at->endsAt.load() == ends; at = at->outer.get()) {
    at->stopped = true;
  }
}

const char* NoteRequestNotSent() {
  const std::shared_ptr<BoundState> bound = BoundOfRun();
  if (!bound) return "";
  StopOnDeadline(bound);
  return bound->notSent;
}

void SetCheckBoundForTests(uint64_t ms) { testBoundMs = ms; }

}  // namespace content_http
