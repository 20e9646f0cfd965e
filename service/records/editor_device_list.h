// The lighting editor's device list: the devices whose lighting content it can
// edit, plus the computer itself on the maker's notebooks and desktops (its
// "NBDTHAL" record). CountVidodezDevices and ReturnVidodezDevice are declared
// in device_update.h. The count and the list treat the platform entry by
// different rules, so a walk over both must be bounded by the list's size.
#pragma once
#include "service/devices/engine/device_update.h"

// True when the platform record's DeviceType is "Laptop" or "Desktop".
bool IsNBDTPlatform();
