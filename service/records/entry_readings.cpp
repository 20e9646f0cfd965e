#include "service/records/entry_readings.h"

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <functional>
#include <iterator>

#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "service/host/constants.h"
#include "service/host/ini_records.h"
#include "service/host/log.h"
#include "service/host/usb_presence.h"
#include "service/host/versions.h"
#include "service/records/companion_readings.h"
#include "service/records/installed_readings.h"
#include "service/records/record_schema.h"
#include "service/records/records_internal.h"

namespace installed {

namespace {

constexpr wchar_t kPlaceSuffix[] = L"ReadFrom";
constexpr wchar_t kSeparator = L'|';

using PlaceKind = Place::Kind;

// The kinds of place, each with the text a place of it starts with.
struct PlaceForm {
  PlaceKind kind;
  const wchar_t* prefix;
};
constexpr PlaceForm kPlaceForms[] = {
    {PlaceKind::Hal, L"hal:"},   {PlaceKind::Kit, L"kit:"},           {PlaceKind::Page, L"page:"},
    {PlaceKind::Program, L"program:"}, {PlaceKind::Sdk, L"sdk:"},     {PlaceKind::Firmware, L"firmware:"},
    {PlaceKind::Lid, L"lid"},
};

const wchar_t* PrefixOf(PlaceKind kind) {
  for (const PlaceForm& form : kPlaceForms) {
    if (form.kind == kind) return form.prefix;
  }
  return L"";
}

bool StartsWith(const std::wstring& text, const std::wstring& prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool SameName(const std::wstring& a, const std::wstring& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
           return std::towlower(x) == std::towlower(y);
         });
}

// A HAL or an SDK: a row's name and the package's it may have learned.
bool LearnsNames(PlaceKind kind) { return kind == PlaceKind::Hal || kind == PlaceKind::Sdk; }

Place Made(PlaceKind kind, std::wstring name, std::wstring learned = {}, bool keepsLearned = false,
           std::wstring value = {}) {
  Place place;
  place.kind = kind;
  place.name = std::move(name);
  place.learned = std::move(learned);
  place.keepsLearned = keepsLearned;
  place.value = std::move(value);
  return place;
}

// The newest of what `read` gives for a place's name and its learned one, as
// NewerOfTwoPlaces chooses; "0" when neither shows anything.
std::wstring Newest(const Place& place, const std::function<std::wstring(const std::wstring&)>& read) {
  std::wstring newest = NewerOfTwoPlaces(L"0", read(place.name));
  if (!place.learned.empty()) newest = NewerOfTwoPlaces(newest, read(place.learned));
  return newest;
}

// A device's firmware, while the device is present: a listing that failed
// does not take the device for gone.
std::optional<std::wstring> FirmwareShown(const Entry& entry, const Place& place) {
  const std::wstring device = FirmwareDeviceId(place.name, ReadIniString(entry.section, L"PID", entry.file));
  if (!device.empty() && IsUsbDevicePresent(device) == std::optional<bool>(false)) return std::nullopt;
  return InstalledFirmwareVersion(place.name, place.value);
}

std::optional<std::wstring> ReadPlace(const Entry& entry, const Place& place) {
  switch (place.kind) {
    case PlaceKind::Hal:
      return Newest(place, InstalledHalVersion);
    case PlaceKind::Kit:
      return InstalledKitVersion(place.name);
    case PlaceKind::Page:
      return InstalledPageVersion(place.name);
    case PlaceKind::Program:
      return InstalledProgramVersion(place.name);
    case PlaceKind::Sdk:
      return Newest(place, InstalledSdkVersion);
    case PlaceKind::Firmware:
      return FirmwareShown(entry, place);
    case PlaceKind::Lid:
      return InstalledLidFirmwareVersion();
  }
  return std::nullopt;
}

// A companion component's entry, read in the one place of its own
// (companion_readings.h); null for any other entry.
const Component* FixedEntryOf(const Entry& entry) {
  const Component* component = ComponentOf(entry.file, entry.section, entry.localKey);
  return component != nullptr && component->refreshed && component->read != nullptr ? component : nullptr;
}

// The kind and index of a package entry's local key ("ContentLocalVersion2"
// -> Content, 2); nullopt for any other key.
struct KindIndex {
  records::Kind kind;
  int32_t index;
};
std::optional<KindIndex> KindIndexOf(const std::wstring& localKey) {
  for (const records::KindKeys& keys : records::kKindKeys) {
    const std::wstring base = keys.localKey;
    if (!StartsWith(localKey, base)) continue;
    const std::wstring digits = localKey.substr(base.size());
    if (digits.empty()) return KindIndex{keys.kind, 0};
    if (digits.size() > 2 || digits[0] == L'0' ||
        !std::all_of(digits.begin(), digits.end(), [](wchar_t c) { return std::iswdigit(c) != 0; })) {
      continue;
    }
    return KindIndex{keys.kind, std::stoi(digits)};
  }
  return std::nullopt;
}

bool IsFamilyRecord(const std::wstring& file, const std::wstring& section) {
  return file == VersionInfoIniPath && section == L"NBDTHAL";
}
bool IsFamilyRecord(const Entry& entry) { return IsFamilyRecord(entry.file, entry.section); }
bool IsDeviceRecord(const Entry& entry) { return entry.file == DeviceInfoIniPath; }

// Whether `localKey` is the key the family's check writes for one of its
// applications: the application's name as its record lists it, then
// "LocalVersion" and the application's index.
bool IsFamilyApplicationKey(const Entry& entry) {
  const int32_t count = ReadPackageCount(entry.section, L"APPCount", entry.file, "[Records]");
  for (int32_t i = 0; i < count; ++i) {
    const std::wstring name = ReadIniString(entry.section, IndexedKey(L"APPName", i), entry.file);
    if (!NamesNothing(name) && IndexedKey(name + L"LocalVersion", i) == entry.localKey) return true;
  }
  return false;
}

// The kinds of place an entry may be read from: a package entry of a device's
// or the family's record from its kind's places, a family application from
// its program entry; nothing for any other key (an offer, a code, a count, a
// name, a companion component's fixed entry).
std::vector<PlaceKind> PlaceKindsOf(const Entry& entry) {
  const bool device = IsDeviceRecord(entry);
  const bool family = IsFamilyRecord(entry);
  if (!device && !family) return {};
  if (const std::optional<KindIndex> of = KindIndexOf(entry.localKey)) {
    switch (of->kind) {
      case records::Kind::Hal:
        return {PlaceKind::Hal};
      case records::Kind::Content:
        return {PlaceKind::Kit};
      case records::Kind::Html:
        return {PlaceKind::Page, PlaceKind::Program};
      case records::Kind::Sdk:
        return {PlaceKind::Sdk};
      case records::Kind::Firmware:
        if (device) return {PlaceKind::Firmware};
        return {};
      case records::Kind::Mosai:
        if (family) return {PlaceKind::Lid};
        return {};
    }
    return {};
  }
  if (family && IsFamilyApplicationKey(entry)) return {PlaceKind::Program};
  return {};
}

// The local key whose place `key` keeps ("LocalVersion1ReadFrom" ->
// "LocalVersion1"); nullopt for any other key.
std::optional<std::wstring> LocalKeyOfPlaceKey(const std::wstring& key) {
  const std::wstring suffix = kPlaceSuffix;
  if (key.size() <= suffix.size() || key.compare(key.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return std::nullopt;
  }
  return key.substr(0, key.size() - suffix.size());
}

std::optional<std::wstring> KeptText(const Entry& entry) {
  return platform::ini::Read(platform::MapWindowsPath(entry.file), entry.section, PlaceKey(entry.localKey));
}

// The place the record's text `kept` names for `entry` when it is one the
// entry can be read from; nullopt when there is none or it is not.
std::optional<Place> KeptPlace(const Entry& entry, const std::optional<std::wstring>& kept) {
  if (!kept) return std::nullopt;
  std::optional<Place> place = Place::FromText(*kept);
  if (!place) return std::nullopt;
  const std::vector<PlaceKind> kinds = PlaceKindsOf(entry);
  if (std::find(kinds.begin(), kinds.end(), place->kind) == kinds.end()) return std::nullopt;
  return place;
}

// A place key the agent does not read goes from the record, with one line:
// a place of another kind than its entry's, one it cannot read, or one beside
// a key that is no entry it reads.
void DropPlace(const Entry& entry, const std::wstring& key, const std::wstring& where) {
  WriteLogString(kLogWarning, "[Records] " + WideToUtf8(entry.section) + " " + WideToUtf8(key) +
                                  " names no place the agent reads (\"" + WideToUtf8(where) +
                                  "\"): it is dropped from the record");
  platform::ini::DeleteKey(platform::MapWindowsPath(entry.file), entry.section, key);
}

// Where a record written without a place shows an entry, for the kinds that
// have a usual place: a device's or the family's kit under its section, its
// first HAL under its GUID, a device's page under its product id (or GUID
// off USB), the family's lid display.
std::optional<Place> UsualPlace(const Entry& entry) {
  const bool device = IsDeviceRecord(entry);
  if (!device && !IsFamilyRecord(entry)) return std::nullopt;
  const std::optional<KindIndex> of = KindIndexOf(entry.localKey);
  if (!of) return std::nullopt;
  // Only the entries its count holds: a key past it is left over.
  if (of->index >= ReadPackageCount(entry.section, records::KeysOf(of->kind).countKey, entry.file, "[Records]")) {
    return std::nullopt;
  }
  const auto record = [&entry](const wchar_t* key) { return ReadIniString(entry.section, key, entry.file); };
  switch (of->kind) {
    case records::Kind::Content:
      return place::Kit(entry.section);
    case records::Kind::Hal:
      if (of->index == 0 && !NamesNothing(record(L"GUID"))) return place::Hal(record(L"GUID"));
      return std::nullopt;
    case records::Kind::Html: {
      if (!device) return std::nullopt;
      const std::wstring pid = record(L"PID");
      const std::wstring guid = record(L"GUID");
      if (pid == L"none" ? NamesNothing(guid) : NamesNothing(pid)) return std::nullopt;
      return place::Page(DevicePageKey(pid, L"null", guid));
    }
    case records::Kind::Mosai:
      if (device) return std::nullopt;
      return place::LidFirmware();
    default:
      return std::nullopt;
  }
}

// The records whose rows a learned name must not be: every device record and
// the family's.
struct RecordName {
  const std::wstring* file;
  std::wstring section;
};
std::vector<RecordName> RecordsWithPlaces() {
  std::vector<RecordName> records;
  for (const std::wstring& section : ReadIniSectionNames(DeviceInfoIniPath)) {
    records.push_back({&DeviceInfoIniPath, section});
  }
  records.push_back({&VersionInfoIniPath, L"NBDTHAL"});
  return records;
}

// The names a record reads places of `kind` by: the rows its places of that
// kind name and, for a HAL, the record's GUID.
std::vector<std::wstring> RowsOf(const RecordName& record, PlaceKind kind) {
  const std::filesystem::path path = platform::MapWindowsPath(*record.file);
  std::vector<std::wstring> rows;
  if (kind == PlaceKind::Hal) {
    const std::wstring guid = ReadIniString(record.section, L"GUID", *record.file);
    if (!NamesNothing(guid)) rows.push_back(guid);
  }
  for (const std::wstring& key : platform::ini::Keys(path, record.section)) {
    if (!LocalKeyOfPlaceKey(key)) continue;
    const std::optional<Place> place = Place::FromText(platform::ini::Read(path, record.section, key).value_or(L""));
    if (place && place->kind == kind) rows.push_back(place->name);
  }
  return rows;
}

bool Holds(const std::vector<std::wstring>& names, const std::wstring& name) {
  return std::any_of(names.begin(), names.end(), [&name](const std::wstring& n) { return SameName(n, name); });
}

// The record other than `entry`'s whose row `name` is, for places of `kind`;
// nullopt when there is none, or when `entry`'s record names it too (a
// device's two records share their rows and GUID).
std::optional<std::wstring> OtherRecordOfRow(const Entry& entry, PlaceKind kind, const std::wstring& name) {
  std::optional<std::wstring> other;
  for (const RecordName& record : RecordsWithPlaces()) {
    const bool own = *record.file == entry.file && record.section == entry.section;
    if (!Holds(RowsOf(record, kind), name)) continue;
    if (own) return std::nullopt;
    if (!other) other = record.section;
  }
  return other;
}

// A HAL's or an SDK's learned name is the package's alone: one that is
// another record's row goes, with one line. True when it went.
bool DropOthersRow(const Entry& entry, Place& place) {
  if (!LearnsNames(place.kind) || place.learned.empty()) return false;
  const std::optional<std::wstring> other = OtherRecordOfRow(entry, place.kind, place.learned);
  if (!other) return false;
  WriteLogString(kLogWarning, "[Records] " + WideToUtf8(entry.section) + " " + WideToUtf8(PlaceKey(entry.localKey)) +
                                  " drops the learned name \"" + WideToUtf8(place.learned) +
                                  "\": it is another record's row ([" + WideToUtf8(*other) +
                                  "]), not a name of this entry's package");
  place.learned.clear();
  return true;
}

// The place the maker keeps for `where`, the record's `kept` text beside it:
// none when `where` does not name what it reads; a HAL's or an SDK's with the
// row's name and at most one learned name.
std::optional<Place> PlaceOfRow(const Entry& entry, const Place& where, const std::optional<std::wstring>& kept) {
  Place made = where;
  made.keepsLearned = false;
  made.learned.clear();
  if (!made.Readable()) return std::nullopt;
  if (!LearnsNames(made.kind)) return made;
  if (!where.keepsLearned) {
    made.learned = where.learned;
  } else if (const std::optional<Place> held = KeptPlace(entry, kept);
             held && held->kind == made.kind && SameName(held->name, made.name)) {
    made.learned = held->learned;
  }
  // A learned name that is the row's, or one that names nothing, is none.
  if (SameName(made.learned, made.name) || !made.Readable()) made.learned.clear();
  DropOthersRow(entry, made);
  return made;
}

// Writes `made` as the record's place for `entry` where the record says
// otherwise; removes the record's place when there is none.
void WritePlace(const Entry& entry, const std::optional<Place>& made, const std::optional<std::wstring>& kept) {
  if (!made) {
    if (kept) platform::ini::DeleteKey(platform::MapWindowsPath(entry.file), entry.section, PlaceKey(entry.localKey));
    return;
  }
  const std::wstring text = made->Text();
  if (kept != text) WriteIniString(entry.section, PlaceKey(entry.localKey), text, entry.file);
}

}  // namespace

std::optional<Place> Place::FromText(const std::wstring& text) {
  for (const PlaceForm& form : kPlaceForms) {
    if (!StartsWith(text, form.prefix)) continue;
    const std::wstring what = text.substr(std::wcslen(form.prefix));
    Place place = Made(form.kind, what);
    if (LearnsNames(form.kind) || form.kind == PlaceKind::Firmware) {
      const size_t split = what.find(kSeparator);
      if (split != std::wstring::npos) {
        place.name = what.substr(0, split);
        (form.kind == PlaceKind::Firmware ? place.value : place.learned) = what.substr(split + 1);
        // A learned name that is empty names nothing.
        if (LearnsNames(form.kind) && place.learned.empty()) return std::nullopt;
      }
    }
    if (!place.Readable()) return std::nullopt;
    return place;
  }
  return std::nullopt;
}

std::wstring Place::Text() const {
  std::wstring text = PrefixOf(kind) + name;
  if (LearnsNames(kind) && !learned.empty() && !SameName(learned, name)) text += kSeparator + learned;
  if (kind == PlaceKind::Firmware) text += kSeparator + value;
  return text;
}

bool Place::Readable() const {
  switch (kind) {
    case PlaceKind::Lid:
      return name.empty();
    case PlaceKind::Hal:
    case PlaceKind::Sdk:
      return !NamesNothing(name) && name.find(kSeparator) == std::wstring::npos &&
             (learned.empty() || (!NamesNothing(learned) && learned.find(kSeparator) == std::wstring::npos));
    case PlaceKind::Firmware:
      return !NamesNothing(name) && name.find(kSeparator) == std::wstring::npos && !NamesNothing(value);
    default:
      return !NamesNothing(name);
  }
}

std::wstring PlaceKey(const std::wstring& localKey) { return localKey + kPlaceSuffix; }

namespace place {
Place Hal(const std::wstring& row) { return Made(PlaceKind::Hal, row, {}, true); }
Place Hal(const std::wstring& row, const std::wstring& package) { return Made(PlaceKind::Hal, row, package); }
Place Kit(const std::wstring& value) { return Made(PlaceKind::Kit, value); }
Place Page(const std::wstring& key) { return Made(PlaceKind::Page, key); }
Place Program(const std::wstring& guid) { return Made(PlaceKind::Program, guid); }
Place Sdk(const std::wstring& row) { return Made(PlaceKind::Sdk, row, {}, true); }
Place Sdk(const std::wstring& row, const std::wstring& package) { return Made(PlaceKind::Sdk, row, package); }
Place Firmware(const std::wstring& shownUnder, const std::wstring& valueName) {
  return Made(PlaceKind::Firmware, shownUnder, {}, false, valueName);
}
Place LidFirmware() { return Made(PlaceKind::Lid, {}); }
}  // namespace place

std::optional<Place> KeepPlace(const Entry& entry, const Place& where) {
  const std::optional<std::wstring> kept = KeptText(entry);
  const std::optional<Place> made = PlaceOfRow(entry, where, kept);
  WritePlace(entry, made, kept);
  return made;
}

std::wstring ReadAt(const Entry& entry, const Place& where, const std::wstring& unreadable) {
  std::optional<Place> place = KeepPlace(entry, where);
  if (!place) place = UsualPlace(entry);
  if (!place) return unreadable;
  return ReadPlace(entry, *place).value_or(unreadable);
}

std::wstring ReadInto(const Entry& entry, const Place& where) {
  const std::wstring installed = ReadAt(entry, where);
  WriteIniString(entry.section, entry.localKey, installed, entry.file);
  return installed;
}

std::wstring ReadInto(const Entry& entry, std::wstring (*loaded)()) {
  std::wstring installed = L"0";
  if (const Component* row = ComponentOf(entry.file, entry.section, entry.localKey)) {
    if (row->read != nullptr) {
      installed = row->read();
    } else if (loaded != nullptr) {
      installed = loaded();
    }
  } else {
    installed = Shown(entry).value_or(L"0");
  }
  WriteIniString(entry.section, entry.localKey, installed, entry.file);
  return installed;
}

void ForgetPlaces(const std::wstring& file, const std::wstring& section) {
  const std::filesystem::path path = platform::MapWindowsPath(file);
  for (const std::wstring& key : platform::ini::Keys(path, section)) {
    if (LocalKeyOfPlaceKey(key)) platform::ini::DeleteKey(path, section, key);
  }
}

std::optional<std::wstring> Shown(const Entry& entry) {
  if (const Component* fixed = FixedEntryOf(entry)) return fixed->read();
  const std::optional<std::wstring> kept = KeptText(entry);
  std::optional<Place> where = KeptPlace(entry, kept);
  if (kept && !where) DropPlace(entry, PlaceKey(entry.localKey), *kept);
  if (where && DropOthersRow(entry, *where)) WritePlace(entry, where, kept);
  if (!where) where = UsualPlace(entry);
  if (!where) return std::nullopt;
  return ReadPlace(entry, *where);
}

std::optional<std::wstring> ShownAt(const Entry& entry, const Place& where) { return ReadPlace(entry, where); }

std::optional<std::wstring> OfferKeyOf(const Entry& entry) {
  if (const std::optional<KindIndex> of = KindIndexOf(entry.localKey); of && (IsDeviceRecord(entry) || IsFamilyRecord(entry))) {
    // A count the record holds that stops before the row: the row was dropped.
    const records::KindKeys& keys = records::KeysOf(of->kind);
    const bool counted =
        platform::ini::Read(platform::MapWindowsPath(entry.file), entry.section, keys.countKey).has_value();
    if (counted && of->index >= ReadPackageCount(entry.section, keys.countKey, entry.file, "[Records]")) {
      return std::nullopt;
    }
    return records::ServerKey(of->kind, of->index);
  }
  const std::wstring local = L"LocalVersion";
  const size_t at = entry.localKey.find(local);
  if (at == std::wstring::npos) return std::nullopt;
  std::wstring rest = entry.localKey.substr(at + local.size());
  // The two halves of a component share its one offer.
  if (rest == L"X64") rest.clear();
  return entry.localKey.substr(0, at) + L"ServerVersion" + rest;
}

void RecordWhatIsInstalled(const std::wstring& file, const std::wstring& section) {
  const std::filesystem::path path = platform::MapWindowsPath(file);
  const std::vector<std::wstring> keys = platform::ini::Keys(path, section);
  std::vector<std::wstring> localKeys;
  const auto add = [&localKeys](const std::wstring& key) {
    if (std::find(localKeys.begin(), localKeys.end(), key) == localKeys.end()) localKeys.push_back(key);
  };
  for (const std::wstring& key : keys) {
    if (const std::optional<std::wstring> localKey = LocalKeyOfPlaceKey(key)) {
      const Entry entry{file, section, *localKey};
      if (PlaceKindsOf(entry).empty()) {
        DropPlace(entry, key, platform::ini::Read(path, section, key).value_or(L""));
        continue;
      }
      add(entry.localKey);
    } else if (FixedEntryOf({file, section, key}) != nullptr || KindIndexOf(key)) {
      add(key);
    }
  }
  for (const std::wstring& localKey : localKeys) {
    const Entry entry{file, section, localKey};
    const std::optional<std::wstring> recorded = platform::ini::Read(path, section, localKey);
    if (!recorded) continue;
    const std::optional<std::wstring> shown = Shown(entry);
    if (!shown || *shown == *recorded) continue;
    WriteIniString(section, localKey, *shown, file);
  }
}

void RecordWhatIsInstalledInEveryRecord() {
  for (const std::wstring* file : RecordFilePaths) {
    for (const std::wstring& section : ReadIniSectionNames(*file)) RecordWhatIsInstalled(*file, section);
  }
}

OfferedVersions EntriesOfKinds(const OfferedVersions& entries, const std::vector<records::Kind>& kinds,
                               bool others) {
  OfferedVersions walked;
  for (const OfferedEntry& entry : entries) {
    const std::optional<KindIndex> of = KindIndexOf(entry.localKey);
    if (of ? std::find(kinds.begin(), kinds.end(), of->kind) != kinds.end() : others) walked.push_back(entry);
  }
  return walked;
}

}  // namespace installed
