// The control centre's value sets: parsing any bytes never reads past them; a
// set that parses serialises to a canonical form (keys in byte order, one
// entry per key) that parses back to the same bytes, and input already in that
// form comes back unchanged. Every value's accessors are walked.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "service/ipc/kova_value_set.h"

namespace {

// True when the bytes are a value set whose keys are strictly ascending at
// every level: the form Serialize writes. An independent reading of the
// layout (uint8 key length | key | uint8 type | int32 LE size | payload).
bool IsCanonical(const uint8_t* bytes, size_t length, int depth) {
  if (depth > kKovaMaxNesting) return false;
  size_t at = 0;
  std::string previous;
  bool first = true;
  while (at < length) {
    const size_t keyLength = bytes[at];
    if (length - at - 1 < keyLength + 5) return false;
    std::string key(reinterpret_cast<const char*>(bytes + at + 1), keyLength);
    if (!first && !(previous < key)) return false;
    first = false;
    previous = std::move(key);
    at += 1 + keyLength;
    const uint8_t type = bytes[at];
    const uint32_t size = static_cast<uint32_t>(bytes[at + 1]) | static_cast<uint32_t>(bytes[at + 2]) << 8 |
                          static_cast<uint32_t>(bytes[at + 3]) << 16 | static_cast<uint32_t>(bytes[at + 4]) << 24;
    at += 5;
    if (size > length - at) return false;
    if (type == kAEFTypeSet && !IsCanonical(bytes + at, size, depth + 1)) return false;
    at += size;
  }
  return true;
}

void Walk(const KovaValueSet& set) {
  if (!set.Map()) return;
  for (const auto& [key, value] : set.Map()->entries) {
    if (!value) continue;
    (void)value->AsInt32();
    (void)value->AsText();
    (void)GetWideStringValue(set, key);
    if (value->Subset()) Walk(*value->Subset());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  KovaValueSet set;
  int32_t length = static_cast<int32_t>(size);
  if (set.ParseInto(data, length) != 1) {
    fuzz::Require(length == 0 && set.EntryCount() == 0, "a refused set is left empty");
    return 0;
  }
  Walk(set);
  const auto bytes = set.ToBytes();
  fuzz::Require(bytes.has_value(), "a set that parses serialises");
  fuzz::Require(bytes->size() <= size, "serialising drops nothing but repeated keys");
  if (IsCanonical(data, size, 0)) {
    fuzz::Require(*bytes == std::vector<uint8_t>(data, data + size), "a canonical set re-serialises to the same bytes");
  }
  KovaValueSet again;
  int32_t againLength = static_cast<int32_t>(bytes->size());
  fuzz::Require(again.ParseInto(bytes->data(), againLength) == 1, "the serialised form parses");
  fuzz::Require(again.ToBytes() == bytes, "the serialised form is stable");
  return 0;
}
