// Process-wide state that several workers read and write, grouped by the
// subsystem that writes it; each value names its writer(s). Every other
// subsystem only reads it. Values of subsystems not built yet are kept here
// with their owner, so the flows that will write them find them in place.
//
// Flags and counters are std::atomic: one flow sets them, others poll. A flow
// that tests a busy flag and then sets it does both in one step
// (compare_exchange_strong; the check and update flags through their gate).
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

// Takes a busy flag in one step: true when it was clear and is now the caller's.
inline bool TakeFlag(std::atomic<bool>& flag) {
  bool idle = false;
  return flag.compare_exchange_strong(idle, true);
}

// The check/update gate. A check and an update never both get past their
// guards: a check takes IsChecking only while no update holds IsUpdating, and
// the update slot is taken in the same locked step, so once a run holds the
// slot no check begins until it gives the slot back. A check that was already
// running when the slot was taken is the only one the run can meet; the run
// waits for it before it takes the content-state lock (the check takes that
// lock for each of its items), never while holding it. The flags are given
// back by a plain store (FlagRelease).
// True when IsChecking is now the caller's: no check ran and no update held the slot.
bool TryBeginCheck();
// True when IsUpdating (the update slot) is now the caller's.
bool TryBeginUpdate();
// True when both IsUpdating and IsChecking are now the caller's (a check that
// keeps updates out while it runs).
bool TryBeginUpdateAndCheck();
// Tests only: called inside TryBeginCheck's step, after the update flag was
// read and before the check flag is taken (nullptr in the service).
extern std::atomic<void (*)()> CheckGateTestHook;

// Clears a taken busy flag when the scope ends, however it ends.
class FlagRelease {
 public:
  explicit FlagRelease(std::atomic<bool>& flag) : flag_(flag) {}
  ~FlagRelease() { flag_ = false; }
  FlagRelease(const FlagRelease&) = delete;
  FlagRelease& operator=(const FlagRelease&) = delete;

 private:
  std::atomic<bool>& flag_;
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
extern std::atomic<int32_t> ChassisType;          // platform probes
extern std::atomic<int32_t> UpdateItemCount;      // the pending-update count
extern RunText CurrentDeviceName;                 // run: FindDeviceSection (INI records), the USB plug flows

// ---- Content-service client (service/content) ----
extern SharedText TokenUrl;                       // SelectServerMode, EnsureContentSettings
extern SharedText ProfilesUrl;                    // SelectServerMode, EnsureContentSettings
extern SharedText TokenFormBody;                  // SelectServerMode, EnsureContentSettings
extern SharedText BusinessModeValue;              // SelectServerMode; "0"
extern SharedText ModelListSection;               // SelectServerMode; "none"
extern SharedText JwtToken;                       // the access token
extern std::atomic<bool> TokenValid;              // the access token
extern std::atomic<bool> TokenNeverFetched;       // the access token; starts set
extern std::atomic<uint64_t> TokenTime;           // the access token: program-time tick of its fetch
extern std::atomic<bool> IsChinaRegion;           // the country-code query
extern std::atomic<bool> IsCountryQueried;        // CheckVersion (workers): the country is asked once per process
extern RunAtomic<int32_t> NewestIndex;           // run: the profile queries; starts at -1
extern RunText NextPageUrl;                       // run: the profile queries
extern RunText NewestVersion;                     // run: the profile queries; "0"
extern RunAtomic<int32_t> SelectionCount;        // run: the dependency selection
extern RunText CurrentLocalVersion;               // run: ResetDownloadState, the check flows; "0"
extern RunText CurrentServerVersion;              // run: ResetDownloadState, the check flows; "0"
extern RunAtomic<int32_t> DownloadAttempt;       // run: the package download
extern std::atomic<void*> NetpullModule;          // BindDownloadLibrary, once
// Every content step that fails (queries, token, download, digest, installers)
// and the HAL family check (devices).
extern RunAtomic<int32_t> UpdateError;  // run
extern RunAtomic<bool> RestartNeeded;            // run: the installers
extern RunAtomic<bool> FwUpdateSucceeded;        // run: the installers

// ---- Local channels (service/ipc) ----
extern std::atomic<bool> IsRampartHouseConnected;  // the UI socket server
extern std::atomic<bool> IsLumoVidodezConnected;   // the UI socket server
extern std::atomic<bool> PipeConnected;            // the control-centre pipe client
extern std::atomic<int> controlCenterPipe;  // the pipe client: its descriptor, -1 when closed
extern std::atomic<bool> ControlCenterProtocolV2;  // the pipe client; starts set
extern std::atomic<bool> DeviceRescanPending;      // the pipe client, the USB plug flows
extern std::atomic<bool> DevicePlugChanged;        // the pipe client, the USB plug flows
extern std::atomic<int32_t> DeviceRescanState;     // the pipe client, the USB plug flows
extern std::atomic<void*> RpcBindingVector;        // the RPC endpoint
// The partner socket reads it; the update flows (workers, not built yet) set it. Starts set.
extern std::atomic<bool> SuppressPartnerDownloadNotice;

// ---- Lighting service client (service/lighting) ----
class LumoServiceHelper;
// The helper while one exists: LumoServiceHelper::GetInstance, Release. Users
// hold their own handle, so forgetting it here frees the object only when the
// last of them lets go.
extern Shared<std::shared_ptr<LumoServiceHelper>> lumoServiceHelperInstance;
extern RunAtomic<bool> NeedRestartLightingService;  // run: the HAL family and device updates

// ---- Devices: inventory, check and update engine, HAL (service/devices; the update engine not built yet) ----
extern std::atomic<bool> IsVidodezUpdating;       // the device update engine
extern std::atomic<bool> AllowFirmwareUpdate;     // the device update engine
extern RunAtomic<bool> NBDTHalUpdated;           // run: the update lists, the HAL family update and recovery
extern std::atomic<int32_t> vidodezVersionKnown;  // the device check
extern RunAtomic<int32_t> UpdatePercentage;      // run: the update and check flows (AppUpdateProgress)
extern RunAtomic<int32_t> StepTopPercentage;     // run: the editor's content update
// The app update that runs now (the control centre's or the lighting
// editor's) publishes its run here for the lighting editor's progress
// question; when it ends, the figure it ended on stays as the process-wide
// UpdatePercentage.
class AppUpdatePublication {
 public:
  AppUpdatePublication();  // publishes the calling thread's run
  ~AppUpdatePublication();
  AppUpdatePublication(const AppUpdatePublication&) = delete;
  AppUpdatePublication& operator=(const AppUpdatePublication&) = delete;

