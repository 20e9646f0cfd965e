// The pending count of a device by the name the apps use: the record section
// is resolved first (which resets the download state), then counted.
#pragma once
#include <cstdint>
#include <string>

// Pending packages of the device the apps call `name`: the first plugged USB
// record of that Name, the "ALL MB" record when `name` is the board's
// DisplayName, otherwise the section called `name`. Only the first content kit
// is counted for a device. Resets the download state on the way, under the
// content-state lock.
int32_t CountDeviceUpdates(const std::wstring& name);
// True when the device the apps call `name` has a plugged record (Plugin=1),
// or is the board (its "ALL MB" record). The same resolution as above.
bool IsDevicePresent(const std::wstring& name);
