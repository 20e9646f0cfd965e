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

int32_t JudgeItemOutcome(const std::string& tag, const std::wstring& item, const OfferedVersions& offered,
                         int32_t flowCode) {
  if (flowCode != 0) return flowCode;
  std::vector<std::pair<std::wstring, std::wstring>> behind;  // file, section
  for (const OfferedEntry& entry : offered) {
    const std::wstring installed = ReadIniString(entry.section, entry.localKey, entry.file);
    if (IsVersionInstalled(entry.offered, installed)) continue;
    if (behind.empty()) {
      WriteLogString(kLogWarning, tag + " " + WideToUtf8(item) + " is not updated: offered " +
                                      WideToUtf8(entry.offered) + ", installed " + WideToUtf8(installed));
    }
    std::pair<std::wstring, std::wstring> record{entry.file, entry.section};
    if (std::find(behind.begin(), behind.end(), record) == behind.end()) behind.push_back(std::move(record));
  }
  for (const auto& [file, section] : behind) {
    WriteIniString(section, L"ErrorCode", std::to_wstring(kContentQueryFailed), file);
  }
  return behind.empty() ? flowCode : kContentQueryFailed;
}

void RunJudgedItem(const std::string& tag, const std::wstring& item, const OfferedVersions& offered,
                   const std::function<void()>& flow) {
  UpdateError = 0;
  int32_t code = 0;
  {
    const content_http::ItemBound bound(tag, WideToUtf8(item));
    flow();
    code = UpdateError.load();
    // A request the bound stopped fails the item as a failed query does,
    // whatever the flow made of it.
    if (bound.StoppedARequest()) code = kContentQueryFailed;
  }
  UpdateError = JudgeItemOutcome(tag, item, offered, code);
}
