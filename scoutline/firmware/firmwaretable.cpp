// The firmware-table call over the platform's firmware reader.
#include "scoutline/firmware/firmwaretable.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/firmware.h"
#include "scoutline/firmware/machinetext.h"

namespace {

// Serves SMBIOS and ACPI tables through one call and publishes a pointer to it. A table is first
// built whole in a vector, so its size is known before the caller's buffer is touched; a caller
// can ask with a null buffer for the size and again for the bytes. The pointer is fixed while the
// library loads and has to be tested for null before use.
uint32_t GetSystemFirmwareTable(uint32_t provider, uint32_t tableId, void* buffer, uint32_t size) {
  try {
    std::vector<uint8_t> table;
    if (provider == kProviderRsmb) {
      const auto smbios = platform::firmware::SmbiosTable();
      if (smbios.empty() || smbios.size() > UINT32_MAX - 8) return 0;
      const auto version = platform::firmware::SmbiosEntryVersion();
      // Raw header: calling method, major, minor, DMI revision, u32 length.
      table = {0, version.major, version.minor, 0};
      const auto length = static_cast<uint32_t>(smbios.size());
      // The length goes in lowest byte first: 0x1234 becomes 34 12 00 00.
      for (int i = 0; i < 4; ++i) table.push_back(static_cast<uint8_t>(length >> (8 * i)));
      table.insert(table.end(), smbios.begin(), smbios.end());
    } else if (provider == kProviderAcpi) {
      std::string signature(4, ' ');
      // Unpacks from the lowest byte: 0x4746434D becomes "MCFG".
      for (int i = 0; i < 4; ++i) signature[i] = static_cast<char>(tableId >> (8 * i));
      table = platform::firmware::AcpiTable(signature);
    }
    if (table.empty() || table.size() > UINT32_MAX) return 0;
    const auto needed = static_cast<uint32_t>(table.size());
    // A buffer that is too small stays untouched and the needed size still comes back, so a caller
    // has to compare the two.
    if (buffer != nullptr && size >= needed) std::memcpy(buffer, table.data(), needed);
    return needed;
  } catch (...) {
    return 0;
  }
}

FirmwareTableCall lookUp() {
  const auto presence = machineValue("firmware", "table-interface");
  if (presence && (*presence == "absent" || *presence == "no")) return nullptr;
  return &GetSystemFirmwareTable;
}

const FirmwareTableCall gFirmwareTableCall = lookUp();

}  // namespace

FirmwareTableCall firmwareTableCall() { return gFirmwareTableCall; }
