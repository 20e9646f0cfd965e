// What the machine shows installed, per kind of package: one reading each.
// Where a record entry reads its installed version (which of these, and
// for what CLSID, name or key) is kept in the record itself:
// service/records/entry_readings.h.
#pragma once
#include <functional>
#include <optional>
#include <string>

// ---- The readings of each kind of entry ----
// Each returns the installed version as the record holds it ("0" when
// nothing is registered). The detection libraries' come from loading them
// (service/devices/inventory/).
//
// "Which version is installed" is always asked of these readings, never of a
// record: a record says what the machine showed when it was written.

// Whether `text` names nothing: empty, "0" (what a reading returns when
// nothing is registered, and what a record keeps for a version it has none
// of), "none" (a record's word for no such thing: a device off USB has PID
// "none", a kind it has none of) or "null" (a content row's empty field). The
// one rule for a row's field, a record's name, GUID or PID, a place's name and
// an installed reading alike.
inline bool NamesNothing(const std::wstring& text) {
  return text.empty() || text == L"0" || text == L"none" || text == L"null";
}

// Whether `installed` (what one of these readings returned) shows anything
// registered at all: any text that names something (NamesNothing), so
// "unknown" or a version that the version rule does not read counts as
// registered. "Is it installed as offered" is IsVersionInstalled
// (service/host/versions.h), not this.
inline bool IsRegistered(const std::wstring& installed) { return !NamesNothing(installed); }

// The reading of a kind that can be registered in two places: the newer of the
// two by the version rule (IsVersionBehind), so an offer counts as installed
// when either place installs it. A text that names no version loses to one
// that does; with the two equal, or neither naming a version, `first` unless
// it is "0" (nothing registered there), else `second`.
std::wstring NewerOfTwoPlaces(const std::wstring& first, const std::wstring& second);

// The companion applications, by their own registrations.
std::wstring LightingServiceVersion();
std::wstring FrameworkServiceVersion();
std::wstring MainSdkVersion();
// The control centre's service, by its registration: what every gate that asks
// which control centre is installed reads (the protocol it is spoken to in,
// the rescan wait, the end of a preview, the refresh notice after an update).
std::wstring ControlCentreServiceVersion();
std::wstring ServiceOwnVersion();
// The lighting effect add-on's 32-bit and 64-bit halves.
std::wstring EffectAddOn32Version();
std::wstring EffectAddOn64Version();
// The option HAL, as its installer registered it.
std::wstring RegisteredOptionHal();
// The keyboard firmware of a notebook.
std::wstring InstalledKeyboardFirmwareVersion();
// The older port and memory driver (its service "Zaduriv2"), by the "Version"
// its set-up registers (ZUVIR2): a number, 0 when none is registered. The
// current driver registers no version; only whether its service runs counts.
int OlderPortDriverVersion();
// The maker's updater runtime, by the version its set-up registers ("0" when
// it is not registered).
std::wstring UpdaterRuntimeVersion();

// The installed version of the HAL with product GUID `guid`, which its
// installer may register under HalInstanceKey or HalInstanceKey2: the newer of
// the two (NewerOfTwoPlaces, the HalInstanceKey one first); "0" when neither
// has one.
std::wstring InstalledHalVersion(const std::wstring& guid);
// A lighting kit, by the value it is registered under (a device record's
// section, the family's kit value): "0" while its content folder is missing
// (ShownLumoKitVersion, service/host/lumo_kit.h).
std::wstring InstalledKitVersion(const std::wstring& value);
// A device page registered by the page service, under `key` (a product id in
// decimal, or a GUID).
std::wstring InstalledPageVersion(const std::wstring& key);
// The key a device's page is registered under: the product id, in decimal, of
// the page row's own id (`rowId`, unless "null") or else of the record's
// VIDPID; the record's GUID for a device not on USB (PID "none").
std::wstring DevicePageKey(const std::wstring& pid, const std::wstring& rowId, const std::wstring& guid);
// An SDK, by its name.
std::wstring InstalledSdkVersion(const std::wstring& name);
// A device's firmware as the page service shows it: the value `valueName` under
// the product id of `shownUnder` (a VIDPID); "0" when nothing is shown there
// ("-1" and "0.00.00" are the page service's words for none).
std::wstring InstalledFirmwareVersion(const std::wstring& shownUnder, const std::wstring& valueName);
// The notebook's lid display firmware.
std::wstring InstalledLidFirmwareVersion();
// A program's uninstall entry (DisplayVersion), by its product GUID, which an
// installer may write in the 32-bit view or the native one: the newer of the
// two (NewerOfTwoPlaces, the 32-bit view's first).
std::wstring InstalledProgramVersion(const std::wstring& guid);
