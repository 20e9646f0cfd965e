// Loading libraries by Windows path with dlopen.
#include "platform/shared_library.h"

#include <dlfcn.h>

#include "platform/paths.h"

namespace platform {

SharedLibrary::SharedLibrary(std::wstring_view windowsPath) {
  // RTLD_NOW resolves the undefined symbols during the load, so a library with an unresolved one
  // fails here and leaves handle_ null.
  handle_ = ::dlopen(MapWindowsPath(windowsPath).c_str(), RTLD_NOW | RTLD_LOCAL);
}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
  // Without this check, self-assignment would unload the library and keep a null handle.
  if (this != &other) {
    Unload();
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

void* SharedLibrary::Symbol(const char* name) const { return handle_ ? ::dlsym(handle_, name) : nullptr; }

void SharedLibrary::Unload() {
  if (handle_) ::dlclose(handle_);
  handle_ = nullptr;
}

}  // namespace platform
