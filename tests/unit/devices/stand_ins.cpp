/*
 * Replaces the HAL uninstaller with a counter that tests can read.
 */
#include "stand_ins.h"

#include "service/devices/family/nbdt_hal.h"

namespace devices_test {
std::atomic<int> halUninstallCalls{0};
}  // namespace devices_test

void ReadHalUninstallString() { ++devices_test::halUninstallCalls; }
