// Device version checks and updates: what other areas call.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The editor device list, the sync status and the pending count by name have
// their own headers; their callers above the engine still find them here.
#include "service/devices/engine/update_section.h"
#include "service/devices/inventory/sync_status.h"
#include "service/records/editor_device_list.h"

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

// Updates every package kind of one device (its Name as the apps show it, or
// "ALL MB" for the board): kit, HAL, HTML pages, firmware and SDK, as far as
// the content service offers newer ones, for each plugged record of that Name.
// A flashed firmware is read back after the re-probe. Progress goes to the
// control-centre app; the outcome is left in UpdateError (the first record's
// failure) and each record's ErrorCode, and UpdatePercentage ends at 100.
// `fromEditor` stops the run after the HAL step.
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
