// Firmware tables as the firmware-table call of Windows gives them: the raw
// SMBIOS structure table and single ACPI tables. A simulated machine keeps them
// under <root>/machine/; otherwise the kernel exports them under /sys/firmware/
// (readable by root only). Every read is bounded and nothing here throws: a
// missing or unreadable table is "no table".
#include "platform/firmware.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/paths.h"

namespace platform::firmware {

namespace {

// Larger than any SMBIOS 3 table or ACPI table seen on real machines; a file
// beyond this is not a firmware table and is refused.
constexpr size_t kMaxTableBytes = 16u << 20;

const char* kSysDmiTable = "/sys/firmware/dmi/tables/DMI";
const char* kSysDmiEntryPoint = "/sys/firmware/dmi/tables/smbios_entry_point";
const char* kSysAcpiTables = "/sys/firmware/acpi/tables";

// Whole file, or empty when it is missing, unreadable or too large.
std::vector<uint8_t> ReadSmallFile(const std::filesystem::path& path, size_t limit = kMaxTableBytes) {
  std::vector<uint8_t> data;
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) return data;
    // sysfs files report size 0 and must be read to their end.
    uint8_t chunk[4096];
    while (in) {
      in.read(reinterpret_cast<char*>(chunk), sizeof chunk);
      const auto got = static_cast<size_t>(in.gcount());
      if (data.size() + got > limit) return {};
      data.insert(data.end(), chunk, chunk + got);
    }
  } catch (...) {
    data.clear();
  }
  return data;
}

// ACPI signatures are four letters or digits ("MCFG", "SSDT", "FACP"); anything
// else could name a path outside the table folder.
bool IsAcpiSignature(const std::string& signature) {
  if (signature.size() != 4) return false;
  for (char c : signature) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '!';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::vector<uint8_t> SmbiosTable() {
  try {
    if (IsSimulatedMachine()) return ReadSmallFile(MachineFolder() / "smbios.bin");
    return ReadSmallFile(kSysDmiTable);
  } catch (...) {
    return {};
  }
}

SmbiosVersion SmbiosEntryVersion() {
  SmbiosVersion version;
  try {
    if (IsSimulatedMachine()) {
      const auto text = ReadSmallFile(MachineFolder() / "smbios-version", 64);
      const std::string s(text.begin(), text.end());
      unsigned major = 0, minor = 0;
      if (std::sscanf(s.c_str(), "%u.%u", &major, &minor) == 2 && major <= 255 && minor <= 255) {
        version.major = static_cast<uint8_t>(major);
        version.minor = static_cast<uint8_t>(minor);
      }
      return version;
    }
    // SMBIOS 2.1 entry point "_SM_": versions at 6 and 7; SMBIOS 3 "_SM3_": at 7 and 8.
    const auto entry = ReadSmallFile(kSysDmiEntryPoint, 256);
    if (entry.size() >= 8 && entry[0] == '_' && entry[1] == 'S' && entry[2] == 'M' && entry[3] == '_') {
      version.major = entry[6];
      version.minor = entry[7];
    } else if (entry.size() >= 9 && entry[0] == '_' && entry[1] == 'S' && entry[2] == 'M' && entry[3] == '3' &&
               entry[4] == '_') {
      version.major = entry[7];
      version.minor = entry[8];
    }
  } catch (...) {
    version = {};
  }
  return version;
}

std::vector<uint8_t> AcpiTable(const std::string& signature) {
  if (!IsAcpiSignature(signature)) return {};
  try {
    std::vector<uint8_t> table;
    if (IsSimulatedMachine()) {
      table = ReadSmallFile(MachineFolder() / "acpi" / (signature + ".bin"));
    } else {
      table = ReadSmallFile(std::filesystem::path(kSysAcpiTables) / signature);
    }
    // A table is at least its 36-byte header and begins with its own signature.
    if (table.size() < 36 || std::string(table.begin(), table.begin() + 4) != signature) return {};
    return table;
  } catch (...) {
    return {};
  }
}

}  // namespace platform::firmware
