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
// The notebook model whose keyboard counts as per-key lit whatever type it
// reports (value "PerKeyKeyboardModel"), compared with [KBFW] Name.
std::wstring PerKeyKeyboardModelName();
// The mouse model that is reached either over USB or over its dongle (value
// "DualModeMouseModel"); its firmware is offered only over a known installed
// version for each way.
std::wstring DualModeMouseModelName();
// Those minimum versions (values "DualModeMouseUsbMinimum" and
// "DualModeMouseDongleMinimum"; "1.79" and "1.39" when not set).
std::wstring DualModeMouseUsbMinimum();
std::wstring DualModeMouseDongleMinimum();
// The notebook series whose platform record is marked unplugged when the
// platform lighting device goes away (value "PlatformSeriesName").
std::wstring PlatformSeriesName();
// The keyboard firmware (the Name of versioninfo.ini's KBFW record) of the one
// notebook family whose platform record follows the presence of its platform
// USB device (value "KeyboardFirmwareName").
std::wstring KeyboardFirmwareName();
