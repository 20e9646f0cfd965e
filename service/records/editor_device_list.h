// The lighting editor's device list: the devices whose lighting content it can
// edit, plus the computer itself on the maker's notebooks and desktops (its
// "NBDTHAL" record). The count and the list treat the platform entry by
// different rules, so a walk over both must be bounded by the list's size.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The number of devices the lighting editor can work with.
int32_t CountVidodezDevices();
// One comma-separated record per device counted by CountVidodezDevices, same order.
std::vector<std::wstring> ReturnVidodezDevice();

// True when the platform record's DeviceType is "Laptop" or "Desktop".
bool IsNBDTPlatform();
