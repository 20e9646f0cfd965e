#include "stand_ins.h"

#include "service/companion/companion.h"
#include "service/devices/family/nbdt_hal.h"

namespace devices_test {
std::atomic<int> halUninstallCalls{0};
std::atomic<int> zuvir2Version{0};
}  // namespace devices_test

void ReadHalUninstallString() { ++devices_test::halUninstallCalls; }
int ReadZUVIR2Version() { return devices_test::zuvir2Version.load(); }
