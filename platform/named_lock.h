// Named kernel objects shared with other processes ("Global\..." mutexes, and
// auto-reset events used as locks) as flock locks on files under run/locks/.
// A lock is released only by its holder (and always by the destructor).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

class NamedLock {
 public:
  // "Global\Name" and "Name" name the same lock; the prefix is dropped and the
  // rest made safe as a file name.
  explicit NamedLock(std::wstring_view name);
  ~NamedLock();
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;

  bool IsValid() const { return fd_ >= 0; }
  // Waits at most `timeoutMs` of program time (polling); true when held.
  // 0 tries once. UINT32_MAX waits for ever.
  bool Acquire(uint32_t timeoutMs);
  void Release();
  bool IsHeld() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

// Holds a NamedLock for a scope.
class ScopedNamedLock {
 public:
  ScopedNamedLock(NamedLock& lock, uint32_t timeoutMs) : lock_(lock), held_(lock.Acquire(timeoutMs)) {}
  ~ScopedNamedLock() { if (held_) lock_.Release(); }
  ScopedNamedLock(const ScopedNamedLock&) = delete;
  ScopedNamedLock& operator=(const ScopedNamedLock&) = delete;
  bool Held() const { return held_; }

 private:
  NamedLock& lock_;
  bool held_;
};

}  // namespace platform
