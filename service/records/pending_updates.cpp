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
#include "service/host/constants.h"
#include "service/host/ini_records.h"
#include "service/host/log.h"
#include "service/host/registry_helpers.h"
#include "service/host/state.h"
#include "service/host/text_helpers.h"
#include "service/host/versions.h"

namespace {

struct ComponentKind {
  const wchar_t* count;
  const wchar_t* local;
  const wchar_t* server;
};

// In the order the walk looks at them.
constexpr ComponentKind kKinds[] = {
    {L"ContentCount", L"ContentLocalVersion", L"ContentServerVersion"},
    {L"HALCount", L"LocalVersion", L"ServerVersion"},
    {L"HTMLCount", L"HTMLLocalVersion", L"HTMLServerVersion"},
    {L"SDKCount", L"SDKLocalVersion", L"SDKServerVersion"},
    {L"FWCount", L"FWLocalVersion", L"FWServerVersion"},
};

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

std::wstring Indexed(const wchar_t* key, int32_t j) { return j == 0 ? key : key + std::to_wstring(j); }

bool HasNewerVersion(const std::wstring& section) {
  const std::vector<std::wstring> keys =
      platform::ini::Keys(platform::MapWindowsPath(std::wstring_view(DeviceInfoIniPath)), section);
  for (const ComponentKind& kind : kKinds) {
    const int32_t count = std::min(CountValue(ReadIniString(section, kind.count, DeviceInfoIniPath)),
                                   EntriesWithServerKey(keys, kind.server));
    for (int32_t j = 0; j < count; ++j) {
      if (IsNewerVersion(ReadIniString(section, Indexed(kind.server, j), DeviceInfoIniPath),
                         ReadIniString(section, Indexed(kind.local, j), DeviceInfoIniPath))) {
        return true;
      }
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
    for (const ComponentKind& kind : kKinds) {
      if (ReadIniString(section, kind.server, DeviceInfoIniPath) != L"0") anyServerVersion = true;
    }
    if (!anyServerVersion) continue;
    const bool counts = ReadIniString(section, L"Plugin", DeviceInfoIniPath) == L"1" &&
                        !(desktop && section == L"ALL MB");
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
