// The service frame: CServiceBase talks to the service control manager (status
// reports, controls) and to one event-trace provider; CSampleService is the
// agent's service object. Status reports are serialised by one lock, and whole
// transitions (start, stop, ...) by another, because the RPC worker may stop
// the service while the start or a control handler is still under way.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/event_trace.h"
#include "platform/scm.h"

// The service name, also its display name.
inline constexpr const wchar_t* kServiceName = L"Vyx Pulse Agent";

// The event-trace levels the service's events are written at (the trace
// provider's numbering: 2 error, 4 information).
inline constexpr uint8_t kEventError = 2;
inline constexpr uint8_t kEventInformation = 4;

// Thrown by an On* operation to fail with a Win32 error code.
struct ServiceError {
  uint32_t code;
};

class CServiceBase {
 public:
  explicit CServiceBase(const wchar_t* serviceName);
  virtual ~CServiceBase();
  CServiceBase(const CServiceBase&) = delete;
  CServiceBase& operator=(const CServiceBase&) = delete;

  void Start(const std::vector<std::wstring>& arguments);
  void Stop();
  void Pause();
  void Continue();
  void Shutdown();
  void SetStatus(uint32_t state, uint32_t exitCode = 0);
  // "<function> failed w/err 0x<error>" at kEventError, cut to 259 characters.
  void LogError(const std::wstring& function, uint32_t error);
  virtual void LogEvent(const std::wstring& message, uint8_t level);

  const wchar_t* Name() const { return name_; }
  void SetStatusHandle(platform::scm::StatusHandle handle) { statusHandle_ = handle; }
  uint32_t CurrentState();
  // EventRegister of the provider; prints the failure and works on without it.
  void RegisterTrace();
  void UnregisterTrace() { trace_.Unregister(); }

 protected:
  virtual void OnStart(const std::vector<std::wstring>& arguments);
  virtual void OnStop();
  virtual void OnPause();
  virtual void OnContinue();
  virtual void OnShutdown();

 private:
  struct Transition;
  void Run(const Transition& transition);
  void Report(uint32_t state, uint32_t exitCode);
  const wchar_t* name_;
  platform::scm::Status status_;
  platform::scm::StatusHandle statusHandle_ = 0;
  platform::trace::Provider trace_;
  std::mutex statusLock_;
  std::recursive_mutex transitionLock_;
};

// The dispatcher's entry points for the service (ServiceInstance is the object).
void ServiceMain(const std::vector<std::wstring>& arguments);
void ControlHandler(uint32_t control);
