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
