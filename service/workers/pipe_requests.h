// The control centre's requests over its pipe, as the pipe client hands them
// on (registered in request_table.cpp). Each runs on the pipe reader thread.
#pragma once
#include <cstdint>

// A sync-status change: the lighting devices' sync status is read again (on
// this thread, or on a detached thread of its own when `onReaderThread` is
// false) and the editor is sent its device list.
void PipeSyncStatusChanged(bool onReaderThread);
// The device data request (header version 1 or 2): the SDK notice, the device
// list and the lighting modes; version 2 pauses 500 ms between them.
void PipeDeviceDataRequested(uint8_t version);
// GET_LIGHTING_MODE: after 50 ms, each plugged device's lighting mode.
void PipeLightingModeRequested();

// A short-lived thread's body: runs SyncStatusbyLastprofile once.
void ProfileSyncThread();
