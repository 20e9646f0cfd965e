// The handlers of the apps' requests and the notices to the control centre.
#pragma once
#include <cstdint>
#include <string>

// The editor's device list with content folders, files and sync status (UTF-8 XML).
std::string GetDeviceContentXml();
// Device list to the control centre (selector 0: Action 7, else 3).
void SendDeviceList(uint8_t selector);
// SDK availability to the control centre, for one device section or "none" for all.
void SendDeviceSDKInfo(const std::wstring& section);
// Refreshes the keyboards' default-profile and the headsets' LED keys of the
// records from the lighting app's registry values.
void GetRegforkbdefaultandheadset(int notify);
// Each plugged device's lighting mode, then the end notice, to the control centre.
void SendLightingModeNotices();
