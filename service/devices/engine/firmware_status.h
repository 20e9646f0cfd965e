// Firmware evaluators: whether the devices with pending firmware can be flashed
// now (the control-centre app's firmware-status query), whether the special
// keyboard model has firmware pending, and which firmware rows of a device's
// dependency list fit the device and its keyboard layout. Nothing here writes
// a record.
#pragma once
#include <cstdint>
#include <string>

// True when the devices asked for can be flashed now; false when a device must
// first be connected the other way (or nothing is pending). `name` (UTF-8) is a
// device Name, "ALL" or empty (every plugged device with pending firmware).
bool checkfwdevicestatus(const std::string& name);

// 1 when the special keyboard model (a setting) has firmware pending over a
// known installed version, else 0. `name` (UTF-8) is that model's name, "ALL"
// or empty; any other name gives 0.
int32_t CheckSpecialKeyboardFwStatus(const std::string& name);

// Picks the firmware rows of SelectionTable (as the "Firmware" category filter
// left it) that apply to a device of `deviceType` with keyboard layout `layout`
// and stores them in order in slots 0..n-1 of KeyboardCandidateTable; returns
// n. The rows' marks "1_".."5_" in their model name give their slots. When the
// marks do not fill slots 0..n-1 once each (a duplicate or missing mark) the
// rows cannot be told apart: 0 is returned, with a log line, and the table is
// left as it was. Slots from n on are never touched.
int32_t CountFirmwareForLayout(const std::wstring& deviceType, const std::wstring& layout);
