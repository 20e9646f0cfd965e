// Turns a scenario (a readable machine description, docs/simulated-machine.md)
// into a machine folder: the SMBIOS and ACPI sections become the binary tables,
// every other section is copied into machine.txt, and the files they name are
// copied beside it. The result is checked by building the machine from it.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "description.h"

namespace sim {

// SMBIOS structure table from the [smbios ...] sections (empty when none).
bool BuildSmbios(const Description& scenario, std::vector<uint8_t>& table, std::string& version,
                 std::vector<std::string>& errors);

// Writes <root>/machine/ from the scenario file. With a driver path, the
// simulated driver is installed as C:\Windows\System32\KvIO3.dll too, and
// its services are registered with the root's service manager
// (outside_world.h).
// False with messages in `errors` when the scenario has mistakes.
bool BuildMachineFolder(const std::filesystem::path& scenario, const std::filesystem::path& root,
                        const std::filesystem::path& driver, std::vector<std::string>& errors);

}  // namespace sim
