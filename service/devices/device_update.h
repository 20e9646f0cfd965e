// Device version checks and updates: what other areas call.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The number of devices the lighting editor can work with.
int32_t CountVidodezDevices();
// One comma-separated record per device counted by CountVidodezDevices, same order.
std::vector<std::wstring> ReturnVidodezDevice();
// Writes every lighting device's SyncStatus from the lighting service's status.
// A request that arrives while a refresh runs is merged into one further run.
void SyncStatusbyLastprofile();
// Writes the SyncStatus of one deviceinfo.ini section from the lighting
// service's status (after a plug-in or a HAL install).
void RefreshDeviceSyncStatus(std::wstring section);

// The version sweep's check of every plugged device record: HAL, HTML page,
// lighting-content kit, SDK and firmware versions against the content service,
// the record's LightingMode, and one lighting-mode notice per device to the
// control centre. A failure inside one device's steps ends only that device's
// check. Never throws.
void DeviceCheckVerion();
// The check of the plugged GUID-identified devices (PID "none") that have no
// content kit yet; no firmware step. Ends with the device SDK list to the apps.
void NonUSBDeviceHalCheckVerion();
// The lighting editor's check: HAL and content-kit versions of every plugged
// device (and a missing DeviceType); no notices.
void LumoVidodez_USBDeviceCheckVerion();
// The recovery of one recorded device: re-installs its HAL package and
// lighting content and updates its record; catches and logs its own failures.
void ReocveryDeviceHalContent(std::wstring deviceName);

// Updates every pending component of the plugged sections called `name`
// ("ALL MB" for the mainboard); `forVidodez` leaves out what only the control
// centre shows. The outcome is UpdateError; a HAL install sets
// NeedRestartLightingService.
void DeviceUpdatebydevicename(std::wstring name, bool forVidodez);
// The lighting editor's content update of one device section; `itemCount` is
// the number of items of the editor's run.
void LumoVidodez_UpdateContent(std::wstring section, int32_t itemCount);
// The lighting editor's HAL update of one device section.
void LumoVidodez_UpdateHal(std::wstring section);
