// Platform identity probes over the registry's BIOS description and SMBIOS.
#include "service/host/platform_probes.h"

#include <cwctype>

#include "platform/firmware.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "service/host/constants.h"
#include "service/host/registry_helpers.h"
#include "service/host/state.h"

namespace {

constexpr const wchar_t* kBiosKey = L"HARDWARE\\DESCRIPTION\\System\\BIOS";
constexpr const wchar_t* kExcludedSeriesValues[] = {L"ExcludedSeries1", L"ExcludedSeries2", L"ExcludedSeries3",
                                                    L"ExcludedSeries4", L"ExcludedSeries5"};
constexpr uint8_t kChassisStructure = 3;
constexpr uint8_t kEndOfTable = 127;

// A BIOS value by the registry reading rule, "null" when it cannot be read.
std::wstring ReadBiosValue(const wchar_t* name, bool* keyOpened = nullptr) {
  // A key that does not open still gives "null"; `keyOpened` lets a caller tell that from a
  // missing value.
  const platform::registry::Key key = platform::registry::Key::Open(platform::registry::Hive::LocalMachine, kBiosKey);
  if (keyOpened) *keyOpened = key.IsOpen();
  std::wstring text;
  QueryRegString(key, name, text, L"null");
  return text;
}

}  // namespace

std::wstring GetBaseBoardProduct() { return ReadBiosValue(L"BaseBoardProduct"); }

// Cuts the product name after its first run of digits: "AB123CD" has digits from 2 up to 5 and
// gives "AB123". A name without digits, or one ending in that run, comes back whole, and so does
// "null".
std::wstring GetBaseBoardSeries() {
  const std::wstring product = GetBaseBoardProduct();
  const size_t first = product.find_first_of(L"0123456789");
  if (first == std::wstring::npos) return product;
  const size_t end = product.find_first_not_of(L"0123456789", first);
  return end == std::wstring::npos ? product : product.substr(0, end);
}

bool IsRukSystemFamily() {
  bool opened = false;
  const std::wstring family = ReadBiosValue(L"SystemFamily", &opened);
  if (!opened) return false;
  // Only ASCII letters are raised, so the match ignores case without depending on a locale.
  std::string upper = WideToUtf8(family);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper.find("RUK") != std::string::npos;
}

bool ReadChassisType(const uint8_t* structure, size_t length) {
  // The chassis byte sits at offset 5, so both the caller's length and the structure's own length
  // byte must reach 6.
  if (!structure || length < 6 || structure[1] < 6) return false;
  // Bit 7 is the SMBIOS chassis-lock flag and is masked off: 0x8A stores 10.
  ChassisType = structure[5] & 0x7F;
  return true;
}

bool IsSupportedModel(std::wstring seriesName) {
  for (const wchar_t* value : kExcludedSeriesValues) {
    const std::wstring excluded = GetPackageRegValue(value);
    // "0" stands for an unset or empty slot and excludes nothing; the comparison is exact, case
    // included.
    if (excluded != L"0" && excluded == seriesName) return false;
  }
  return true;
}

void WalkSmbiosStructures(const std::vector<uint8_t>& table,
                          const std::function<void(const uint8_t* structure, size_t length)>& visit) {
  size_t offset = 0;
  // Four bytes are the SMBIOS header: type, length and a two-byte handle.
  while (offset + 4 <= table.size()) {
    const uint8_t type = table[offset];
    const size_t formatted = table[offset + 1];
    if (formatted < 4 || offset + formatted > table.size()) return;
    // The string set follows the formatted part and ends with two zero bytes.
    size_t next = offset + formatted;
    while (next + 1 < table.size() && !(table[next] == 0 && table[next + 1] == 0)) ++next;
    // A structure whose string set has no end inside the table is not visited.
    if (next + 1 >= table.size()) return;
    visit(table.data() + offset, formatted);
    // Tested after the visit, so the visitor sees the end-of-table structure too.
    if (type == kEndOfTable) return;
    // Skips both zero bytes: a 4-byte structure at 0 followed by 'A', 0, 0 stops `next` at 5 and
    // puts the next structure at 7.
    offset = next + 2;
  }
}

void ProbeChassisType() {
  WalkSmbiosStructures(platform::firmware::SmbiosTable(), [](const uint8_t* structure, size_t length) {
    if (structure[0] == kChassisStructure) ReadChassisType(structure, length);
  });
}
