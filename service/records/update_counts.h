// Pending-package counts over the records that the version checks wrote: the
// platform record "NBDTHAL" of versioninfo.ini and the device records of
// deviceinfo.ini. A package is pending when its offered (server) version is
// newer than its installed (local) one. Nothing here writes a record.
#pragma once
#include <cstdint>
#include <string>

// Pending packages of the platform record, over every kind and index.
int32_t CountNBDTHalUpdates();
// Pending packages of one device record (section of deviceinfo.ini). Only the
// first content kit is counted for a device, and its firmware only
// `withFirmware` (a run asked without firmware does not install it).
// CountDeviceUpdates (the same by the name the apps use) is in
// service/devices/engine/update_section.h.
int32_t CountSectionUpdates(const std::wstring& section, bool withFirmware);
// True when the record (versioninfo.ini for "NBDTHAL", else deviceinfo.ini)
// offers an HTML page or an SDK package that is not installed at all; the
// installed versions are not compared.
bool NeedHtmlOrSdkUpdate(const std::wstring& section);
// True when the device record's first HAL package or first content kit is pending.
bool DeviceNeedsUpdate(const std::wstring& section);
