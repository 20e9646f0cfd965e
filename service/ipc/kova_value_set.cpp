// The typed key/value set and its length-prefixed binary form.
//
// Sizes are worked out (and every key and type checked) before a byte is
// written, so a set either serialises whole or not at all. Parsing trusts no
// length: every key and payload must fit in what remains of its own entry's
// span, and nesting is bounded so a hostile payload cannot exhaust the stack.
#include "service/ipc/kova_value_set.h"

#include <climits>
#include <cstring>
#include <iterator>

#include "platform/text.h"
#include "service/host/log.h"

namespace {

constexpr int32_t kValueHeaderBytes = 5;  // type byte + int32 size

// Little-endian whatever the host's byte order or the pointer's alignment: 01 02 00 00 reads as
// 513. The shifts are done unsigned so that the top byte never shifts into a sign bit.
int32_t ReadI32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                              (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

void WriteI32(uint8_t* p, int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

bool IsScalarType(uint8_t type) { return type >= 1 && type <= 7; }

// The binary form stores the key length in a single byte, so a longer key could not be written.
bool KeyFits(std::string_view key) {
  if (key.size() <= kKovaMaxKeyBytes) return true;
  WriteLogString(kLogWarning, "[KovaValueSet] A key of " + std::to_string(key.size()) + " bytes is refused (at most 255)");
  return false;
}

}  // namespace

bool IsValidAEFType(uint8_t type) { return IsScalarType(type) || type == kAEFTypeText || type == kAEFTypeSet; }

// ---------------------------------------------------------------------------
// AEFValue

AEFValue::AEFValue(uint8_t type, const void* data, int32_t size) : type_(type) {
  // A set ignores data and size and starts with an empty map, ready to be filled.
  if (type == kAEFTypeSet) {
    subset_ = std::make_unique<KovaValueSet>();
    subset_->Create();
    return;
  }
  if (data != nullptr && size > 0) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    bytes_.assign(bytes, bytes + size);
  }
  // Text is held with a two-byte zero terminator that is not part of the payload: "ab" occupies 6
  // bytes here, but SizeAt reports 4.
  if (type == kAEFTypeText) bytes_.insert(bytes_.end(), 2, 0);
}

AEFValue::AEFValue() : AEFValue(kAEFTypeSet, nullptr, 0) {}

AEFValue::~AEFValue() = default;

std::unique_ptr<AEFValue> AEFValue::MakeInt32(int32_t value) {
  uint8_t bytes[4];
  WriteI32(bytes, value);
  return std::make_unique<AEFValue>(kAEFTypeInt32, bytes, 4);
}

std::unique_ptr<AEFValue> AEFValue::MakeFlag(uint8_t value) {
  return std::make_unique<AEFValue>(kAEFTypeFlag, &value, 1);
}

std::unique_ptr<AEFValue> AEFValue::MakeText(std::wstring_view text) {
  const std::u16string units = platform::WideToUtf16(text);
  std::vector<uint8_t> bytes;
  bytes.reserve(units.size() * 2);
  for (char16_t unit : units) {
    bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<uint8_t>(unit >> 8));
  }
  return std::make_unique<AEFValue>(kAEFTypeText, bytes.data(), static_cast<int32_t>(bytes.size()));
}

// Payload bytes without the header, or -1 for an unknown type or too deep nesting. The depth is
// the number of sets already around this value. The result is 64-bit so that callers can detect a
// size beyond int32.
int64_t AEFValue::SizeAt(int depth) const {
  if (type_ == kAEFTypeSet) {
    if (depth + 1 > kKovaMaxNesting) return -1;
    // A set without a map counts as an empty payload, not as an error.
    return subset_ && subset_->map_ ? KovaValueSet::SizeAt(*subset_->map_, depth + 1) : 0;
  }
  if (!IsValidAEFType(type_)) return -1;
  return static_cast<int64_t>(bytes_.size()) - (type_ == kAEFTypeText ? 2 : 0);
}

int32_t AEFValue::Size() const {
  const int64_t size = SizeAt(0);
  return size < 0 || size > INT32_MAX ? -1 : static_cast<int32_t>(size);
}

