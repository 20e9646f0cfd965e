// The device flows' package settings (HKLM\SOFTWARE\Kova\VyxPulseAgentPackage,
// installed by the set-up). Empty when the value is not set; a feature that
// needs a value then matches nothing.
#pragma once
#include <optional>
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
// The dual-mode mouse's firmware rule for the firmware entry of device record
// `section`: reached over USB or its dongle ("USB" / "DG" PIDMode), its
// installed firmware stands only above that way's minimum; where it does not,
// `installed` and `offered` become "0" (nothing is offered). The way and
// whether it stands; nullopt where the rule does not apply (another model,
// another way).
struct DualModeMouseFirmware {
  std::wstring way;
  bool stands;
};
std::optional<DualModeMouseFirmware> ApplyDualModeMouseRule(const std::wstring& section, std::wstring& installed,
                                                            std::wstring& offered);
// The notebook series whose platform record is marked unplugged when the
// platform lighting device goes away (value "PlatformSeriesName").
std::wstring PlatformSeriesName();
// The keyboard firmware (the Name of versioninfo.ini's KBFW record) of the one
// notebook family whose platform record follows the presence of its platform
// USB device (value "KeyboardFirmwareName").
std::wstring KeyboardFirmwareName();
