/*
 * Keeps one static table of companion components and finds a row by record entry, by content-list
 * value or by update-client channel name. The rest judges a record's installed version against the
 * version it offers, for packages of one or two halves. PairOffered reads the record, asks
 * InstallsOffer whether it is behind and returns one entry per half to judge; HalfTakenAsAbsent
 * goes back to the table to tell whether such an entry is a component's missing 64-bit half. The
 * functions keep no state of their own, so an answer follows the record at the time of the call.
 */
#include "service/records/companion_readings.h"

#include "service/host/constants.h"
#include "service/host/ini_records.h"
#include "service/host/versions.h"
#include "service/records/installed_readings.h"
#include "service/records/offered_entries.h"
#include "service/records/records_internal.h"

namespace installed {

namespace {

// Rows borrow their text: `file` is the address of a path string and some sections come from
// c_str(), so those strings must exist before this table is built and must not change afterwards.
// Rows that name a `library` leave `read` null, so test it before calling.
const Component kComponents[] = {
    {.file = &VersionInfoIniPath,
     .section = L"LightingService",
     .localKey = L"LocalVersion",
     .listValues = {L"LightingService", LightingServiceGuid.c_str()},
     .takesOtherListValues = true,
     .channelName = L"LightingService",
     .clientProduct = L"{0E536061-3B55-4D45-BF58-0BDA261C94B0}",
     .clientName = L"LUMO Service",
     .refreshed = true,
     .read = LightingServiceVersion},
    {.file = &kFrameworkServiceRecord.file,
     .section = kFrameworkServiceRecord.section.c_str(),
     .localKey = L"LocalVersion",
     .listValues = {L"FrameworkServiceSetup", nullptr},
     .refreshed = true,
     .read = FrameworkServiceVersion},
    {.file = &kMainSdkRecord.file,
     .section = kMainSdkRecord.section.c_str(),
     .localKey = L"LocalVersion",
     .listValues = {L"MainSDK", nullptr},
     .refreshed = true,
     .read = MainSdkVersion},
    {.file = &VersionInfoIniPath,
     .section = L"RampartHouseService",
     .localKey = L"LocalVersion",
     .listValues = {L"RampartHouseService", L"RampartHouseServiceLite"},
     .refreshed = true,
     .read = ControlCentreServiceVersion},
    {.file = &VersionInfoIniPath,
     .section = L"VyxPulseAgent",
     .localKey = L"LocalVersion",
     .channelName = L"VyxPulseAgent",
     .clientProduct = L"{2d87bfb6-c184-4a59-9bbe-3e20ce797631}",
     .clientName = L"Vyx Pulse Agent",
     .refreshed = false,
     .read = ServiceOwnVersion},
    {.file = &OptionInfoIniPath,
     .section = L"OptionHal",
     .localKey = L"LocalVersion",
     .refreshed = true,
     .read = RegisteredOptionHal},
    {.file = &OptionInfoIniPath,
     .section = L"LUMO lighting effect add-on",
     .localKey = L"LocalVersion",
     .refreshed = true,
     .read = EffectAddOn32Version},
    // The update client owns the add-on by its 64-bit half.
    {.file = &OptionInfoIniPath,
     .section = L"LUMO lighting effect add-on",
     .localKey = L"LocalVersionX64",
     .channelName = L"LUMO lighting effect add-on",
     .clientProduct = L"{1E2EA04B-FCA7-457E-B6F4-F33E1858E859}",
     .clientName = L"LumoLayerManager",
     .refreshed = true,
     .read = EffectAddOn64Version},
    // The notebook's keyboard firmware, which the family's records name: read
    // by its own registration, written by the family records' repair.
    {.file = &VersionInfoIniPath,
     .section = L"KBFW",
     .localKey = L"LocalVersion",
     .refreshed = false,
     .read = InstalledKeyboardFirmwareVersion},
    {.file = &OptionInfoIniPath,
     .section = L"detectdll",
     .localKey = L"LocalVersion",
     .listValues = {L"detectdll", L"D9892741-8C4F-4E13-AFC9-655231EF6B27"},
     .refreshed = false,
     .library = LoadedLibrary::kDetection},
    {.file = &OptionInfoIniPath,
     .section = L"vgadetectdll",
     .localKey = L"LocalVersion",
     .listValues = {L"vgadetectdll", nullptr},
     .refreshed = false,
     .library = LoadedLibrary::kGraphicsAdapter},
};

// The null test comes first because comparing a std::wstring with a null pointer is undefined; an
// unused slot therefore matches no text, not even an empty one.
bool Names(const wchar_t* name, const std::wstring& text) { return name != nullptr && text == name; }

}  // namespace

std::span<const Component> Components() { return kComponents; }

// All three parts have to match, since the effect add-on has two rows in one file and section:
// "LocalVersion" finds its 32-bit row and "LocalVersionX64" its 64-bit one.
const Component* ComponentOf(const std::wstring& file, const std::wstring& section, const std::wstring& localKey) {
  for (const Component& c : kComponents) {
    if (file == *c.file && section == c.section && localKey == c.localKey) return &c;
  }
  return nullptr;
}

// A row naming the value wins wherever it stands; the catch-all row is only remembered during the
// walk. "MainSDK" passes the lighting service's row and returns the third one, while a value no
// row lists ends at the lighting service.
const Component& ComponentForListValue(const std::wstring& value) {
  const Component* other = nullptr;
  for (const Component& c : kComponents) {
    for (const wchar_t* listed : c.listValues) {
      if (Names(listed, value)) return c;
    }
    if (c.takesOtherListValues) other = &c;
  }
  // Relies on a row with takesOtherListValues being in the table; without one this would
  // dereference null.
  return *other;
}

// The add-on's channel name sits on its 64-bit row alone, so asking for it yields the
// LocalVersionX64 entry and not the 32-bit one.
const Component* ComponentForChannel(const std::wstring& name) {
  for (const Component& c : kComponents) {
    if (Names(c.channelName, name)) return &c;
  }
  return nullptr;
}

}  // namespace installed

