// The update items the records show as behind: their names in walk order, their
// count, and whether the device kit (main SDK, framework) is behind.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The number, in decimal, of pending HAL and content packages of the plugged
// devices and the platform family, plus the lighting service.
std::wstring GetNeedUpdateCount();
// The update item names that have something newer, in walk order: mode 0 for
// the control-centre app, 1 for the lighting editor.
std::vector<std::wstring> GetNeedUpdateList(int32_t mode);
// True (with a log line either way) when the main SDK or the framework service
// has a newer server version.
bool NeedUpdateDeviceKit();
