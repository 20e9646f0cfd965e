// Definitions and initial values of the process-wide state.
#include "service/host/state.h"

#include "platform/clock.h"
#include "platform/named_lock.h"

std::recursive_mutex& SharedStateLock() {
  static std::recursive_mutex lock;
  return lock;
}

namespace {
// Every step that takes IsChecking, IsUpdating or IsPlugFlowRunning after
// testing the others.
std::mutex& CheckGateLock() {
  static std::mutex lock;
  return lock;
}
}  // namespace

std::atomic<void (*)()> CheckGateTestHook{nullptr};

bool TryBeginCheck() {
  const std::lock_guard<std::mutex> hold(CheckGateLock());
  const bool updating = IsUpdating.load();
  if (void (*hook)() = CheckGateTestHook.load()) hook();
  if (updating || IsChecking.load()) return false;
  IsChecking = true;
  return true;
}

bool TryBeginUpdate() {
  const std::lock_guard<std::mutex> hold(CheckGateLock());
  return TakeFlag(IsUpdating);
}

bool TryBeginUpdateAndCheck() {
  const std::lock_guard<std::mutex> hold(CheckGateLock());
  if (IsUpdating.load() || IsChecking.load()) return false;
  IsUpdating = true;
  IsChecking = true;
  return true;
}

bool TryBeginPlugFlow() {
  const std::lock_guard<std::mutex> hold(CheckGateLock());
  if (!IsInitialized.load() || IsUpdating.load() || IsChecking.load()) return false;
  return TakeFlag(IsPlugFlowRunning);
}

namespace {
bool WaitWhile(const std::function<bool()>& busy, const std::function<void()>& eachPoll = {}) {
  for (uint64_t waited = 0; busy(); waited += kEarlierFlowPollMs) {
    if (waited >= kEarlierFlowWaitLimitMs) return false;
    if (eachPoll) eachPoll();
    platform::SleepMs(kEarlierFlowPollMs);
  }
  return true;
}
}  // namespace

bool WaitForEarlierFlows() {
  return WaitWhile([] { return IsChecking.load() || IsPlugFlowRunning.load(); });
}

bool WaitForEarlierPlugFlow() {
  return WaitWhile([] { return IsPlugFlowRunning.load(); });
}

bool WaitForRunningCheck(const std::function<void()>& eachPoll) {
  return WaitWhile([] { return IsChecking.load(); }, eachPoll);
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
Shared<RunHandle> publishedAppUpdate;
}  // namespace

AppUpdatePublication::AppUpdatePublication() : run_(CurrentRun()) { publishedAppUpdate.Set(run_); }

AppUpdatePublication::~AppUpdatePublication() {
  // A run that took the slot after this one gave it back may have published
  // itself already; its publication stays.
  const int32_t figure = UpdatePercentage.LoadOf(run_);
  publishedAppUpdate.With([&](RunHandle& published) {
    if (published != run_) return;
    UpdatePercentage.Process() = figure;
    published = nullptr;
  });
}

namespace {
// The run whose rescan wait the control centre's next RESCANEND answers.
Shared<RunHandle> rescanWaiter;
}  // namespace

void ArmRescanWait(bool expected) {
  DeviceRescanPending = expected;
  if (expected) rescanWaiter.Set(CurrentRun());
}

void AnswerRescanWait(const std::wstring& state) {
  const RunHandle waiter = rescanWaiter.Get();
  if (state == L"0") DeviceRescanState.StoreOf(waiter, 0);
  if (state == L"1") DeviceRescanState.StoreOf(waiter, 1);
  DeviceRescanPending.StoreOf(waiter, false);
}

bool RescanWaitPending() { return DeviceRescanPending.LoadOf(rescanWaiter.Get()); }

int32_t AppUpdateProgress() { return UpdatePercentage.LoadOf(publishedAppUpdate.Get()); }
std::atomic<int> controlCenterPipe{-1};

std::atomic<CServiceBase*> ServiceInstance{nullptr};
std::atomic<uint32_t> StatusCheckPoint{1};
std::atomic<void*> RpcBindingVector{nullptr};
std::atomic<void*> NetpullModule{nullptr};
std::atomic<void*> ScoutlineModule{nullptr};
Shared<std::shared_ptr<LumoServiceHelper>> lumoServiceHelperInstance;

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

std::deque<std::wstring> DeviceEventQueue;
std::mutex DeviceEventQueueMutex;
Shared<std::vector<std::string>> FirmwareIdList;
