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
#include "service/records/device_records.h"
#include "service/records/installed_readings.h"
#include "service/records/record_reading.h"
#include "service/records/record_schema.h"

namespace installed {

namespace {

constexpr wchar_t kPlaceSuffix[] = L"ReadFrom";
constexpr wchar_t kSeparator = L'|';

// The kinds of place, each with the text a place of it starts with.
enum class PlaceKind { Hal, Kit, Page, Program, Sdk, Firmware, Lid };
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

std::wstring Joined(PlaceKind kind, const std::vector<std::wstring>& parts) {
  std::wstring text = PrefixOf(kind);
  std::vector<std::wstring> seen;
  for (const std::wstring& part : parts) {
    if (part.empty() || std::find(seen.begin(), seen.end(), part) != seen.end()) continue;
    if (!seen.empty()) text += kSeparator;
    text += part;
    seen.push_back(part);
  }
  return text;
}

std::vector<std::wstring> Split(const std::wstring& text) {
  std::vector<std::wstring> parts;
  size_t from = 0;
  while (from <= text.size()) {
    const size_t end = std::min(text.find(kSeparator, from), text.size());
    if (end > from) parts.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  return parts;
}

bool StartsWith(const std::wstring& text, const std::wstring& prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// A place as the record keeps it: its kind and what follows the kind's text.
struct Place {
  PlaceKind kind;
  std::wstring what;
};

// A place the agent can read: a known kind that names what it reads (a HAL's
// CLSIDs, an SDK's names, a kit value, a page key, a program GUID, a device
// and value for a firmware, nothing more for the lid display). nullopt for
// any other text.
std::optional<Place> Parsed(const std::wstring& where) {
  for (const PlaceForm& form : kPlaceForms) {
    if (!StartsWith(where, form.prefix)) continue;
    Place place{form.kind, where.substr(std::wcslen(form.prefix))};
    switch (form.kind) {
      case PlaceKind::Hal:
      case PlaceKind::Sdk:
        if (Split(place.what).empty()) return std::nullopt;
        break;
      case PlaceKind::Firmware: {
        const size_t split = place.what.find(kSeparator);
        if (split == 0 || split == std::wstring::npos || split + 1 == place.what.size()) return std::nullopt;
        break;
      }
      case PlaceKind::Lid:
        if (!place.what.empty()) return std::nullopt;
        break;
      default:
        if (place.what.empty()) return std::nullopt;
    }
    return place;
  }
  return std::nullopt;
}

// The newest of the versions `read` gives for each of `names`, place by place
// as NewerOfTwoPlaces chooses; "0" when there are none.
std::wstring Newest(const std::vector<std::wstring>& names, const std::function<std::wstring(const std::wstring&)>& read) {
  std::wstring newest = L"0";
  for (const std::wstring& name : names) newest = NewerOfTwoPlaces(newest, read(name));
  return newest;
}

// A device's firmware, while the device is present: a listing that failed
// does not take the device for gone.
std::optional<std::wstring> FirmwareShown(const Entry& entry, const std::wstring& args) {
  const size_t split = args.find(kSeparator);
  const std::wstring shownUnder = args.substr(0, split);
  const std::wstring valueName = split == std::wstring::npos ? std::wstring() : args.substr(split + 1);
  const std::wstring device = FirmwareDeviceId(shownUnder, ReadIniString(entry.section, L"PID", entry.file));
  if (!device.empty() && IsUsbDevicePresent(device) == std::optional<bool>(false)) return std::nullopt;
  return InstalledFirmwareVersion(shownUnder, valueName);
}

std::optional<std::wstring> ReadPlace(const Entry& entry, const Place& place) {
  switch (place.kind) {
    case PlaceKind::Hal:
      return Newest(Split(place.what), InstalledHalVersion);
    case PlaceKind::Kit:
      return InstalledKitVersion(place.what);
    case PlaceKind::Page:
      return InstalledPageVersion(place.what);
    case PlaceKind::Program:
      return InstalledProgramVersion(place.what);
    case PlaceKind::Sdk:
      return Newest(Split(place.what), InstalledSdkVersion);
    case PlaceKind::Firmware:
      return FirmwareShown(entry, place.what);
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

bool NamesSomething(const std::wstring& value) { return !value.empty() && value != L"0" && value != L"none"; }

bool IsFamilyRecord(const Entry& entry) { return entry.file == VersionInfoIniPath && entry.section == L"NBDTHAL"; }
bool IsDeviceRecord(const Entry& entry) { return entry.file == DeviceInfoIniPath; }

// Whether `localKey` is the key the family's check writes for one of its
// applications: the application's name as its record lists it, then
// "LocalVersion" and the application's index.
bool IsFamilyApplicationKey(const Entry& entry) {
  const int32_t count = ReadPackageCount(entry.section, L"APPCount", entry.file, "[Records]");
  for (int32_t i = 0; i < count; ++i) {
    const std::wstring name = ReadIniString(entry.section, IndexedKey(L"APPName", i), entry.file);
    if (NamesSomething(name) && IndexedKey(name + L"LocalVersion", i) == entry.localKey) return true;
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

// The place the record keeps for `entry` when it is one the entry can be
// read from; nullopt when there is none or it is not.
std::optional<Place> KeptPlace(const Entry& entry, const std::optional<std::wstring>& kept) {
  if (!kept) return std::nullopt;
  std::optional<Place> place = Parsed(*kept);
  if (!place) return std::nullopt;
  const std::vector<PlaceKind> kinds = PlaceKindsOf(entry);
  if (std::find(kinds.begin(), kinds.end(), place->kind) == kinds.end()) return std::nullopt;
  return place;
}

std::optional<std::wstring> KeptText(const Entry& entry) {
  return platform::ini::Read(platform::MapWindowsPath(entry.file), entry.section, PlaceKey(entry.localKey));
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
      return Place{PlaceKind::Kit, entry.section};
    case records::Kind::Hal:
      if (of->index == 0 && NamesSomething(record(L"GUID"))) return Place{PlaceKind::Hal, record(L"GUID")};
      return std::nullopt;
    case records::Kind::Html: {
      if (!device) return std::nullopt;
      const std::wstring pid = record(L"PID");
      const std::wstring guid = record(L"GUID");
      if (pid == L"none" ? !NamesSomething(guid) : !NamesSomething(pid)) return std::nullopt;
      return Place{PlaceKind::Page, DevicePageKey(pid, L"null", guid)};
    }
    case records::Kind::Mosai:
      if (device) return std::nullopt;
      return Place{PlaceKind::Lid, L""};
    default:
      return std::nullopt;
  }
}

bool SameName(const std::wstring& a, const std::wstring& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
           return std::towlower(x) == std::towlower(y);
         });
}

// The one maker of an entry's place. A HAL's or an SDK's names the row's
// CLSID (name) first, then the package's once it is known: a writer that
// knows only the row keeps the package's names the record holds for the same
// row; a row other than the one the record names first starts afresh. Any
// other kind's place is the one given.
std::wstring PlaceOfRow(const Entry& entry, const std::wstring& where) {
  const std::optional<Place> given = Parsed(where);
  if (!given || (given->kind != PlaceKind::Hal && given->kind != PlaceKind::Sdk)) return where;
  const std::vector<std::wstring> names = Split(given->what);
  if (names.size() != 1) return where;
  const std::optional<Place> kept = KeptPlace(entry, KeptText(entry));
  if (!kept || kept->kind != given->kind) return where;
  const std::vector<std::wstring> held = Split(kept->what);
  if (held.empty() || !SameName(held.front(), names.front())) return where;
  std::vector<std::wstring> made = names;
  made.insert(made.end(), held.begin() + 1, held.end());
  return Joined(given->kind, made);
}

}  // namespace

std::wstring PlaceKey(const std::wstring& localKey) { return localKey + kPlaceSuffix; }

namespace place {
std::wstring Hal(const std::vector<std::wstring>& clsids) { return Joined(PlaceKind::Hal, clsids); }
std::wstring Kit(const std::wstring& value) { return PrefixOf(PlaceKind::Kit) + value; }
std::wstring Page(const std::wstring& key) { return PrefixOf(PlaceKind::Page) + key; }
std::wstring Program(const std::wstring& guid) { return PrefixOf(PlaceKind::Program) + guid; }
std::wstring Sdk(const std::vector<std::wstring>& names) { return Joined(PlaceKind::Sdk, names); }
std::wstring Firmware(const std::wstring& shownUnder, const std::wstring& valueName) {
  return PrefixOf(PlaceKind::Firmware) + shownUnder + kSeparator + valueName;
}
std::wstring LidFirmware() { return PrefixOf(PlaceKind::Lid); }
}  // namespace place

std::wstring KeepPlace(const Entry& entry, const std::wstring& where) {
  const std::wstring made = PlaceOfRow(entry, where);
  if (KeptText(entry) != made) WriteIniString(entry.section, PlaceKey(entry.localKey), made, entry.file);
  return made;
}

std::wstring ReadAt(const Entry& entry, const std::wstring& where, const std::wstring& unreadable) {
  const std::optional<Place> place = Parsed(KeepPlace(entry, where));
  if (!place) return unreadable;
  return ReadPlace(entry, *place).value_or(unreadable);
}

std::optional<std::wstring> Shown(const Entry& entry) {
  if (const Component* fixed = FixedEntryOf(entry)) return fixed->read();
  const std::optional<std::wstring> kept = KeptText(entry);
  std::optional<Place> where = KeptPlace(entry, kept);
  if (kept && !where) DropPlace(entry, PlaceKey(entry.localKey), *kept);
  if (!where) where = UsualPlace(entry);
  if (!where) return std::nullopt;
  return ReadPlace(entry, *where);
}

void RecordWhatIsInstalled(const std::wstring& file, const std::wstring& section) {
  const std::filesystem::path path = platform::MapWindowsPath(file);
  const std::vector<std::wstring> keys = platform::ini::Keys(path, section);
  std::vector<std::wstring> localKeys;
  const auto add = [&localKeys](const std::wstring& key) {
    if (std::find(localKeys.begin(), localKeys.end(), key) == localKeys.end()) localKeys.push_back(key);
  };
  const std::wstring suffix = kPlaceSuffix;
  for (const std::wstring& key : keys) {
    if (key.size() > suffix.size() && key.compare(key.size() - suffix.size(), suffix.size(), suffix) == 0) {
      const Entry entry{file, section, key.substr(0, key.size() - suffix.size())};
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
  for (const std::wstring* file : {&VersionInfoIniPath, &OptionInfoIniPath, &DeviceInfoIniPath}) {
    for (const std::wstring& section : ReadIniSectionNames(*file)) RecordWhatIsInstalled(*file, section);
  }
}

}  // namespace installed
