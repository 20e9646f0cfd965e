// The copy of the lighting service's headset and keyboard settings into the
// device records: whether the headset LEDs are on and whether the keyboard uses
// its default profile, kept by the lighting service in a registry key of its own.
#pragma once
#include <string>

// Registry key (under the classes root) where the lighting service keeps them.
inline const std::wstring kLightingSettingsKey = L"WOW6432Node\\CLSID\\{EB2FD7A7-8173-43F0-92E7-16A191FA9277}";

// Refreshes the keyboards' default-profile and the headsets' LED keys of the
// records from those values; with `notify`, a connected lighting editor then
// gets its device list.
void GetRegforkbdefaultandheadset(int notify);
