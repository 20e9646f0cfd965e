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

// The kinds of update item: the companion components and the device kit by
// their fixed names, the platform family by [KBFW] Name, and any other name a
// device.
enum class UpdateItemKind {
  kLightingService,
  kFamily,
  kOptionHal,
  kEffectAddOn,
  kFramework,
  kMainSdk,
  kDeviceKit,
  kDevice,
};
// The name of an item of a fixed name (every kind but the family and a device).
const wchar_t* UpdateItemName(UpdateItemKind kind);

// What an app's item stands for: its kind and its records.
struct UpdateItem {
  UpdateItemKind kind = UpdateItemKind::kDevice;
  ItemRecords records;
};
// The one table of what each item stands for, which the lists, an item's
// offers and its end read. In the list of `mode`, `item` is the first of:
// "LUMO Service" ([LightingService]), the family ([KBFW] Name: [NBDTHAL]),
// the add-on (its record in optioninfo.ini) and, in the control centre's
// list only, "KOVA HAL Central" ([OptionHal]), "KOVA framework service"
// ([FrameworkServiceSetup]), "Device Main SDK" ([MainSDK]) and "Device Kit"
// (both of those); any other name is a device (DeviceItemRecords). The editor
// sends a kit's name down the device path: there it is a device, with no
// record.
UpdateItem UpdateItemOf(const std::wstring& item, int32_t mode);
// The records a device's item name stands for: each plugged record of that
// Name or section, the board's names (MainboardRecordName) standing for its
// record. The device flows take their records from here.
ItemRecords DeviceItemRecords(const std::wstring& item);

// The update item names that have something newer, in walk order: mode 0 for
// the control-centre app, 1 for the lighting editor. `withFirmware` false (a
// run asked without firmware) leaves out an item that is behind only in its
// firmware (a device's, the family's lid display). In the control centre's
// list the device kit, while behind, rides on the desktop family or else on
// the first plugged device after it (UpdateItemCount not 0), or is an item of
// its own, "Device Kit".
std::vector<std::wstring> GetNeedUpdateList(int32_t mode, bool withFirmware = true);
// Every package entry behind of the records `item` stands for in the list of
// `mode` (UpdateItemOf), with the version each offers now, and with
// `withDeviceKit` the device kit's too (an item whose flow runs the kit).
// Only the kinds the list of `mode` counts: `withFirmware` false (a run asked
// without firmware) leaves the firmware entries out.
OfferedVersions OfferedVersionsOf(const std::wstring& item, int32_t mode, bool withFirmware,
                                  bool withDeviceKit = false);
// True (with a log line either way) when the main SDK or the framework service
// has a newer server version.
bool NeedUpdateDeviceKit();
// The same without the log line.
bool DeviceKitBehindInItsRecords();
