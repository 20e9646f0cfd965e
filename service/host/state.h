// Process-wide state that several workers read and write, grouped by the
// subsystem it belongs to; each value names the functions or files that write
// it. Everyone else only reads it.
//
// Flags and counters are std::atomic: one flow sets them, others poll. The
// busy flags of checks, updates and plug flows are written by their gate
// alone (service/host/flow_gate.h).
// The shared texts all sit behind one process-wide lock (Shared<T>), so two
// flows that reach the same text at once never see a torn value; a flow that
// must read and change a text as one step uses With().
// No one holds that lock across file, registry or network I/O: read first,
// then take the lock to store (docs/service-architecture.md).
//
// Values marked "run" belong to one run (RunAtomic, RunText: run_context.h):
// each run reads and writes its own copy, so a background run's outcome never
// becomes an app update's. Code outside any run uses the process-wide copy.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "service/host/run_context.h"

namespace platform {
class NamedLock;
}

// The one lock of all shared texts. Recursive, so a With() callback may read
// another shared value.
std::recursive_mutex& SharedStateLock();

// A value shared between threads, guarded by SharedStateLock().
template <class T>
class Shared {
 public:
  Shared() = default;
  explicit Shared(T initial) : value_(std::move(initial)) {}
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  T Get() const {
    std::lock_guard<std::recursive_mutex> hold(SharedStateLock());
    return value_;
  }
  void Set(T value) {
    std::lock_guard<std::recursive_mutex> hold(SharedStateLock());
    value_ = std::move(value);
  }
  // Runs fn(value&) under the lock and returns its result.
  template <class Fn>
  auto With(Fn&& fn) {
    std::lock_guard<std::recursive_mutex> hold(SharedStateLock());
    return fn(value_);
  }
  template <class Fn>
  auto With(Fn&& fn) const {
    std::lock_guard<std::recursive_mutex> hold(SharedStateLock());
    return fn(static_cast<const T&>(value_));
  }

  operator T() const { return Get(); }
  Shared& operator=(T value) {
    Set(std::move(value));
    return *this;
  }
  bool operator==(const T& other) const {
    std::lock_guard<std::recursive_mutex> hold(SharedStateLock());
    return value_ == other;
  }

 private:
  T value_{};
};

using SharedText = Shared<std::wstring>;
using SharedNarrowText = Shared<std::string>;
// A text of the current run (service/host/run_context.h).
using RunText = RunShared<std::wstring>;

// ---- Program and service frame (main.cpp, the service frame) ----
class CServiceBase;
extern std::atomic<CServiceBase*> ServiceInstance;  // main.cpp, before the dispatcher starts
extern std::atomic<uint32_t> StatusCheckPoint;      // the service frame's status reports; starts at 1

// ---- Host helpers (service/host) ----
extern std::atomic<bool> DebugLogEnabled;         // InitLogging, once at start
extern std::atomic<int32_t> ChassisType;          // ProbeChassisType (platform probes), once at start
extern std::atomic<int32_t> UpdateItemCount;      // CountPendingUpdates (records)
// run: FindDeviceSection (INI records), the USB plug-in flow (devices/inventory),
// the family record repair of AppUpdate (companion).
extern RunText CurrentDeviceName;

// ---- Content-service client (service/content) ----
extern SharedText TokenUrl;                       // SelectServerMode, EnsureContentSettings
extern SharedText ProfilesUrl;                    // SelectServerMode, EnsureContentSettings
extern SharedText TokenFormBody;                  // SelectServerMode, EnsureContentSettings
extern SharedText BusinessModeValue;              // SelectServerMode; "0"
extern SharedText ModelListSection;               // SelectServerMode; "none"
extern SharedText JwtToken;                       // GetLimitedToken, GetLimitedTimeToken (the access token)
// JwtToken holds a token the content service handed out, which GetLimitedToken
// may reuse: GetLimitedToken, GetLimitedTimeToken; cleared after a failure by
// the device recovery and the editor's device content and HAL items
// (devices/engine), so that the next call of any run fetches anew.
extern std::atomic<bool> TokenStored;
// run: the run holds a valid token, as its own last GetLimitedToken (or the
// renewal of its model-name query) left it; another run's fetch never clears it.
extern RunAtomic<bool> TokenValid;
extern std::atomic<bool> TokenNeverFetched;       // GetLimitedToken; starts set
extern std::atomic<uint64_t> TokenTime;           // GetLimitedToken: program-time tick of its fetch
extern std::atomic<bool> IsChinaRegion;           // GetCountryCode
// The version sweep (workers/version_sweep.cpp): the country is asked once per process.
extern std::atomic<bool> IsCountryQueried;
extern RunAtomic<int32_t> NewestIndex;           // run: the profile queries; starts at -1
extern RunText NextPageUrl;                       // run: the profile queries
extern RunText NewestVersion;                     // run: the profile queries; "0"
// run: FilterDependanceByCategory; put back by the device update's firmware
// step after its USB re-probe.
extern RunAtomic<int32_t> SelectionCount;
// run: ResetDownloadState, the update lists' comparisons (devices/engine),
// SelfUpdate (companion); "0".
extern RunText CurrentLocalVersion;
extern RunText CurrentServerVersion;              // run: the same writers; "0"
extern RunAtomic<int32_t> DownloadAttempt;       // run: the package download
extern std::atomic<void*> NetpullModule;          // BindDownloadLibrary, once
// run: every content step that fails (queries, token, country, download,
// digest, installers) and every check and update flow (device engine, HAL
// family, companion); the update runners clear it for each item.
extern RunAtomic<int32_t> UpdateError;
// run: the installers (exit 255 of a label that asks for a restart), AppUpdate
// (framework or main SDK below their restart versions), the device update's
// SDK step.
extern RunAtomic<bool> RestartNeeded;
// run: the installers with accepted codes; cleared by the device update's
// firmware step before each flash.
extern RunAtomic<bool> FwUpdateSucceeded;

