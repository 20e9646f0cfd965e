#include "service/records/item_outcome.h"

#include <algorithm>
#include <utility>

#include "platform/text.h"
#include "service/content/check_bound.h"
#include "service/content/content_state.h"
#include "service/host/ini_records.h"
#include "service/host/log.h"
#include "service/host/state.h"
#include "service/host/versions.h"

namespace {

void AddRecord(ItemRecords& to, ItemRecord record) {
  if (std::find(to.begin(), to.end(), record) == to.end()) to.push_back(std::move(record));
}

// Writes `code` as the ErrorCode of each record that exists; a record that
// is gone (or never was) is not made.
void WriteErrorCode(const ItemRecords& records, int32_t code) {
  for (const ItemRecord& record : records) {
    const std::vector<std::wstring> sections = ReadIniSectionNames(record.file);
    if (std::find(sections.begin(), sections.end(), record.section) == sections.end()) continue;
    WriteIniString(record.section, L"ErrorCode", std::to_wstring(code), record.file);
  }
}

}  // namespace

int32_t JudgeItemOutcome(const std::string& tag, const std::wstring& item, const OfferedVersions& offered,
                         const ItemRecords& records, int32_t flowCode) {
  ItemRecords judged;
  ItemRecords behind;
  for (const OfferedEntry& entry : offered) {
    AddRecord(judged, {entry.file, entry.section});
    const std::wstring installed = ReadIniString(entry.section, entry.localKey, entry.file);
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
    WriteErrorCode(!behind.empty() ? behind : !judged.empty() ? judged : records, code);
  }
  return code;
}

int32_t RunJudgedItem(const std::string& tag, const std::wstring& item, const OfferedVersions& offered,
                      const std::function<void()>& flow, const ItemRecords& records) {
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