std::optional<int32_t> AEFValue::AsInt32() const {
  // Parsing accepts a scalar payload of any length, so the four bytes ReadI32 needs must be
  // checked here.
  if (type_ != kAEFTypeInt32 || bytes_.size() != 4) return std::nullopt;
  return ReadI32(bytes_.data());
}

std::optional<std::wstring> AEFValue::AsText() const {
  if (type_ != kAEFTypeText) return std::nullopt;
  // The constructor and ParseAt both append the terminator to text, so the subtraction cannot
  // wrap. An odd payload byte is dropped: 3 bytes are held as 5, and (5 - 2) / 2 gives 1 unit.
  const size_t units = (bytes_.size() - 2) / 2;
  std::u16string text;
  for (size_t i = 0; i < units; ++i) {
    const auto unit = static_cast<char16_t>(bytes_[2 * i] | (bytes_[2 * i + 1] << 8));
    if (unit == 0) break;
    text.push_back(unit);
  }
  return platform::Utf16ToWide(text);
}

int32_t AEFValue::SerializedSize() const {
  const int64_t size = SizeAt(0);
  // The limit is lowered by the header size so that adding the header cannot pass INT32_MAX.
  return size < 0 || size > INT32_MAX - kValueHeaderBytes ? -1 : static_cast<int32_t>(size + kValueHeaderBytes);
}

// Returns the bytes written, or 0 on failure. The whole tree is measured before SerializeAt runs,
// so a buffer that is too small is left untouched.
int32_t AEFValue::Serialize(uint8_t* buffer, int32_t room) const {
  const int32_t need = SerializedSize();
  if (need < 0 || buffer == nullptr || room < need) return 0;
  return SerializeAt(buffer, room, 0);
}

int32_t AEFValue::SerializeAt(uint8_t* buffer, int32_t room, int depth) const {
  const int64_t size = SizeAt(depth);
  if (size < 0 || size > static_cast<int64_t>(room) - kValueHeaderBytes) return 0;
  buffer[0] = type_;
  WriteI32(buffer + 1, static_cast<int32_t>(size));
  if (type_ == kAEFTypeSet) {
    // A size above 0 also proves that the subset and its map exist, because SizeAt gives 0 without
    // them. The test must therefore come before the dereference.
    if (size > 0 && KovaValueSet::SerializeAt(*subset_->map_, buffer + kValueHeaderBytes,
                                              static_cast<int32_t>(size), depth + 1) != size) {
      return 0;
    }
  } else if (size > 0) {
    std::memcpy(buffer + kValueHeaderBytes, bytes_.data(), static_cast<size_t>(size));
  }
  return kValueHeaderBytes + static_cast<int32_t>(size);
}

int32_t AEFValue::Parse(const uint8_t* buffer, int32_t room) { return ParseAt(buffer, room, 0); }

// Returns the bytes consumed, header included, or 0 on failure. The old content is dropped first
// and the type is set last, so a failed parse leaves type 0, which SizeAt refuses to serialise.
int32_t AEFValue::ParseAt(const uint8_t* buffer, int32_t room, int depth) {
  bytes_.clear();
  subset_.reset();
  type_ = 0;
  if (buffer == nullptr || room < kValueHeaderBytes) return 0;
  const uint8_t type = buffer[0];
  const int32_t size = ReadI32(buffer + 1);
  // Subtracting from room, known to be at least 5 here, avoids the overflow that adding the header
  // to a huge size could cause.
  if (size < 0 || size > room - kValueHeaderBytes) return 0;
  const uint8_t* payload = buffer + kValueHeaderBytes;
  if (IsScalarType(type) || type == kAEFTypeText) {
    bytes_.assign(payload, payload + size);
    if (type == kAEFTypeText) bytes_.insert(bytes_.end(), 2, 0);
  } else if (type == kAEFTypeSet) {
    // Tested before descending, since ParseAt of the set and of its values call each other once
    // per level.
    if (depth + 1 > kKovaMaxNesting) return 0;
    auto subset = std::make_unique<KovaValueSet>();
    if (KovaValueSet::ParseAt(subset->EnsureMap(), payload, size, depth + 1) != 1) return 0;
    subset_ = std::move(subset);
  } else {
    return 0;
  }
  type_ = type;
  return kValueHeaderBytes + size;
}

