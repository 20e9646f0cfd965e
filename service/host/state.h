// Process-wide state that several workers read and write: the start-up and
// coordination flags, the counters and codes, and the shared texts.
//
// Flags and counters are std::atomic: one flow sets them, others poll. A flow
// that tests a busy flag and then sets it does both in one step
// (compare_exchange_strong). The shared texts all sit behind one process-wide
// lock (Shared<T>), so two flows that reach the same text at once never see a
// torn value; a flow that must read and change a text as one step uses With().
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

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

// ---- Content-service endpoints (filled by the server-mode selection) ----
extern SharedText TokenUrl;
extern SharedText ProfilesUrl;
extern SharedText TokenFormBody;
extern SharedText JwtToken;

// ---- Start-up and coordination flags ----
extern std::atomic<bool> IsInitialized;
extern std::atomic<bool> IsRecoveryDone;
extern std::atomic<bool> IsChecking;
extern std::atomic<bool> IsUpdating;
extern std::atomic<bool> IsVidodezUpdating;
extern std::atomic<bool> IsRampartHouseConnected;
extern std::atomic<bool> IsLumoVidodezConnected;
extern std::atomic<bool> PipeConnected;
extern std::atomic<bool> ControlCenterProtocolV2;        // starts set
extern std::atomic<bool> SuppressPartnerDownloadNotice;  // starts set
extern std::atomic<bool> TokenValid;
extern std::atomic<bool> TokenNeverFetched;              // starts set
extern std::atomic<bool> AllowFirmwareUpdate;
extern std::atomic<bool> SuppressDeviceEvents;
extern std::atomic<bool> DeviceRescanPending;
extern std::atomic<bool> DevicePlugChanged;
extern std::atomic<bool> RestartNeeded;
extern std::atomic<bool> NeedStartFramework;
extern std::atomic<bool> NeedRestartLightingService;
extern std::atomic<bool> NBDTHalUpdated;
extern std::atomic<bool> FwUpdateSucceeded;
extern std::atomic<bool> IsChinaRegion;
extern std::atomic<bool> IsCountryQueried;
extern std::atomic<bool> IsCheckDone;
extern std::atomic<bool> IsCheckNoResponse;
extern std::atomic<bool> IsAutocheckWaiting;
extern std::atomic<bool> IsAutoUpdateDone;
extern std::atomic<bool> IsAutoUpdateNoResponse;
extern std::atomic<bool> IsAutoUpdateWaiting;
extern std::atomic<bool> DebugLogEnabled;
extern std::atomic<int32_t> vidodezVersionKnown;

// ---- Counters, codes and handles ----
extern std::atomic<int32_t> UpdatePercentage;
extern std::atomic<int32_t> StepTopPercentage;
extern std::atomic<int32_t> UpdateError;
extern std::atomic<int32_t> UpdateItemCount;
extern std::atomic<int32_t> ChassisType;
extern std::atomic<int32_t> DeviceRescanState;
extern std::atomic<int32_t> SelectionCount;
extern std::atomic<int32_t> NewestIndex;  // starts at -1
extern std::atomic<int32_t> TokenTime;
extern std::atomic<int32_t> DownloadAttempt;
extern std::atomic<int> controlCenterPipe;  // descriptor of the control-centre pipe, -1 when closed

class CServiceBase;
extern std::atomic<CServiceBase*> ServiceInstance;
extern std::atomic<uint32_t> StatusCheckPoint;  // starts at 1
extern std::atomic<void*> RpcBindingVector;
extern std::atomic<void*> NetpullModule;
extern std::atomic<void*> ScoutlineModule;

// The lighting-service helper while one exists (written by the lighting
// service client; users hold their own handle, so forgetting it here frees
// the object only when the last of them lets go).
class LumoServiceHelper;
extern Shared<std::shared_ptr<LumoServiceHelper>> lumoServiceHelperInstance;

// Notebook keyboard HID access.
extern std::unique_ptr<platform::NamedLock> NBHalMutexHandle;  // "Global\OvxNBHalMutex" once created
extern std::atomic<uint8_t> KbReportId;
extern std::atomic<uint32_t> KbLedList;
extern std::atomic<int32_t> KbLayoutType;
extern std::atomic<uint32_t> KbStatusType;
extern std::atomic<uint32_t> KbFeatureReportLength;
extern SharedText KbHidDevicePath;

// ---- Shared texts ----
extern SharedText TestMode;               // "0"
extern SharedText BusinessModeValue;      // "0"
extern SharedText ModelListSection;       // "none"
extern SharedText ServiceUpdateStatus;    // "NORMAL"
extern SharedText VidodezPreviewVersion;  // "1.0.0"
extern SharedText UpdateTargetName;
extern SharedText MBName;                 // "none"
extern SharedNarrowText ProductLine;         // "MB"
extern SharedNarrowText StartupProductLine;  // "MB"
extern SharedText CurrentDeviceName;
extern SharedText CurrentDeviceType;
extern SharedText CurrentVidPid;
extern SharedText CurrentLocalVersion;     // "0"
extern SharedText CurrentServerVersion;    // "0"
extern SharedText CurrentFWLocalVersion;   // "0"
extern SharedText CurrentFWServerVersion;  // "0"
extern SharedText UpdateContentLocalVersion;
extern SharedText NextPageUrl;
extern SharedText NewestVersion;  // "0"

// ---- Records and objects of other subsystems (initial state only) ----
// Device-change events: "1_<VIDPID>" arrival, "0_<VIDPID>" removal.
extern std::deque<std::wstring> DeviceEventQueue;
extern std::mutex DeviceEventQueueMutex;
// VIDPID texts (UTF-8) of the devices whose firmware is being flashed.
extern Shared<std::vector<std::string>> FirmwareIdList;
