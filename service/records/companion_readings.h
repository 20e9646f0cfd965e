// The companion components, one row each: where its record keeps its
// installed version (file, section, local key), the values the content list
// and the names the update client know it by, and the reading of what the
// machine shows installed. The check, the update and the record readings all
// look a component up here, and its installed version is written only through
// installed::ReadInto (entry_readings.h), which reads it by its row. The
// notebook's keyboard firmware [KBFW] has a row of its own for that reading.
#pragma once
#include <span>
#include <string>

#include "service/records/offered_entries.h"

namespace installed {

// The detection libraries' versions come from loading the libraries, which
// the inventory above the records owns: their rows name which one, and the
// companion flows load it.
enum class LoadedLibrary { kNone, kDetection, kGraphicsAdapter };

struct Component {
  const std::wstring* file = nullptr;
  const wchar_t* section = nullptr;
  const wchar_t* localKey = nullptr;
  // The content list's values asked for it (exact, case-sensitive); null
  // where there is no second one.
  const wchar_t* listValues[2] = {nullptr, nullptr};
  // The one row that also answers for a value no row names: the lighting
  // service, which the content list has always been asked for that way.
  bool takesOtherListValues = false;
  // The update client's side, where it owns the component as well: the name
  // the channel check is given (its record's section), the product GUID and
  // the update client's own name for it; null where it does not.
  const wchar_t* channelName = nullptr;
  const wchar_t* clientProduct = nullptr;
  const wchar_t* clientName = nullptr;
  // Whether an item's start brings the record's entry back to the reading
  // (RecordWhatIsInstalled). The agent's own record is written by the
  // start-up and by its own update, which parks a mark there while its
  // updater runs.
  bool refreshed = false;
  // The reading; null for a loaded library (`library`).
  std::wstring (*read)() = nullptr;
  LoadedLibrary library = LoadedLibrary::kNone;
};

std::span<const Component> Components();

// The row of a record entry; null when the entry is no companion component's.
const Component* ComponentOf(const std::wstring& file, const std::wstring& section, const std::wstring& localKey);
// The row the content list's `value` asks for: the one naming it, else the one
// that takes other values.
const Component& ComponentForListValue(const std::wstring& value);
// The row the channel check's `name` asks for; null when the update client
// owns no such component.
const Component* ComponentForChannel(const std::wstring& name);

}  // namespace installed

// ---- The add-on's two halves against its record ----
// The LocalVersion / ServerVersion pair of a component or optional package
// record (versioninfo.ini, optioninfo.ini): whether the machine has the
// version the record offers, and the entries the record stands for when it
// does not. A package of two halves (the effect add-on) has its 32-bit half
// under LocalVersion and its 64-bit half under LocalVersionX64 ("0" on a
// machine without one), both judged against the one offer. Which halves are
// judged is one rule, by the record and by the install alike: the 32-bit half
// always (without it the package is not installed), the 64-bit half where it
// is registered (IsRegistered: any text that names something, so not "",
// "0", "none" or "null"). So a 64-bit half that names no version ("unknown")
// is judged and behind, and one that names nothing is neither judged nor
// offered.

// The record's entries when it is behind: the server names a version and a
// half does not install it. Then its pair and, for a package of two halves
// with a 64-bit one, that half too, each with the version offered; none when
// it is not behind.
OfferedVersions PairOffered(const std::wstring& file, const std::wstring& section, bool twoHalves);
