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
#include "platform/text.h"
#include "service/host/constants.h"
#include "service/host/files.h"
#include "service/host/log.h"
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

// A name for a log line: control characters shown as \xNN, so that a hostile
// name cannot start a line of its own.
std::string LogSafe(const std::wstring& text) {
  std::string out;
  for (const char c : WideToUtf8(text)) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      static const char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      out += kHex[(c >> 4) & 0xF];
      out += kHex[c & 0xF];
    } else {
      out += c;
    }
  }
  return out;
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
  if (!platform::ini::Write(MappedPath(file), section, key, value.empty() ? kEmptyValueStandIn : value)) {
    // Texts that would change the file's structure (a line break, "]" in a
    // section name, ...) are refused by the engine; the file stays well-formed.
    WriteLogString(kLogWarning,
                   "[WriteIniString] not written: " + LogSafe(file) + " [" + LogSafe(section) + "] " + LogSafe(key));
  }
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
