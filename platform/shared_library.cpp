// SharedLibrary over dlopen: RTLD_NOW so a missing symbol fails the load, not
// a later call; RTLD_LOCAL so two libraries never bind each other's symbols.
#include "platform/shared_library.h"

#include <dlfcn.h>

#include "platform/paths.h"

namespace platform {

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
  if (this != &other) {
    Unload();
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

bool SharedLibrary::Load(std::wstring_view windowsPath) { return LoadFile(MapWindowsPath(windowsPath).string()); }

bool SharedLibrary::LoadFile(const std::string& linuxPath) {
  Unload();
  handle_ = ::dlopen(linuxPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  const char* why = handle_ ? nullptr : ::dlerror();
  error_ = why ? why : "";
  return handle_ != nullptr;
}

void* SharedLibrary::Symbol(const char* name) const { return handle_ ? ::dlsym(handle_, name) : nullptr; }

void SharedLibrary::Unload() {
  if (handle_ != nullptr) ::dlclose(handle_);
  handle_ = nullptr;
}

}  // namespace platform
