// The hardware access layer of the SMBus hosts: PCI configuration through
// ports 0xCF8/0xCFC, the port-0xED delay between register polls, and the
// memory-mapped configuration page (ECAM) of a PCI function, found through
// the ACPI MCFG table (from the firmware-table call, else from the ACPI root
// pointer in physical memory). Everything goes through the driver binding.
#pragma once
#include <cstdint>

// Process-wide, found once; 0 while not found (looked for again at next use).
extern uint32_t rsdtAddress;
extern uint64_t ecamBase;
constexpr uint32_t kMcfgBufferSize = 65535;
extern uint8_t McfgBuffer[kMcfgBufferSize];

// Configuration mechanism 1; 0xFFFFFFFF when no function answers.
uint32_t pciConfigRead(uint8_t bus, uint8_t device, uint8_t function, uint8_t reg);

// One access to port 0xED: a read, or a write of the last status byte.
void ioDelay();
void ioDelay(uint8_t lastStatus);

// Physical address of the MCFG table found through the ACPI root pointer, 0 when none.
uint32_t findRsdp();
// Copy of the MCFG table (at most 65,535 bytes) into buffer.
bool getMcfgTable(uint8_t* buffer);
// The mapped configuration page (4,095 bytes) of bus:device.function, or
// null. The caller releases it with kvio::unmapMem(pointer, kPciPageLength).
constexpr uint32_t kPciPageLength = 4095;
void* mapPciConfig(void*& out, uint8_t bus, uint8_t device, uint8_t function);
