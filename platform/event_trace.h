// The event-trace provider: a registered provider writes plain strings with a
// level (1 critical, 2 error, 3 warning, 4 information, 5 verbose) to standard
// error and, when the system has a syslog socket, to syslog.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::trace {

class Provider {
 public:
  Provider() = default;
  ~Provider() { Unregister(); }
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;

  // EventRegister: 0 on success, else a Windows error code (87 for a provider
  // id that is not a braced GUID).
  uint32_t Register(std::wstring_view providerId);
  void Unregister();
  bool IsRegistered() const { return registered_; }
  // EventWriteString: nothing when not registered.
  void WriteString(uint8_t level, std::wstring_view message) const;

 private:
  // Read by every writer while the program may unregister on another thread.
  std::atomic<bool> registered_{false};
  std::string id_;
};

}  // namespace platform::trace
