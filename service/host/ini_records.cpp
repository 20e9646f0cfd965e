// INI record helpers over the platform INI engine (atomic, locked writes and a
// cache that re-reads a file only when it changed). The section walks get the
// complete section list.
#include "service/host/ini_records.h"

#include <algorithm>
#include <array>
#include <climits>
#include <filesystem>

#include "platform/ini.h"
#include "platform/paths.h"
#include "service/host/constants.h"
#include "service/host/files.h"
#include "service/host/state.h"
#include "service/host/text_helpers.h"

namespace {

// A value comes back as through a 1024-character buffer.
constexpr size_t kMaxValueLength = 1023;
const std::wstring kEmptyValueStandIn = L"2019/09/25";

// The flows read the records key by key, thousands of times, from a handful of
// files: each thread keeps the mapping of the last few file names (and the
// root they were mapped under, which tests switch).
const std::filesystem::path& MappedPath(const std::wstring& file) {
  struct Entry {
    std::wstring windowsPath;
    std::filesystem::path root;
    std::filesystem::path mapped;
  };
  thread_local std::array<Entry, 4> entries;
  thread_local size_t next = 0;
  std::filesystem::path root = platform::SystemRoot();
  for (const auto& entry : entries) {
    if (!entry.mapped.empty() && entry.windowsPath == file && entry.root.native() == root.native()) {
      return entry.mapped;
    }
  }
  Entry& entry = entries[next++ % entries.size()];
  entry.windowsPath = file;
  entry.mapped = platform::MapWindowsPath(file);
  entry.root = std::move(root);
  return entry.mapped;
}

}  // namespace

std::wstring ReadIniString(const std::wstring& section, const std::wstring& key, const std::wstring& file) {
  auto value = platform::ini::Read(MappedPath(file), section, key);
  if (!value) return L"0";
  if (value->size() > kMaxValueLength) value->resize(kMaxValueLength);
  return std::move(*value);
}

void WriteIniString(const std::wstring& section, const std::wstring& key, const std::wstring& value,
                    const std::wstring& file) {
  if (section.empty()) return;
  platform::ini::Write(MappedPath(file), section, key, value.empty() ? kEmptyValueStandIn : value);
}

std::vector<std::wstring> ReadIniSectionNames(const std::wstring& file) {
  return platform::ini::Sections(MappedPath(file));
}

bool FindDeviceSection(const std::wstring& key, const std::wstring& value, const std::wstring& file) {
  for (const auto& section : ReadIniSectionNames(file)) {
    if (ReadIniString(section, key, file) == value) {
      CurrentDeviceName = section;
      return true;
    }
  }
  return false;
}

int32_t GetCategoryId(const std::wstring& category) {
  for (const auto& section : ReadIniSectionNames(CategoryListIniPath)) {
    if (section == category) {
      // As the C library reads a number: 0 without digits, held at the 32-bit limits.
      const int64_t id = LeadingInteger(ReadIniString(section, L"id", CategoryListIniPath)).value_or(0);
      return static_cast<int32_t>(std::clamp<int64_t>(id, INT32_MIN, INT32_MAX));
    }
  }
  return 0;
}

bool IsUsbListed(const std::wstring& vidPid) {
  for (const auto& section : ReadIniSectionNames(UsbListIniPath)) {
    if (section == vidPid) return true;
  }
  return false;
}
