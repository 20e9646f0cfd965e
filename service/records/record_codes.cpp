#include "service/records/record_codes.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <optional>

#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "service/host/constants.h"
#include "service/host/ini_records.h"
#include "service/host/log.h"
#include "service/host/versions.h"
#include "service/records/companion_readings.h"
#include "service/records/entry_readings.h"
#include "service/records/records_internal.h"

namespace {

const wchar_t kErrorCodeKey[] = L"ErrorCode";
// What the record's ErrorCode was written for: its entries, each with the
// version it offered ("<local key>=<offered>" for the record's own,
// "<file>|<section>|<local key>=<offered>" for another record's), apart by ";".
// An offer whose text holds a separator is kept as the version it reads
// (VersionAsRead), which every comparison takes as it takes the text.
// An entry that an earlier failure of another code was written for carries
// that code, a number above 0 ("...=<offered>@<code>"), so that the record
// shows it again once the later failure's own entries are settled. An entry
// whose record keeps a row-naming place for it (a HAL's CLSID, an SDK's name,
// a firmware row) carries that row after its key ("<local key>#<row>=..."),
// the row's separators written "%XX": the entry is the row's wherever the
// record keeps it.
const wchar_t kErrorForKey[] = L"ErrorCodeFor";
// The code of a failed device kit that rode on a device's or the family's
// record (the kit's own records need none).
const wchar_t kDeviceKitErrorKey[] = L"DeviceKitErrorCode";
constexpr wchar_t kEntrySeparator = L';';
constexpr wchar_t kFieldSeparator = L'|';
constexpr wchar_t kOfferSeparator = L'=';
constexpr wchar_t kCodeSeparator = L'@';
constexpr wchar_t kRowSeparator = L'#';
constexpr wchar_t kRowEscape = L'%';
// The characters a row's text is written without.
const wchar_t kRowEscaped[] = L";|=@#%";

using KeyChanges = std::vector<platform::ini::KeyChange>;

// A record file's name as an entry of another record names it.
std::wstring FileName(const std::wstring& file) {
  const size_t slash = file.find_last_of(L'\\');
  return slash == std::wstring::npos ? file : file.substr(slash + 1);
}

const std::wstring* RecordFileNamed(const std::wstring& name) {
  for (const std::wstring* file : RecordFilePaths) {
    if (FileName(*file) == name) return file;
  }
  return nullptr;
}

std::optional<std::wstring> ReadKey(const std::wstring& file, const std::wstring& section, const std::wstring& key) {
  return platform::ini::Read(platform::MapWindowsPath(file), section, key);
}

bool Exists(const ItemRecord& record) {
  const std::vector<std::wstring> sections = ReadIniSectionNames(record.file);
  return std::find(sections.begin(), sections.end(), record.section) != sections.end();
}

// The record's code, what it was written for and the mark, in one replace of
// the record file.
void Replace(const ItemRecord& record, const KeyChanges& changes) {
  if (!platform::ini::WriteKeys(platform::MapWindowsPath(record.file), record.section, changes)) {
    WriteLogString(kLogError, "[Records] " + WideToUtf8(record.section) + " ErrorCode could not be written");
  }
}

// ErrorCode 0, with nothing written for it.
const KeyChanges& Cleared() {
  static const KeyChanges cleared = {{kErrorCodeKey, L"0"}, {kErrorForKey, std::nullopt}, {kDeviceKitErrorKey, std::nullopt}};
  return cleared;
}

bool SameEntry(const OfferedEntry& a, const OfferedEntry& b) {
  return a.file == b.file && a.section == b.section && a.localKey == b.localKey;
}

bool Writable(const std::wstring& text) {
  return !text.empty() && text.find_first_of(L";|=@") == std::wstring::npos;
}

// A failure's code: a number above 0.
bool IsCode(const std::wstring& text) {
  return !text.empty() && text.size() < 10 &&
         std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; }) &&
         text.find_first_not_of(L'0') != std::wstring::npos;
}

// An entry of a failure, with the code it was written for; the entry's row
// is the one its record keeps it for (empty when it keeps none).
struct CodedEntry {
  OfferedEntry entry;
  std::wstring code;
};
using CodedEntries = std::vector<CodedEntry>;

bool OwnEntry(const ItemRecord& record, const OfferedEntry& entry) {
  return entry.file == record.file && entry.section == record.section;
}

// Whether the entry's key and, for another record's, its section can be
// written into "ErrorCodeFor".
bool Encodable(const ItemRecord& record, const OfferedEntry& entry) {
  return Writable(entry.localKey) && (OwnEntry(record, entry) || Writable(entry.section));
}

