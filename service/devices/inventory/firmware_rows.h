// Which firmware rows of a device's dependency list fit the device and its
// keyboard layout (the plug-in's new record and the firmware update use it).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "service/content/content_state.h"

// Picks the firmware rows of SelectionTable (as the "Firmware" category filter
// left it) that apply to a device of `deviceType` with keyboard layout `layout`
// and stores them in order in slots 0..n-1 of KeyboardCandidateTable; returns
// n. The rows' marks "1_".."5_" in their model name give their slots. When the
// marks do not fill slots 0..n-1 once each (a duplicate or missing mark) the
// rows cannot be told apart: 0 is returned, with a log line, and the table is
// left as it was. Slots from n on are never touched.
int32_t CountFirmwareForLayout(const std::wstring& deviceType, const std::wstring& layout);

// The installed firmware of entry `index` of record `section`: the value the
// row names (advanced_param3) under the product id of its advanced_param2
// (InstalledFirmwareVersion, service/records/installed_readings.h),
// with the row's place kept in the record (service/records/entry_readings.h).
// Read again later, it shows nothing while the device the row is shown by
// (the row's VIDPID, else the record's PID) is out of its port: a device that
// is not present cannot show its firmware.
std::wstring ReadFirmwareFor(const std::wstring& section, int32_t index, const SelectedDependanceValues& row);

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

// The rows of record `section` that its last flash left short of their offer
// (the device not back after its flash, or reading an older version): the
// record's next plug-in reads them. Replaces what was noted for the record;
// an empty list forgets it. Kept for the life of the process.
void NoteFirmwareForPlugIn(const std::wstring& section, std::vector<FlashedFirmwareRow> rows);
// The plug-in of record `section`: the firmware each row noted for it shows
// now goes into the record's FWLocalVersion of the row's index, as the check
// reads it (InstalledFirmwareVersion); a row that reads its offer is
// forgotten. When every row noted reads its offer, the record's firmware
// failure (ErrorCode 17 or 18) is cleared, as a check clears it.
// forgotten. Nothing for a record with no rows noted.
void WriteFirmwareOnPlugIn(const std::wstring& section);
