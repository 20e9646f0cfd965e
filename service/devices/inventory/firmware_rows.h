// Which firmware rows of a device's dependency list fit the device and its
// keyboard layout (the plug-in's new record and the firmware update use it).
#pragma once
#include <cstdint>
#include <string>

#include "service/content/content_state.h"

// Picks the firmware rows of SelectionTable (as the "Firmware" category filter
// left it) that apply to a device of `deviceType` with keyboard layout `layout`
// and stores them in order in slots 0..n-1 of KeyboardCandidateTable; returns
// n. The rows' marks "1_".."5_" in their model name give their slots. When the
// marks do not fill slots 0..n-1 once each (a duplicate or missing mark) the
// rows cannot be told apart: 0 is returned, with a log line, and the table is
// left as it was. Slots from n on are never touched.
int32_t CountFirmwareForLayout(const std::wstring& deviceType, const std::wstring& layout);

// The firmware version the device shows for one of its firmware rows: the
// value the row names (advanced_param3) under the RampartHttp key of the
// product id in its advanced_param2. "0" when nothing is registered ("-1" and
// "0.00.00" also say so). The check, the plug-in's new record and the read-back
// after a flash all read it here.
std::wstring InstalledFirmwareVersion(const SelectedDependanceValues& row);