// ---- An entry's row ----
// A HAL's CLSID, an SDK's name, a firmware row: what the row installs, which
// a check may put at another index of its kind.

bool NamesRow(installed::Place::Kind kind) {
  using Kind = installed::Place::Kind;
  return kind == Kind::Hal || kind == Kind::Sdk || kind == Kind::Firmware;
}

// The row a place names, as a place's text without a learned name; nullopt
// for a place of another kind.
std::optional<std::wstring> RowOf(const installed::Place& place) {
  if (!NamesRow(place.kind)) return std::nullopt;
  installed::Place row = place;
  row.learned.clear();
  row.keepsLearned = false;
  if (!row.Readable()) return std::nullopt;
  return row.Text();
}

std::wstring EscapedRow(const std::wstring& row) {
  std::wstring text;
  for (const wchar_t c : row) {
    if (c == L'\0' || std::wcschr(kRowEscaped, c) == nullptr) {
      text += c;
      continue;
    }
    const wchar_t* const digits = L"0123456789ABCDEF";
    text += kRowEscape;
    text += digits[(c >> 4) & 0xF];
    text += digits[c & 0xF];
  }
  return text;
}

// The row a text written by EscapedRow names; nullopt when it names no row
// (a text that is not one, a key of an older record holding the separator).
std::optional<std::wstring> RowFromText(const std::wstring& text) {
  std::wstring row;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != kRowEscape) {
      row += text[i];
      continue;
    }
    const std::wstring hex = text.substr(i + 1, 2);
    if (hex.size() != 2 || !std::all_of(hex.begin(), hex.end(), [](wchar_t c) { return std::iswxdigit(c) != 0; })) {
      return std::nullopt;
    }
    const wchar_t c = static_cast<wchar_t>(std::stoi(hex, nullptr, 16));
    if (c == L'\0' || std::wcschr(kRowEscaped, c) == nullptr) return std::nullopt;
    row += c;
    i += 2;
  }
  const std::optional<installed::Place> place = installed::Place::FromText(row);
  if (!place || RowOf(*place) != row) return std::nullopt;
  return row;
}

// A failure's entry as it is written now: with the row its record keeps a
// place of under its key.
CodedEntry Coded(const OfferedEntry& entry, const std::wstring& code) { return {WithRow(entry), code}; }

std::wstring EncodedEntry(const ItemRecord& record, const CodedEntry& coded) {
  const OfferedEntry& entry = coded.entry;
  std::wstring text;
  if (!OwnEntry(record, entry)) {
    text += FileName(entry.file) + kFieldSeparator + entry.section + kFieldSeparator;
  }
  text += entry.localKey;
  if (!entry.row.empty()) text += kRowSeparator + EscapedRow(entry.row);
  return text + kOfferSeparator + (Writable(entry.offered) ? entry.offered : VersionAsRead(entry.offered));
}

// The entries as "ErrorCodeFor" keeps them beside the record's code `code`:
// an entry of another code carries it.
std::wstring Encoded(const ItemRecord& record, const CodedEntries& entries, const std::wstring& code) {
  std::wstring text;
  for (const CodedEntry& coded : entries) {
    if (!Encodable(record, coded.entry)) continue;
    if (!text.empty()) text += kEntrySeparator;
    text += EncodedEntry(record, coded);
    if (coded.code != code) text += kCodeSeparator + coded.code;
  }
  return text;
}

// The code the record shows for the failures of `entries`: the latest one's.
const std::wstring& LatestCode(const CodedEntries& entries) { return entries.back().code; }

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

// What a record's "ErrorCodeFor" names: the entries the agent reads, each
// with its code (the record's `code` unless it carries its own), and the
// parts it cannot read.
struct NamedEntries {
  CodedEntries entries;
  std::vector<std::wstring> unreadable;
};
NamedEntries Decoded(const ItemRecord& record, const std::wstring& text, const std::wstring& code) {
  NamedEntries named;
  for (const std::wstring& part : Split(text, kEntrySeparator)) {
    const std::vector<std::wstring> fields = Split(part, kFieldSeparator);
    std::wstring last = fields.back();
    std::wstring entryCode = code;
    const size_t at = last.find(kCodeSeparator);
    if (at != std::wstring::npos) {
      entryCode = last.substr(at + 1);
      last.resize(at);
    }
    const size_t equals = last.find(kOfferSeparator);
    const std::wstring* file = fields.size() == 3 ? RecordFileNamed(fields[0]) : &record.file;
    const bool readable = (fields.size() == 1 || (fields.size() == 3 && file != nullptr && !fields[1].empty())) &&
                          equals != std::wstring::npos && equals > 0 && equals + 1 < last.size() && IsCode(entryCode);
    if (!readable) {
      named.unreadable.push_back(part);
      continue;
    }
    std::wstring key = last.substr(0, equals);
    std::wstring row;
    const size_t hash = key.rfind(kRowSeparator);
    if (hash != std::wstring::npos && hash > 0) {
      if (const std::optional<std::wstring> carried = RowFromText(key.substr(hash + 1))) {
        row = *carried;
        key.resize(hash);
      }
    }
    named.entries.push_back(
        {{*file, fields.size() == 3 ? fields[1] : record.section, key, L"", last.substr(equals + 1), row}, entryCode});
  }
  return named;
}

