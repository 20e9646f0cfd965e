// Shared by the tests that script an update flow: what a flow that installs
// everything leaves in a record section, each "...ServerVersion..." key's
// value under its "...LocalVersion..." key.
#pragma once
#include <string>

#include "platform/ini.h"
#include "platform/paths.h"
#include "service/host/ini_records.h"

namespace vyxtest {

inline void InstallOfferedVersions(const std::wstring& file, const std::wstring& section) {
  for (const std::wstring& key : platform::ini::Keys(platform::MapWindowsPath(file), section)) {
    const size_t at = key.find(L"ServerVersion");
    if (at == std::wstring::npos) continue;
    std::wstring local = key;
    local.replace(at, 6, L"Local");
    WriteIniString(section, local, ReadIniString(section, key, file), file);
  }
}

}  // namespace vyxtest
