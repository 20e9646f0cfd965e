// The walks over the USB devices present right now that put the records' plug
// state back in step, and the re-probe of the maker's devices without a record.
#pragma once
#include <optional>
#include <string>

// Finds the maker's present USB devices without a record and runs the plug-in
// flow for each, as a re-probe.
void ScanPresentUSBDevices();
// Writes Plugin "1" into `section` when a present USB device has `vidpid`.
void SetPluginIfPresent(const std::wstring& section, const std::wstring& vidpid);
// Whether a device with `vidPid` (upper-case hexadecimal, as the listing
// writes it) is present; empty when the devices cannot be listed.
std::optional<bool> IsUsbDevicePresent(const std::wstring& vidPid);
// Marks each USB record plugged exactly when its device is present, and
// re-derives the platform record's plug flag.
void CheckUSBdevicePlugStatus();
// The VIDPID of a present-device instance id; empty for an id shorter than 21
// characters.
std::wstring VidPidOfInstanceId(const std::wstring& instanceId);