// The device kit's entries, with the versions their records offer now.
OfferedVersions KitEntries() {
  OfferedVersions entries;
  for (const ItemRecord* kit : kDeviceKitRecords) {
    entries.push_back({kit->file, kit->section, L"LocalVersion", L"ServerVersion",
                       ReadIniString(kit->section, L"ServerVersion", kit->file)});
  }
  return entries;
}

Standing StandingOf(const OfferedEntry& entry) {
  if (!ReadKey(entry.file, entry.section, entry.localKey)) return Standing::kGone;
  const std::wstring installed = InstalledNow(entry);
  if (IsVersionInstalled(entry.offered, installed)) return Standing::kInstalled;
  // A half the pair's rule takes as absent is offered nothing.
  if (HalfTakenAsAbsent(entry, installed)) return Standing::kSettled;
  std::optional<std::wstring> offerKey = installed::OfferKeyOf({entry.file, entry.section, entry.localKey});
  if (!offerKey) return Standing::kSettled;  // its row dropped
  if (!entry.serverKey.empty()) offerKey = entry.serverKey;
  // A record that holds no offer for the entry says nothing new: the entry is
  // judged by what it was written for.
  const std::optional<std::wstring> offer = ReadKey(entry.file, entry.section, *offerKey);
  return !offer || IsVersionBehind(*offer, installed) ? Standing::kBehind : Standing::kSettled;
}

bool IsFailure(const std::wstring& code) { return !code.empty() && code != L"0"; }

// Whether the device kit is behind by what the machine shows, and one of its
// records keeps the failure code `code`.
bool KitFailureStands(const std::wstring& code) {
  bool failed = false;
  for (const ItemRecord* record : kDeviceKitRecords) {
    failed = failed || ReadIniString(record->section, kErrorCodeKey, record->file) == code;
  }
  return failed && !DeviceKitInstalled();
}

// A record's failure as it is kept: the code and what it was written for.
struct KeptFailure {
  std::wstring code;
  // The device kit's mark stands beside the code with no entries kept: a kit
  // failure written before the entries were kept, which stands while a kit
  // record keeps its code too.
  bool markedOnly = false;
  bool anyKeptBesideCode = false;  // "ErrorCodeFor" or the mark is there
  NamedEntries named;
};

KeptFailure FailureOf(const ItemRecord& record) {
  KeptFailure kept;
  kept.code = ReadIniString(record.section, kErrorCodeKey, record.file);
  const std::optional<std::wstring> written = ReadKey(record.file, record.section, kErrorForKey);
  const std::optional<std::wstring> mark = ReadKey(record.file, record.section, kDeviceKitErrorKey);
  kept.anyKeptBesideCode = written || mark;
  kept.markedOnly = !written && mark && *mark == kept.code;
  if (kept.markedOnly) {
    for (OfferedEntry& entry : KitEntries()) kept.named.entries.push_back({std::move(entry), kept.code});
  } else if (written) {
    kept.named = Decoded(record, *written, kept.code);
  }
  return kept;
}

void WarnDropped(const ItemRecord& record, const std::wstring& part, const char* why) {
  WriteLogString(kLogWarning, "[Records] " + WideToUtf8(record.section) + " " + WideToUtf8(kErrorForKey) +
                                  " names an entry " + why + " (\"" + WideToUtf8(part) + "\"): it is dropped");
}

