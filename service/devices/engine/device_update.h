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

// Pending packages of the device the apps call `name`: the first plugged USB
// record of that Name, the "ALL MB" record when `name` is the board's
// DisplayName, otherwise the section called `name`. Only the first content kit
// is counted for a device. Resets the download state on the way, under the
// content-state lock.
int32_t CountDeviceUpdates(const std::wstring& name);

// Updates every package kind of one device (its Name as the apps show it, or
// "ALL MB" for the board): kit, HAL, HTML pages, firmware and SDK, as far as
// the content service offers newer ones. Progress goes to the control-centre
// app; the outcome is left in UpdateError and the record's ErrorCode, and
// UpdatePercentage ends at 100. `fromEditor` stops the run after the HAL step.
void DeviceUpdatebydevicename(std::wstring name, bool fromEditor);

// The lighting editor's content item of one device record (section name):
// installs the newer content kits into the device's DeviceContent folder,
// reports progress to the control-centre app (over `itemCount` items) and has
// the file courier copy the device's content into the editor's folder.
void LumoVidodez_UpdateContent(std::wstring name, int32_t itemCount);
// The lighting editor's HAL item of one device record: installs each newer HAL
// package, records the version it registered, announces the changed device
// and waits for the control centre's rescan.
void LumoVidodez_UpdateHal(std::wstring name);
// The recovery run's reinstall of one device (its Name): when the record's HAL
// or content kit is stale, up to four passes install what the content service
// offers; "Skip update" otherwise.
void ReocveryDeviceHalContent(std::wstring name);
