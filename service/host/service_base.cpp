// The service frame's status transitions around the virtual operations.
#include "service/host/service_base.h"

#include <cstdio>

#include "platform/text.h"
#include "service/host/state.h"

namespace scm = platform::scm;

namespace {
// Trace sessions enable a provider by its GUID, so changing this text cuts off the sessions set up
// for it.
constexpr const wchar_t* kTraceProvider = L"{BE2E880E-F79F-4C30-9C95-09F003A0A7EA}";
}

// The pointer is kept, not the text, so the string must outlive the object.
CServiceBase::CServiceBase(const wchar_t* serviceName) : name_(serviceName) {
  status_.serviceType = scm::kOwnProcess;
  status_.currentState = scm::kStartPending;
  // Set once and sent with each status report, since Report() never touches this field.
  status_.controlsAccepted = scm::kAcceptStop | scm::kAcceptShutdown;
}

CServiceBase::~CServiceBase() { trace_.Unregister(); }

void CServiceBase::RegisterTrace() {
  const uint32_t error = trace_.Register(kTraceProvider);
  if (error != 0) {
    // Goes to standard output because the trace channel that LogEvent() writes to is what failed
    // to register.
    std::printf("Provider not registered. EventRegister failed with %d\n", static_cast<int>(error));
    std::fflush(stdout);
  }
}

// The empty defaults count as success: without an override, Pause() still goes through pending to
// paused.
void CServiceBase::OnStart(const std::vector<std::wstring>&) {}
void CServiceBase::OnStop() {}
void CServiceBase::OnPause() {}
void CServiceBase::OnContinue() {}
void CServiceBase::OnShutdown() {}

// LogError() also ends here, so an override receives the formatted errors too.
void CServiceBase::LogEvent(const std::wstring& message, uint8_t level) { trace_.WriteString(level, message); }

void CServiceBase::LogError(const std::wstring& function, uint32_t error) {
  wchar_t buffer[260];
  std::swprintf(buffer, 260, L"%ls failed w/err 0x%08lx", function.c_str(), static_cast<unsigned long>(error));
  // LogEvent() takes a std::wstring built by scanning for the terminator, so one is forced in even
  // when the text did not fit.
  buffer[259] = L'\0';
  LogEvent(buffer, kEventError);
}

uint32_t CServiceBase::CurrentState() {
  std::lock_guard<std::mutex> hold(statusLock_);
  return status_.currentState;
}

// The lock is held across the call to the manager, so reports reach it in the order in which
// status_ changed.
void CServiceBase::Report(uint32_t state, uint32_t exitCode) {
  std::lock_guard<std::mutex> hold(statusLock_);
  status_.currentState = state;
  status_.win32ExitCode = exitCode;
  status_.waitHint = 0;
  // The counter is not reset between transitions: if a start reports 1 as pending, a later stop
  // reports 2.
  status_.checkPoint = (state == scm::kRunning || state == scm::kStopped) ? 0 : StatusCheckPoint.fetch_add(1);
  scm::SetServiceStatus(statusHandle_, status_);
}

void CServiceBase::SetStatus(uint32_t state, uint32_t exitCode) { Report(state, exitCode); }

void CServiceBase::Start(const std::vector<std::wstring>& arguments) {
  // Held until the final state is reported, so a stop from another thread waits for the start to
  // finish. It is recursive, so OnStart() itself may call Stop() without deadlock.
  std::lock_guard<std::recursive_mutex> transition(transitionLock_);
  try {
    LogEvent(L"Service trying to start.", kEventError);
    SetStatus(scm::kStartPending);
    OnStart(arguments);
    SetStatus(scm::kRunning);
  } catch (const ServiceError& e) {
    LogError(L"Service Start", e.code);
    // Passes the code on as the service's exit code, so the manager can show why the start failed.
    SetStatus(scm::kStopped, e.code);
  } catch (...) {
    LogEvent(L"Service failed to start.", kEventError);
    SetStatus(scm::kStopped);
  }
}

