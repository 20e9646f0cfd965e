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
