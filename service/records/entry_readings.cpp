#include "service/records/entry_readings.h"

#include <algorithm>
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
#include "service/records/device_records.h"
#include "service/records/installed_readings.h"
#include "service/records/record_reading.h"
#include "service/records/record_schema.h"

namespace installed {

namespace {

constexpr wchar_t kPlaceSuffix[] = L"ReadFrom";
constexpr wchar_t kSeparator = L'|';

const std::wstring kHal = L"hal:";
const std::wstring kKit = L"kit:";
const std::wstring kPage = L"page:";
const std::wstring kProgram = L"program:";
const std::wstring kSdk = L"sdk:";
const std::wstring kFirmware = L"firmware:";
const std::wstring kLid = L"lid";

std::wstring Joined(const std::wstring& kind, const std::vector<std::wstring>& parts) {
  std::wstring text = kind;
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

std::optional<std::wstring> ReadPlace(const Entry& entry, const std::wstring& where) {
  if (StartsWith(where, kHal)) return Newest(Split(where.substr(kHal.size())), InstalledHalVersion);
  if (StartsWith(where, kKit)) return InstalledKitVersion(where.substr(kKit.size()));
  if (StartsWith(where, kPage)) return InstalledPageVersion(where.substr(kPage.size()));
  if (StartsWith(where, kProgram)) return InstalledProgramVersion(where.substr(kProgram.size()));
  if (StartsWith(where, kSdk)) return Newest(Split(where.substr(kSdk.size())), InstalledSdkVersion);
  if (StartsWith(where, kFirmware)) return FirmwareShown(entry, where.substr(kFirmware.size()));
  if (where == kLid) return InstalledLidFirmwareVersion();
  WriteLogString(kLogWarning, "[Records] " + WideToUtf8(entry.section) + " " + WideToUtf8(PlaceKey(entry.localKey)) +
                                  " names no place the agent reads (\"" + WideToUtf8(where) +
                                  "\"): the entry is judged by its record");
  return std::nullopt;
}

// The companion components, each registered in one place of its own.
struct FixedEntry {
  const std::wstring* file;
  const wchar_t* section;
  const wchar_t* localKey;
  std::wstring (*read)();
};
const FixedEntry kFixedEntries[] = {
    {&VersionInfoIniPath, L"LightingService", L"LocalVersion", LightingServiceVersion},
    {&VersionInfoIniPath, L"FrameworkServiceSetup", L"LocalVersion", FrameworkServiceVersion},
    {&VersionInfoIniPath, L"MainSDK", L"LocalVersion", MainSdkVersion},
    {&VersionInfoIniPath, L"RampartHouseService", L"LocalVersion", ControlCentreServiceVersion},
    {&OptionInfoIniPath, L"OptionHal", L"LocalVersion", RegisteredOptionHal},
    {&OptionInfoIniPath, L"LUMO lighting effect add-on", L"LocalVersion", EffectAddOn32Version},
    {&OptionInfoIniPath, L"LUMO lighting effect add-on", L"LocalVersionX64", EffectAddOn64Version},
};

const FixedEntry* FixedEntryOf(const Entry& entry) {
  for (const FixedEntry& fixed : kFixedEntries) {
    if (entry.file == *fixed.file && entry.section == fixed.section && entry.localKey == fixed.localKey) return &fixed;
  }
  return nullptr;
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

// Where a record written without a place shows an entry, for the kinds that
// have a usual place: a device's or the family's kit under its section, its
// first HAL under its GUID, a device's page under its product id (or GUID
// off USB), the family's lid display.
std::optional<std::wstring> UsualPlace(const Entry& entry) {
  const bool device = entry.file == DeviceInfoIniPath;
  if (!device && !(entry.file == VersionInfoIniPath && entry.section == L"NBDTHAL")) return std::nullopt;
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
      if (of->index == 0 && NamesSomething(record(L"GUID"))) return place::Hal({record(L"GUID")});
      return std::nullopt;
    case records::Kind::Html: {
      if (!device) return std::nullopt;
      const std::wstring pid = record(L"PID");
      const std::wstring guid = record(L"GUID");
      if (pid == L"none" ? !NamesSomething(guid) : !NamesSomething(pid)) return std::nullopt;
      return place::Page(DevicePageKey(pid, L"null", guid));
    }
    case records::Kind::Mosai:
      if (device) return std::nullopt;
      return place::LidFirmware();
    default:
      return std::nullopt;
  }
}

}  // namespace

std::wstring PlaceKey(const std::wstring& localKey) { return localKey + kPlaceSuffix; }

namespace place {
std::wstring Hal(const std::vector<std::wstring>& clsids) { return Joined(kHal, clsids); }
std::wstring Kit(const std::wstring& value) { return kKit + value; }
std::wstring Page(const std::wstring& key) { return kPage + key; }
std::wstring Program(const std::wstring& guid) { return kProgram + guid; }
std::wstring Sdk(const std::vector<std::wstring>& names) { return Joined(kSdk, names); }
std::wstring Firmware(const std::wstring& shownUnder, const std::wstring& valueName) {
  return kFirmware + shownUnder + kSeparator + valueName;
}
std::wstring LidFirmware() { return kLid; }
}  // namespace place

std::wstring ReadAt(const Entry& entry, const std::wstring& where, const std::wstring& unreadable) {
  const std::wstring key = PlaceKey(entry.localKey);
  if (ReadIniString(entry.section, key, entry.file) != where) WriteIniString(entry.section, key, where, entry.file);
  return ReadPlace(entry, where).value_or(unreadable);
}

std::optional<std::wstring> Shown(const Entry& entry) {
  if (const FixedEntry* fixed = FixedEntryOf(entry)) return fixed->read();
  const std::optional<std::wstring> kept =
      platform::ini::Read(platform::MapWindowsPath(entry.file), entry.section, PlaceKey(entry.localKey));
  const std::optional<std::wstring> where = kept && !kept->empty() ? kept : UsualPlace(entry);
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
      add(key.substr(0, key.size() - suffix.size()));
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
