// Loading a shared library and binding its exports, as LoadLibraryW,
// GetProcAddress and FreeLibrary do: the one place of the project (besides the
// standalone graphics adapter) that loads code at run time. A library is named
// by its Windows path and mapped under the system root; it is loaded with its
// own symbols kept local (never into the global scope) and unloaded when the
// owner goes (or on Unload).
#pragma once
#include <string>
#include <string_view>
#include <utility>

namespace platform {

class SharedLibrary {
 public:
  SharedLibrary() = default;
  // Loads at once; IsLoaded() tells whether it worked.
  explicit SharedLibrary(std::wstring_view windowsPath) { Load(windowsPath); }
  ~SharedLibrary() { Unload(); }
  SharedLibrary(SharedLibrary&& other) noexcept : handle_(other.handle_), error_(std::move(other.error_)) {
    other.handle_ = nullptr;
  }
  SharedLibrary& operator=(SharedLibrary&& other) noexcept;
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // "C:\Windows\System32\x.dll" -> loads <root>/drive_c/Windows/System32/x.dll.
  // False (and nothing loaded) when the file is missing or cannot be loaded;
  // an earlier library of this object is unloaded first.
  bool Load(std::wstring_view windowsPath);
  // The same for a path that is already a Linux path.
  bool LoadFile(const std::string& linuxPath);
  bool IsLoaded() const { return handle_ != nullptr; }
  // Why the last Load failed, as the loader says it (empty after a success).
  const std::string& Error() const { return error_; }
  // The module handle (null when not loaded); a mark only, never passed back.
  void* Handle() const { return handle_; }

  // The address of an export, null when there is none (or nothing is loaded).
  void* Symbol(const char* name) const;
  template <class Function>
  Function Export(const char* name) const {
    return reinterpret_cast<Function>(Symbol(name));
  }
  // Binds an export to a function pointer; false when it is missing.
  template <class Function>
  bool Bind(const char* name, Function& function) const {
    function = Export<Function>(name);
    return function != nullptr;
  }

  void Unload();
  // Keeps the library loaded for the rest of the process and gives its
  // handle away (for a binding that is never undone).
  void* Release() { return std::exchange(handle_, nullptr); }

 private:
  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace platform
