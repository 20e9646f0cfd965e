/*
 * Looks up model-list entries by VIDPID, keeping nothing between calls. The count is validated and
 * capped before the walk, since it alone decides how many numbered keys are read; a gap in the
 * numbering is skipped and does not end the walk.
 */
#include "service/records/model_list_entries.h"

#include <cwctype>

#include "platform/text.h"
#include "service/host/constants.h"
#include "service/host/ini_records.h"
#include "service/host/log.h"
#include "service/host/state.h"

namespace {

int ModelListCount(const std::wstring& section) {
  const std::wstring text = ReadIniString(section, L"Count", ModelListIniPath);
  // At most nine characters keep the sum below within an int: 999999999 fits, ten digits might
  // not.
  if (text.empty() || text.size() > 9) {
    WriteLogString(kLogWarning, "[ModelList] Count is not a number, taken as 0: " + WideToUtf8(text));
    return 0;
  }
  int count = 0;
  for (wchar_t c : text) {
    if (!std::iswdigit(c)) {
      WriteLogString(kLogWarning, "[ModelList] Count is not a number, taken as 0: " + WideToUtf8(text));
      return 0;
    }
    count = count * 10 + (c - L'0');
  }
  if (count > kMaxModelListEntries) {
    WriteLogString(kLogWarning,
                   "[ModelList] Count " + std::to_string(count) + " cut to " + std::to_string(kMaxModelListEntries));
    count = kMaxModelListEntries;
  }
  return count;
}

}  // namespace

std::vector<ModelListEntry> ModelListEntriesFor(const std::wstring& vidPid) {
  const std::wstring section = ModelListSection;
  std::vector<ModelListEntry> entries;
  const int count = ModelListCount(section);
  for (int k = 1; k <= count; ++k) {
    const std::wstring key = std::to_wstring(k);
    const std::wstring pid = ReadIniString(section, key + L"_PID", ModelListIniPath);
    // A missing key reads "0", so without the first test a `vidPid` of "0" would match every gap.
    if (pid == L"0" || pid != vidPid) continue;
    entries.push_back({key, ReadIniString(section, key + L"_Name", ModelListIniPath)});
  }
  return entries;
}
