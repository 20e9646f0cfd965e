#include "service/records/item_outcome.h"

#include <algorithm>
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
#include "service/records/installed_readings.h"

namespace {

void AddRecord(ItemRecords& to, ItemRecord record) {
  if (std::find(to.begin(), to.end(), record) == to.end()) to.push_back(std::move(record));
}

// The records items of the current run failed, with the code written: a later
// item of the same run that is done leaves it standing. Outside a run nothing
// is kept.
using FailedRecords = std::vector<std::pair<ItemRecord, int32_t>>;
RunShared<FailedRecords> failedInRun;

bool FailedInRun(const FailedRecords& failed, const ItemRecord& record) {
  return std::any_of(failed.begin(), failed.end(), [&record](const auto& kept) { return kept.first == record; });
}

bool Exists(const ItemRecord& record) {
  const std::vector<std::wstring> sections = ReadIniSectionNames(record.file);
  return std::find(sections.begin(), sections.end(), record.section) != sections.end();
}

// Writes `code` as the ErrorCode of each record that exists; a record that
// is gone (or never was) is not made. A done item's 0 does not go where an
// item of its run wrote a failure, and a failure of the run that a flow's own
// write cleared since is written again.
void WriteErrorCode(const ItemRecords& records, int32_t code) {
  const bool inRun = CurrentRun() != nullptr;
  const FailedRecords failed = inRun ? failedInRun.Get() : FailedRecords{};
  for (const ItemRecord& record : records) {
    if ((code == 0 && FailedInRun(failed, record)) || !Exists(record)) continue;
    WriteIniString(record.section, L"ErrorCode", std::to_wstring(code), record.file);
  }
  if (!inRun) return;
  if (code != 0) {
    failedInRun.With([&records, code](FailedRecords& kept) {
      for (const ItemRecord& record : records) {
        if (!FailedInRun(kept, record)) kept.emplace_back(record, code);
      }
    });
    return;
  }
  for (const auto& [record, kept] : failed) {
    if (ReadIniString(record.section, L"ErrorCode", record.file) == L"0" && Exists(record)) {
      WriteIniString(record.section, L"ErrorCode", std::to_wstring(kept), record.file);
    }
  }
}

const ItemRecord kFrameworkRecord{VersionInfoIniPath, L"FrameworkServiceSetup"};
const ItemRecord kMainSdkRecord{VersionInfoIniPath, L"MainSDK"};

bool IsKitRecord(const ItemRecord& record) { return record == kFrameworkRecord || record == kMainSdkRecord; }

// A device kit still behind shows where the update list reads the item: in
// the records of the device (or family) the kit rode on, or, for the kit's own
// entry, in [MainSDK].
void AddListRecords(ItemRecords& failed, const ItemRecords& about) {
  if (std::none_of(failed.begin(), failed.end(), IsKitRecord)) return;
  bool carried = false;
  for (const ItemRecord& record : about) {
    if (IsKitRecord(record)) continue;
    AddRecord(failed, record);
    carried = true;
  }
  if (!carried) AddRecord(failed, kMainSdkRecord);
}

// What the machine shows for an entry: its reading, written into the record
// where the record says otherwise, or the record when no reading is known.
std::wstring InstalledNow(const OfferedEntry& entry, bool record = true) {
  const std::wstring recorded = ReadIniString(entry.section, entry.localKey, entry.file);
  const std::optional<std::wstring> shown = installed::ReadAgain({entry.file, entry.section, entry.localKey});
  if (!shown) return recorded;
  if (record && *shown != recorded) WriteIniString(entry.section, entry.localKey, *shown, entry.file);
  return *shown;
}

}  // namespace

bool DeviceKitFailureStands() {
  bool failed = false;
  bool behind = false;
  for (const ItemRecord* record : {&kFrameworkRecord, &kMainSdkRecord}) {
    const std::wstring code = ReadIniString(record->section, L"ErrorCode", record->file);
    failed = failed || (code != L"0" && !code.empty());
    const std::wstring offered = ReadIniString(record->section, L"ServerVersion", record->file);
    behind = behind || IsVersionBehind(offered, InstalledNow({record->file, record->section, L"LocalVersion",
                                                               L"ServerVersion", offered}, false));
  }
  return failed && behind;
}

int32_t JudgeItemOutcome(const std::string& tag, const std::wstring& item, const OfferedVersions& offered,
                         const ItemRecords& records, int32_t flowCode) {
  ItemRecords judged;
  ItemRecords behind;
  for (const OfferedEntry& entry : offered) {
    AddRecord(judged, {entry.file, entry.section});
    const std::wstring installed = InstalledNow(entry);
    if (IsVersionInstalled(entry.offered, installed)) continue;
    if (behind.empty()) {
      WriteLogString(kLogWarning, tag + " " + WideToUtf8(item) + " is not updated: offered " +
                                      WideToUtf8(entry.offered) + ", installed " + WideToUtf8(installed));
    }
    AddRecord(behind, {entry.file, entry.section});
  }
  const int32_t code = flowCode != 0 ? flowCode : behind.empty() ? 0 : kContentQueryFailed;
  // Done: every record judged is at its offer. Failed: the records still
  // behind, else every record judged, else the records the flow is about.
  if (code == 0) {
    WriteErrorCode(judged, code);
  } else {
    ItemRecords failed = !behind.empty() ? behind : !judged.empty() ? judged : records;
    AddListRecords(failed, records);
    WriteErrorCode(failed, code);
  }
  return code;
}

int32_t RunJudgedItem(const std::string& tag, const std::wstring& item, const std::function<OfferedVersions()>& offers,
                      const std::function<void()>& flow, const ItemRecords& records) {
  // The item's start: its records say what the machine shows before its
  // offers are noted and its flow chooses its path.
  OfferedVersions offered;
  if (offers) {
    installed::RecordWhatIsInstalled();
    offered = offers();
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
  UpdateError = before;
  return code;
}
