#include "service/records/item_outcome.h"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "service/content/check_bound.h"
#include "service/content/content_state.h"
#include "service/host/constants.h"
#include "service/host/ini_records.h"
#include "service/host/log.h"
#include "service/host/state.h"
#include "service/host/versions.h"
#include "service/records/entry_readings.h"

namespace {

void AddRecord(ItemRecords& to, ItemRecord record) {
  if (std::find(to.begin(), to.end(), record) == to.end()) to.push_back(std::move(record));
}

// The records items of the current run failed, with the code written and the
// entries it was written for: a later item of the same run that is done
// leaves it standing while any of those entries is still not installed.
// Outside a run nothing is kept.
struct FailedRecord {
  ItemRecord record;
  int32_t code = 0;
  OfferedVersions entries;
  bool kitMarked = false;  // the code is a device kit's that rode on the record
};
using FailedRecords = std::vector<FailedRecord>;
RunShared<FailedRecords> failedInRun;

bool FailedInRun(const FailedRecords& failed, const ItemRecord& record) {
  return std::any_of(failed.begin(), failed.end(), [&record](const auto& kept) { return kept.record == record; });
}

bool Exists(const ItemRecord& record) {
  const std::vector<std::wstring> sections = ReadIniSectionNames(record.file);
  return std::find(sections.begin(), sections.end(), record.section) != sections.end();
}

const ItemRecord kFrameworkRecord{VersionInfoIniPath, L"FrameworkServiceSetup"};
const ItemRecord kMainSdkRecord{VersionInfoIniPath, L"MainSDK"};

// The key under which a device's or the family's record keeps the code of a
// failed device kit that rode on it (the kit's own records need none).
const std::wstring kDeviceKitErrorKey = L"DeviceKitErrorCode";

bool IsKitRecord(const ItemRecord& record) { return record == kFrameworkRecord || record == kMainSdkRecord; }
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

// What the machine shows for an entry: its reading, written into the record
// where the record says otherwise, or the record when no reading is known.
std::wstring InstalledNow(const OfferedEntry& entry, bool record = true) {
  const std::wstring recorded = ReadIniString(entry.section, entry.localKey, entry.file);
  const std::optional<std::wstring> shown = installed::Shown({entry.file, entry.section, entry.localKey});
  if (!shown) return recorded;
  if (record && *shown != recorded) WriteIniString(entry.section, entry.localKey, *shown, entry.file);
  return *shown;
}

bool AllInstalled(const OfferedVersions& entries) {
  return std::all_of(entries.begin(), entries.end(), [](const OfferedEntry& entry) {
    return IsVersionInstalled(entry.offered, InstalledNow(entry, false));
  });
}

OfferedVersions EntriesOf(const OfferedVersions& entries, const std::function<bool(const OfferedEntry&)>& keep) {
  OfferedVersions kept;
  std::copy_if(entries.begin(), entries.end(), std::back_inserter(kept), keep);
  return kept;
}

// A failed item's code, written into `records` (each with the entries it was
// written for). Only records that exist are written.
// A failed item's code in `record`, with the device kit's mark beside it
// where the code is a kit's that rode on the record.
void WriteFailedCode(const ItemRecord& record, int32_t code, bool kitMarked) {
  WriteRecordErrorCode(record.file, record.section, std::to_wstring(code));
  if (kitMarked) WriteIniString(record.section, kDeviceKitErrorKey, std::to_wstring(code), record.file);
}

void WriteFailure(const std::vector<std::pair<ItemRecord, OfferedVersions>>& records, const ItemRecords& kitShownIn,
                  int32_t code) {
  const auto marked = [&kitShownIn](const ItemRecord& record) {
    return !IsKitRecord(record) && std::find(kitShownIn.begin(), kitShownIn.end(), record) != kitShownIn.end();
  };
  for (const auto& [record, entries] : records) {
    if (Exists(record)) WriteFailedCode(record, code, marked(record));
  }
  if (CurrentRun() == nullptr) return;
  failedInRun.With([&records, code, &marked](FailedRecords& kept) {
    for (const auto& written : records) {
      const ItemRecord& record = written.first;
      const OfferedVersions& entries = written.second;
      const auto found =
          std::find_if(kept.begin(), kept.end(), [&record](const FailedRecord& failed) { return failed.record == record; });
      if (found == kept.end()) {
        kept.push_back({record, code, entries, marked(record)});
      } else {
        found->entries.insert(found->entries.end(), entries.begin(), entries.end());
      }
    }
  });
}

// A done item's 0, written into `records`. Within a run, a failure an earlier
// item wrote is cleared first where the machine now shows installed every
// entry it was written for; one still behind stands, and so does one that
// named no entry. A failure a flow's own write cleared since is written again.
void WriteDone(const ItemRecords& records) {
  const bool inRun = CurrentRun() != nullptr;
  FailedRecords failed = inRun ? failedInRun.Get() : FailedRecords{};
  FailedRecords resolved;
  if (inRun) {
    const auto installed = [](const FailedRecord& kept) { return !kept.entries.empty() && AllInstalled(kept.entries); };
    std::copy_if(failed.begin(), failed.end(), std::back_inserter(resolved), installed);
    failed.erase(std::remove_if(failed.begin(), failed.end(), installed), failed.end());
    failedInRun.With([&resolved](FailedRecords& kept) {
      for (const FailedRecord& done : resolved) {
        kept.erase(std::remove_if(kept.begin(), kept.end(),
                                  [&done](const FailedRecord& other) { return other.record == done.record; }),
                   kept.end());
      }
    });
  }
  ItemRecords zero = records;
  for (const FailedRecord& done : resolved) AddRecord(zero, done.record);
  for (const ItemRecord& record : zero) {
    if (FailedInRun(failed, record) || !Exists(record)) continue;
    WriteRecordErrorCode(record.file, record.section, L"0");
  }
  for (const FailedRecord& kept : failed) {
    if (ReadIniString(kept.record.section, L"ErrorCode", kept.record.file) == L"0" && Exists(kept.record)) {
      WriteFailedCode(kept.record, kept.code, kept.kitMarked);
    }
  }
}

}  // namespace

