// The handlers of the apps' requests and the notices to the control centre.
// The answers are built from the record files (deviceinfo.ini, versioninfo.ini,
// optioninfo.ini) as the last check left them; none of them writes a record.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The control-centre app's update list (UTF-8 XML): every updatable entry with
// its package kinds, versions and last error code.
std::string GetUpdateListXml();
// The lighting editor's device list (UTF-8 XML): lighting service, platform
// family, effect add-on and lit devices with their content kits and HAL packages.
std::string GetVidodezDeviceListXml();
// The lighting editor's version answer (UTF-8 XML): lighting service, effect
// add-on and this service, local and server versions.
std::string GetAppVersionXml();
// The number, in decimal, of pending HAL and content packages of the plugged
// devices and the platform family, plus the lighting service.
std::wstring GetNeedUpdateCount();
// The update item names that have something newer, in walk order: mode 0 for
// the control-centre app, 1 for the lighting editor.
std::vector<std::wstring> GetNeedUpdateList(int32_t mode);
// True (with a log line either way) when the main SDK or the framework service
// has a newer server version.
bool NeedUpdateDeviceKit();

// The editor's device list with content folders, files and sync status (UTF-8 XML).
std::string GetDeviceContentXml();
// Device list to the control centre (selector 0: Action 7, else 3).
void SendDeviceList(uint8_t selector);
// SDK availability to the control centre, for one device section or "none" for all.
void SendDeviceSDKInfo(const std::wstring& section);
// Each plugged device's lighting mode, then the end notice, to the control centre.
void SendLightingModeNotices();
