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

#include "service/records/offered_entries.h"
#include "service/records/record_codes.h"

// The code `item` is told: 0 when `offered` names entries and every one of
// them now has the version it offered installed by IsVersionInstalled,
// whatever `flowCode` a step of the flow left on the way; otherwise
// `flowCode` when it is not 0, 1 when an offer is still behind, and 0 when
// nothing was offered. What is installed is what the machine shows
// (installed::Shown, read from the record's place and the machine): each
// record `offered` names is read back first (installed::RecordWhatIsInstalled
// writes the readings where the record says otherwise); an entry whose place
// is not known is judged by its record. A record that cannot be written does
// not change the code. A failed item with an entry still behind gets one log
// line under `tag` (the item, the first version offered that is not
// installed, the version installed).
// The code goes into the records' ErrorCode: a done item's into every record
// `offered` names; a failed item's into each record still behind, else into
// every record `offered` names, else (an item that offered nothing) into
// `records`, the records its flow is about; a device kit still behind also
// into the record the update list reads for the item (the records of the
// device or family in `records` whose flow ran it, which keep the kit's code
// under "DeviceKitErrorCode" too, else [MainSDK]), written there for the
// kit's entries alone: the record's own entries that the kit's step kept from
// running are behind, not failed, and what its flow did run its flow writes
// for itself. A failure is written with
// the entries it was written for and stands while any of them is not settled:
// a done item's 0 does not go into its record then; a failure written for
// entries all settled already (or for none) leaves the record 0, and the item
// is still told its code (record_codes.h). Only records that exist are
// written: no section is made.
int32_t JudgeItemOutcome(const std::string& tag, const std::wstring& item, const OfferedVersions& offered,
                         const ItemRecords& records, int32_t flowCode);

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
// one it had left, or 1. After the judgement, an item whose offers were noted
// (it ran under the content state) clears the failures, in any record, whose
// entries are all settled now (ClearSettledFailuresInEveryRecord).
// UpdateError is put back as it was before the item.
int32_t RunJudgedItem(const std::string& tag, const std::wstring& item, const std::function<OfferedVersions()>& offers,
                      const std::function<void()>& flow, const ItemRecords& records = {});
