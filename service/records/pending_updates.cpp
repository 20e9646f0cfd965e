// UpdateItemCount: the HAL family of a desktop counts as one item, then every
// present device with a known server version, up to the first device that has
// a newer version of any component.
#include "service/records/pending_updates.h"

#include <algorithm>
#include <climits>
#include <string_view>
#include <vector>

#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "service/host/board_record.h"
#include "service/host/constants.h"
#include "service/host/ini_records.h"
#include "service/host/log.h"
#include "service/host/registry_helpers.h"
#include "service/host/state.h"
#include "service/host/text_helpers.h"
#include "service/host/versions.h"
#include "service/records/record_schema.h"

namespace {

// In the order the walk looks at them.
constexpr records::Kind kKinds[] = {records::Kind::Content, records::Kind::Hal, records::Kind::Html,
                                    records::Kind::Sdk, records::Kind::Firmware};

// A count text read as a decimal number (leading blanks and a sign allowed,
// digits up to the first other character); a text that is not a number, or a
// number beyond 32 bits, counts as 0.
int32_t CountValue(const std::wstring& text) {
  const int64_t value = LeadingInteger(text).value_or(0);
  return value < INT32_MIN || value > INT32_MAX ? 0 : static_cast<int32_t>(value);
}

// One past the highest entry index whose server-version key exists in the
// section. A missing server version reads "0", which is never newer, so the
// entries beyond it need no look-up (and a huge count cannot stall the walk).
int32_t EntriesWithServerKey(const std::vector<std::wstring>& keys, std::wstring_view serverKey) {
  int32_t end = 0;
  for (const std::wstring& key : keys) {
    if (key.size() < serverKey.size() || !platform::EqualsNoCase(key.substr(0, serverKey.size()), serverKey)) continue;
    const std::wstring suffix = key.substr(serverKey.size());
    if (suffix.empty()) {
      end = std::max(end, 1);
      continue;
    }
    if (suffix.size() > 9 || suffix.find_first_not_of(L"0123456789") != std::wstring::npos) continue;
    end = std::max(end, static_cast<int32_t>(std::stol(suffix)) + 1);
  }
  return end;
}

bool HasNewerVersion(const std::wstring& section) {
  const std::vector<std::wstring> keys =
      platform::ini::Keys(platform::MapWindowsPath(std::wstring_view(DeviceInfoIniPath)), section);
  for (const records::Kind kind : kKinds) {
    const int32_t count = std::min(CountValue(ReadIniString(section, records::KeysOf(kind).countKey, DeviceInfoIniPath)),
                                   EntriesWithServerKey(keys, records::KeysOf(kind).serverKey));
    for (int32_t j = 0; j < count; ++j) {
      if (records::Behind(section, kind, j, DeviceInfoIniPath)) return true;
    }
  }
  return false;
}

}  // namespace

void CountPendingUpdates() {
  int32_t count = 0;
  const bool desktop = ReadIniString(L"NBDTHAL", L"DeviceType", VersionInfoIniPath) == L"Desktop";
  if (desktop) ++count;
  for (const std::wstring& section : ReadIniSectionNames(DeviceInfoIniPath)) {
    bool anyServerVersion = false;
    for (const records::Kind kind : kKinds) {
      if (ReadIniString(section, records::KeysOf(kind).serverKey, DeviceInfoIniPath) != L"0") anyServerVersion = true;
    }
    if (!anyServerVersion) continue;
    const bool counts = ReadIniString(section, L"Plugin", DeviceInfoIniPath) == L"1" &&
                        !(desktop && section == MainboardSection);
    if (!counts) continue;
    ++count;
    if (HasNewerVersion(section)) break;
  }
  UpdateItemCount = count;
}

bool IsExistedOnOmaha(std::wstring applicationId) {
  const platform::registry::Key clients =
      platform::registry::Key::Open(platform::registry::Hive::LocalMachine, L"SOFTWARE\\WOW6432Node\\Kova\\Update\\Clients");
  if (!clients.IsOpen()) return false;
  for (const std::wstring& name : ListSubKeys(clients)) {
    if (name == applicationId) {
      WriteLog(kLogDebug, "[IsExistedOnOmaha] Registry key exists");
      return true;
    }
  }
  return false;
}
