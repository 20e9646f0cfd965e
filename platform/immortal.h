// Process-wide objects of the platform layer that are never destroyed. The
// service's workers are detached threads that end with the process: when main
// returns they may still read an INI file or the registry, or sleep, while
// static objects are being destroyed. What they use must outlive that.
#pragma once
#include <new>
#include <utility>

namespace platform::detail {

template <class T>
class Immortal {
 public:
  template <class... Args>
  explicit Immortal(Args&&... args) {
    ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
  }
  Immortal(const Immortal&) = delete;
  Immortal& operator=(const Immortal&) = delete;
  // No destructor: the object stays valid until the process is gone.

  T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace platform::detail
