// USB arrival and removal: the device-change listener and the event worker,
// and the walks over the USB devices present right now that put the records'
// plug state back in step.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Runs the device-change listener on the calling thread; returns only when it
// ends. Throws std::runtime_error("Could not create message window!") when the
// listener cannot be made.
void RunDeviceChangeWindow();
// One notice of the listener: `event` is the arrival or removal code (0x8000,
// 0x8004; others are ignored), `interfacePath` the device interface path.
// Queues the event when it matters. Returns 0.
int DeviceChangeWndProc(uint32_t event, const std::wstring& interfacePath);
// Appends one entry ("1_" or "0_" followed by the VIDPID) to DeviceEventQueue.
void PushDeviceEvent(std::wstring entry);
// Handles the queued device events while no check or update runs; never returns.
void ProcessDeviceEvents();
// Hands one queue entry to the plug-in or plug-out flow.
void HandleDeviceEvent(const std::wstring& entry);

// Finds the maker's present USB devices without a record and runs the plug-in
// flow for each, as a re-probe.
void ScanPresentUSBDevices();
// Writes Plugin "1" into `section` when a present USB device has `vidpid`.
void SetPluginIfPresent(const std::wstring& section, const std::wstring& vidpid);
// Marks each USB record plugged exactly when its device is present, and
// re-derives the platform record's plug flag.
void CheckUSBdevicePlugStatus();
// The VIDPID of a present-device instance id; empty for an id shorter than 21
// characters.
std::wstring VidPidOfInstanceId(const std::wstring& instanceId);