namespace {

constexpr const wchar_t* kLocalKey = L"LocalVersion";
constexpr const wchar_t* kLocalKeyX64 = L"LocalVersionX64";
constexpr const wchar_t* kServerKey = L"ServerVersion";

// Whether the record has a 64-bit half to judge: one registered with any text.
bool HasHalfX64(const std::wstring& file, const std::wstring& section, bool twoHalves) {
  // `twoHalves` is tested first, so a package of one part is not read for a 64-bit key at all.
  return twoHalves && IsRegistered(ReadIniString(section, kLocalKeyX64, file));
}

bool InstallsOffer(const std::wstring& file, const std::wstring& section, bool twoHalves,
                   const std::wstring& offered) {
  if (!IsVersionInstalled(offered, ReadIniString(section, kLocalKey, file))) return false;
  return !HasHalfX64(file, section, twoHalves) ||
         IsVersionInstalled(offered, ReadIniString(section, kLocalKeyX64, file));
}

}  // namespace

OfferedVersions PairOffered(const std::wstring& file, const std::wstring& section, bool twoHalves) {
  const std::wstring offered = ReadIniString(section, kServerKey, file);
  if (!NamesVersion(offered) || InstallsOffer(file, section, twoHalves, offered)) return {};
  OfferedVersions entries{{file, section, kLocalKey, kServerKey, offered}};
  // One half behind brings in both: with 2.0 offered, LocalVersion "2.0" and LocalVersionX64 "1.0"
  // give two entries, the 32-bit one first.
  if (HasHalfX64(file, section, twoHalves)) entries.push_back({file, section, kLocalKeyX64, kServerKey, offered});
  return entries;
}

bool HalfTakenAsAbsent(const OfferedEntry& entry, const std::wstring& installed) {
  // The table lookup limits this to companion components, so the same key in any other record is
  // not taken as absent. `installed::` still means the namespace despite the parameter's name,
  // because lookup before :: ignores variables.
  return entry.localKey == kLocalKeyX64 && installed::ComponentOf(entry.file, entry.section, entry.localKey) != nullptr &&
         !IsRegistered(installed);
}
