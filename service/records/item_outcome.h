// What an update item is told after its flow: done only when the machine shows
// it done. Before the flow the item's pending package entries are noted with
// the versions they offer (the callers know which entries an item stands for:
// the apps' update lists, the unattended pass's list, the device recovery);
// after it the records are read again. A flow that ended without an error
// while an offered version is still not installed fails its item, whatever
// path the flow took, and one whose every offer is installed is done, whatever
// a step of it failed on the way. Whatever the item is told is written into
// its records.
#pragma once
#include <cstdint>
#include <functional>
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

// The code `item` is told: 0 when `offered` names entries and every one of
// them now has the version it offered installed by IsVersionInstalled,
// whatever `flowCode` a step of the flow left on the way; otherwise
// `flowCode` when it is not 0, 1 when an offer is still behind, and 0 when
// nothing was offered. What is
// installed is what the machine shows (installed::Shown, read from the
// record's place and the machine), written into the entry's record where it
// says otherwise; an entry whose place is not known is judged by its record.
// A record that cannot be written does not change the code. A failed item
// with an entry still behind gets one log line under `tag` (the item, the
// first version offered that is not installed, the version installed).
// The code goes into the records' ErrorCode: a done item's into every record
// `offered` names; a failed item's into each record still behind, else into
// every record `offered` names, else (an item that offered nothing) into
// `records`, the records its flow is about; a device kit still behind also
// into the record the update list reads for the item (the records of the
// device or family in `records` that it rode on, which keep the kit's code
// under "DeviceKitErrorCode" too, else [MainSDK]). Within a run, a failure
// an item wrote stands while any entry it was written for is still not
// installed: a done item's 0 does not go into its record, and a done item's
// end clears it once the machine shows all of them installed. Only records
// that exist are written: no section is made.
int32_t JudgeItemOutcome(const std::string& tag, const std::wstring& item, const OfferedVersions& offered,
                         const ItemRecords& records, int32_t flowCode);

// Whether a failed device kit (the framework service and the main SDK) still
// stands: a kit record keeps a failure code and the framework or the SDK is
// still behind by what the machine shows.
bool DeviceKitFailureStands();

// Whether the record `file` [section] of a device or the family shows a
// failed device kit that still stands: the kit rode on it in the code the
// record shows (its "DeviceKitErrorCode"), a kit record keeps that code, and
// the kit is still behind. A check that finds the device or the family
// installed keeps such a code; any other failure of the record is its own.
bool ShowsDeviceKitFailure(const std::wstring& file, const std::wstring& section);

// Writes the ErrorCode of a device's or the family's record: a code of the
// record's own (0 too), so a device kit code kept beside it goes.
void WriteRecordErrorCode(const std::wstring& file, const std::wstring& section, const std::wstring& code);
// The same for a writer that wrote the record's ErrorCode with other keys.
void ForgetDeviceKitCode(const std::wstring& file, const std::wstring& section);

// An item end. Its start first writes into the item's records (`records`)
// what the machine shows for each of their entries whose place is known
// (installed::RecordWhatIsInstalled), then notes the item's offers (`offers`,
// read from those records; none and no reading when it is empty). It runs the item's flow from a cleared
// UpdateError, holding its content-service requests to the item's bound
// (content_http::ItemBound, 3 min of request time), and returns the code the
// item is told (JudgeItemOutcome over the offers and `records`).
// The flow's code is what it left in UpdateError; a request that the bound
// stopped makes it 1, the failed query's. A flow that throws ends as a failed
// item: one error line names the item and the exception, and its code is the
// one it had left, or 1. UpdateError is put back as it was before the item.
int32_t RunJudgedItem(const std::string& tag, const std::wstring& item, const std::function<OfferedVersions()>& offers,
                      const std::function<void()>& flow, const ItemRecords& records = {});
