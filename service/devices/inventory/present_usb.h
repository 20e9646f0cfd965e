// The walks over the USB devices present right now that put the records' plug
// state back in step, and the re-probe of the maker's devices without a record.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "service/host/usb_presence.h"

// The maker's present USB devices without a record (VIDPIDs), each once, in
// listing order, the platform's own device left out; none when the devices
// cannot be listed.
std::vector<std::wstring> UnrecordedMakerDevices();
// Runs the plug-in flow, as a re-probe (nothing announced), for each of
// `vidPids` that still has no record. With `itemTag`, each device's
// identification is an item of its own, its look-ups held to an item's request
// bound (content_http::ItemBound, the log line tagged `itemTag` and naming the
// VIDPID): past it the device keeps what a failed look-up leaves in its record,
// and the next device gets its own bound. Without, the look-ups are held to the
// calling run's bound, if any.
void IdentifyPresentUSBDevices(const std::vector<std::wstring>& vidPids, const char* itemTag);
// Finds the maker's present USB devices without a record and runs the plug-in
// flow for each, as a re-probe, within the calling run's bound.
void ScanPresentUSBDevices();
// Writes Plugin "1" into `section` when a present USB device has `vidpid`.
void SetPluginIfPresent(const std::wstring& section, const std::wstring& vidpid);
// Marks each USB record plugged exactly when its device is present, and
// re-derives the platform record's plug flag.
void CheckUSBdevicePlugStatus();
