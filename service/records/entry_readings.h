// Where a record entry's installed version is shown on the machine, and what
// it shows there now.
//
// The checks, the identification of a new device and the update flows read
// an entry's installed version where the machine shows it: a registration, a
// kit value, a page, the firmware a present device reports. Where that is
// depends on what the content service listed for the entry (a HAL's CLSID, an
// SDK's name, a firmware row), so whoever reads an entry for its record keeps
// that place in the record too, under the entry's local key followed by
// "ReadFrom" (PlaceKey). What the machine shows for an entry is then a
// function of the record and the machine alone: an update item reads its own
// entries at its start (RecordWhatIsInstalled) and at its end (Shown), in this
// process or after a restart alike, without a content-service request.
//
// A record written without a place is read from its kind's usual place where
// there is one (a device's kit under its section, its first HAL under its
// GUID, its page under its product id or GUID, the lid display's firmware);
// otherwise it is judged by its record until a check writes the place. The
// companion components have fixed places (service/records/companion_readings.h).
// The detection libraries have none: their versions come from loading the
// libraries, which the detection run owns, and their flows write what they
// read back.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace installed {

// One entry of a record file: where its installed version is kept.
struct Entry {
  std::wstring file;
  std::wstring section;
  std::wstring localKey;
};

// The record key that keeps where `localKey`'s version is read from.
std::wstring PlaceKey(const std::wstring& localKey);

// The places, as the record keeps them: the kind of reading, then what it
// reads. A kind registered in more than one place (a HAL under its row's
// CLSID and its package's, an SDK under two names) names each; the entry
// shows the newest of them by the version rule, so an offer counts as
// installed when either place shows it.
namespace place {
std::wstring Hal(const std::vector<std::wstring>& clsids);
std::wstring Kit(const std::wstring& value);
std::wstring Page(const std::wstring& key);
std::wstring Program(const std::wstring& guid);
std::wstring Sdk(const std::vector<std::wstring>& names);
// A device's firmware: the VIDPID it is shown under (the row's, else the
// record's PID names the device) and the value that holds it.
std::wstring Firmware(const std::wstring& shownUnder, const std::wstring& valueName);
std::wstring LidFirmware();
}  // namespace place

// Keeps the place `where` for `entry` in its record, as the one maker of an
// entry's place makes it: a HAL's or an SDK's keeps the package's names the
// record holds for the same row. Returns the place kept.
std::wstring KeepPlace(const Entry& entry, const std::wstring& where);

// Reads what the machine shows at `where` for `entry` and keeps the place in
// the entry's record (KeepPlace). Returns the reading, or `unreadable` when it cannot be
// read now (the firmware of a device that is out).
std::wstring ReadAt(const Entry& entry, const std::wstring& where, const std::wstring& unreadable = L"0");

// What the machine shows for `entry` now: through the place its record keeps,
// else its kind's usual or fixed place; nullopt when the record names none or
// it cannot be read now.
std::optional<std::wstring> Shown(const Entry& entry);

// The start of an item: reads every entry of the record `file` [section]
// whose place is known and writes what the machine shows where the record
// says otherwise. A record or an entry that is gone is not made again; a
// record that cannot be written keeps what it held (the write logs it).
void RecordWhatIsInstalled(const std::wstring& file, const std::wstring& section);

// The start of a run that chooses its items from every record (an update of
// everything, the content update, the unattended pass): RecordWhatIsInstalled
// over every record of the three record files, so that an item is chosen by
// what the machine shows, also after a restart over an older installation.
// The caller holds the content-state lock.
void RecordWhatIsInstalledInEveryRecord();

}  // namespace installed
