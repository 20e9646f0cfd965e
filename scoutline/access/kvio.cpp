// Driver interface binding.
#include "scoutline/access/kvio.h"

#include <dlfcn.h>

#include <filesystem>

#include "platform/paths.h"
#include "scoutline/folders.h"

namespace kvio {

namespace {

// Forwards port, memory-mapping and open/close calls to a driver library loaded at run time.
// Initialize picks the library file, loads it and fills one process-wide table of function
// pointers; the wrappers below look up their entry in that table at each call and fall back to a
// neutral result when it is null. Uninitialize closes the driver, unloads the library and empties
// the table, so mappings have to be given back before it runs.
struct Operations {
  void* library = nullptr;
  int (*open)(int) = nullptr;
  void (*close)() = nullptr;
  uint8_t (*inPortB)(uint16_t) = nullptr;
  int (*outPortB)(uint16_t, uint8_t) = nullptr;
  uint32_t (*inPortD)(uint16_t) = nullptr;
  void (*outPortD)(uint16_t, uint32_t) = nullptr;
  void* (*mapPhysToLin)(uint64_t, uint32_t, void**, void**) = nullptr;
  void (*unmapPhysicalMemory)(void*, void*, void*) = nullptr;
  void* (*mapMem)(uint64_t, uint32_t) = nullptr;
  void (*unmapMem)(void*, uint32_t) = nullptr;
  int (*readMsr)(uint32_t, uint64_t*) = nullptr;
  int (*writeMsr)(uint32_t, uint64_t) = nullptr;
};

Operations& bound() {
  // Built at the first call and shared by all functions here, so every wrapper sees what
  // Initialize bound.
  static Operations operations;
  return operations;
}

// An export the library lacks leaves f null, which the wrappers test for. The cast takes the
// signature from the Operations field, and nothing checks it against the library, so the two must
// be kept in step by hand.
template <typename F>
void bind(void* library, F& f, const char* name) {
  f = reinterpret_cast<F>(::dlsym(library, name));
}

}  // namespace

bool IsLoaded() { return bound().library != nullptr; }

bool Initialize() {
  auto& ops = bound();
  if (ops.library) return true;
  // Only the system folder: never a search path.
  std::filesystem::path path = platform::MapWindowsPath(systemDirectory() + L"\\KvIO3.dll");
  std::error_code ec;
  // The choice rests on the file's existence alone: a KvIO3.dll that is present but does not load
  // is not followed by a try of KvIO2.dll. The error code overload keeps a failing lookup from
  // throwing.
  if (!std::filesystem::exists(path, ec)) path = platform::MapWindowsPath(systemDirectory() + L"\\KvIO2.dll");
  // RTLD_NOW resolves the library's own symbols here, so an unresolved one fails the load instead
  // of a later call.
  void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return false;
  ops.library = library;
  bind(library, ops.open, "KVIO_Open");
  bind(library, ops.close, "KVIO_Close");
  bind(library, ops.inPortB, "KVIO_InPortB");
  bind(library, ops.outPortB, "KVIO_OutPortB");
  bind(library, ops.inPortD, "KVIO_InPortD");
  bind(library, ops.outPortD, "KVIO_OutPortD");
  bind(library, ops.mapPhysToLin, "MapPhysToLin");
  bind(library, ops.unmapPhysicalMemory, "UnmapPhysicalMemory");
  bind(library, ops.mapMem, "KVIO_MapMem");
  bind(library, ops.unmapMem, "KVIO_UnmapMem");
  bind(library, ops.readMsr, "KVIO_ReadMSR");
  bind(library, ops.writeMsr, "KVIO_WriteMSR");
  return ops.open != nullptr && ops.open(0) != 0;
}

void Uninitialize() {
  auto& ops = bound();
  if (!ops.library) return;
  // Has to come before dlclose, since the function's code lies in the library.
  if (ops.close) ops.close();
  ::dlclose(ops.library);
  // Drops the pointers into the unloaded library; the wrappers then act as unbound and Initialize
  // can load again.
  ops = Operations{};
}

uint8_t inPortB(uint16_t port) { return bound().inPortB ? bound().inPortB(port) : 0; }
int outPortB(uint16_t port, uint8_t value) { return bound().outPortB ? bound().outPortB(port, value) : 0; }
uint32_t inPortD(uint16_t port) { return bound().inPortD ? bound().inPortD(port) : 0; }
void outPortD(uint16_t port, uint32_t value) {
  if (bound().outPortD) bound().outPortD(port, value);
}
void* mapPhysToLin(uint64_t physical, uint32_t length, void** handle, void** section) {
  return bound().mapPhysToLin ? bound().mapPhysToLin(physical, length, handle, section) : nullptr;
}
void unmapPhysicalMemory(void* handle, void* linear, void* section) {
  if (bound().unmapPhysicalMemory) bound().unmapPhysicalMemory(handle, linear, section);
}
void* mapMem(uint64_t physical, uint32_t length) {
  return bound().mapMem ? bound().mapMem(physical, length) : nullptr;
}
void unmapMem(void* linear, uint32_t length) {
  if (bound().unmapMem) bound().unmapMem(linear, length);
}

}  // namespace kvio
