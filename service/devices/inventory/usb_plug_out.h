// USB plug-out: the record is marked unplugged, the control centre and the
// lighting editor are told and the flow waits for the control centre's rescan;
// and the maker's devices without a record, plugged in or out.
#pragma once
#include <string>

// The maker's USB vendor id, and the VIDPID of the platform's own lighting
// device, which gets no record.
inline constexpr const wchar_t* kMakerUsbVendor = L"2D19";
inline constexpr const wchar_t* kPlatformUsbDevice = L"2D191866";

// Plug-out of a device with a record.
void removeUSBDevice(std::wstring vidPid);
// Plug-out of a maker device ("2D19") without a record.
void removeUSBDevice2D19(std::wstring vidPid);
// Plug-in counterpart of removeUSBDevice2D19 for a device that gets no record.
void PluginUSBDevice2D19(std::wstring vidPid);
