// Which firmware rows of a device's dependency list fit the device and its
// keyboard layout (the plug-in's new record and the firmware update use it).
#pragma once
#include <cstdint>
#include <string>

#include "service/content/content_state.h"
#include "service/records/entry_readings.h"

// Picks the firmware rows of SelectionTable (as the "Firmware" category filter
// left it) that apply to a device of `deviceType` with keyboard layout `layout`
// and stores them in order in slots 0..n-1 of KeyboardCandidateTable; returns
// n. The rows' marks "1_".."5_" in their model name give their slots. When the
// marks do not fill slots 0..n-1 once each (a duplicate or missing mark) the
// rows cannot be told apart: 0 is returned, with a log line, and the table is
// left as it was. Slots from n on are never touched.
int32_t CountFirmwareForLayout(const std::wstring& deviceType, const std::wstring& layout);

// Where the firmware of `row` is shown, as the record keeps it: the value the
// row names (advanced_param3) under the product id of its advanced_param2.
installed::Place FirmwarePlace(const SelectedDependanceValues& row);

// The installed firmware of entry `index` of record `section`: the value the
// row names (advanced_param3) under the product id of its advanced_param2
// (InstalledFirmwareVersion, service/records/installed_readings.h),
// with the row's place kept in the record (service/records/entry_readings.h).
// Read again later, it shows nothing while the device the row is shown by
// (the row's VIDPID, else the record's PID) is out of its port: a device that
// is not present cannot show its firmware.
std::wstring ReadFirmwareFor(const std::wstring& section, int32_t index, const SelectedDependanceValues& row);
// Keeps in record `section` where firmware entry `index` is shown (the place
// ReadFirmwareFor reads), without reading it: a flashed device that is not
// back is read there at its plug-in.
void KeepFirmwarePlace(const std::wstring& section, int32_t index, const SelectedDependanceValues& row);

// One firmware row of a record whose flash the tool reported done: its index
// among the record's firmware entries, the row (where the device shows its
// version) and the version the flash offered.
struct FlashedFirmwareRow {
  int32_t index = 0;
  SelectedDependanceValues row;
  std::wstring offered;
};

// The USB device a flashed row waits for: the VIDPID the row shows its version
// under (advanced_param2, upper-case) when that is one, else `recordPid`.
// Empty when neither is a VIDPID (a device not on USB): nothing to wait for.
std::wstring FlashedDeviceId(const FlashedFirmwareRow& flash, const std::wstring& recordPid);

// The plug-in of record `section` while its ErrorCode is a failure of its
// firmware step (17: the flash tool did not end in time; 18: the flash was not
// accepted, or its device was not back at the offer within the read-back's
// limit): each firmware entry within the record's FWCount is read where the
// record says it is shown (installed::Shown, through its place), and what it
// shows goes into its FWLocalVersion where that says otherwise. When every
// entry the record offers (an FWServerVersion that names a version) shows a
// version that installs its offer, the failure no longer stands: ErrorCode 0,
// as a check writes it. An offered entry that cannot be read now (its device
// out, no place in the record) keeps the code. The record alone says what to
// read, so a device back after its flash clears its code at its plug-in after
// a restart as well. A record with any other ErrorCode is left alone.
void WriteFirmwareOnPlugIn(const std::wstring& section);
