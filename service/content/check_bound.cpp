// The request bound, owned by the run's values.
#include "service/content/check_bound.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/clock.h"
#include "service/host/log.h"
#include "service/host/state.h"

namespace content_http {

namespace detail {

// One bound: its span, its log line, whether that was logged and whether the
// bound stopped a request. A check's bound ends at `endsAt` (a program-time
// tick); an item's bound has used what its requests were charged: `chargedMs`
// for the spans ended, and while `inFlight` spans run, the time since `since`.
// `outer` is the bound it was made in: its time left caps this one's.
struct BoundState {
  uint64_t spanMs = 0;
  RequestBound::Counts counts = RequestBound::Counts::WallTime;
  uint64_t endsAt = 0;  // wall-time bounds only
  std::string timeUpLine;
  const char* notSent = "";
  std::shared_ptr<BoundState> outer;
  std::atomic<bool> told{false};
  std::atomic<bool> stopped{false};

  std::mutex lock;
  uint64_t chargedMs = 0;
  int inFlight = 0;
  uint64_t since = 0;

  bool ChargesRequests() const { return counts == RequestBound::Counts::RequestTime; }

  void BeginSpan(uint64_t now) {
    const std::lock_guard<std::mutex> hold(lock);
    if (inFlight++ == 0) since = now;
  }
  void EndSpan(uint64_t now) {
    const std::lock_guard<std::mutex> hold(lock);
    if (--inFlight == 0) chargedMs += now - since;
  }
  // This bound's own time left at `now`, its outer bounds aside.
  uint64_t OwnLeft(uint64_t now) {
    if (!ChargesRequests()) return endsAt > now ? endsAt - now : 0;
    const std::lock_guard<std::mutex> hold(lock);
    const uint64_t used = chargedMs + (inFlight > 0 ? now - since : 0);
    return spanMs > used ? spanMs - used : 0;
  }
  // The time left at `now`: no more than any outer bound's.
  uint64_t Left(uint64_t now) {
    uint64_t left = OwnLeft(now);
    for (BoundState* at = outer.get(); at != nullptr && left != 0; at = at->outer.get()) {
      left = std::min(left, at->OwnLeft(now));
    }
    return left;
  }
};

}  // namespace detail

namespace {

using detail::BoundState;

// The run's innermost bound (null outside one). The run's values own it, as
// do its RequestBound and whoever read it, so no reader finds it freed.
RunShared<std::shared_ptr<BoundState>> runBound;
std::atomic<uint64_t> testBoundMs{0};

}  // namespace

RequestBound::RequestBound(std::string timeUpLine, const char* notSent, Counts counts)
    : state_(std::make_shared<BoundState>()) {
  const uint64_t test = testBoundMs.load();
  state_->spanMs = test != 0 ? test : kCheckBoundMs;
  state_->counts = counts;
  if (counts == Counts::WallTime) state_->endsAt = platform::TickMs() + state_->spanMs;
  state_->outer = runBound.Get();
  state_->timeUpLine = std::move(timeUpLine);
  state_->notSent = notSent;
  runBound = state_;
}

RequestBound::~RequestBound() {
  // A request cut at the bound, with none asked for after it, is told here.
  if (state_->stopped.load() && !state_->told.exchange(true)) WriteLogString(kLogWarning, state_->timeUpLine);
  runBound = state_->outer;
}

bool RequestBound::StoppedARequest() const { return state_->stopped.load(); }

CheckBound::CheckBound(const std::string& tag)
    : RequestBound(tag + " The check's time is up: no further request, the items not reached keep their records",
                   "Not sent: the check's time is up", Counts::WallTime) {}

ItemBound::ItemBound(const std::string& tag, const std::string& item)
    : RequestBound(tag + " The item's time is up for " + item +
                       ": no further request, the item fails and keeps its record",
                   "Not sent: the item's time is up", Counts::RequestTime) {}

RequestTime::RequestTime() {
  const uint64_t now = platform::TickMs();
  for (std::shared_ptr<BoundState> at = BoundOfRun(); at; at = at->outer) {
    if (!at->ChargesRequests()) continue;
    at->BeginSpan(now);
    charged_.push_back(at);
  }
}

RequestTime::~RequestTime() { End(); }

void RequestTime::End() {
  if (ended_.exchange(true)) return;
  const uint64_t now = platform::TickMs();
  for (const std::shared_ptr<BoundState>& bound : charged_) bound->EndSpan(now);
}

void PauseBeforeRetry(uint64_t ms) {
  if (const std::optional<uint64_t> left = LeftOfBound()) ms = std::min(ms, *left);
  const RequestTime pausing;
  platform::SleepMs(ms);
}

bool detail::LookUpTries(const std::function<bool()>& tryOnce,
                         const std::function<void(const std::string& error)>& onFailure, uint64_t pauseMs,
                         int attempts) {
  for (int tries = 0; tries < attempts; ++tries) {
    std::string error;
    try {
      if (tryOnce()) return true;
    } catch (const std::exception& raised) {
      error = raised.what();
    }
    onFailure(error);
    PauseBeforeRetry(pauseMs);
  }
  return false;
}

std::optional<uint64_t> LeftOfBound() {
  const std::shared_ptr<BoundState> bound = BoundOfRun();
  if (!bound) return std::nullopt;
  return bound->Left(platform::TickMs());
}

bool CheckTimeIsUp() {
  const std::shared_ptr<BoundState> bound = BoundOfRun();
  if (!bound || bound->Left(platform::TickMs()) != 0) return false;
  if (!bound->told.exchange(true)) WriteLogString(kLogWarning, bound->timeUpLine);
  return true;
}

std::shared_ptr<BoundState> BoundOfRun() { return runBound.Get(); }

void StopOnDeadline(const std::shared_ptr<BoundState>& bound) {
  // The bound that cut the request stopped it, and so did each outer bound
  // whose own time ran out with it.
  bound->stopped = true;
  const uint64_t now = platform::TickMs();
  for (BoundState* at = bound->outer.get(); at != nullptr; at = at->outer.get()) {
    if (at->OwnLeft(now) == 0) at->stopped = true;
  }
}

const char* NoteRequestNotSent() {
  const std::shared_ptr<BoundState> bound = BoundOfRun();
  if (!bound) return "";
  StopOnDeadline(bound);
  return bound->notSent;
}

void SetCheckBoundForTests(uint64_t ms) { testBoundMs = ms; }

bool LookUpWithRetries(const std::function<void()>& query, const std::string& failText,
                       const std::function<void()>& onFail, LogLevel level) {
  return LookUp(query, [&] {
    WriteLogString(level, failText);
    if (onFail) onFail();
  });
}

}  // namespace content_http
