// Driver interface binding.
#include "scoutline/access/kvio.h"

#include <filesystem>

#include "platform/paths.h"
#include "platform/shared_library.h"
#include "scoutline/folders.h"

namespace kvio {

namespace {

struct Operations {
  platform::SharedLibrary library;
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
  static Operations operations;
  return operations;
}

}  // namespace

bool IsLoaded() { return bound().library.IsLoaded(); }

bool Initialize() {
  auto& ops = bound();
  if (ops.library.IsLoaded()) return true;
  // Only the system folder: never a search path.
  std::filesystem::path path = platform::MapWindowsPath(systemDirectory() + L"\\KvIO3.dll");
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) path = platform::MapWindowsPath(systemDirectory() + L"\\KvIO2.dll");
  platform::SharedLibrary& library = ops.library;
  if (!library.LoadFile(path.string())) return false;
  library.Bind("KVIO_Open", ops.open);
  library.Bind("KVIO_Close", ops.close);
  library.Bind("KVIO_InPortB", ops.inPortB);
  library.Bind("KVIO_OutPortB", ops.outPortB);
  library.Bind("KVIO_InPortD", ops.inPortD);
  library.Bind("KVIO_OutPortD", ops.outPortD);
  library.Bind("MapPhysToLin", ops.mapPhysToLin);
  library.Bind("UnmapPhysicalMemory", ops.unmapPhysicalMemory);
  library.Bind("KVIO_MapMem", ops.mapMem);
  library.Bind("KVIO_UnmapMem", ops.unmapMem);
  library.Bind("KVIO_ReadMSR", ops.readMsr);
  library.Bind("KVIO_WriteMSR", ops.writeMsr);
  return ops.open != nullptr && ops.open(0) != 0;
}

void Uninitialize() {
  auto& ops = bound();
  if (!ops.library.IsLoaded()) return;
  if (ops.close) ops.close();
  ops = Operations{};  // unloads the library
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
