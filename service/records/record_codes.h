// A record's ErrorCode and what it was written for.
//
// A failure an update item writes into a record names the package entries it
// was written for (the entries still behind, with the version each offered),
// under "ErrorCodeFor" beside the code; a device kit that failed on a device's
// or the family's record is one case of this, and keeps its mark
// ("DeviceKitErrorCode") too. The failure stands exactly while one of those
// entries is not installed by what the machine shows: whoever writes the
// record's code, an item's end, a check, a plug-in or the start-up, writes 0
// over it only once every entry is installed, and any of them clears it then
// (ClearSettledFailure). A failure written for no entry stands until a writer
// writes the record's code again, as a check that finds the record installed
// does.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// One package entry of a record file that was behind: where it is and the
// version it offered when it was noted.
struct OfferedEntry {
  std::wstring file;
  std::wstring section;
  std::wstring localKey;
  std::wstring serverKey;
  std::wstring offered;
};
using OfferedVersions = std::vector<OfferedEntry>;

// A record an item's outcome is written into: a section of a record file.
struct ItemRecord {
  std::wstring file;
  std::wstring section;
  bool operator==(const ItemRecord&) const = default;
};
using ItemRecords = std::vector<ItemRecord>;

// What the machine shows installed for `entry` now (installed::Shown): its
// record's local version when no place is known. `record`: write the reading
// into the record where the record says otherwise.
std::wstring InstalledNow(const OfferedEntry& entry, bool record = true);
// Whether every entry has the version it offered installed (InstalledNow).
bool AllInstalled(const OfferedVersions& entries);

// Writes the ErrorCode of a record. "0" goes in only when no failure stands in
// the record (FailureStands); then what the old code was written for goes
// with it. Any other code is a failure of no known entry: it replaces the
// code and what it was written for.
void WriteRecordErrorCode(const std::wstring& file, const std::wstring& section, const std::wstring& code);

// A failed item's code in `record`, written for `entries` (the ones of them
// already installed are not kept), beside the entries of a failure the record
// holds that are still behind; with the device kit's mark where the code is a
// kit's that rode on the record (`kitMarked`). A record that does not exist is
// not made.
void WriteFailedCode(const ItemRecord& record, int32_t code, const OfferedVersions& entries, bool kitMarked);

// Whether the record shows a failure that still stands: a code other than 0
// written for entries one of which the machine shows not installed.
bool FailureStands(const std::wstring& file, const std::wstring& section);

// Clears the record's failure when the machine shows installed every entry it
// was written for: the code goes to 0 and what it was written for goes.
// True when it did.
bool ClearSettledFailure(const std::wstring& file, const std::wstring& section);
// ClearSettledFailure over every record of the three record files.
void ClearSettledFailuresInEveryRecord();

// Whether a failed device kit (the framework service and the main SDK) still
// stands: a kit record keeps a failure code and the framework or the SDK is
// still behind by what the machine shows.
bool DeviceKitFailureStands();
// Whether the machine shows the device kit's offers installed: neither the
// framework service nor the main SDK is behind.
bool DeviceKitInstalled();
