// Time-limited calls on the lighting service's mediator object.
#include "service/lighting/vyx_lumo_service.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/com.h"
#include "service/host/constants.h"
#include "service/host/log.h"
#include "service/host/run_context.h"

namespace {

namespace com = platform::com;

constexpr const wchar_t* kMediatorProgId = L"KvVyxLumoService.ServiceMediator";
// IServiceMediator {76C92A6B-B131-4DF9-9D24-CCD6014EFB5F}.
const com::Guid kMediatorInterface = *com::ParseGuid(L"{76C92A6B-B131-4DF9-9D24-CCD6014EFB5F}");

// Entries of the mediator's table, counted from the first IUnknown entry.
enum Slot : uint16_t {
  kSlotSetProfile = 7,
  kSlotQueryAllDeviceStatus = 9,
  kSlotQueryAllDeviceCap = 10,
  kSlotSetScript = 23,
  kSlotSetEngine = 24,
  kSlotStartEngine = 27,
};

// The code an exception that is not a hardware fault carries.
constexpr unsigned kCppExceptionCode = 0xE06D7363;

// What one call shares between the calling thread and its worker. It lives
// until both are done with it: a worker that ends after its caller gave up
// still writes only into state that exists, and the mediator connection is
// closed when the last of them lets go.
struct InvokeState {
  std::string prefix;
  uint16_t slot = 0;
  std::vector<com::Argument> arguments;
  platform::SocketConnection instance;

  // The latch (count 1) and what the worker writes before counting it down.
  std::mutex lock;
  std::condition_variable released;
  bool done = false;
  bool abandoned = false;  // the caller gave up waiting
  bool finished = false;
  bool hrOk = false;
  std::optional<std::u16string> returned;
};

void RunCall(const std::shared_ptr<InvokeState>& state) {
  bool finished = false;
  bool hrOk = false;
  std::optional<std::u16string> returned;
  try {
    com::Reply reply = com::Invoke(state->instance, kMediatorInterface, state->slot, state->arguments);
    if (!reply.fault.empty()) {
      bool abandoned;
      {
        std::lock_guard<std::mutex> hold(state->lock);
        abandoned = state->abandoned;
      }
      // After a time-out the caller shut the connection; that is no news.
      if (!abandoned) WriteLogString(kLogWarning, state->prefix + "No valid reply from LS: " + reply.fault);
    }
    hrOk = reply.result == com::kOk;
    returned = std::move(reply.text);
    finished = true;
  } catch (...) {
    char text[256];
    std::snprintf(text, sizeof text, "%s COM invocation fail: 0X%X", state->prefix.c_str(), kCppExceptionCode);
    WriteLog(kLogError, text);
  }
  std::lock_guard<std::mutex> hold(state->lock);
  state->finished = finished;
  state->hrOk = hrOk;
  state->returned = std::move(returned);
  state->done = true;
  state->released.notify_all();
}

// True when the call returned normally within the limit.
bool InvokeWithTimeout(const std::shared_ptr<InvokeState>& state, const std::string& prefix, int timeoutMs) {
  try {
    std::thread(InRun([state]() { RunCall(state); })).detach();
  } catch (const std::system_error& error) {
    WriteLogString(kLogError, prefix + "Cannot start the call's thread: " + error.what());
    return false;
  }
  std::unique_lock<std::mutex> hold(state->lock);
  const auto limit = std::chrono::milliseconds(platform::ScaledMs(static_cast<uint64_t>(timeoutMs)));
  if (state->released.wait_for(hold, limit, [&]() { return state->done; })) return state->finished;
  // Ends the worker's wait on a hung service; the state stays with the worker.
  state->abandoned = true;
  state->instance.Shutdown();
  hold.unlock();
  WriteLogString(kLogWarning, prefix + "Invoke timeout");
  return false;
}

bool CreateServiceMediator(const std::string& prefix, platform::SocketConnection& instance) {
  com::Guid clsid;
  int error = 0;
  if (com::ClassFromProgId(kMediatorProgId, clsid, &error) != com::kOk) {
    LogLastError(prefix + "Get LS CLSID fail", error);
    return false;
  }
  if (com::CreateLocalInstance(clsid, instance, &error) != com::kOk) {
    LogLastError(prefix + "Get LS COM instance fail", error);
    return false;
  }
  return true;
}

// One operation: a fresh instance, one call, the limit. `answer` (queries
// only) receives the returned text as the operation's interface describes.
bool Call(const char* operation, uint16_t slot, std::vector<com::Argument> arguments,
          std::u16string* answer = nullptr) {
  const std::string prefix = std::string("[VyxLumoService::") + operation + "] ";
  auto state = std::make_shared<InvokeState>();
  if (!CreateServiceMediator(prefix, state->instance)) return false;
  state->prefix = prefix;
  state->slot = slot;
  state->arguments = std::move(arguments);

  const bool invoked = InvokeWithTimeout(state, prefix, comInvokeTimeoutMs);
  bool ok = false;
  std::optional<std::u16string> returned;
  {
    std::lock_guard<std::mutex> hold(state->lock);
    ok = invoked && state->hrOk;
    if (ok) returned = std::move(state->returned);
  }
  if (answer) *answer = ok && returned ? std::move(*returned) : std::u16string();
  return ok;
}

// Builds the argument list; running out of memory there is the failed
// allocation of a text argument.
template <class Build>
bool CallWith(const char* operation, uint16_t slot, Build build, std::u16string* answer = nullptr) {
  std::vector<com::Argument> arguments;
  try {
    arguments = build();
  } catch (const std::bad_alloc&) {
    LogLastError(std::string("[VyxLumoService::") + operation + "] cannot allocate profile BSTR", ENOMEM);
    return false;
  }
  return Call(operation, slot, std::move(arguments), answer);
}

}  // namespace

