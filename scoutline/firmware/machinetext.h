// On a simulated machine, the answers that the library would otherwise take
// from the processor or the operating system (CPUID, the presence of the
// firmware-table call) can be given in machine/machine.txt
// (docs/simulated-machine.md). This reads one value from there.
#pragma once
#include <optional>
#include <string>
#include <string_view>

// The value of `key` in section `[section]`, or nullopt (no simulated machine,
// no such section or key). Names are compared case-blind.
std::optional<std::string> machineValue(std::string_view section, std::string_view key);
