// The maker's ACPI-WMI device (the firmware's WMI class in the "root\WMI"
// namespace). Linux offers no such class: on a simulated machine the answers
// come from the [wmi] section of machine/machine.txt (docs/simulated-machine.md);
// anywhere else the class is not present.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::acpi_wmi {

// The InstanceName of the first instance of the class; nullopt when the class
// has no instance (or there is no ACPI-WMI at all).
std::optional<std::wstring> FirstInstanceName(std::wstring_view className);

// Runs `method` (case-blind) with the in-parameter Device_ID on the class's
// instance named `instanceName`. True when the method ran; for a method with
// the out-parameter device_status, `deviceStatus` (may be null) gets it.
bool ExecMethod(std::wstring_view className, std::wstring_view instanceName, std::wstring_view method,
                uint32_t deviceId, uint32_t* deviceStatus);

}  // namespace platform::acpi_wmi
