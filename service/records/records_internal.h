// Shared by the record readers and writers of records/ alone: nothing above
// the folder calls these.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "service/records/entry_readings.h"
#include "service/records/offered_entries.h"

namespace installed {

// The key of `entry`'s record that offers a version for it: a package
// entry's server key of the same kind and index, "ServerVersion" for a
// component's halves ("LocalVersion", "LocalVersionX64"), the family
// application's "<name>ServerVersion<i>"; nullopt when the record holds no
// such row any more (a package entry past the count its record holds for its
// kind) or the key is no local version at all.
std::optional<std::wstring> OfferKeyOf(const Entry& entry);

// What the machine shows at `where` for `entry`'s record, without keeping the
// place in it; nullopt when it cannot be read now.
std::optional<std::wstring> ShownAt(const Entry& entry, const Place& where);

}  // namespace installed

// Whether `entry` is a 64-bit half that the pair's rule takes as absent: the
// 64-bit half of a package of two halves whose reading `installed` names
// nothing (IsRegistered), so it is neither judged nor offered.
bool HalfTakenAsAbsent(const OfferedEntry& entry, const std::wstring& installed);

// ---- A failure's entries and the rows they name ----

// The row `record` keeps a place of under `localKey` (the place's text
// without a learned name): a HAL's CLSID, an SDK's name, a firmware row;
// nullopt when it keeps none or a place of no row.
std::optional<std::wstring> RowAt(const ItemRecord& record, const std::wstring& localKey);

// `entry` with the row its record keeps under its key now, where it names
// none yet: the one maker of an entry's row, for the offers an item notes,
// the entries behind a record and the entries a failure is written for.
OfferedEntry WithRow(OfferedEntry entry);

// Where an entry a failure was written for stands: behind, installed (what it
// was written for), settled otherwise (nothing newer than what is installed
// is offered any more), or gone with its record, section or key.
enum class Standing { kBehind, kInstalled, kSettled, kGone };

// Where `entry` stands, judged among the rows its record counts: an entry of
// a row at the counted key that keeps the row now (its own first), which
// `entry` takes; where two counted keys keep it, at one that is behind its
// offer while either is. An entry whose row no counted key keeps is settled
// (its row dropped); one without a row is judged at its key.
Standing Follow(OfferedEntry& entry);

// What the machine shows installed for `entry` now (installed::Shown): where
// its row shows it when its key no longer keeps the row, else its record's
// local version when no place is known.
std::wstring InstalledNow(const OfferedEntry& entry);

// A failed item's or flow's code in `record`, written for `entries`, beside
// the entries of a failure the record holds that still stand; with the device
// kit's mark where the code is a kit's that rode on the record (`kitMarked`).
// With every one of those entries settled the record keeps 0. A record that
// does not exist is not made.
void WriteFailedCode(const ItemRecord& record, int32_t code, const OfferedVersions& entries, bool kitMarked = false);

// The code `item` is told: 0 when `offered` names entries and every one of
// them now has the version it offered installed by IsVersionInstalled,
// whatever `flowCode` a step of the flow left on the way; otherwise
// `flowCode` when it is not 0, 1 when an offer is still behind, and 0 when
// nothing was offered. What is installed is what the machine shows
// (installed::Shown, read from the record's place and the machine): each
// record `offered` names is read back first (installed::RecordWhatIsInstalled
// writes the readings where the record says otherwise); an entry whose place
// is not known is judged by its record. An entry of a row is judged at the
// counted key that keeps its row now (Follow), wherever the flow put it, and
// where no counted key keeps it, by what the machine shows for the row
// itself. A record that cannot be written does
// not change the code. A failed item with an entry still behind gets one log
// line under `tag` (the item, the first version offered that is not
// installed, the version installed).
// The code goes into the records' ErrorCode: a done item's into every record
// `offered` names; a failed item's into each record still behind, else into
// every record `offered` names, else (an item that offered nothing) into
// `records`, the records its flow is about; a device kit still behind also
// into the record the update list reads for the item (the records of the
// device or family in `records` whose flow ran it, which keep the kit's code
// under "DeviceKitErrorCode" too, else [MainSDK]), written there for the
// kit's entries alone: the record's own entries that the kit's step kept from
// running are behind, not failed, and what its flow did run its flow writes
// for itself. A failure is written with
// the entries it was written for and stands while any of them is not settled:
// a done item's 0 does not go into its record then; a failure written for
// entries all settled already (or for none) leaves the record 0, and the item
// is still told its code (record_codes.h). Only records that exist are
// written: no section is made.
int32_t JudgeItemOutcome(const std::string& tag, const std::wstring& item, const OfferedVersions& offered,
                         const ItemRecords& records, int32_t flowCode);