// ---- Local channels (service/ipc) ----
// Set by the control-centre app's SUPPORT SOCKET request (workers), cleared
// by the UI socket server when that app's session ends.
extern std::atomic<bool> IsRampartHouseConnected;
// Set by the editor's sync-status refresh request (workers), cleared by the UI
// socket server when the editor's session ends.
extern std::atomic<bool> IsLumoVidodezConnected;
extern std::atomic<bool> PipeConnected;            // the control-centre pipe client
extern std::atomic<int> controlCenterPipe;  // the pipe client: its descriptor, -1 when closed
// ChooseProtocolVersion (devices/inventory, start-up) clears it for an old
// control-centre service; starts set.
extern std::atomic<bool> ControlCenterProtocolV2;
// run: the wait for the control centre's rescan. A USB plug flow or the
// device update run (devices) arms it through ArmRescanWait when it asks the
// control centre to rescan (or, a plug flow that expects no answer, disarms
// it); the control centre's RESCANEND (pipe client, AnswerRescanWait) goes to
// the run that armed it last, and the flows clear it after their wait.
// DeviceRescanState is what that run was answered.
extern RunAtomic<bool> DeviceRescanPending;
extern RunAtomic<int32_t> DeviceRescanState;
// Sets the calling run's DeviceRescanPending to `expected` and makes the wait
// this run's: an earlier run's armed wait is taken over (its flag cleared, as
// one answer now ends both), and the control centre's next RESCANEND is this
// run's.
void ArmRescanWait(bool expected);
// The control centre's RESCANEND: clears the waiting run's DeviceRescanPending
// and, for the states 0 and 1, sets its DeviceRescanState. Nothing when that
// run has ended.
void AnswerRescanWait(const std::wstring& state);
// True while the run that armed the wait last is still running and waits for
// the answer; a run that armed and ended leaves nothing pending.
bool RescanWaitPending();
// The USB plug flows and the editor's device HAL item (devices) set it; the
// pipe client's sync-status change clears it.
extern std::atomic<bool> DevicePlugChanged;
extern std::atomic<void*> RpcBindingVector;        // the RPC endpoint (Run sets, Unregister clears)
// The partner socket reads it. Cleared by InitializeService (when a recovery
// is asked for, and when none is) and by the recovery worker when it finds
// none to do. Starts set.
extern std::atomic<bool> SuppressPartnerDownloadNotice;

// ---- Lighting service client (service/lighting) ----
class LumoServiceHelper;
// The helper while one exists: LumoServiceHelper::GetInstance, Release. Users
// hold their own handle, so forgetting it here frees the object only when the
// last of them lets go.
extern Shared<std::shared_ptr<LumoServiceHelper>> lumoServiceHelperInstance;
// run: the device update's HAL step and the HAL family update set it; the
// update runners clear it at the start of a run and after the restart.
extern RunAtomic<bool> NeedRestartLightingService;

// ---- Devices: inventory, check and update engine, HAL family (service/devices); the update requests ----
// The apps' update requests (workers: the control centre's update all / one,
// the editor's update all / one) and the control-centre runner's end.
extern std::atomic<bool> IsVidodezUpdating;
// The control centre's update request (workers): set for 85 and 87, cleared for
// 86 and 88. Read by the device update's firmware step and the HAL family update.
extern std::atomic<bool> AllowFirmwareUpdate;
// run: GetAutoUpdateList (devices/engine), the HAL family update, the family
// HAL recovery (companion); the unattended pass clears it after its refresh notice.
extern RunAtomic<bool> NBDTHalUpdated;
extern std::atomic<int32_t> vidodezVersionKnown;  // the editor's preview-version request (workers)
// run: every check and update flow; AppUpdatePublication leaves the ended app
// update's figure as the process-wide one (AppUpdateProgress).
extern RunAtomic<int32_t> UpdatePercentage;
extern RunAtomic<int32_t> StepTopPercentage;     // run: the editor's content update (workers)
// The app update that runs now (the control centre's or the lighting
// editor's) publishes its run here for the lighting editor's progress
// question; when it ends, the figure it ended on stays as the process-wide
// UpdatePercentage, unless the next run has published itself meanwhile (a run
// gives the slot back before its end).
class AppUpdatePublication {
 public:
  AppUpdatePublication();  // publishes the calling thread's run
  ~AppUpdatePublication();
  AppUpdatePublication(const AppUpdatePublication&) = delete;
  AppUpdatePublication& operator=(const AppUpdatePublication&) = delete;

