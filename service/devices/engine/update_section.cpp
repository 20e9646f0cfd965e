// The record sections and the pending count of a device by the name the apps use.
#include "service/devices/engine/update_section.h"

#include <algorithm>

#include "service/answers/update_items.h"
#include "service/content/content_item.h"
#include "service/content/content_state.h"
#include "service/host/board_record.h"
#include "service/host/constants.h"
#include "service/host/ini_records.h"
#include "service/host/state.h"
#include "service/records/update_counts.h"

// Plugged item records win. Only when there is none does the one name from MainboardRecordName
// stand in, so the result holds at least one section and callers need no check for an empty list.
std::vector<std::wstring> DeviceRecordSections(const std::wstring& name) {
  ResetDownloadState();
  std::vector<std::wstring> sections;
  for (const ItemRecord& record : DeviceItemRecords(name)) sections.push_back(record.section);
  if (!sections.empty()) return sections;
  return {MainboardRecordName(name)};
}

// The lock comes before the resolution, because resolving the sections resets the download state.
// One matching section is enough.
bool IsDevicePresent(const std::wstring& name) {
  const ContentStateGuard owner(ContentStateLock());
  const std::vector<std::wstring> sections = DeviceRecordSections(name);
  const std::wstring& file = DeviceInfoIniPath;
  return std::any_of(sections.begin(), sections.end(), [&](const std::wstring& section) {
    // The board is judged by its DisplayName, where "0" means absent; its Plugin key is not
    // consulted.
    if (section == MainboardSection) return ReadIniString(section, L"DisplayName", file) != L"0";
    return ReadIniString(section, L"Plugin", file) == L"1";
  });
}

int32_t CountDeviceUpdates(const std::wstring& name, bool withFirmware) {
  // Not under another flow's download.
  const ContentStateGuard owner(ContentStateLock());
  int32_t total = 0;
  // Sections of one name add up: two records with 2 and 1 pending packages give 3.
  for (const std::wstring& section : DeviceRecordSections(name)) total += CountSectionUpdates(section, withFirmware);
  return total;
}
