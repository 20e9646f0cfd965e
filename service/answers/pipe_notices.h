// The notices to the control centre over its pipe, built from the device
// records: the device list, the device-SDK notice and the lighting modes.
#pragma once
#include <cstdint>
#include <string>

// Device list to the control centre (selector 0: Action 7, else 3).
void SendDeviceList(uint8_t selector);
// SDK availability to the control centre, for one device section or "none" for all.
void SendDeviceSDKInfo(const std::wstring& section);
// Each plugged device's lighting mode, then the end notice, to the control centre.
void SendLightingModeNotices();
