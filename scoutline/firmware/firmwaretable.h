// The operating system's firmware-table call (GetSystemFirmwareTable), over
// the platform's firmware reader. Like the Windows call it answers the size a
// table needs, copying it only when the buffer is large enough; 0 when there
// is no such table. Providers: 'RSMB' (SMBIOS, with its 8-byte raw header)
// and 'ACPI' (one table by signature).
#pragma once
#include <cstdint>

constexpr uint32_t kProviderRsmb = 0x52534D42;  // 'RSMB'
constexpr uint32_t kProviderAcpi = 0x41435049;  // 'ACPI'
constexpr uint32_t kTableMcfg = 0x4746434D;     // 'MCFG'

using FirmwareTableCall = uint32_t (*)(uint32_t provider, uint32_t tableId, void* buffer, uint32_t size);

// Looked up once when the library is loaded; null where the operating system
// lacks the call (a simulated machine can say so: [firmware] table-interface = absent).
FirmwareTableCall firmwareTableCall();