// ---------------------------------------------------------------------------
// KovaValueSet

void ClearValueMap(KovaEntryMap& map) { map.entries.clear(); }

KovaValueSet& KovaValueSet::Create() {
  map_ = std::make_unique<KovaEntryMap>();
  return *this;
}

void KovaValueSet::Destroy() { map_.reset(); }

void KovaValueSet::Clear() {
  if (map_) ClearValueMap(*map_);
}

void KovaValueSet::Release() { map_.reset(); }

KovaValueSet& KovaValueSet::MoveAssign(KovaValueSet& source) {
  // The source is left without a map; a later SetValue on it creates a new one. The walk position
  // moves along with the map.
  if (&source != this) map_ = std::move(source.map_);
  return *this;
}

KovaEntryMap& KovaValueSet::EnsureMap() {
  if (!map_) Create();
  return *map_;
}

// Takes ownership of the value and replaces one already held under the key. A refused value is
// destroyed on return, and the set stays unchanged.
bool KovaValueSet::SetValue(std::string_view key, std::unique_ptr<AEFValue> value) {
  if (!KeyFits(key)) return false;
  if (!value) {
    WriteLog(kLogWarning, "[KovaValueSet] An empty value is refused");
    return false;
  }
  FindOrInsert(EnsureMap(), key) = std::move(value);
  return true;
}

KovaValueSet* KovaValueSet::AddSubset(std::string_view key) {
  auto value = std::make_unique<AEFValue>();
  // Fetched before the value moves into the map, which then owns it. The caller's pointer must not
  // be used after that entry is replaced or cleared.
  KovaValueSet* subset = value->Subset();
  return SetValue(key, std::move(value)) ? subset : nullptr;
}

AEFValue* KovaValueSet::GetValue(std::string_view key) const {
  if (!map_) return nullptr;
  const auto it = map_->entries.find(std::string(key));
  return it == map_->entries.end() ? nullptr : it->second.get();
}

bool KovaValueSet::NextEntry(std::string& key, AEFValue*& value) {
  if (!map_ || map_->walkPosition < 0 || static_cast<size_t>(map_->walkPosition) >= map_->entries.size()) {
    return false;
  }
  // The position is an index kept in the map, so all walks over one map share it. Each call counts
  // again from the beginning, which keeps no iterator alive between calls.
  auto it = std::next(map_->entries.begin(), map_->walkPosition);
  key = it->first;
  value = it->second.get();
  ++map_->walkPosition;
  return true;
}

std::unique_ptr<AEFValue>& KovaValueSet::FindOrInsert(KovaEntryMap& map, std::string_view key) {
  // A new key gets a null slot, which callers fill at once. The size and write loops skip null
  // values.
  return map.entries[std::string(key)];
}

int64_t KovaValueSet::SizeAt(const KovaEntryMap& map, int depth) {
  int64_t total = 0;
  for (const auto& [key, value] : map.entries) {
    if (!value) continue;
    if (key.size() > kKovaMaxKeyBytes) return -1;
    const int64_t size = value->SizeAt(depth);
    if (size < 0) return -1;
    // One length byte, the key, the value header and the payload: key "id" with an int32 takes 1 +
    // 2 + 5 + 4 = 12 bytes.
    total += 1 + static_cast<int64_t>(key.size()) + kValueHeaderBytes + size;
    if (total > INT32_MAX) return -1;
  }
  return total;
}

int32_t KovaValueSet::SerializedSize(const KovaEntryMap& map) {
  const int64_t size = SizeAt(map, 0);
  return size < 0 ? -1 : static_cast<int32_t>(size);
}

int32_t KovaValueSet::Serialize(const KovaEntryMap& map, uint8_t* buffer, int32_t& length) {
  // length carries the capacity in and the needed size out, so it must be saved before being
  // overwritten. After a refusal for lack of room the caller can read the size to allocate; -1
  // means that the set cannot be serialised.
  const int32_t capacity = length;
  const int32_t need = SerializedSize(map);
  length = need;
  if (need < 0 || capacity < need) return 0;
  // An empty set succeeds before the buffer is looked at, so a null buffer is accepted for it.
  if (need == 0) return 1;
  if (buffer == nullptr) return 0;
  return SerializeAt(map, buffer, need, 0) == need ? 1 : 0;
}

