// INI record helpers over the platform INI engine (atomic, locked writes and a
// cache that re-reads a file only when it changed). The section walks get the
// complete section list.
#include "service/host/ini_records.h"

#include <array>
#include <climits>
#include <filesystem>

#include "platform/ini.h"
#include "platform/paths.h"
#include "service/content/content_item.h"
#include "service/host/constants.h"
#include "service/host/files.h"
#include "service/host/state.h"

namespace {

// A value comes back as through a 1024-character buffer.
constexpr size_t kMaxValueLength = 1023;
const std::wstring kEmptyValueStandIn = L"2019/09/25";

// Leading blanks, an optional sign, then digits up to the first other
// character; 0 without digits; clamped to the 32-bit range.
int32_t ParseLeadingInteger(const std::wstring& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == L' ' || (text[i] >= L'\t' && text[i] <= L'\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
    value = value * 10 + (text[i] - L'0');
    if (value > INT64_C(1) << 32) break;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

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

bool FindDeviceSection(const std::wstring& key, const std::wstring& value, const std::wstring& file) {
  for (const auto& section : platform::ini::Sections(MappedPath(file))) {
    if (ReadIniString(section, key, file) == value) {
      CurrentDeviceName = section;
      return true;
    }
  }
  return false;
}

int32_t GetCategoryId(const std::wstring& category) {
  for (const auto& section : platform::ini::Sections(MappedPath(CategoryListIniPath))) {
    if (section == category) return ParseLeadingInteger(ReadIniString(section, L"id", CategoryListIniPath));
  }
  return 0;
}

bool IsUsbListed(const std::wstring& vidPid) {
  for (const auto& section : platform::ini::Sections(MappedPath(UsbListIniPath))) {
    if (section == vidPid) return true;
  }
  return false;
}

void ResetDownloadState() {
  CurrentLocalVersion = L"0";
  CurrentServerVersion = L"0";
  CurrentItem.With([](ContentItem& item) {
    item.id = 0;
    item.version = L"0";
    item.prerequisites.clear();
  });
  DeleteFolder(TempFolderPath);
}
