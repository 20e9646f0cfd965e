// Firmware tables: SMBIOS (and ACPI) tables as Windows' GetSystemFirmwareTable
// gives them. On a simulated machine they come from <root>/machine/, otherwise
// from /sys/firmware/dmi/tables/ and /sys/firmware/acpi/tables/ (root only).
// A machine without them answers "no table" (empty).
// Simulated machine files: machine/smbios.bin (the raw structure table),
// machine/smbios-version ("major.minor"), machine/acpi/<SIGNATURE>.bin.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace platform::firmware {

// The raw SMBIOS structure table (the DMI table without any header).
std::vector<uint8_t> SmbiosTable();
// The SMBIOS entry point's major/minor version (0/0 when unknown).
struct SmbiosVersion { uint8_t major = 0, minor = 0; };
SmbiosVersion SmbiosEntryVersion();
// One ACPI table by its four-letter signature ("MCFG", "DSDT", ...); empty when missing.
std::vector<uint8_t> AcpiTable(const std::string& signature);

}  // namespace platform::firmware