 private:
  RunHandle run_;
  RunHandle previous_;
};
// UpdatePercentage of the published app update; the process-wide one when none runs.
int32_t AppUpdateProgress();
extern std::atomic<void*> ScoutlineModule;        // the non-USB detection (detection library binding)
extern SharedText MBName;                         // the device inventory; "none"
extern SharedText UpdateTargetName;               // the device update engine
extern RunText CurrentDeviceType;                 // run: the device check, the USB plug flows, the lighting status
extern RunText CurrentVidPid;                     // run: the device check and update engine
extern RunText CurrentFWLocalVersion;             // run: the device check; "0"
extern RunText CurrentFWServerVersion;            // run: the device check; "0"
extern RunText UpdateContentLocalVersion;         // run: the device update engine
extern SharedText VidodezPreviewVersion;          // the device check; "1.0.0"
// VIDPID texts (UTF-8) of the devices whose firmware is being flashed: the update engine.
extern Shared<std::vector<std::string>> FirmwareIdList;
// Notebook keyboard HID access: the keyboard probe (KbLayoutType also the notebook keyboard type).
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
extern std::atomic<bool> SuppressDeviceEvents;    // the check and update flows

// ---- Workers: start-up sequence, schedules, recovery, requests (service/workers, not built yet) ----
extern std::atomic<bool> IsInitialized;           // InitializeService, once at its end
extern std::atomic<bool> IsRecoveryDone;          // InitializeService when no recovery is asked for, else Recovery
extern std::atomic<bool> IsChecking;              // the check flows (taken through TryBeginCheck)
extern std::atomic<bool> IsUpdating;              // the update flows (taken through TryBeginUpdate)
extern RunAtomic<bool> NeedStartFramework;       // run: the application, HAL family and device updates
extern std::atomic<bool> IsCheckDone;             // Autocheck and the check requests
extern std::atomic<bool> IsCheckNoResponse;       // Autocheck and the check requests
extern std::atomic<bool> IsAutocheckWaiting;      // Autocheck
extern std::atomic<bool> IsAutoUpdateDone;        // AutoUpdate
extern std::atomic<bool> IsAutoUpdateNoResponse;  // AutoUpdate
extern std::atomic<bool> IsAutoUpdateWaiting;     // AutoUpdate
extern SharedText TestMode;                       // the start-up sequence; "0"
extern SharedText ServiceUpdateStatus;            // the update flows; "NORMAL"
extern SharedNarrowText ProductLine;              // the start-up sequence and the requests; "MB"
extern SharedNarrowText StartupProductLine;       // the start-up sequence; "MB"