std::string LogLastError(const std::string& text, int error) {
  if (error == 0) return {};
  const std::string message = std::generic_category().message(error);
  WriteLogString(kLogInfo, text + ": " + message);
  return message;
}

void VyxLumoService::Join() {
  if (comInitialized.load()) return;
  WriteLog(kLogDebug, "[VyxLumoService] Initializing LS COM...");
  if (com::InitializeApartment() == com::kOk) {
    WriteLog(kLogDebug, "[VyxLumoService] Initialize LS COM success.");
    comInitialized = true;
  } else {
    LogLastError("[VyxLumoService] Initialize COM fail", EINVAL);
  }
}

// The apartment is left by Dispose only: the program ends with std::_Exit, so
// nothing is registered to run at exit.
VyxLumoService& VyxLumoService::Initialize() {
  static VyxLumoService service;
  service.Join();
  return service;
}

void VyxLumoService::Dispose() {
  VyxLumoService& service = Initialize();
  if (service.comInitialized.exchange(false)) {
    WriteLog(kLogDebug, "[VyxLumoService] Dispose.");
    com::UninitializeApartment();
  }
}

bool VyxLumoService::SetScript(const std::u16string& script, int32_t value) {
  return CallWith("SetScript", kSlotSetScript,
                  [&]() { return std::vector<com::Argument>{com::Argument::Of(script), com::Argument::Of(value)}; });
}

bool VyxLumoService::StartEngine(const std::u16string& script, int32_t start, int32_t value) {
  return CallWith("StartEngine", kSlotStartEngine, [&]() {
    return std::vector<com::Argument>{com::Argument::Of(script), com::Argument::Of(start), com::Argument::Of(value)};
  });
}

bool VyxLumoService::SetEngine(const std::u16string& engine) {
  return CallWith("SetEngine", kSlotSetEngine, [&]() { return std::vector<com::Argument>{com::Argument::Of(engine)}; });
}

bool VyxLumoService::SetProfile(const std::u16string& first, const std::u16string& document) {
  return CallWith("SetProfile", kSlotSetProfile, [&]() {
    // The document's text is made first, then the first text.
    com::Argument documentArgument = com::Argument::Of(document);
    return std::vector<com::Argument>{com::Argument::Of(first), std::move(documentArgument)};
  });
}

bool VyxLumoService::QueryAllDeviceCap(std::u16string& text) {
  return CallWith(
      "QueryAllDeviceCap", kSlotQueryAllDeviceCap,
      [&]() { return std::vector<com::Argument>{com::Argument::Of(text)}; }, &text);
}

bool VyxLumoService::QueryAllDeviceStatus(std::u16string& text) {
  return CallWith(
      "QueryAllDeviceStatus", kSlotQueryAllDeviceStatus,
      [&]() { return std::vector<com::Argument>{com::Argument::Of(text)}; }, &text);
}
