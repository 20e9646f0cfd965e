// SMBIOS table access and the board identity checks.
#include "scoutline/firmware/smbios.h"

#include <cstring>

#include "scoutline/access/kvio.h"
#include "scoutline/firmware/firmwaretable.h"
#include "scoutline/firmware/lebytes.h"

namespace gs {

namespace {

// Fetches the SMBIOS table, walks its structures and answers two questions about the baseboard:
// whether it has the expected maker, and its model name. makeDmiHelp picks the reader: the
// firmware-table call where there is one, otherwise a scan of the BIOS segment through mapped
// physical memory. Either reader owns the bytes it returns, so the pointer from getTable is good
// only until release or the next getTable. SmbiosWalker steps through the table within its bounds,
// and withTable wraps fetch, use and release for the identity checks.
constexpr uint64_t kBiosSegment = 0xF0000;
constexpr uint32_t kBiosSegmentLength = 0xFFFE;
constexpr uint32_t kEntryPointAnchor = 0x5F4D535F;  // "_SM_"
constexpr size_t kEntryPointBytes = 0x1C;            // up to and including the table address

void* mapThroughDriver(uint64_t physical, uint32_t length) { return kvio::mapMem(physical, length); }
void unmapThroughDriver(void* linear, uint32_t length) { kvio::unmapMem(linear, length); }

}  // namespace

// Calls twice, first for the size and then for the bytes. tableLength is written only on success.
const uint8_t* DmiHelpByAPI::getTable(uint32_t& tableLength) {
  release();
  const auto call = firmwareTableCall();
  if (call == nullptr) return nullptr;
  const uint32_t size = call(kProviderRsmb, 0, nullptr, 0);
  if (size < 8) return nullptr;
  buffer.assign(size, 0);
  const uint32_t got = call(kProviderRsmb, 0, buffer.data(), size);
  // A table that grew between the two calls reports more than `size` and was not copied, so it
  // counts as a failure.
  if (got < 8 || got > size) {
    release();
    return nullptr;
  }
  // After the raw header; its own length field is not trusted beyond the buffer.
  table = buffer.data() + 8;
  length = got - 8;
  cursor = table;
  tableLength = length;
  return table;
}

void DmiHelpByAPI::release() {
  buffer.clear();
  buffer.shrink_to_fit();
  table = cursor = nullptr;
  length = 0;
}

DmiHelpByScanMem::DmiHelpByScanMem() {
  map = &mapThroughDriver;
  unmap = &unmapThroughDriver;
}

const uint8_t* DmiHelpByScanMem::getTable(uint32_t& tableLength) {
  release();
  entryPoint = static_cast<uint8_t*>(map(kBiosSegment, kBiosSegmentLength));
  if (entryPoint == nullptr) return nullptr;
  const uint8_t* entry = nullptr;
  for (size_t offset = 0; offset + kEntryPointBytes <= kBiosSegmentLength; offset += 16) {
    if (leU32(entryPoint + offset) == kEntryPointAnchor) {
      entry = entryPoint + offset;
      break;
    }
  }
  if (entry == nullptr) {
    release();
    return nullptr;
  }
  const uint32_t address = leU32(entry + 0x18);
  const uint32_t size = leU16(entry + 0x16);
  if (size == 0) {
    release();
    return nullptr;
  }
  // First tries a mapping that begins on a 64 KiB boundary. Address 0x7AEB1200 with size 0x900 has
  // low 0x1200, so 0x1B00 bytes are mapped from 0x7AEB0000 and the table starts 0x1200 bytes in.
  const uint32_t low = address & 0xFFFF;
  tableMappingLength = size + low;
  tableMapping = static_cast<uint8_t*>(map(address & ~uint64_t{0xFFFF}, tableMappingLength));
  if (tableMapping != nullptr) {
    table = tableMapping + low;
  } else {
    // Second try, at the exact address. The stored length changes too, because release must unmap
    // with the length that was mapped.
    tableMappingLength = size;
    tableMapping = static_cast<uint8_t*>(map(address, size));
    if (tableMapping == nullptr) {
      release();
      return nullptr;
    }
    table = tableMapping;
  }
  length = size;
  cursor = table;
  tableLength = length;
  return table;
}

// May be called at any stage and more than once: only mappings that exist are undone, and the
// pointers are cleared afterwards.
void DmiHelpByScanMem::release() {
  if (tableMapping != nullptr && unmap != nullptr) unmap(tableMapping, tableMappingLength);
  if (entryPoint != nullptr && unmap != nullptr) unmap(entryPoint, kBiosSegmentLength);
  tableMapping = entryPoint = nullptr;
  tableMappingLength = 0;
  table = cursor = nullptr;
  length = 0;
}

std::unique_ptr<DmiHelp> makeDmiHelp() {
  if (firmwareTableCall() != nullptr) return std::make_unique<DmiHelpByAPI>();
  // The scan reads through kvio, so that is initialised before the reader is handed out.
  kvio::Initialize();
  return std::make_unique<DmiHelpByScanMem>();
}

}  // namespace gs

