// The device flows' package settings (HKLM\SOFTWARE\Kova\VyxPulseAgentPackage,
// installed by the set-up). Empty when the value is not set; a feature that
// needs a value then matches nothing.
#pragma once
#include <string>

// The model name of the one keyboard whose firmware status the control-centre
// app asks about separately (value "SpecialKeyboardModel").
std::wstring SpecialKeyboardModelName();
// The notebook series shipped without a built-in lighting keyboard (value
// "NoKeyboardSeriesName"), compared with the series name of the platform record.
std::wstring NoKeyboardSeriesName();
// The keyboard firmware (the Name of versioninfo.ini's KBFW record) of the one
// notebook family whose platform record follows the presence of its platform
// USB device (value "KeyboardFirmwareName").
std::wstring KeyboardFirmwareName();
