// USB arrival and removal: the device-change listener and the event worker.
#pragma once

// Runs the device-change listener on the calling thread; returns only when it
// ends. Throws std::runtime_error("Could not create message window!") when the
// listener cannot be made.
void RunDeviceChangeWindow();
// Handles the queued device events while no check or update runs; never returns.
void ProcessDeviceEvents();