void CServiceBase::Stop() {
  std::lock_guard<std::recursive_mutex> transition(transitionLock_);
  // Read under the transition lock, so it is a settled state and not one in the middle of another
  // transition. A failed stop returns to it: a paused service goes to stop pending and then back
  // to paused.
  const uint32_t original = CurrentState();
  // A second stop (the RPC worker's and a control at once) finds the work done.
  if (original == scm::kStopped) return;
  try {
    SetStatus(scm::kStopPending);
    OnStop();
    SetStatus(scm::kStopped);
  } catch (const ServiceError& e) {
    LogError(L"Service Stop", e.code);
    SetStatus(original);
  } catch (...) {
    LogEvent(L"Service failed to stop.", kEventError);
    SetStatus(original);
  }
}

// Pause and Continue: pending state, the handler, the new state; on a failure
// the log line and back to the state before.
struct CServiceBase::Transition {
  uint32_t pending, done, before;
  // The pointer names the base method, but the call still dispatches virtually, so a subclass's
  // override runs.
  void (CServiceBase::*handler)();
  const wchar_t* errorName;
  const wchar_t* failure;
};

void CServiceBase::Run(const Transition& t) {
  std::lock_guard<std::recursive_mutex> transition(transitionLock_);
  try {
    SetStatus(t.pending);
    (this->*t.handler)();
    SetStatus(t.done);
  } catch (const ServiceError& e) {
    LogError(t.errorName, e.code);
    SetStatus(t.before);
  } catch (...) {
    LogEvent(t.failure, kEventError);
    SetStatus(t.before);
  }
}

void CServiceBase::Pause() {
  // The third value is the state a failure returns to. If OnPause() throws ServiceError{5}, the
  // log gets "Service Pause failed w/err 0x00000005" and the service is reported running with exit
  // code 0.
  Run({scm::kPausePending, scm::kPaused, scm::kRunning, &CServiceBase::OnPause, L"Service Pause",
       L"Service failed to pause."});
}

void CServiceBase::Continue() {
  Run({scm::kContinuePending, scm::kRunning, scm::kPaused, &CServiceBase::OnContinue, L"Service Continue",
       L"Service failed to resume."});
}

// No pending state is reported first, and a failing handler is only logged, which leaves the last
// reported state standing.
void CServiceBase::Shutdown() {
  std::lock_guard<std::recursive_mutex> transition(transitionLock_);
  try {
    OnShutdown();
    SetStatus(scm::kStopped);
  } catch (const ServiceError& e) {
    LogError(L"Service Shutdown", e.code);
  } catch (...) {
    LogEvent(L"Service failed to shut down.", kEventError);
  }
}

void ServiceMain(const std::vector<std::wstring>& arguments) {
  CServiceBase* service = ServiceInstance.load();
  if (!service) return;
  uint32_t error = 0;
  const scm::StatusHandle handle = scm::RegisterServiceCtrlHandler(service->Name(), &ControlHandler, &error);
  if (handle == 0) {
    // No handle, so no status can be reported: log it and start nothing.
    service->LogError(L"RegisterServiceCtrlHandler", error);
    return;
  }
  // Must come before Start(), whose first act after logging is a status report through this
  // handle.
  service->SetStatusHandle(handle);
  service->Start(arguments);
}

// Runs the transition on the calling thread, so a control that arrives during another thread's
// transition blocks until that one ends.
void ControlHandler(uint32_t control) {
  CServiceBase* service = ServiceInstance.load();
  if (!service) return;
  switch (control) {
    case scm::kControlStop: service->Stop(); break;
    case scm::kControlPause: service->Pause(); break;
    case scm::kControlContinue: service->Continue(); break;
    case scm::kControlShutdown: service->Shutdown(); break;
    default: break;
  }
}
