// The service's only channel to the lighting service: six calls on the
// lighting service's mediator object, each on a fresh instance and a worker
// thread of its own, given up after comInvokeTimeoutMs of program time.
// Texts cross this boundary as UTF-16, as the mediator takes them.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

class VyxLumoService {
 public:
  // The process-wide object; joins the COM apartment when it has not yet.
  static VyxLumoService& Initialize();
  // Leaves the apartment when joined (joining first when it was not).
  static void Dispose();

  bool SetScript(const std::u16string& script, int32_t value);
  bool StartEngine(const std::u16string& script, int32_t start, int32_t value);
  bool SetEngine(const std::u16string& engine);
  bool SetProfile(const std::u16string& first, const std::u16string& document);
  // In and out: the answer replaces `text` after a successful call; after a
  // failed or timed-out one `text` is empty; with no instance it stays.
  bool QueryAllDeviceCap(std::u16string& text);
  bool QueryAllDeviceStatus(std::u16string& text);

  bool IsComInitialized() const { return comInitialized.load(); }

 private:
  VyxLumoService() = default;
  void Join();

  std::atomic<bool> comInitialized{false};
};

// Logs `text` with the description of `error` (the failing platform call's
// error, standing for the thread's last error) and returns that description.
// Logs nothing and returns "" when `error` is 0.
std::string LogLastError(const std::string& text, int error);
