// Recording stand-in for a neighbour of the device records: the HAL uninstaller.
#pragma once
#include <atomic>

namespace devices_test {
extern std::atomic<int> halUninstallCalls;
}  // namespace devices_test
