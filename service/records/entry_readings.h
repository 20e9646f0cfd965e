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

#include "service/records/offered_entries.h"
#include "service/records/record_schema.h"

namespace installed {

// One entry of a record file: where its installed version is kept.
struct Entry {
  std::wstring file;
  std::wstring section;
  std::wstring localKey;
};

// The record key that keeps where `localKey`'s version is read from.
std::wstring PlaceKey(const std::wstring& localKey);

// Where the machine shows an entry's installed version, one value for the
// maker, the reader and the firmware's reading: the kind of reading and what
// it reads. It is made from a content row (place:: below) or from the text a
// record keeps (FromText), and kept in the record as its Text():
// "hal:<CLSID>[|<CLSID>]", "sdk:<name>[|<name>]", "kit:<value>",
// "page:<key>", "program:<GUID>", "firmware:<VIDPID>|<value>", "lid".
struct Place {
  enum class Kind { Hal, Kit, Page, Program, Sdk, Firmware, Lid };
  Kind kind = Kind::Lid;
  // What the reading reads: a HAL's CLSID or an SDK's name as the row lists
  // it, the kit value, the page key, the program GUID, the VIDPID a firmware
  // is shown under; nothing for the lid display.
  std::wstring name;
  // A HAL's or an SDK's learned name: the CLSID (name) the row's package
  // registers under where it differs from the row's; empty when none. The
  // entry shows the newer of the two by the version rule, so an offer counts
  // as installed when either shows it.
  std::wstring learned;
  // A HAL's or an SDK's place made by a writer that knows only the row (a
  // check, the identification, a flow's first read): the maker keeps the
  // learned name the record holds for the same row.
  bool keepsLearned = false;
  // The value a device's firmware is held in.
  std::wstring value;

  // The place a record's text names; nullopt when the agent reads no such
  // place (another text, an empty name, more than one learned name).
  static std::optional<Place> FromText(const std::wstring& text);
  std::wstring Text() const;
  // Whether the place names everything its reading reads, so that the text
  // it is kept as reads back as the same place.
  bool Readable() const;
};

namespace place {
// A HAL by the row's CLSID alone, and after an install of the row's package,
// also by the CLSID the package registers under (`package`; none when it is
// empty or the row's).
Place Hal(const std::wstring& row);
Place Hal(const std::wstring& row, const std::wstring& package);
Place Kit(const std::wstring& value);
Place Page(const std::wstring& key);
Place Program(const std::wstring& guid);
// An SDK, as a HAL: by the row's name, and after an install by the package's.
Place Sdk(const std::wstring& row);
Place Sdk(const std::wstring& row, const std::wstring& package);
// A device's firmware: the VIDPID it is shown under (the row's, else the
// record's PID names the device) and the value that holds it.
Place Firmware(const std::wstring& shownUnder, const std::wstring& valueName);
Place LidFirmware();
}  // namespace place

// The one maker of an entry's place: keeps `where` for `entry` in its record
// and returns the place kept. A place that does not name what its reading
// reads (a row field that names nothing) is none: the record keeps no place
// for the entry, which is read where its kind usually is. A HAL's or an SDK's
// place holds the row's name and at most one learned name, the one the
// latest install of the row's package gave, kept by a writer that knows only
// the same row; a learned name that is another record's row (another
// device's HAL CLSID or GUID, another record's SDK name) is dropped with one
// line.
std::optional<Place> KeepPlace(const Entry& entry, const Place& where);

// Reads what the machine shows at `where` for `entry` and keeps the place in
// the entry's record (KeepPlace); without a place, where the entry's kind
// usually is. Returns the reading, or `unreadable` when it cannot be read now
// (the firmware of a device that is out, an entry without a place).
std::wstring ReadAt(const Entry& entry, const Place& where, const std::wstring& unreadable = L"0");

// ReadAt, and the reading written into the entry's local key: the one call of
// a check or a flow that records what the machine shows for an entry.
std::wstring ReadInto(const Entry& entry, const Place& where);

// ReadInto for an entry that has no row to keep a place for: a companion
// component's (companion_readings.h) read by its row's reading, a detection
// library's by `loaded` (the loading of the library, which the layer above
// owns), any other entry where Shown reads it. The reading, "0" when it
// cannot be read now, is written into the entry's local key: the one call
// that records what the machine shows for a companion component.
std::wstring ReadInto(const Entry& entry, std::wstring (*loaded)() = nullptr);

// A record rewritten for another board or device keeps none of the old one's
// places: every place key of the record file `file` [section] goes, so that
// its entries are read where the new one shows them.
void ForgetPlaces(const std::wstring& file, const std::wstring& section);

// What the machine shows for `entry` now: through the place its record keeps,
// else its kind's usual or fixed place; nullopt when the record names none or
// it cannot be read now. A kept place the entry cannot be read from goes from
// the record with one line, and so does a learned name that is another
// record's row (the place keeps its row).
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

// The entries of `entries` (a record's EntriesBehindMachine) that a flow was
// installing: those of the package kinds in `kinds`, by their local keys, and
// with `others` those of no package kind too (the family's applications). A
// flow's own failure is written for these alone: an entry of a kind the flow
// never installs is behind for another reason.
OfferedVersions EntriesOfKinds(const OfferedVersions& entries, const std::vector<records::Kind>& kinds,
                               bool others = false);

}  // namespace installed
