// Definitions and initial values of the process-wide state.
#include "service/host/state.h"

#include "platform/clock.h"
#include "platform/named_lock.h"

// Holds the storage behind the global state, plus two hand-overs that let one thread reach the
// state of another's run: the app update's progress and the wait for a rescan answer. Each
// hand-over remembers a run and uses LoadOf or StoreOf to reach that run's own copy, where a plain
// read or store would hit the caller's. Every Shared value locks the one mutex returned here. It
// is a function-local static, so it is built on first use and is ready even for a Shared used
// while other globals are still being constructed.
std::recursive_mutex& SharedStateLock() {
  static std::recursive_mutex lock;
  return lock;
}

SharedText TokenUrl;
SharedText ProfilesUrl;
SharedText TokenFormBody;
SharedText JwtToken;

std::atomic<bool> IsInitialized{false};
std::atomic<bool> IsRecoveryDone{false};
std::atomic<bool> IsChecking{false};
std::atomic<bool> IsUpdating{false};
std::atomic<bool> IsPlugFlowRunning{false};
std::atomic<bool> IsVidodezUpdating{false};
std::atomic<bool> IsRampartHouseConnected{false};
std::atomic<bool> IsLumoVidodezConnected{false};
std::atomic<bool> PipeConnected{false};
std::atomic<bool> ControlCenterProtocolV2{true};
std::atomic<bool> SuppressPartnerDownloadNotice{true};
std::atomic<bool> TokenStored{false};
RunAtomic<bool> TokenValid{false};
std::atomic<bool> TokenNeverFetched{true};
std::atomic<bool> AllowFirmwareUpdate{false};
std::atomic<bool> SuppressDeviceEvents{false};
RunAtomic<bool> DeviceRescanPending{false};
std::atomic<bool> DevicePlugChanged{false};
RunAtomic<bool> RestartNeeded{false};
RunAtomic<bool> NeedStartFramework{false};
RunAtomic<bool> NeedRestartLightingService{false};
RunAtomic<bool> NBDTHalUpdated{false};
RunAtomic<bool> FwUpdateSucceeded{false};
std::atomic<bool> IsChinaRegion{false};
std::atomic<bool> IsCountryQueried{false};
std::atomic<bool> IsCheckDone{false};
std::atomic<bool> IsCheckNoResponse{false};
std::atomic<bool> IsAutocheckWaiting{false};
std::atomic<bool> IsAutoUpdateDone{false};
std::atomic<bool> IsAutoUpdateNoResponse{false};
std::atomic<bool> IsAutoUpdateWaiting{false};
std::atomic<bool> DebugLogEnabled{false};
std::atomic<int32_t> vidodezVersionKnown{0};

RunAtomic<int32_t> UpdatePercentage{0};
RunAtomic<int32_t> StepTopPercentage{0};
RunAtomic<int32_t> UpdateError{0};
std::atomic<int32_t> UpdateItemCount{0};
std::atomic<int32_t> ChassisType{0};
RunAtomic<int32_t> DeviceRescanState{0};
RunAtomic<int32_t> SelectionCount{0};
RunAtomic<int32_t> NewestIndex{-1};
std::atomic<uint64_t> TokenTime{0};
RunAtomic<int32_t> DownloadAttempt{0};

namespace {
// Null while no app update is published; LoadOf() then reads the process-wide figure.
Shared<RunHandle> publishedAppUpdate;
}  // namespace

AppUpdatePublication::AppUpdatePublication() : run_(CurrentRun()) { publishedAppUpdate.Set(run_); }

AppUpdatePublication::~AppUpdatePublication() {
  // A run that took the slot after this one gave it back may have published
  // itself already; its publication stays.
  const int32_t figure = UpdatePercentage.LoadOf(run_);
  // Comparing and clearing under one lock keeps a newer publication intact: if run B has published
  // itself before run A's object is destroyed, A changes nothing.
  publishedAppUpdate.With([&](RunHandle& published) {
    if (published != run_) return;
    // Stored in the same locked step that empties the slot, so a reader who finds no run already
    // finds the final figure, say 100, and not an older one.
    UpdatePercentage.Process() = figure;
    published = nullptr;
  });
}

