// The exports of the maker's port and memory driver interface library, as the
// simulated one implements them (docs/driver-interface.md).
#pragma once
#include <cstdint>

#define KVIO_EXPORT extern "C" __attribute__((visibility("default")))

KVIO_EXPORT int KVIO_Open(int reserved);
KVIO_EXPORT void KVIO_Close();
KVIO_EXPORT uint8_t KVIO_InPortB(uint16_t port);
KVIO_EXPORT int KVIO_OutPortB(uint16_t port, uint8_t value);
KVIO_EXPORT uint32_t KVIO_InPortD(uint16_t port);
KVIO_EXPORT void KVIO_OutPortD(uint16_t port, uint32_t value);
KVIO_EXPORT void* MapPhysToLin(uint64_t physical, uint32_t length, void** handle, void** section);
KVIO_EXPORT void UnmapPhysicalMemory(void* handle, void* linear, void* section);
KVIO_EXPORT void* KVIO_MapMem(uint64_t physical, uint32_t length);
KVIO_EXPORT void KVIO_UnmapMem(void* linear, uint32_t length);
KVIO_EXPORT int KVIO_ReadMSR(uint32_t index, uint64_t* value);
KVIO_EXPORT int KVIO_WriteMSR(uint32_t index, uint64_t value);