// Looks at the record's failure: once every entry it was written for is
// settled it goes (the code 0, what it was written for and the mark gone, in
// one replace); while it stands, it keeps only its entries still behind: the
// settled ones go, and so do the ones the agent cannot read and those whose
// record, section or key is gone, with one line each; the record then shows
// the code of the latest failure still behind. An entry of a row that the
// record keeps under another key now is written for that key.
// `writeZero`: a writer's 0, written too where the record holds no failure.
// True when a failure went.
bool Settle(const ItemRecord& record, bool writeZero) {
  const KeptFailure failure = FailureOf(record);
  if (!IsFailure(failure.code)) {
    if (writeZero || !failure.code.empty()) {
      if (writeZero || failure.anyKeptBesideCode) Replace(record, Cleared());
    } else if (failure.anyKeptBesideCode) {
      Replace(record, {{kErrorForKey, std::nullopt}, {kDeviceKitErrorKey, std::nullopt}});
    }
    return false;
  }
  if (failure.markedOnly && KitFailureStands(failure.code)) return false;
  CodedEntries behind;
  bool allInstalled = failure.markedOnly || !failure.named.entries.empty();
  bool dropped = !failure.named.unreadable.empty();
  bool moved = false;
  for (const std::wstring& part : failure.named.unreadable) WarnDropped(record, part, "the agent cannot read");
  if (!failure.markedOnly) {
    for (const CodedEntry& coded : failure.named.entries) {
      CodedEntry now = coded;
      switch (Follow(now.entry)) {
        case Standing::kBehind:
          moved = moved || now.entry.localKey != coded.entry.localKey;
          behind.push_back(std::move(now));
          break;
        case Standing::kGone:
          WarnDropped(record, EncodedEntry(record, coded), "no record holds");
          dropped = true;
          allInstalled = false;
          break;
        case Standing::kSettled:
          allInstalled = false;
          break;
        case Standing::kInstalled:
          break;
      }
    }
  }
  if (!behind.empty()) {
    // A standing failure keeps only its entries still behind.
    if (dropped || moved || behind.size() != failure.named.entries.size()) {
      const std::wstring& code = LatestCode(behind);
      Replace(record, {{kErrorCodeKey, code}, {kErrorForKey, Encoded(record, behind, code)}});
    }
    return false;
  }
  WriteLogString(kLogDebug, "[Records] " + WideToUtf8(record.section) + " ErrorCode " + WideToUtf8(failure.code) +
                                (allInstalled ? " is cleared: the machine shows installed what it was written for"
                                              : " is cleared: what it was written for is installed or no longer offered"));
  Replace(record, Cleared());
  return true;
}

}  // namespace

std::optional<std::wstring> RowAt(const ItemRecord& record, const std::wstring& localKey) {
  const std::optional<std::wstring> text = ReadKey(record.file, record.section, installed::PlaceKey(localKey));
  if (!text) return std::nullopt;
  const std::optional<installed::Place> place = installed::Place::FromText(*text);
  return place ? RowOf(*place) : std::nullopt;
}

OfferedEntry WithRow(OfferedEntry entry) {
  if (entry.row.empty()) entry.row = RowAt({entry.file, entry.section}, entry.localKey).value_or(L"");
  return entry;
}

namespace {

// Whether `localKey` is one of the rows its record counts: a key past its
// kind's count is left over from a longer list, no row.
bool Counted(const ItemRecord& record, const std::wstring& localKey) {
  return installed::OfferKeyOf({record.file, record.section, localKey}).has_value();
}

// The counted keys of `record` that keep a place of `row`: `own` first when
// it is one, then the others in the record's order.
std::vector<std::wstring> KeysOfRow(const ItemRecord& record, const std::wstring& row, const std::wstring& own) {
  std::vector<std::wstring> keys;
  const auto holds = [&](const std::wstring& key) { return RowAt(record, key) == row && Counted(record, key); };
  if (holds(own)) keys.push_back(own);
  for (const std::wstring& key : platform::ini::Keys(platform::MapWindowsPath(record.file), record.section)) {
    if (key != own && holds(key)) keys.push_back(key);
  }
  return keys;
}

}  // namespace

Standing Follow(OfferedEntry& entry) {
  const ItemRecord record{entry.file, entry.section};
  if (entry.row.empty() || !Exists(record)) return StandingOf(entry);
  const std::vector<std::wstring> keys = KeysOfRow(record, entry.row, entry.localKey);
  if (keys.empty()) return Standing::kSettled;  // its row dropped
  // Two counted rows that name one thing: the entry stands while either is
  // behind its offer, and is written for the one that is.
  std::optional<std::pair<std::wstring, Standing>> first;
  for (const std::wstring& key : keys) {
    OfferedEntry at = entry;
    if (key != entry.localKey) {
      at.localKey = key;
      at.serverKey.clear();
    }
    const Standing standing = StandingOf(at);
    if (standing == Standing::kBehind) {
      entry = std::move(at);
      return standing;
    }
    if (!first) first.emplace(key, standing);
  }
  if (first->first != entry.localKey) {
    entry.localKey = first->first;
    entry.serverKey.clear();
  }
  return first->second;
}

