// Sync status refresh: the SyncStatus keys of the records brought in step with
// the lighting service's sync group, for every record or for one device.
#pragma once
#include <string>

// Writes every lighting device's SyncStatus from the lighting service's status.
// A request that arrives while a refresh runs is merged into one further run.
void SyncStatusbyLastprofile();
// Writes the SyncStatus of one deviceinfo.ini section from the lighting
// service's status (after a plug-in or a HAL install).
void RefreshDeviceSyncStatus(std::wstring section);
