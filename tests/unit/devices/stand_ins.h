// Recording stand-ins for the neighbours of the device inventory: the HAL
// uninstaller and the older driver's version.
#pragma once
#include <atomic>

namespace devices_test {
extern std::atomic<int> halUninstallCalls;
extern std::atomic<int> zuvir2Version;
}  // namespace devices_test
