// Process-wide objects of the platform layer that outlive the process's exit.
// The service's workers are detached threads that end with the process: when
// main returns they may still read an INI file or the registry, or sleep, while
// static objects are being destroyed. What they use must stay valid, so in the
// main program these objects are never destroyed. A shared library that holds
// its own copy of the platform layer can be unloaded and loaded again; there
// the object is destroyed with the library, so nothing of it is left behind.
#pragma once
#include <new>
#include <utility>

namespace platform::detail {

// Whether the calling code belongs to the main program (not to a shared library).
__attribute__((visibility("hidden"))) bool InMainProgram();

template <class T>
class Immortal {
 public:
  template <class... Args>
  explicit Immortal(Args&&... args) : destroy_(!InMainProgram()) {
    ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
  }
  ~Immortal() {
    if (destroy_) get().~T();
  }
  Immortal(const Immortal&) = delete;
  Immortal& operator=(const Immortal&) = delete;

  T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
  bool destroy_;
};

}  // namespace platform::detail
