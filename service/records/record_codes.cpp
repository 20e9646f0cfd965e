#include "service/records/record_codes.h"

#include <algorithm>
#include <optional>

#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "service/host/constants.h"
#include "service/host/ini_records.h"
#include "service/host/log.h"
#include "service/host/versions.h"
#include "service/records/entry_readings.h"

namespace {

const wchar_t kErrorCodeKey[] = L"ErrorCode";
// What the record's ErrorCode was written for: its entries, each with the
// version it offered ("<local key>=<offered>" for the record's own,
// "<file>|<section>|<local key>=<offered>" for another record's), apart by ";".
const wchar_t kErrorForKey[] = L"ErrorCodeFor";
// The code of a failed device kit that rode on a device's or the family's
// record (the kit's own records need none).
const wchar_t kDeviceKitErrorKey[] = L"DeviceKitErrorCode";
constexpr wchar_t kEntrySeparator = L';';
constexpr wchar_t kFieldSeparator = L'|';
constexpr wchar_t kOfferSeparator = L'=';

const ItemRecord kFrameworkRecord{VersionInfoIniPath, L"FrameworkServiceSetup"};
const ItemRecord kMainSdkRecord{VersionInfoIniPath, L"MainSDK"};
const ItemRecord* const kKitRecords[] = {&kFrameworkRecord, &kMainSdkRecord};

const std::wstring* const kRecordFiles[] = {&VersionInfoIniPath, &OptionInfoIniPath, &DeviceInfoIniPath};

// A record file's name as an entry of another record names it.
std::wstring FileName(const std::wstring& file) {
  const size_t slash = file.find_last_of(L'\\');
  return slash == std::wstring::npos ? file : file.substr(slash + 1);
}

const std::wstring* RecordFileNamed(const std::wstring& name) {
  for (const std::wstring* file : kRecordFiles) {
    if (FileName(*file) == name) return file;
  }
  return nullptr;
}

std::optional<std::wstring> ReadKey(const std::wstring& file, const std::wstring& section, const wchar_t* key) {
  return platform::ini::Read(platform::MapWindowsPath(file), section, key);
}

void DeleteKeyIfThere(const std::wstring& file, const std::wstring& section, const wchar_t* key) {
  if (ReadKey(file, section, key)) platform::ini::DeleteKey(platform::MapWindowsPath(file), section, key);
}

bool Exists(const ItemRecord& record) {
  const std::vector<std::wstring> sections = ReadIniSectionNames(record.file);
  return std::find(sections.begin(), sections.end(), record.section) != sections.end();
}

bool SameEntry(const OfferedEntry& a, const OfferedEntry& b) {
  return a.file == b.file && a.section == b.section && a.localKey == b.localKey;
}

bool Writable(const std::wstring& text) {
  return !text.empty() && text.find_first_of(L";|=") == std::wstring::npos;
}

std::wstring Encoded(const ItemRecord& record, const OfferedVersions& entries) {
  std::wstring text;
  for (const OfferedEntry& entry : entries) {
    if (!Writable(entry.localKey) || !Writable(entry.offered) || !Writable(entry.section)) continue;
    if (!text.empty()) text += kEntrySeparator;
    if (entry.file != record.file || entry.section != record.section) {
      text += FileName(entry.file) + kFieldSeparator + entry.section + kFieldSeparator;
    }
    text += entry.localKey + kOfferSeparator + entry.offered;
  }
  return text;
}

std::vector<std::wstring> Split(const std::wstring& text, wchar_t separator) {
  std::vector<std::wstring> parts;
  size_t from = 0;
  while (from <= text.size()) {
    const size_t end = std::min(text.find(separator, from), text.size());
    parts.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  return parts;
}

// The entries the record's "ErrorCodeFor" names; one it cannot read is left
// out with a line.
OfferedVersions Decoded(const ItemRecord& record, const std::wstring& text) {
  OfferedVersions entries;
  for (const std::wstring& part : Split(text, kEntrySeparator)) {
    const std::vector<std::wstring> fields = Split(part, kFieldSeparator);
    const std::wstring& last = fields.back();
    const size_t equals = last.find(kOfferSeparator);
    const std::wstring* file = fields.size() == 3 ? RecordFileNamed(fields[0]) : &record.file;
    const bool readable = (fields.size() == 1 || (fields.size() == 3 && file != nullptr && !fields[1].empty())) &&
                          equals != std::wstring::npos && equals > 0 && equals + 1 < last.size();
    if (!readable) {
      WriteLogString(kLogWarning, "[Records] " + WideToUtf8(record.section) + " " + WideToUtf8(kErrorForKey) +
                                      " names an entry the agent cannot read (\"" + WideToUtf8(part) +
                                      "\"): it is left out");
      continue;
    }
    entries.push_back({*file, fields.size() == 3 ? fields[1] : record.section, last.substr(0, equals), L"",
                       last.substr(equals + 1)});
  }
  return entries;
}

// The device kit's entries, with the versions their records offer now.
OfferedVersions KitEntries() {
  OfferedVersions entries;
  for (const ItemRecord* kit : kKitRecords) {
    entries.push_back({kit->file, kit->section, L"LocalVersion", L"ServerVersion",
                       ReadIniString(kit->section, L"ServerVersion", kit->file)});
  }
  return entries;
}

// Whether the device kit is behind by what the machine shows, and its
// records keep a failure code: `code` where one is named, else any.
bool KitFailureStands(const std::optional<std::wstring>& code) {
  bool failed = false;
  for (const ItemRecord* record : kKitRecords) {
    const std::wstring kept = ReadIniString(record->section, kErrorCodeKey, record->file);
    failed = failed || (code ? kept == *code : kept != L"0" && !kept.empty());
  }
  return failed && !DeviceKitInstalled();
}

bool IsFailure(const std::wstring& code) { return !code.empty() && code != L"0"; }

// Whether the device kit's mark stands beside the record's code with no
// entries kept: a kit failure written before the entries were kept.
bool MarkedOnly(const ItemRecord& record, const std::wstring& code) {
  if (ReadKey(record.file, record.section, kErrorForKey)) return false;
  const std::optional<std::wstring> mark = ReadKey(record.file, record.section, kDeviceKitErrorKey);
  return mark && *mark == code;
}

// What the record's failure was written for: its "ErrorCodeFor", else the
// device kit's entries where only the kit's mark stands beside the code.
// Empty for a failure written for no entry.
OfferedVersions FailureEntries(const ItemRecord& record, const std::wstring& code) {
  if (MarkedOnly(record, code)) return KitEntries();
  const std::optional<std::wstring> kept = ReadKey(record.file, record.section, kErrorForKey);
  return kept ? Decoded(record, *kept) : OfferedVersions{};
}

void ForgetFailure(const std::wstring& file, const std::wstring& section) {
  DeleteKeyIfThere(file, section, kErrorForKey);
  DeleteKeyIfThere(file, section, kDeviceKitErrorKey);
}

}  // namespace

std::wstring InstalledNow(const OfferedEntry& entry, bool record) {
  const std::wstring recorded = ReadIniString(entry.section, entry.localKey, entry.file);
  const std::optional<std::wstring> shown = installed::Shown({entry.file, entry.section, entry.localKey});
  if (!shown) return recorded;
  if (record && *shown != recorded) WriteIniString(entry.section, entry.localKey, *shown, entry.file);
  return *shown;
}

bool AllInstalled(const OfferedVersions& entries) {
  return std::all_of(entries.begin(), entries.end(), [](const OfferedEntry& entry) {
    return IsVersionInstalled(entry.offered, InstalledNow(entry, false));
  });
}

bool FailureStands(const std::wstring& file, const std::wstring& section) {
  const std::wstring code = ReadIniString(section, kErrorCodeKey, file);
  if (!IsFailure(code)) return false;
  // A kit failure written before the entries were kept stands while a kit
  // record keeps its code too.
  if (MarkedOnly({file, section}, code)) return KitFailureStands(code);
  const OfferedVersions entries = FailureEntries({file, section}, code);
  return !entries.empty() && !AllInstalled(entries);
}

void WriteRecordErrorCode(const std::wstring& file, const std::wstring& section, const std::wstring& code) {
  if (code == L"0" && FailureStands(file, section)) return;
  WriteIniString(section, kErrorCodeKey, code, file);
  ForgetFailure(file, section);
}

void WriteFailedCode(const ItemRecord& record, int32_t code, const OfferedVersions& entries, bool kitMarked) {
  if (!Exists(record)) return;
  OfferedVersions kept;
  const std::wstring old = ReadIniString(record.section, kErrorCodeKey, record.file);
  if (IsFailure(old)) {
    for (const OfferedEntry& entry : FailureEntries(record, old)) {
      if (!IsVersionInstalled(entry.offered, InstalledNow(entry, false))) kept.push_back(entry);
    }
  }
  for (const OfferedEntry& entry : entries) {
    const bool known = std::any_of(kept.begin(), kept.end(), [&entry](const auto& k) { return SameEntry(k, entry); });
    if (!known && !IsVersionInstalled(entry.offered, InstalledNow(entry, false))) kept.push_back(entry);
  }
  WriteIniString(record.section, kErrorCodeKey, std::to_wstring(code), record.file);
  const std::wstring written = Encoded(record, kept);
  if (written.empty()) {
    DeleteKeyIfThere(record.file, record.section, kErrorForKey);
  } else {
    WriteIniString(record.section, kErrorForKey, written, record.file);
  }
  if (kitMarked) {
    WriteIniString(record.section, kDeviceKitErrorKey, std::to_wstring(code), record.file);
  } else {
    DeleteKeyIfThere(record.file, record.section, kDeviceKitErrorKey);
  }
}

bool ClearSettledFailure(const std::wstring& file, const std::wstring& section) {
  const std::wstring code = ReadIniString(section, kErrorCodeKey, file);
  if (!IsFailure(code)) return false;
  const OfferedVersions entries = FailureEntries({file, section}, code);
  if (entries.empty() || !AllInstalled(entries)) return false;
  WriteLogString(kLogDebug, "[Records] " + WideToUtf8(section) + " ErrorCode " + WideToUtf8(code) +
                                " is cleared: the machine shows installed what it was written for");
  WriteIniString(section, kErrorCodeKey, L"0", file);
  ForgetFailure(file, section);
  return true;
}

void ClearSettledFailuresInEveryRecord() {
  for (const std::wstring* file : kRecordFiles) {
    for (const std::wstring& section : ReadIniSectionNames(*file)) ClearSettledFailure(*file, section);
  }
}

bool DeviceKitFailureStands() { return KitFailureStands(std::nullopt); }

bool DeviceKitInstalled() {
  const OfferedVersions entries = KitEntries();
  return std::none_of(entries.begin(), entries.end(), [](const OfferedEntry& entry) {
    return IsVersionBehind(entry.offered, InstalledNow(entry, false));
  });
}
