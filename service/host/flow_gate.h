// The check/update gate: which flows may begin beside which, and which wait
// for which. The rules are one table (FlowRules(), docs/service-architecture.md
// "The check/update gate" is written from it); every check, update, recovery
// and USB plug flow takes its place through here, and only the gate writes
// the busy flags IsChecking, IsUpdating and IsPlugFlowRunning (state.h), which
// anyone may read.
//
// Every admitted flow holds a place in arrival order; a USB plug entry holds
// its place from the moment the listener reports it, before its flow begins.
// A flow that must not act on records an earlier flow is still writing waits
// for it once, before it chooses its items (FlowTicket::WaitForEarlierFlows).
// Waits wake only when the gate changes (a flow begins its turn, ends or is
// reported; IsInitialized is set and NotifyFlowGate called) or their bound
// passes, never at a poll, and count program time (VYX_TIME_SCALE).
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

enum class FlowKind : uint8_t {
  kStartupCheck,    // the start-up sequence's checks, one place from the first to the last: the HAL, option and
                    // family checks, the framework and SDK check, the USB identification (StartupCheckPlace)
  kCheck,           // CheckVersion: an app's check, the daily check, the recovery's own check
  kEditorCheck,     // the editor's check, which also holds the update slot
  kAppUpdate,       // an app's update all / update one, the editor's content update
  kUnattendedPass,  // the unattended update pass
  kRecovery,        // the recovery's steps
  kPlugFlow,        // the flow of one USB event entry
};
inline constexpr int kFlowKindCount = 7;

// A set of kinds, one bit per kind.
using FlowKinds = uint8_t;
constexpr FlowKinds KindBit(FlowKind kind) { return static_cast<FlowKinds>(1u << static_cast<unsigned>(kind)); }
constexpr bool Contains(FlowKinds set, FlowKind kind) { return (set & KindBit(kind)) != 0; }

// What a flow holds while it runs.
enum FlowHolds : uint8_t {
  kHoldsCheck = 1,  // IsChecking
  kHoldsSlot = 2,   // IsUpdating, the update slot
  kHoldsPlug = 4,   // IsPlugFlowRunning
};

// One row of the gate's table.
struct FlowRule {
  FlowKind kind;
  const char* name;
  uint8_t holds;  // FlowHolds
  // A running flow of one of these kinds refuses it...
  FlowKinds refusedBy;
  // ...unless it waits for its turn instead, at most this long (0: refused at once).
  uint64_t turnBoundMs;
  // The flows of these kinds that began (or, a plug entry, were reported)
  // before it: it waits for them before it chooses its items...
  FlowKinds waitsFor;
  // ...at most this long (0: for as long as they run).
  uint64_t waitBoundMs;
  // It begins only once the service is initialized (IsInitialized).
  bool needsInitialized;
};

// The table, one row per kind, in FlowKind order.
std::span<const FlowRule> FlowRules();
const FlowRule& RuleOf(FlowKind kind);

// How long (program time) the bounded waits last.
inline constexpr uint64_t kEarlierFlowWaitLimitMs = 10ull * 60 * 1000;

// An admitted flow's place. Ends (gives back what it holds) once: by End() or
// when it goes out of scope, exceptions included. Empty when not admitted.
class FlowTicket {
 public:
  FlowTicket() = default;
  FlowTicket(FlowTicket&& other) noexcept;
  FlowTicket& operator=(FlowTicket&& other) noexcept;
  ~FlowTicket() { End(); }
  FlowTicket(const FlowTicket&) = delete;
  FlowTicket& operator=(const FlowTicket&) = delete;

  explicit operator bool() const { return place_ != 0; }
  bool Held() const { return place_ != 0; }
  uint64_t Place() const { return place_; }

  // The row's wait before the flow chooses its items: true once no earlier
  // flow of the kinds it waits for is reported or running; false when one
  // still is at the row's bound. Never call it holding the content-state lock.
  bool WaitForEarlierFlows() const;
  // Ends the flow now; later calls and the end of the scope do nothing, so a
  // slot that another flow has taken since is never cleared.
  void End();

 private:
  friend class FlowGate;
  explicit FlowTicket(uint64_t place) : place_(place) {}
  uint64_t place_ = 0;
};

// Admits a flow of `kind` when no running flow refuses it; an empty ticket
// otherwise. A kind with a turn bound waits for its turn instead, up to the
// bound. Plug flows are admitted through BeginPlugFlow only.
FlowTicket TryBeginFlow(FlowKind kind);

// A USB plug entry was reported: its place, held until its flow ends. 0 (no
// place) once the event worker has ended and none runs again: nobody would
// begin its flow.
uint64_t ReportPlugEntry();
// The event worker: waits at most `waitMs` (program time; 0: until one comes)
// for the turn of the oldest reported plug entry and begins its flow; empty
// when none came. The ticket's Place() is that entry's.
FlowTicket BeginPlugFlow(uint64_t waitMs);
// Forgets reported plug entries that will never run (tests that drop the
// queue); their waiters go on. Returns how many it forgot.
size_t ForgetReportedPlugEntries();

// The event worker began / ended (it holds this from its start to its end,
// however it ends). When the last one ends, the reported plug entries are
// forgotten (returns how many) and later reports take no place until a worker
// begins again, so no check or update waits for flows that nobody will run.
void PlugWorkerBegan();
size_t PlugWorkerEnded();

// The item flows' own wait for a running check (the unattended pass does not
// wait for a check before it chooses its items; under every other update the
// wait finds none and returns at once). `onWait` runs once, before the wait,
// when a check runs. False when a check still runs at kEarlierFlowWaitLimitMs.
bool WaitForRunningCheck(const std::function<void()>& onWait = {});

// Wakes the gate's waiters to look again. Every store of true to
// IsInitialized is followed by it: plug flows wait for that flag, and the
// gate's waits do not poll.
void NotifyFlowGate();

// Tests only: called inside every admission step, after the running flows
// were read and before the new flow is entered (nullptr in the service).
using FlowGateHook = void (*)(FlowKind);
void SetFlowGateTestHook(FlowGateHook hook);
// Tests only: every bounded wait of the gate lasts `ms` of program time
// instead of its row's bound (0: the table's bounds again).
void SetFlowWaitBoundForTests(uint64_t ms);