std::string SmbiosStructure::stringAt(uint8_t index) const {
  // String numbers start at 1; 0 means that the structure names no string.
  if (index == 0 || index > strings.size()) return {};
  return std::string(strings[index - 1]);
}

// Fills `out` with the structure at the cursor and moves past its strings. out.data points into
// the table, so it must not be used once the table is released.
bool SmbiosWalker::next(SmbiosStructure& out) {
  if (cursor_ == nullptr || cursor_ + 2 > end_) return false;
  const uint8_t type = cursor_[0];
  const uint8_t length = cursor_[1];
  if (type == 127) return false;
  // A header shorter than its own four bytes, or a formatted area past the
  // table, leaves no safe place to go on from.
  if (length < 4 || length > static_cast<size_t>(end_ - cursor_)) return false;
  out.type = type;
  out.length = length;
  out.data = cursor_;
  out.strings.clear();
  const uint8_t* p = cursor_ + length;
  // The string set: terminated strings, then one more zero byte.
  if (p + 1 < end_ && p[0] == 0 && p[1] == 0) {
    // A structure without strings ends in two zero bytes and both are skipped here; the step after
    // the loop skips just one.
    cursor_ = p + 2;
    return true;
  }
  while (p < end_ && *p != 0) {
    const void* zero = std::memchr(p, 0, static_cast<size_t>(end_ - p));
    if (zero == nullptr) {  // runs off the table: not a string
      // The structure is still handed out with the strings read so far, and the next call ends the
      // walk.
      cursor_ = end_;
      return true;
    }
    const auto* z = static_cast<const uint8_t*>(zero);
    out.strings.emplace_back(reinterpret_cast<const char*>(p), static_cast<size_t>(z - p));
    p = z + 1;
  }
  // For "AB", 0, "C", 0, 0 the loop leaves p on the last zero, so the next structure starts one
  // byte later.
  cursor_ = p < end_ ? p + 1 : end_;
  return true;
}

namespace {

constexpr uint8_t kBaseboard = 2;
constexpr const char* kMakerName = "KOVARIN COMPUTER INC.";

std::string upper(std::string s) {
  for (auto& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Runs `use` over the table of a fresh firmware reader.
template <typename Use>
auto withTable(Use use) {
  auto help = gs::makeDmiHelp();
  uint32_t length = 0;
  const uint8_t* table = help->getTable(length);
  // `use` must return a value of its own, since the table is gone after release. A missing table
  // is passed as null with length 0, which ends in false or an empty name.
  auto result = use(table, static_cast<size_t>(table ? length : 0));
  help->release();
  return result;
}

}  // namespace

bool boardMakerInTable(const uint8_t* table, size_t length) {
  SmbiosWalker walker(table, length);
  SmbiosStructure s;
  while (walker.next(s)) {
    if (s.type != kBaseboard) continue;
    // Finds the maker anywhere in the string, whatever its letter case. A baseboard that does not
    // match leaves the search running, so a later one still can.
    if (upper(s.stringAt(s.byteAt(4))).find(kMakerName) != std::string::npos) return true;
  }
  return false;
}

std::string modelNameInTable(const uint8_t* table, size_t length) {
  SmbiosWalker walker(table, length);
  SmbiosStructure s;
  // The first baseboard decides, even when its name is empty.
  while (walker.next(s))
    if (s.type == kBaseboard) return s.stringAt(s.byteAt(5));
  return {};
}

bool checkBoardMaker() { return withTable(boardMakerInTable); }

std::string getModelName() { return withTable(modelNameInTable); }

bool IsKovaModel() {
  // Asked once per process, whereas checkBoardMaker reads the table anew on each call.
  static const bool answer = checkBoardMaker();
  return answer;
}
