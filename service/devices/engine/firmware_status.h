// Firmware evaluators: whether the devices with pending firmware can be flashed
// now (the control-centre app's firmware-status query) and whether the special
// keyboard model has firmware pending. Nothing here writes a record. (Which
// firmware rows fit a device: service/devices/inventory/firmware_rows.h.)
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
