// The pending count of a device by the name the apps use.
#include "service/devices/engine/update_section.h"

#include "service/content/content_item.h"
#include "service/content/content_state.h"
#include "service/host/constants.h"
#include "service/host/ini_records.h"
#include "service/records/update_counts.h"

namespace {

// The record section of the device the apps call `name`: the first plugged USB
// record of that Name (Name_PID), "ALL MB" when `name` is the board's
// DisplayName, otherwise `name` itself. The walk resets the download state
// (and empties the temp folder) per section; the caller holds the
// content-state lock.
std::wstring ResolveUpdateSection(const std::wstring& name) {
  const std::wstring& file = DeviceInfoIniPath;
  std::wstring section = name;
  for (const std::wstring& candidate : ReadIniSectionNames(file)) {
    ResetDownloadState();
    const std::wstring pid = ReadIniString(candidate, L"PID", file);
    if (pid == L"none") continue;
    if (ReadIniString(candidate, L"Plugin", file) == L"1" && ReadIniString(candidate, L"Name", file) == section) {
      section = section + L"_" + pid;
      break;
    }
  }
  if (ReadIniString(L"ALL MB", L"DisplayName", file) == section) section = L"ALL MB";
  return section;
}

}  // namespace

bool IsDevicePresent(const std::wstring& name) {
  const ContentStateGuard owner(ContentStateLock());
  const std::wstring section = ResolveUpdateSection(name);
  const std::wstring& file = DeviceInfoIniPath;
  if (section == L"ALL MB") return ReadIniString(section, L"DisplayName", file) != L"0";
  return ReadIniString(section, L"Plugin", file) == L"1";
}

int32_t CountDeviceUpdates(const std::wstring& name) {
  // Not under another flow's download.
  const ContentStateGuard owner(ContentStateLock());
  return CountSectionUpdates(ResolveUpdateSection(name));
}
