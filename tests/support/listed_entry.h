// What the apps are shown of one item beside its record: its entry in the
// update list, as the control centre's list (82) gives it, read in process.
#pragma once
#include <string>

#include "platform/ini.h"
#include "service/answers/update_list_xml.h"
#include "service/records/pending_updates.h"

namespace vyxtest {

// The update list's entry for `name` (its Name element), "" when not listed.
inline std::string ListedEntry(const std::string& name) {
  platform::ini::ClearCache();
  CountPendingUpdates();
  const std::string xml = GetUpdateListXml();
  const size_t at = xml.find("<Name key=\"" + name + "\"");
  if (at == std::string::npos) return "";
  const size_t end = xml.find("</Name>", at);
  return xml.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

}  // namespace vyxtest
