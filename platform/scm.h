// The service control manager: a file-backed service database under
// <root>/services/ (one record per service, written atomically under a lock),
// the manager's operations (create, delete, start, control, query) and the
// service side (the dispatcher, the control handler and status reports).
// A started service runs with VYX_SCM_SERVICE=<name>; the dispatcher accepts
// only such a process. The stop and shutdown controls reach the service as
// SIGTERM and SIGPWR and are handled on the dispatcher's thread.
// Calls return 0 or a Windows error code.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::scm {

// Windows error codes of the service control manager.
inline constexpr uint32_t kSuccess = 0;
inline constexpr uint32_t kFileNotFound = 2;
inline constexpr uint32_t kAccessDenied = 5;
inline constexpr uint32_t kInvalidHandle = 6;
inline constexpr uint32_t kInvalidParameter = 87;
inline constexpr uint32_t kInvalidName = 123;
inline constexpr uint32_t kDependentServicesRunning = 1051;
inline constexpr uint32_t kInvalidServiceControl = 1052;
inline constexpr uint32_t kServiceRequestTimeout = 1053;
inline constexpr uint32_t kServiceAlreadyRunning = 1056;
inline constexpr uint32_t kServiceDisabled = 1058;
inline constexpr uint32_t kServiceDoesNotExist = 1060;
inline constexpr uint32_t kServiceCannotAcceptControl = 1061;
inline constexpr uint32_t kServiceNotActive = 1062;
inline constexpr uint32_t kFailedServiceControllerConnect = 1063;
inline constexpr uint32_t kProcessAborted = 1067;
inline constexpr uint32_t kServiceExists = 1073;
inline constexpr uint32_t kServiceMarkedForDelete = 1072;

// Service states.
inline constexpr uint32_t kStopped = 1;
inline constexpr uint32_t kStartPending = 2;
inline constexpr uint32_t kStopPending = 3;
inline constexpr uint32_t kRunning = 4;
inline constexpr uint32_t kContinuePending = 5;
inline constexpr uint32_t kPausePending = 6;
inline constexpr uint32_t kPaused = 7;

// Controls and the accepted-controls bits.
inline constexpr uint32_t kControlStop = 1;
inline constexpr uint32_t kControlPause = 2;
inline constexpr uint32_t kControlContinue = 3;
inline constexpr uint32_t kControlInterrogate = 4;
inline constexpr uint32_t kControlShutdown = 5;
inline constexpr uint32_t kAcceptStop = 1;
inline constexpr uint32_t kAcceptPauseContinue = 2;
inline constexpr uint32_t kAcceptShutdown = 4;

// Service types and start types. A kernel driver has no process of its own:
// starting it marks it running once its file is there, stopping it marks it
// stopped (the manager plays the part of the loader).
inline constexpr uint32_t kKernelDriver = 1;
inline constexpr uint32_t kFileSystemDriver = 2;
inline constexpr uint32_t kOwnProcess = 16;
inline constexpr uint32_t kBootStart = 0;
inline constexpr uint32_t kSystemStart = 1;
inline constexpr uint32_t kAutoStart = 2;
inline constexpr uint32_t kDemandStart = 3;
inline constexpr uint32_t kDisabled = 4;

// The time a started process has to reach the dispatcher (program time).
inline constexpr uint32_t kDispatcherConnectMs = 30000;
// The time ControlService waits for the service's handler to return.
inline constexpr uint32_t kControlAnswerMs = 30000;

struct Status {
  uint32_t serviceType = kOwnProcess;
  uint32_t currentState = kStopped;
  uint32_t controlsAccepted = 0;
  uint32_t win32ExitCode = 0;
  uint32_t serviceExitCode = 0;
  uint32_t checkPoint = 0;
  uint32_t waitHint = 0;
  uint32_t processId = 0;
};

struct Config {
  std::wstring name;
  std::wstring displayName;
  std::wstring binaryPath;  // Windows command line: program (quoted when needed) and arguments
  uint32_t serviceType = kOwnProcess;
  uint32_t startType = kDemandStart;
  uint32_t errorControl = 1;
};

// The database folder, <root>/services.
std::filesystem::path DatabaseFolder();

// OpenSCManager: makes sure the database can be used.
uint32_t OpenManager();

// True for the driver service types, which run without a process.
inline bool IsDriverType(uint32_t serviceType) { return serviceType == kKernelDriver || serviceType == kFileSystemDriver; }

// Manager operations. Names match case-blind.
uint32_t CreateService(const Config& config);
uint32_t DeleteService(std::wstring_view name);
uint32_t QueryConfig(std::wstring_view name, Config& config);
uint32_t QueryStatus(std::wstring_view name, Status& status);
// Starts the service's process and waits until it reaches the dispatcher.
uint32_t StartService(std::wstring_view name, const std::vector<std::wstring>& arguments = {});
// Sends a control and waits (bounded) for the service's handler to answer;
// `status` gets the latest status either way.
uint32_t ControlService(std::wstring_view name, uint32_t control, Status& status);
std::vector<std::wstring> ListServices();
// The longest wait for a pending service (program time), however its check
// point moves.
inline constexpr uint32_t kPendingWaitLimitMs = 120000;
// Waits while the service is in `pending` (start or stop pending): queries its
// status, sleeps the reported wait hint (at least 100 ms) and queries again.
// Ends at any other state, at a failed query, when the check point has not
// moved for longer than the wait hint, or once kPendingWaitLimitMs has passed
// (a service that keeps moving its check point holds no caller for ever).
// Returns the last status read.
Status WaitWhilePending(std::wstring_view name, uint32_t pending);

// Service side.
using ServiceMainFunction = std::function<void(const std::vector<std::wstring>& arguments)>;
using HandlerFunction = std::function<void(uint32_t control)>;
using StatusHandle = uintptr_t;  // 0 is no handle

// StartServiceCtrlDispatcher for one own-process service: when this process was
// started by the manager for `name`, runs `serviceMain` on a new thread and
// handles controls on the calling thread until the service reports stopped.
// Otherwise fails with kFailedServiceControllerConnect at once.
uint32_t StartServiceCtrlDispatcher(std::wstring_view name, ServiceMainFunction serviceMain);
// RegisterServiceCtrlHandler: 0 and *error set when the name is not the
// service that this process's dispatcher runs.
StatusHandle RegisterServiceCtrlHandler(std::wstring_view name, HandlerFunction handler, uint32_t* error = nullptr);
// SetServiceStatus: writes the service's record.
uint32_t SetServiceStatus(StatusHandle handle, const Status& status);

}  // namespace platform::scm
