// A shared library loaded by its Windows path (LoadLibraryW / GetProcAddress /
// FreeLibrary): the path is mapped under the system root, the library is
// loaded with its own symbols kept local, and it is released when the object
// goes (or on Unload).
#pragma once
#include <string>
#include <string_view>

namespace platform {

class SharedLibrary {
 public:
  SharedLibrary() = default;
  explicit SharedLibrary(std::wstring_view windowsPath);
  ~SharedLibrary() { Unload(); }
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;
  SharedLibrary(SharedLibrary&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  SharedLibrary& operator=(SharedLibrary&& other) noexcept;

  bool IsLoaded() const { return handle_ != nullptr; }
  // The module handle (null when not loaded); a mark only, never passed back.
  void* Handle() const { return handle_; }
  // The address of an export, null when missing or not loaded.
  void* Symbol(const char* name) const;
  template <class F>
  F Export(const char* name) const {
    return reinterpret_cast<F>(Symbol(name));
  }
  void Unload();

 private:
  void* handle_ = nullptr;
};

}  // namespace platform
