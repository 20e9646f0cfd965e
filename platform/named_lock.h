// Named kernel objects shared with other processes ("Global\..." mutexes, and
// auto-reset events used as locks) as flock locks on files under run/locks/.
// As a mutex is, a lock is owned by the thread that took it: other threads
// sharing the object wait as another process would, the owner may take it
// again (each Acquire wants its Release), and only the owner releases it
// (the destructor always does).
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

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
  // Whether the calling thread holds the lock.
  bool IsHeld() const;

 private:
  // One try: true when the calling thread now holds the lock.
  bool TryTake();

  int fd_ = -1;
  mutable std::mutex guard_;  // guards owner_ and depth_
  std::thread::id owner_;
  uint32_t depth_ = 0;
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
