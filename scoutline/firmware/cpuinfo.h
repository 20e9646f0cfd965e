// Processor identification for the SMBus code: the vendor flag, the processor
// signature, and which memory-controller PCI function carries the memory SMBus.
// CPUID comes from the processor; a simulated machine may override it
// ([cpu] in machine.txt).
#pragma once
#include <cstdint>
#include <map>

struct CpuidRegisters {
  uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};
CpuidRegisters cpuid(uint32_t leaf);

struct CpuInfo {
  static const bool isIntel;  // filled when the library is loaded
};

// CPUID leaf 1 EAX >> 4 on an Intel processor, else 0.
uint32_t getCpuSignature();

// Processor signature -> PCI device id of the memory controller's SMBus function.
extern const std::map<int32_t, uint16_t> ImcDeviceMap;
