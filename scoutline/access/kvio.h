// The binding of the maker's port and memory driver interface library
// (docs/driver-interface.md). It is loaded by full path from the system
// folder, KvIO3.dll else KvIO2.dll, opened per export call and released before
// the call returns. An operation that is not bound is not called: reads give
// 0, writes do nothing, mappings give no pointer.
#pragma once
#include <cstdint>

namespace kvio {

bool Initialize();
void Uninitialize();
bool IsLoaded();

uint8_t inPortB(uint16_t port);
int outPortB(uint16_t port, uint8_t value);
uint32_t inPortD(uint16_t port);
void outPortD(uint16_t port, uint32_t value);
void* mapPhysToLin(uint64_t physical, uint32_t length, void** handle, void** section);
void unmapPhysicalMemory(void* handle, void* linear, void* section);
void* mapMem(uint64_t physical, uint32_t length);
void unmapMem(void* linear, uint32_t length);

}  // namespace kvio
