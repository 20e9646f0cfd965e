#include "service/records/item_outcome.h"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include "platform/text.h"
#include "service/content/check_bound.h"
#include "service/content/content_state.h"
#include "service/host/constants.h"
#include "service/host/ini_records.h"
#include "service/host/log.h"
#include "service/host/state.h"
#include "service/host/versions.h"
#include "service/records/entry_readings.h"
#include "service/records/records_internal.h"

namespace {

void AddRecord(ItemRecords& to, ItemRecord record) {
  if (std::find(to.begin(), to.end(), record) == to.end()) to.push_back(std::move(record));
}

bool IsKitRecord(const ItemRecord& record) { return record == kFrameworkServiceRecord || record == kMainSdkRecord; }
bool IsKitEntry(const OfferedEntry& entry) { return IsKitRecord({entry.file, entry.section}); }

// A device kit still behind shows where the update list reads the item: in
// the records of the device (or family) the kit rode on, or, for the kit's own
// entry, in [MainSDK]. Returns the records added.
ItemRecords AddListRecords(ItemRecords& failed, const ItemRecords& about) {
  ItemRecords added;
  if (std::none_of(failed.begin(), failed.end(), IsKitRecord)) return added;
  for (const ItemRecord& record : about) {
    if (IsKitRecord(record)) continue;
    AddRecord(failed, record);
    added.push_back(record);
  }
  if (added.empty()) {
    AddRecord(failed, kMainSdkRecord);
    added.push_back(kMainSdkRecord);
  }
  return added;
}

OfferedVersions EntriesOf(const OfferedVersions& entries, const std::function<bool(const OfferedEntry&)>& keep) {
  OfferedVersions kept;
  std::copy_if(entries.begin(), entries.end(), std::back_inserter(kept), keep);
  return kept;
}

// A failed item's code, written into each of `records` with the entries it
// was written for, and the device kit's mark where the code is a kit's that
// rode on the record (`kitShownIn`).
void WriteFailure(const std::vector<std::pair<ItemRecord, OfferedVersions>>& records, const ItemRecords& kitShownIn,
                  int32_t code) {
  for (const auto& [record, entries] : records) {
    const bool marked =
        !IsKitRecord(record) && std::find(kitShownIn.begin(), kitShownIn.end(), record) != kitShownIn.end();
    WriteFailedCode(record, code, entries, marked);
  }
}

// A failed item's code goes into the records still behind, else every
// record judged, else the records the flow is about (`records`); each with
// the entries it failed for. A record that shows a kit still behind holds
// the code for the kit's entries alone: the kit's step stopped the item, and
// the record's own entries behind are what the item's flow writes for itself
// (a step the kit kept from running is behind, not failed).
void WriteFailedItem(const OfferedVersions& offered, const ItemRecords& records, const ItemRecords& judged,
                     const ItemRecords& behind, const OfferedVersions& behindEntries, int32_t code) {
  const OfferedVersions& failedEntries = !behind.empty() ? behindEntries : offered;
  ItemRecords failed = !behind.empty() ? behind : !judged.empty() ? judged : records;
  const ItemRecords kitShownIn = AddListRecords(failed, records);
  std::vector<std::pair<ItemRecord, OfferedVersions>> written;
  for (const ItemRecord& record : failed) {
    const bool shownForKit = std::find(kitShownIn.begin(), kitShownIn.end(), record) != kitShownIn.end();
    written.emplace_back(record, EntriesOf(failedEntries, [&record, shownForKit](const OfferedEntry& entry) {
                           return shownForKit ? IsKitEntry(entry) : ItemRecord{entry.file, entry.section} == record;
                         }));
  }
  WriteFailure(written, kitShownIn, code);
}

}  // namespace

int32_t JudgeItemOutcome(const std::string& tag, const std::wstring& item, const OfferedVersions& offered,
                         const ItemRecords& records, int32_t flowCode) {
  ItemRecords judged;
  ItemRecords behind;
  OfferedVersions behindEntries;
  for (const OfferedEntry& entry : offered) AddRecord(judged, {entry.file, entry.section});
  // The read-back: each record judged says what the machine shows now.
  for (const ItemRecord& record : judged) installed::RecordWhatIsInstalled(record.file, record.section);
  for (OfferedEntry entry : offered) {
    // The entry is its row's: judged, and failed, at the key that keeps the
    // row now.
    Follow(entry);
    const std::wstring installed = InstalledNow(entry);
    if (IsVersionInstalled(entry.offered, installed)) continue;
    if (behind.empty()) {
      WriteLogString(kLogWarning, tag + " " + WideToUtf8(item) + " is not updated: offered " +
                                      WideToUtf8(entry.offered) + ", installed " + WideToUtf8(installed));
    }
    AddRecord(behind, {entry.file, entry.section});
    behindEntries.push_back(entry);
  }
  // The machine decides an item that offered something: every offer
  // installed is done, whatever a step of its flow failed on the way (the
  // step's own line says so).
  const bool allInstalled = !offered.empty() && behind.empty();
  if (allInstalled && flowCode != 0) {
    WriteLogString(kLogDebug, tag + " " + WideToUtf8(item) +
                                  " is updated: every offered version is installed (its flow left " +
                                  std::to_string(flowCode) + ")");
  }
  const int32_t code = allInstalled ? 0 : flowCode != 0 ? flowCode : behind.empty() ? 0 : kContentQueryFailed;
  if (code == 0) {
    for (const ItemRecord& record : judged) ClearRecordErrorCode(record.file, record.section);
  } else {
    WriteFailedItem(offered, records, judged, behind, behindEntries, code);
  }
  return code;
}

int32_t RunJudgedItem(const std::string& tag, const std::wstring& item, const std::function<OfferedVersions()>& offers,
                      const std::function<void()>& flow, const ItemRecords& records) {
  // The item's start: its records say what the machine shows before its
  // offers are noted and its flow chooses its path.
  OfferedVersions offered;
  if (offers) {
    for (const ItemRecord& record : records) installed::RecordWhatIsInstalled(record.file, record.section);
    // Each offer is noted with the row it names, so that its end judges the
    // same row wherever the item's flow puts it.
    for (OfferedEntry& entry : offers()) offered.push_back(WithRow(std::move(entry)));
  }
  const int32_t before = UpdateError.load();
  UpdateError = 0;
  int32_t code = 0;
  {
    const content_http::ItemBound bound(tag, WideToUtf8(item));
    bool ended = false;
    RunLoggingEscapes(kLogError, tag + " The update of " + WideToUtf8(item) + " ended by", [&flow, &ended] {
      flow();
      ended = true;
    });
    code = UpdateError.load();
    if (!ended && code == 0) code = kContentQueryFailed;
    // A request the bound stopped fails the item as a failed query does,
    // whatever the flow made of it.
    if (bound.StoppedARequest()) code = kContentQueryFailed;
  }
  code = JudgeItemOutcome(tag, item, offered, records, code);
  // Whichever item wrote a failure, it goes at the end of any item once the
  // machine shows installed what it was written for. Not at the end of an
  // item that did not run (no offers noted): it holds no content state, which
  // a flow still running may hold.
  if (offers) ClearSettledFailuresInEveryRecord();
  UpdateError = before;
  return code;
}
