// The companion components, one row each: where its record keeps its
// installed version (file, section, local key), the values the content list
// and the names the update client know it by, and the reading of what the
// machine shows installed. The check, the update and the record readings all
// look a component up here.
#pragma once
#include <span>
#include <string>

namespace installed {

// The detection libraries' versions come from loading the libraries, which
// the inventory above the records owns: their rows name which one, and the
// companion flows load it.
enum class LoadedLibrary { kNone, kDetection, kGraphicsAdapter };

struct Component {
  const std::wstring* file;
  const wchar_t* section;
  const wchar_t* localKey;
  // The content list's values asked for it (exact, case-sensitive); null
  // where there is no second one.
  const wchar_t* listValues[2];
  // The one row that also answers for a value no row names: the lighting
  // service, which the content list has always been asked for that way.
  bool takesOtherListValues;
  // The update client's side, where it owns the component as well: the name
  // the channel check is given (its record's section), the product GUID and
  // the update client's own name for it; null where it does not.
  const wchar_t* channelName;
  const wchar_t* clientProduct;
  const wchar_t* clientName;
  // Whether an item's start brings the record's entry back to the reading
  // (RecordWhatIsInstalled). The agent's own record is written by the
  // start-up and by its own update, which parks a mark there while its
  // updater runs.
  bool refreshed;
  // The reading; null for a loaded library (`library`).
  std::wstring (*read)();
  LoadedLibrary library;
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
