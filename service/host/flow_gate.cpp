// The check/update gate: its table and the one lock under which flows are
// admitted, begun, waited for and ended.
#include "service/host/flow_gate.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/immortal.h"
#include "service/host/state.h"

namespace {

using enum FlowKind;

constexpr FlowKinds kCheckHolders = KindBit(kStartupCheck) | KindBit(kCheck) | KindBit(kEditorCheck);
constexpr FlowKinds kSlotHolders =
    KindBit(kEditorCheck) | KindBit(kAppUpdate) | KindBit(kUnattendedPass) | KindBit(kRecovery);
constexpr FlowKinds kEveryKind = (1u << kFlowKindCount) - 1;
constexpr uint64_t kBound = kEarlierFlowWaitLimitMs;

// Who refuses whom, who waits for whom (see flow_gate.h for the columns).
// - A check, and the editor's check, begin only while no check runs and no
//   one holds the update slot: a check during an update returns at once.
// - The update slot is one: an app's update, the unattended pass and the
//   editor's check refuse each other. The recovery waits for its turn.
// - The start-up check waits for nothing: it runs inside the start-up
//   sequence, and plug flows begin only once that has ended. It is one place
//   for all the start-up's checks, from the first to the last (the USB
//   identification): at most 3 min + 19 s + 93 s + 3 min + N x (3 min +
//   3 s + 194 s) for N devices identified, the content-state lock held at
//   most 3 min and 3 s at a time (docs/service-architecture.md counts it).
// - An app's update and the recovery wait for the check and the plug entries
//   before them; the checks and the unattended pass for the plug entries only
//   (a running check does not hold the pass back: its items wait for it).
// - A plug flow begins when every flow before it has ended, one at a time.
constexpr FlowRule kRules[] = {
    {kStartupCheck, "start-up check", kHoldsCheck, kCheckHolders | kSlotHolders, 0, 0, 0, false},
    {kCheck, "check", kHoldsCheck, kCheckHolders | kSlotHolders, 0, KindBit(kPlugFlow), kBound, false},
    {kEditorCheck, "editor's check", kHoldsCheck | kHoldsSlot, kCheckHolders | kSlotHolders, 0, KindBit(kPlugFlow),
     kBound, false},
    {kAppUpdate, "app update", kHoldsSlot, kSlotHolders, 0, kCheckHolders | KindBit(kPlugFlow), kBound, false},
    {kUnattendedPass, "unattended pass", kHoldsSlot, kSlotHolders, 0, KindBit(kPlugFlow), kBound, false},
    {kRecovery, "recovery", kHoldsSlot, kSlotHolders, kBound, kCheckHolders | KindBit(kPlugFlow), kBound, false},
    {kPlugFlow, "plug flow", kHoldsPlug, 0, 0, kEveryKind, 0, true},
};
static_assert(std::size(kRules) == kFlowKindCount);

std::atomic<FlowGateHook> testHook{nullptr};
std::atomic<uint64_t> testBoundMs{0};

// A row's bound as it stands (0 stays "no bound").
uint64_t Bound(uint64_t tableMs) {
  const uint64_t test = testBoundMs.load();
  return tableMs != 0 && test != 0 ? test : tableMs;
}

}  // namespace

class FlowGate {
 public:
  // Outlives exit: detached workers (the event worker) may still wait on it.
  static FlowGate& Instance() {
    static platform::detail::Immortal<FlowGate> gate;
    return gate.get();
  }

  FlowTicket TryBegin(FlowKind kind) {
    const FlowRule& rule = RuleOf(kind);
    std::unique_lock<std::mutex> hold(lock_);
    bool refused = Refused(rule);
    if (FlowGateHook hook = testHook.load()) hook(kind);
    if (refused && rule.turnBoundMs != 0) {
      refused = !WaitUntil(hold, Bound(rule.turnBoundMs), [&] { return !Refused(rule); });
    }
    if (refused) return {};
    return FlowTicket(Enter(kind, true));
  }

  uint64_t ReportPlug() {
    const std::lock_guard<std::mutex> hold(lock_);
    if (workerEnded_) return 0;
    const uint64_t place = Enter(kPlugFlow, false);
    changed_.notify_all();
    return place;
  }

  FlowTicket BeginPlug(uint64_t waitMs) {
    std::unique_lock<std::mutex> hold(lock_);
    Entry* next = nullptr;
    const auto due = [&] {
      next = OldestReportedPlug();
      return next != nullptr && IsInitialized.load() && NothingBefore(next->place, RuleOf(kPlugFlow).waitsFor);
    };
    if (!WaitUntil(hold, waitMs, due)) return {};
    if (FlowGateHook hook = testHook.load()) hook(kPlugFlow);
    next->running = true;
    PublishFlags();
    return FlowTicket(next->place);
  }

  size_t ForgetReportedPlugs() {
    const std::lock_guard<std::mutex> hold(lock_);
    return ForgetReported();
  }

  void WorkerBegan() {
    const std::lock_guard<std::mutex> hold(lock_);
    ++workers_;
    workerEnded_ = false;
  }

  size_t WorkerEnded() {
    const std::lock_guard<std::mutex> hold(lock_);
    if (workers_ > 0 && --workers_ > 0) return 0;
    workerEnded_ = true;
    return ForgetReported();
  }

  bool WaitForEarlier(uint64_t place) {
    std::unique_lock<std::mutex> hold(lock_);
    const Entry* self = Find(place);
    if (self == nullptr) return true;
    const FlowRule& rule = RuleOf(self->kind);
    return WaitUntil(hold, Bound(rule.waitBoundMs), [&] { return NothingBefore(place, rule.waitsFor); });
  }

