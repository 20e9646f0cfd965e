// Two start-up decisions: the machine's product line (the firmware's answer
// through the maker's ACPI-WMI device, overridden by a notebook keyboard found
// over HID) and the message protocol towards the control-centre service.
#pragma once
#include <cstdint>
#include <string>

// The ACPI-WMI connection of the start-up thread: open, run a method, close.
bool WMI_Open();
void WMI_Close();
namespace ZNTWMI {
// (Re)connects to the "root\WMI" namespace.
bool Connect();
// Runs "DSTS" or "DEVS" on the device's instance; true when the method ran.
// For "DSTS", `result` (may be null) gets the device status.
bool CallMethod(const std::wstring& methodName, uint32_t* result);
}  // namespace ZNTWMI

// The product line ("MB", "Vyx_Desktop", "Vyx_Laptop", "Ruk_Desktop",
// "Ruk_Laptop", "Vyx_MBDT", "Ruk_MBDT"); also stored in ProductLine.
std::string GetProductLine();
// True for the notebook product lines ("Vyx_Laptop", "Ruk_Laptop").
bool IsLaptopProductLine(const std::string& productLine);
// The firmware's status value turned into a product line; `current` when the
// value names none.
std::string ProductLineFromStatus(uint32_t status, const std::string& current);
// Protocol version 1 (ControlCenterProtocolV2 cleared) for a control-centre
// service up to "2.2.9"; records its version as [RampartHouseService] LocalVersion.
void ChooseProtocolVersion();
