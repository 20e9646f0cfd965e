// A record's ErrorCode and what it was written for.
//
// Every failure in a record names the package entries it was written for (the
// entries still behind, with the version each offered), under "ErrorCodeFor"
// beside the code: an item's end writes its noted offers, a flow's own write
// the record's entries it was installing. A device kit that failed on a
// device's or the family's record is one case of this, and keeps its mark
// ("DeviceKitErrorCode") too. The code, "ErrorCodeFor" and the mark change in
// one replace of the record file.
//
// An entry is what its row names where the row names what it installs (a
// HAL row's CLSID, an SDK's name, a firmware row, as the record keeps its
// place): a check that puts the row at another index of its kind moves the
// entry with it, and the entry is judged by that row's installed version and
// offer alone. An entry is settled when the machine shows installed the
// version it was written for, or when the record no longer offers anything
// newer than what the machine shows for it: its offer lowered to or below the
// installed version, its row dropped, a 64-bit half the pair's rule takes as
// absent (companion_readings.h), or its record, section or key gone. A failure
// stands while one of its entries is not settled and goes once all are,
// whoever looks (an item's end, a check, a plug-in, the start-up): a writer's
// 0 is refused only while the failure stands. A code written for entries that
// are all settled already is 0 at once, so no record holds a failure of no
// known entry; every failure is written for its entries, whatever the text of
// their offers. An entry the agent cannot read (a code not above 0 among
// them), or whose record, section or key
// is gone, goes from the record: with one line where a failure is looked at
// (ClearSettledFailure, a writer's 0), without one where a later failure is
// written over it.
#pragma once
#include <cstdint>
#include <string>

#include "service/records/offered_entries.h"
#include "service/records/record_schema.h"

// The entries of `record` the machine shows behind what the record offers
// now, every offered key of it compared with what the machine shows: what a
// flow's own failure of the record is written for.
OfferedVersions EntriesBehindMachine(const ItemRecord& record);

// Writes the keys one after the other into `section` of `file`. A record's
// keys carry no failure: their ErrorCode is a writer's 0, which keeps a
// failure that stands (ClearRecordErrorCode).
void WriteRecordKeys(const std::wstring& section, const RecordKeys& keys,
                     const std::wstring& file = DeviceInfoIniPath);

// A writer's 0 for the record's ErrorCode (a check, a plug-in, a done item or
// flow, a record written anew): written, with what the old code was written
// for gone, unless a failure stands in the record; a standing failure keeps
// its code and loses its settled entries.
void ClearRecordErrorCode(const std::wstring& file, const std::wstring& section);

// A flow's own code for `record` at its end: 0 as ClearRecordErrorCode, a
// failure as WriteFailedCode for `entries`, the record's entries the flow was
// installing.
void WriteFlowCode(const ItemRecord& record, int32_t code, const OfferedVersions& entries);

// Clears the record's failure once every entry it was written for is settled:
// the code goes to 0 and what it was written for goes. A record without a
// failure keeps its code; what was left written beside a 0 goes. True when it
// cleared a failure.
bool ClearSettledFailure(const std::wstring& file, const std::wstring& section);
// ClearSettledFailure over every record of the three record files.
void ClearSettledFailuresInEveryRecord();

// Whether the machine shows the device kit's offers installed: neither the
// framework service nor the main SDK is behind.
bool DeviceKitInstalled();