  bool WaitWhileACheckRuns(const std::function<void()>& onWait) {
    std::unique_lock<std::mutex> hold(lock_);
    const auto clear = [&] {
      return std::none_of(entries_.begin(), entries_.end(),
                          [](const Entry& e) { return e.running && Contains(kCheckHolders, e.kind); });
    };
    if (clear()) return true;
    const uint64_t start = platform::TickMs();
    if (onWait) {
      hold.unlock();
      onWait();
      hold.lock();
    }
    const uint64_t bound = Bound(kBound);
    const uint64_t spent = platform::TickMs() - start;
    return spent < bound ? WaitUntil(hold, bound - spent, clear) : clear();
  }

  void End(uint64_t place) {
    const std::lock_guard<std::mutex> hold(lock_);
    std::erase_if(entries_, [place](const Entry& entry) { return entry.place == place; });
    PublishFlags();
    changed_.notify_all();
  }

  void Notify() {
    const std::lock_guard<std::mutex> hold(lock_);
    changed_.notify_all();
  }

 private:
  struct Entry {
    uint64_t place;
    FlowKind kind;
    bool running;  // false: a plug entry reported, its flow not begun
  };

  uint64_t Enter(FlowKind kind, bool running) {
    entries_.push_back({++lastPlace_, kind, running});
    PublishFlags();
    return lastPlace_;
  }

  bool Refused(const FlowRule& rule) const {
    if (rule.needsInitialized && !IsInitialized.load()) return true;
    return std::any_of(entries_.begin(), entries_.end(),
                       [&](const Entry& e) { return e.running && Contains(rule.refusedBy, e.kind); });
  }

  bool NothingBefore(uint64_t place, FlowKinds kinds) const {
    return std::none_of(entries_.begin(), entries_.end(),
                        [&](const Entry& e) { return e.place < place && Contains(kinds, e.kind); });
  }

  Entry* OldestReportedPlug() {
    for (Entry& entry : entries_) {
      if (entry.kind == kPlugFlow && !entry.running) return &entry;
    }
    return nullptr;
  }

  Entry* Find(uint64_t place) {
    for (Entry& entry : entries_) {
      if (entry.place == place) return &entry;
    }
    return nullptr;
  }

  // The reported plug entries whose flows have not begun are dropped; their
  // waiters go on. Returns how many.
  size_t ForgetReported() {
    const size_t forgotten =
        std::erase_if(entries_, [](const Entry& entry) { return entry.kind == kPlugFlow && !entry.running; });
    changed_.notify_all();
    return forgotten;
  }

  // Waits until `ready`, at most `boundMs` of program time (0: no bound).
  // It wakes when the gate changes (every change notifies) or at the bound,
  // never to look in between.
  template <class Ready>
  bool WaitUntil(std::unique_lock<std::mutex>& hold, uint64_t boundMs, Ready ready) {
    if (boundMs == 0) {
      changed_.wait(hold, ready);
      return true;
    }
    const uint64_t start = platform::TickMs();
    while (!ready()) {
      const uint64_t waited = platform::TickMs() - start;
      if (waited >= boundMs) return false;
      changed_.wait_for(hold, std::chrono::milliseconds(platform::ScaledMs(boundMs - waited)));
    }
    return true;
  }

  void PublishFlags() {
    uint8_t held = 0;
    for (const Entry& entry : entries_) {
      if (entry.running) held |= RuleOf(entry.kind).holds;
    }
    IsChecking = (held & kHoldsCheck) != 0;
    IsUpdating = (held & kHoldsSlot) != 0;
    IsPlugFlowRunning = (held & kHoldsPlug) != 0;
  }

  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Entry> entries_;  // in place order
  uint64_t lastPlace_ = 0;
  int workers_ = 0;           // event workers running
  bool workerEnded_ = false;  // the last one ended: plug entries take no place
};

std::span<const FlowRule> FlowRules() { return kRules; }

const FlowRule& RuleOf(FlowKind kind) { return kRules[static_cast<size_t>(kind)]; }

FlowTicket::FlowTicket(FlowTicket&& other) noexcept : place_(std::exchange(other.place_, 0)) {}

FlowTicket& FlowTicket::operator=(FlowTicket&& other) noexcept {
  if (this != &other) {
    End();
    place_ = std::exchange(other.place_, 0);
  }
  return *this;
}

bool FlowTicket::WaitForEarlierFlows() const { return place_ == 0 || FlowGate::Instance().WaitForEarlier(place_); }

void FlowTicket::End() {
  if (place_ == 0) return;
  FlowGate::Instance().End(std::exchange(place_, 0));
}

FlowTicket TryBeginFlow(FlowKind kind) {
  if (kind == kPlugFlow) return {};
  return FlowGate::Instance().TryBegin(kind);
}

uint64_t ReportPlugEntry() { return FlowGate::Instance().ReportPlug(); }

FlowTicket BeginPlugFlow(uint64_t waitMs) { return FlowGate::Instance().BeginPlug(waitMs); }

size_t ForgetReportedPlugEntries() { return FlowGate::Instance().ForgetReportedPlugs(); }

void PlugWorkerBegan() { FlowGate::Instance().WorkerBegan(); }

size_t PlugWorkerEnded() { return FlowGate::Instance().WorkerEnded(); }

bool WaitForRunningCheck(const std::function<void()>& onWait) {
  return FlowGate::Instance().WaitWhileACheckRuns(onWait);
}

void NotifyFlowGate() { FlowGate::Instance().Notify(); }

void SetFlowGateTestHook(FlowGateHook hook) { testHook = hook; }

void SetFlowWaitBoundForTests(uint64_t ms) { testBoundMs = ms; }
