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
// The notebook series whose platform record is marked unplugged when the
// platform lighting device goes away (value "PlatformSeriesName").
std::wstring PlatformSeriesName();
// The dual-mode mouse whose firmware counts only above a minimum version per
// connection (values "DualModeMouseModel", "DualModeMouseUsbMinimum",
// "DualModeMouseDongleMinimum"; the minimums default to "1.79" and "1.39").
std::wstring DualModeMouseModelName();
std::wstring DualModeMouseUsbMinimum();
std::wstring DualModeMouseDongleMinimum();
