// The record sections and the pending count of a device by the name the apps
// use: the sections are resolved first (which resets the download state), then
// counted.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The record sections of the device the apps call `name`: the records its
// item stands for (DeviceItemRecords: every plugged record of that Name, in
// file order, as a Name stands for all of them, the board's names standing
// for its record); without one, the board's record for the board's names
// (MainboardRecordName), otherwise the section called `name`. Resets the
// download state (and empties the temp folder); the caller holds the
// content-state lock.
std::vector<std::wstring> DeviceRecordSections(const std::wstring& name);
// Pending packages of the device the apps call `name`, over all its sections
// as above. Only the first content kit of a record is counted, and its
// firmware only `withFirmware`. Under the content-state lock.
int32_t CountDeviceUpdates(const std::wstring& name, bool withFirmware);
// True when the device the apps call `name` has a plugged record (Plugin=1),
// or is the board (its record, with a DisplayName). The same resolution as
// above.
bool IsDevicePresent(const std::wstring& name);
