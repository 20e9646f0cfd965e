// The update items the records show as behind: their names in walk order, their
// count, and whether the device kit (main SDK, framework) is behind.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "service/records/record_codes.h"

// The number, in decimal, of pending HAL and content packages of the plugged
// devices and the platform family, plus the lighting service.
std::wstring GetNeedUpdateCount();
// The modes of the update lists: the control-centre app's and the lighting editor's.
inline constexpr int32_t kControlCentreUpdateList = 0;
inline constexpr int32_t kEditorUpdateList = 1;

// The update item names that have something newer, in walk order: mode 0 for
// the control-centre app, 1 for the lighting editor. `withFirmware` false (a
// run asked without firmware) leaves out an item that is behind only in its
// firmware (a device's, the family's lid display).
std::vector<std::wstring> GetNeedUpdateList(int32_t mode, bool withFirmware = true);
// Every package entry behind that `item` stands for in the list of `mode`,
// with the version each offers now: the entries of its own records (a device
// by its record's Name, of each plugged record that bears it; "ALL MB" for
// the board; the device kit's two records for "Device Kit", the framework
// service's and the main SDK's for their own names), also while the list
// carries them on another item, and those of the device kit where the list
// carries the kit on `item`. Only the kinds the list of `mode` counts:
// `withFirmware` false (a run asked without firmware) leaves the firmware
// entries out.
OfferedVersions OfferedVersionsOf(const std::wstring& item, int32_t mode, bool withFirmware);
// True (with a log line either way) when the main SDK or the framework service
// has a newer server version.
bool NeedUpdateDeviceKit();