 private:
  RunHandle run_;
};
// UpdatePercentage of the published app update; the process-wide one when none runs.
int32_t AppUpdateProgress();
extern std::atomic<void*> ScoutlineModule;        // the non-USB detection (detection library binding)
extern SharedText MBName;                         // the non-USB detection (devices/inventory); "none"
extern SharedText UpdateTargetName;               // the control centre's update-one request (workers)
// run: the USB plug-out flow, the lighting helper's sync-status write
// (lighting), the editor's device list (records), the pipe notices (answers),
// the family record repair of AppUpdate (companion).
extern RunText CurrentDeviceType;
extern RunText CurrentFWLocalVersion;             // run: the device update's firmware steps (devices/engine); "0"
extern RunText CurrentFWServerVersion;            // run: the device update's firmware steps (devices/engine); "0"
extern SharedText VidodezPreviewVersion;          // the editor's preview-version request (workers); "1.0.0"
// VIDPID texts (UTF-8) of the devices whose firmware is being flashed: the
// device update's look-up (devices/engine), and for the length of a flash the
// flashed device's own ids (its record's PID, each flashed row's); the
// device-change listener reads it.
extern Shared<std::vector<std::string>> FirmwareIdList;
// Notebook keyboard HID access: the keyboard probe (devices/inventory);
// KbLayoutType also the family's keyboard layout query (devices/family).
extern std::unique_ptr<platform::NamedLock> NBHalMutexHandle;  // "Global\OvxNBHalMutex" once created
extern std::atomic<uint8_t> KbReportId;
extern std::atomic<uint32_t> KbLedList;
extern std::atomic<int32_t> KbLayoutType;
extern std::atomic<uint32_t> KbStatusType;
extern std::atomic<uint32_t> KbFeatureReportLength;
extern SharedText KbHidDevicePath;
// Device-change events, "1_<VIDPID>" arrival and "0_<VIDPID>" removal: the
// device-change listener adds, the event worker takes (under the mutex);
// both live in devices/device_events.
extern std::deque<std::wstring> DeviceEventQueue;
extern std::mutex DeviceEventQueueMutex;
extern std::atomic<bool> SuppressDeviceEvents;    // the device update's firmware step, around its flashes

// ---- Workers: start-up sequence, schedules, recovery, requests (service/workers) ----
// InitializeService: cleared early in it, set at its end (a store of true is
// followed by NotifyFlowGate(): the gate's waits for it do not poll).
extern std::atomic<bool> IsInitialized;
extern std::atomic<bool> IsRecoveryDone;          // InitializeService when no recovery is asked for, else Recovery
// The check/update gate's view of what runs (flow_gate.cpp writes them; read
// them, never store them): a check (CheckVersion, creatorcheckversion, the
// start-up's desktop check), a USB plug flow of the event worker, and the
// update slot (the apps' updates, the unattended pass, the recovery, the
// editor's check).
extern std::atomic<bool> IsChecking;
extern std::atomic<bool> IsPlugFlowRunning;
extern std::atomic<bool> IsUpdating;
// run: AppUpdate (companion), the HAL family update, the device update's HTML
// and SDK steps.
extern RunAtomic<bool> NeedStartFramework;
extern std::atomic<bool> IsCheckDone;             // CheckVersion and Autocheck
extern std::atomic<bool> IsCheckNoResponse;       // CheckVersion
extern std::atomic<bool> IsAutocheckWaiting;      // Autocheck
extern std::atomic<bool> IsAutoUpdateDone;        // AutoUpdate
extern std::atomic<bool> IsAutoUpdateNoResponse;  // AutoUpdate
extern std::atomic<bool> IsAutoUpdateWaiting;     // AutoUpdate
extern SharedText TestMode;                       // the start-up sequence; "0"
// The control centre's update request and its runner's end (workers); "NORMAL".
extern SharedText ServiceUpdateStatus;
extern SharedNarrowText ProductLine;              // GetProductLine (devices/inventory); "MB"
extern SharedNarrowText StartupProductLine;       // the start-up sequence; "MB"
