// What the machine shows installed, per kind of package entry, and the memory
// of where each record entry reads it.
//
// The checks, the identification of a new device and the update flows read
// an entry's installed version where the machine shows it: a registration, a
// kit value, a page, the firmware a present device reports. Where that is
// depends on what the content service listed for the entry (a HAL's CLSID, an
// SDK's name, a firmware row), so each reader names the entry it read for and
// the reading it used (Read). An update item reads its entries again through
// what was remembered, without a content-service request: at its start, to
// choose its path and note its offers from what is installed now
// (RecordWhatIsInstalled), and at its end, to judge whether each offer is
// installed (ReadAgain). The memory lasts for the life of the process; an
// entry no one has read since the start is judged by its record.
#pragma once
#include <functional>
#include <optional>
#include <string>

// ---- The readings of each kind of entry ----
// Each returns the installed version as the record holds it ("0" when
// nothing is registered). The detection libraries and a device's firmware
// have theirs beside their flows (companion::LocalVersionFor,
// InstalledFirmwareVersion); a device's HAL is InstalledHalVersion
// (service/records/device_records.h).

// The companion applications, by their own registrations.
std::wstring LightingServiceVersion();
std::wstring FrameworkServiceVersion();
std::wstring MainSdkVersion();
std::wstring ControlCentreServiceVersion();
std::wstring ServiceOwnVersion();
// The lighting effect add-on's 32-bit and 64-bit halves.
std::wstring EffectAddOn32Version();
std::wstring EffectAddOn64Version();
// The option HAL, as its installer registered it.
std::wstring RegisteredOptionHal();
// The keyboard firmware of a notebook.
std::wstring InstalledKeyboardFirmwareVersion();

// A lighting kit, by the value it is registered under (a device record's
// section, the family's kit value).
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
// The notebook's lid display firmware.
std::wstring InstalledLidFirmwareVersion();
// A program's uninstall entry (DisplayVersion), by its product GUID: the
// 32-bit view's, else the native view's.
std::wstring InstalledProgramVersion(const std::wstring& guid);

namespace installed {

// One entry of a record file: where its installed version is kept.
struct Entry {
  std::wstring file;
  std::wstring section;
  std::wstring localKey;
  bool operator<(const Entry& other) const;
};

// How the machine shows an entry's installed version now; nullopt when it
// cannot show it now (the firmware of a device that is out).
using Reading = std::function<std::optional<std::wstring>()>;

// Reads `entry` through `reading` and remembers the reading for it, in place
// of any earlier one. What it returns is what the caller writes into the
// record: the reading's text, or `unreadable` when it cannot be read now.
std::wstring ReadShown(const Entry& entry, Reading reading, const std::wstring& unreadable = L"0");
// The same for a reading that can always be read.
std::wstring Read(const Entry& entry, const std::function<std::wstring()>& reading);

// Remembers `reading` for `entry` without reading it (a caller that read it
// already, or reads it later).
void RememberShown(const Entry& entry, Reading reading);
void Remember(const Entry& entry, const std::function<std::wstring()>& reading);

// What the machine shows now for `entry`, through the reading last
// remembered for it; nullopt when none was remembered or it cannot be read
// now.
std::optional<std::wstring> ReadAgain(const Entry& entry);

// Reads every remembered entry of the record `file` [section] again (every
// section when `section` is empty) and writes what it shows into its record
// where the record says otherwise. A record that cannot be written keeps what
// it held (the write logs it); what the machine shows is unchanged by that.
void RecordWhatIsInstalled(const std::wstring& file = L"", const std::wstring& section = L"");

// Forgets every remembered reading (a test that lays out a new machine).
void ForgetReadings();

}  // namespace installed
