// Starts the agent's USB listener (with its control socket) and its event
// worker on threads of their own, detached: they run for the rest of the
// test process, as they do for the service's life.
#pragma once
#include <thread>

#include "service/devices/inventory/device_events.h"

namespace vyxtest {

inline void StartUsbEventThreads() {
  std::thread([] {
    try {
      RunDeviceChangeWindow();
    } catch (...) {
    }
  }).detach();
  std::thread(&ProcessDeviceEvents).detach();
}

}  // namespace vyxtest