namespace {

// Whether the device kit is still behind by what the machine shows, and its
// records keep a failure code: `code` where one is named, else any.
bool KitFailureStands(const std::optional<std::wstring>& code) {
  bool failed = false;
  bool behind = false;
  for (const ItemRecord* record : {&kFrameworkRecord, &kMainSdkRecord}) {
    const std::wstring kept = ReadIniString(record->section, L"ErrorCode", record->file);
    failed = failed || (code ? kept == *code : kept != L"0" && !kept.empty());
    const std::wstring offered = ReadIniString(record->section, L"ServerVersion", record->file);
    behind = behind || IsVersionBehind(offered, InstalledNow({record->file, record->section, L"LocalVersion",
                                                               L"ServerVersion", offered}, false));
  }
  return failed && behind;
}

}  // namespace

bool DeviceKitFailureStands() { return KitFailureStands(std::nullopt); }

bool ShowsDeviceKitFailure(const std::wstring& file, const std::wstring& section) {
  const std::wstring code = ReadIniString(section, L"ErrorCode", file);
  const std::wstring kit = ReadIniString(section, kDeviceKitErrorKey, file);
  return code != L"0" && kit == code && KitFailureStands(code);
}

void WriteRecordErrorCode(const std::wstring& file, const std::wstring& section, const std::wstring& code) {
  WriteIniString(section, L"ErrorCode", code, file);
  ForgetDeviceKitCode(file, section);
}

void ForgetDeviceKitCode(const std::wstring& file, const std::wstring& section) {
  const std::filesystem::path path = platform::MapWindowsPath(file);
  if (platform::ini::Read(path, section, kDeviceKitErrorKey)) {
    platform::ini::DeleteKey(path, section, kDeviceKitErrorKey);
  }
}

int32_t JudgeItemOutcome(const std::string& tag, const std::wstring& item, const OfferedVersions& offered,
                         const ItemRecords& records, int32_t flowCode) {
  ItemRecords judged;
  ItemRecords behind;
  OfferedVersions behindEntries;
  for (const OfferedEntry& entry : offered) {
    AddRecord(judged, {entry.file, entry.section});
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
    WriteDone(judged);
    return code;
  }
  // Failed: the records still behind, else every record judged, else the
  // records the flow is about; each with the entries it failed for.
  const OfferedVersions& failedEntries = !behind.empty() ? behindEntries : offered;
  ItemRecords failed = !behind.empty() ? behind : !judged.empty() ? judged : records;
  const ItemRecords kitShownIn = AddListRecords(failed, records);
  std::vector<std::pair<ItemRecord, OfferedVersions>> written;
  for (const ItemRecord& record : failed) {
    const bool shownForKit = std::find(kitShownIn.begin(), kitShownIn.end(), record) != kitShownIn.end();
    written.emplace_back(record, EntriesOf(failedEntries, [&record, shownForKit](const OfferedEntry& entry) {
                           return ItemRecord{entry.file, entry.section} == record || (shownForKit && IsKitEntry(entry));
                         }));
  }
  WriteFailure(written, kitShownIn, code);
  return code;
}

int32_t RunJudgedItem(const std::string& tag, const std::wstring& item, const std::function<OfferedVersions()>& offers,
                      const std::function<void()>& flow, const ItemRecords& records) {
  // The item's start: its records say what the machine shows before its
  // offers are noted and its flow chooses its path.
  OfferedVersions offered;
  if (offers) {
    for (const ItemRecord& record : records) installed::RecordWhatIsInstalled(record.file, record.section);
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