// Returns the bytes written or -1, because 0 is a valid length for an empty map.
// AEFValue::SerializeAt instead reports failure as 0, since a written value has at least its
// header.
int32_t KovaValueSet::SerializeAt(const KovaEntryMap& map, uint8_t* buffer, int32_t room, int depth) {
  int32_t pos = 0;
  for (const auto& [key, value] : map.entries) {
    if (!value) continue;
    const auto keyLength = static_cast<int32_t>(key.size());
    if (key.size() > kKovaMaxKeyBytes || keyLength + 1 > room - pos) return -1;
    buffer[pos] = static_cast<uint8_t>(keyLength);
    std::memcpy(buffer + pos + 1, key.data(), key.size());
    pos += 1 + keyLength;
    const int32_t written = value->SerializeAt(buffer + pos, room - pos, depth);
    if (written <= 0) return -1;
    pos += written;
  }
  return pos;
}

int32_t KovaValueSet::Parse(KovaEntryMap& map, const uint8_t* buffer, int32_t& length) {
  const int32_t result = ParseAt(map, buffer, length, 0);
  if (result != 1) length = 0;
  return result;
}

// All or nothing: the map is emptied first and again on any failure. An empty input is a valid
// empty set.
int32_t KovaValueSet::ParseAt(KovaEntryMap& map, const uint8_t* buffer, int32_t length, int depth) {
  ClearValueMap(map);
  if (length < 0 || (length > 0 && buffer == nullptr) || depth > kKovaMaxNesting) return 0;
  int32_t pos = 0;
  while (pos < length) {
    const int32_t keyLength = buffer[pos];
    // The length byte is unsigned, so keyLength lies between 0 and 255. The extra 1 accounts for
    // that byte itself.
    if (keyLength > length - pos - 1) {
      ClearValueMap(map);
      return 0;
    }
    std::string key(reinterpret_cast<const char*>(buffer + pos + 1), static_cast<size_t>(keyLength));
    pos += 1 + keyLength;
    // Type 0 makes a blank value; the default constructor would build a set that ParseAt discards
    // at once.
    auto value = std::make_unique<AEFValue>(0, nullptr, 0);
    // The value sees only the bytes left after its key. The depth is passed on unchanged because
    // AEFValue::ParseAt adds the level when it meets a set.
    const int32_t taken = value->ParseAt(buffer + pos, length - pos, depth);
    if (taken <= 0) {
      ClearValueMap(map);
      return 0;
    }
    // When a key occurs twice in the input, the later value replaces the earlier one.
    FindOrInsert(map, key) = std::move(value);
    pos += taken;
  }
  return 1;
}

int32_t KovaValueSet::SerializedSize() const { return map_ ? SerializedSize(*map_) : 0; }

int32_t KovaValueSet::Serialize(uint8_t* buffer, int32_t& length) const {
  // A set without a map is written as an empty one: success with length 0.
  if (!map_) {
    length = 0;
    return 1;
  }
  return Serialize(*map_, buffer, length);
}

int32_t KovaValueSet::ParseInto(const uint8_t* buffer, int32_t& length) { return Parse(EnsureMap(), buffer, length); }

std::optional<std::vector<uint8_t>> KovaValueSet::ToBytes() const {
  int32_t length = SerializedSize();
  if (length < 0) return std::nullopt;
  std::vector<uint8_t> bytes(static_cast<size_t>(length));
  if (Serialize(bytes.data(), length) != 1) return std::nullopt;
  return bytes;
}

bool SetWideStringValue(KovaValueSet& set, std::string_view key, std::wstring_view text) {
  return set.SetValue(key, AEFValue::MakeText(text));
}

bool SetIntValue(KovaValueSet& set, std::string_view key, int32_t value) {
  return set.SetValue(key, AEFValue::MakeInt32(value));
}

// A missing key, a value of another type and an empty text all give an empty string; use GetValue
// to tell them apart.
std::wstring GetWideStringValue(const KovaValueSet& set, std::string_view key) {
  const AEFValue* value = set.GetValue(key);
  if (value == nullptr) return {};
  return value->AsText().value_or(std::wstring());
}