namespace {
// The run whose rescan wait the control centre's next RESCANEND answers, held
// weakly: a run that has ended waits for nothing. (Code outside any run arms
// the process-wide flag; that "run" never ends.)
struct RescanWaiter {
  std::weak_ptr<RunContext> run;
  bool processWide = false;
  // Null both for the process-wide wait and for a run that has ended, so ask Exists() first to
  // tell them apart.
  RunHandle Live() const { return run.lock(); }
  bool Exists() const { return processWide || !run.expired(); }
};
Shared<RescanWaiter> rescanWaiter;
}  // namespace

// Call this before asking for the rescan: an answer handled before the last store here would be
// overwritten and the wait would go on.
void ArmRescanWait(bool expected) {
  const RunHandle self = CurrentRun();
  rescanWaiter.With([&](RescanWaiter& waiter) {
    const RunHandle earlier = waiter.Live();
    // A null `earlier` here means the process-wide wait, whose flag is then the one cleared. When
    // the same run arms again, the store at the end settles its flag.
    if (waiter.Exists() && earlier != self) DeviceRescanPending.StoreOf(earlier, false);
    waiter.run = self;
    waiter.processWide = self == nullptr;
  });
  DeviceRescanPending = expected;
}

void AnswerRescanWait(const std::wstring& state) {
  rescanWaiter.With([&](const RescanWaiter& waiter) {
    if (!waiter.Exists()) return;
    const RunHandle run = waiter.Live();
    if (state == L"0") DeviceRescanState.StoreOf(run, 0);
    if (state == L"1") DeviceRescanState.StoreOf(run, 1);
    // Cleared last, so a flow that sees its wait end finds the answer already stored. A state such
    // as "2" also ends the wait but leaves DeviceRescanState as it was.
    DeviceRescanPending.StoreOf(run, false);
  });
}

bool RescanWaitPending() {
  return rescanWaiter.With([](const RescanWaiter& waiter) {
    // Without the Exists() test, an ended run's null handle would read the process-wide flag
    // instead.
    return waiter.Exists() && DeviceRescanPending.LoadOf(waiter.Live());
  });
}

// Get() returns a copy of the handle, which keeps the run's context alive for the read even if the
// update ends in between.
int32_t AppUpdateProgress() { return UpdatePercentage.LoadOf(publishedAppUpdate.Get()); }
// 0 is a valid descriptor, so -1 marks the closed pipe.
std::atomic<int> controlCenterPipe{-1};

std::atomic<CServiceBase*> ServiceInstance{nullptr};
// Report() takes the value before the increment, so the first pending report carries 1; 0 is left
// to running and stopped.
std::atomic<uint32_t> StatusCheckPoint{1};
std::atomic<void*> RpcBindingVector{nullptr};
std::atomic<void*> NetpullModule{nullptr};
std::atomic<void*> ScoutlineModule{nullptr};
Shared<std::shared_ptr<LumoServiceHelper>> lumoServiceHelperInstance;

// state.h only forward-declares NamedLock; the unique_ptr's destructor needs the full type, hence
// the include of named_lock.h above.
std::unique_ptr<platform::NamedLock> NBHalMutexHandle;
std::atomic<uint8_t> KbReportId{0};
std::atomic<uint32_t> KbLedList{0};
std::atomic<int32_t> KbLayoutType{0};
std::atomic<uint32_t> KbStatusType{0};
std::atomic<uint32_t> KbFeatureReportLength{0};
SharedText KbHidDevicePath;

SharedText TestMode{L"0"};
SharedText BusinessModeValue{L"0"};
SharedText ModelListSection{L"none"};
SharedText ServiceUpdateStatus{L"NORMAL"};
SharedText VidodezPreviewVersion{L"1.0.0"};
SharedText UpdateTargetName;
SharedText MBName{L"none"};
SharedNarrowText ProductLine{"MB"};
SharedNarrowText StartupProductLine{"MB"};
RunText CurrentDeviceName;
RunText CurrentDeviceType;
RunText CurrentLocalVersion{L"0"};
RunText CurrentServerVersion{L"0"};
RunText CurrentFWLocalVersion{L"0"};
RunText CurrentFWServerVersion{L"0"};
RunText NextPageUrl;
RunText NewestVersion{L"0"};

// Unlike the Shared values, this has no lock of its own: hold DeviceEventQueueMutex even to test
// whether it is empty.
std::deque<std::wstring> DeviceEventQueue;
std::mutex DeviceEventQueueMutex;
// Add or remove ids inside With(); a Get() followed by a Set() would lose an id stored in between.
Shared<std::vector<std::string>> FirmwareIdList;