std::wstring InstalledNow(const OfferedEntry& entry) {
  const installed::Entry at{entry.file, entry.section, entry.localKey};
  // An entry whose row its record no longer keeps at its key is read where
  // the row shows it.
  if (!entry.row.empty() && RowAt({entry.file, entry.section}, entry.localKey) != entry.row) {
    if (const std::optional<installed::Place> place = installed::Place::FromText(entry.row)) {
      return installed::ShownAt(at, *place).value_or(L"0");
    }
  }
  const std::optional<std::wstring> shown = installed::Shown(at);
  return shown ? *shown : ReadIniString(entry.section, entry.localKey, entry.file);
}

OfferedVersions EntriesBehindMachine(const ItemRecord& record) {
  OfferedVersions behind;
  for (const std::wstring& key : platform::ini::Keys(platform::MapWindowsPath(record.file), record.section)) {
    const std::optional<std::wstring> offerKey = installed::OfferKeyOf({record.file, record.section, key});
    if (!offerKey) continue;
    const std::optional<std::wstring> offer = ReadKey(record.file, record.section, *offerKey);
    const OfferedEntry entry{record.file, record.section, key, *offerKey, offer.value_or(L"")};
    if (offer && IsVersionBehind(*offer, InstalledNow(entry))) behind.push_back(WithRow(entry));
  }
  return behind;
}

void WriteRecordKeys(const std::wstring& section, const RecordKeys& keys, const std::wstring& file) {
  for (const auto& [key, value] : keys) {
    if (key == kErrorCodeKey) {
      ClearRecordErrorCode(file, section);
    } else {
      WriteIniString(section, key, value, file);
    }
  }
}

void ClearRecordErrorCode(const std::wstring& file, const std::wstring& section) { Settle({file, section}, true); }

void WriteFailedCode(const ItemRecord& record, int32_t code, const OfferedVersions& entries, bool kitMarked) {
  if (!Exists(record)) return;
  CodedEntries kept;
  const KeptFailure old = FailureOf(record);
  if (IsFailure(old.code)) {
    for (CodedEntry coded : old.named.entries) {
      if (Follow(coded.entry) == Standing::kBehind) kept.push_back(std::move(coded));
    }
  }
  const std::wstring written = std::to_wstring(code);
  bool keptAny = false;
  for (OfferedEntry entry : entries) {
    if (Follow(entry) != Standing::kBehind) continue;
    if (!Encodable(record, entry)) {
      WriteLogString(kLogWarning, "[Records] " + WideToUtf8(record.section) + " ErrorCode " + std::to_string(code) +
                                      " is not written for the entry \"" + WideToUtf8(entry.section) + "\" \"" +
                                      WideToUtf8(entry.localKey) + "\": the record cannot name it");
      continue;
    }
    // An entry failed again is the later failure's, with its code.
    std::erase_if(kept, [&entry](const CodedEntry& k) { return SameEntry(k.entry, entry); });
    kept.push_back(Coded(entry, written));
    keptAny = true;
  }
  if (kept.empty()) {
    WriteLogString(kLogDebug, "[Records] " + WideToUtf8(record.section) + " keeps ErrorCode 0 for " +
                                  std::to_string(code) + ": what it was written for is installed or no longer offered");
    Replace(record, Cleared());
    return;
  }
  // With none of its own entries behind, the code leaves the record's
  // earlier failure standing as it was.
  const std::wstring& shown = LatestCode(kept);
  KeyChanges changes = {{kErrorCodeKey, shown}, {kErrorForKey, Encoded(record, kept, shown)}};
  if (keptAny) {
    changes.push_back({kDeviceKitErrorKey, kitMarked ? std::optional<std::wstring>(written) : std::nullopt});
  }
  Replace(record, changes);
}

void WriteFlowCode(const ItemRecord& record, int32_t code, const OfferedVersions& entries) {
  if (code == 0) {
    ClearRecordErrorCode(record.file, record.section);
  } else {
    WriteFailedCode(record, code, entries);
  }
}

bool ClearSettledFailure(const std::wstring& file, const std::wstring& section) { return Settle({file, section}, false); }

void ClearSettledFailuresInEveryRecord() {
  for (const std::wstring* file : RecordFilePaths) {
    for (const std::wstring& section : ReadIniSectionNames(*file)) ClearSettledFailure(*file, section);
  }
}

bool DeviceKitInstalled() {
  const OfferedVersions entries = KitEntries();
  return std::none_of(entries.begin(), entries.end(), [](const OfferedEntry& entry) {
    return IsVersionBehind(entry.offered, InstalledNow(entry));
  });
}
