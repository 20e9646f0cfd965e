// The typed key/value set exchanged with the control-centre service over its
// pipe. Values are raw scalars (type 1 to 7; the service writes type 5, an
// int32, and type 1, a one-byte flag), UTF-16 texts (16) or nested sets (32).
// Binary form: the entries in byte order of their keys, each
//   uint8 key length | key | uint8 type | int32 LE size | size payload bytes
// with a nested set's payload being its own entries (docs/pipe-messages.md).
// A set belongs to one thread; nothing here locks.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class KovaValueSet;

// Keys longer than this do not fit the key length byte: the setters refuse
// them and Serialize fails on one.
inline constexpr size_t kKovaMaxKeyBytes = 255;
// Nested sets deeper than this are refused by Parse and Serialize; the
// messages of the system go three levels deep.
inline constexpr int kKovaMaxNesting = 32;

inline constexpr uint8_t kAEFTypeFlag = 1;
inline constexpr uint8_t kAEFTypeInt32 = 5;
inline constexpr uint8_t kAEFTypeText = 16;
inline constexpr uint8_t kAEFTypeSet = 32;

// True for the type values the binary form knows: 1 to 7, 16 and 32.
bool IsValidAEFType(uint8_t type);

class AEFValue {
 public:
  // A scalar (types 1 to 7) or a text (type 16, given as UTF-16LE bytes) holding
  // a copy of `size` bytes. Other types make an invalid value that Serialize refuses.
  AEFValue(uint8_t type, const void* data, int32_t size);
  // An empty nested set (type 32).
  AEFValue();
  virtual ~AEFValue();
  AEFValue(const AEFValue&) = delete;
  AEFValue& operator=(const AEFValue&) = delete;

  static std::unique_ptr<AEFValue> MakeInt32(int32_t value);
  static std::unique_ptr<AEFValue> MakeFlag(uint8_t value);
  static std::unique_ptr<AEFValue> MakeText(std::wstring_view text);

  uint8_t Type() const { return type_; }
  // Payload bytes: the scalar's bytes or the text's bytes (the terminator not
  // counted); for a nested set its serialised size, worked out now.
  int32_t Size() const;
  // The scalar's or text's bytes; a text's are followed by two zero bytes.
  const uint8_t* Data() const { return bytes_.data(); }
  // The nested set of a type-32 value, else null.
  KovaValueSet* Subset() const { return subset_.get(); }
  // The int32 of a type-5 value of size 4.
  std::optional<int32_t> AsInt32() const;
  // The text of a type-16 value up to its first zero unit.
  std::optional<std::wstring> AsText() const;

  // Size() + 5.
  int32_t SerializedSize() const;
  // Writes type, size and payload into `room` bytes; the bytes written, 0 on
  // failure (too little room, invalid type, nesting too deep).
  int32_t Serialize(uint8_t* buffer, int32_t room) const;
  // Reads type, size and payload from at most `room` bytes; the bytes taken, 0
  // when the value is cut short, its size is negative or its type invalid.
  int32_t Parse(const uint8_t* buffer, int32_t room);

 private:
  friend class KovaValueSet;
  int32_t SerializeAt(uint8_t* buffer, int32_t room, int depth) const;
  int32_t ParseAt(const uint8_t* buffer, int32_t room, int depth);
  int64_t SizeAt(int depth) const;

  uint8_t type_ = 0;
  std::vector<uint8_t> bytes_;
  std::unique_ptr<KovaValueSet> subset_;
};

// The entries of one set and the position of a walk over them.
struct KovaEntryMap {
  std::map<std::string, std::unique_ptr<AEFValue>> entries;  // unsigned byte order
  int32_t walkPosition = 0;
};

// Deletes every value and removes every entry.
void ClearValueMap(KovaEntryMap& map);

class KovaValueSet {
 public:
  // A handle without a map: it reads as an empty set, and the first store or
  // parse gives it one.
  KovaValueSet() = default;
  ~KovaValueSet() = default;
  KovaValueSet(const KovaValueSet&) = delete;
  KovaValueSet& operator=(const KovaValueSet&) = delete;

  // A new empty map (a map held before is freed with its values).
  KovaValueSet& Create();
  // Frees every value and the map.
  void Destroy();
  // Frees every value; the set is then empty.
  void Clear();
  // Lets go of the map. Values belong to their map, so they go with it.
  void Release();
  // Takes the source's map; the source is left without one.
  KovaValueSet& MoveAssign(KovaValueSet& source);

  // Stores the value under the key, replacing (and freeing) what was there.
  // False, with a log line, for a key longer than kKovaMaxKeyBytes or a null value.
  bool SetValue(std::string_view key, std::unique_ptr<AEFValue> value);
  // An empty nested set stored under the key; the value owns it. Null for a
  // key that is too long.
  KovaValueSet* AddSubset(std::string_view key);
  // The value under the key, or null; an absent key is not inserted.
  AEFValue* GetValue(std::string_view key) const;

  // The next entry of a walk in key order, or false at the end. The position
  // is never reset.
  bool NextEntry(std::string& key, AEFValue*& value);

  bool HasMap() const { return map_ != nullptr; }
  size_t EntryCount() const { return map_ ? map_->entries.size() : 0; }
  const KovaEntryMap* Map() const { return map_.get(); }
  KovaEntryMap* Map() { return map_.get(); }

  // The slot for the key, inserted empty when absent. An empty slot is skipped
  // when the set is serialised.
  static std::unique_ptr<AEFValue>& FindOrInsert(KovaEntryMap& map, std::string_view key);
  // Sum over the entries of 1 + key length + 5 + payload size; -1 when that
  // does not fit an int32 or the nesting is too deep.
  static int32_t SerializedSize(const KovaEntryMap& map);
  // `length` gives the buffer's capacity and returns the size needed. 1 when
  // written; 0 when the capacity is too small (nothing written), a key is too
  // long, a value's type is invalid or the nesting is too deep.
  static int32_t Serialize(const KovaEntryMap& map, uint8_t* buffer, int32_t& length);
  // Reads exactly `length` bytes. 1 on success; 0 on any fault, which leaves
  // the set empty and `length` 0. Never reads beyond `length`. The walk
  // position is kept.
  static int32_t Parse(KovaEntryMap& map, const uint8_t* buffer, int32_t& length);

  // The same on this handle's map.
  int32_t SerializedSize() const;
  int32_t Serialize(uint8_t* buffer, int32_t& length) const;
  int32_t ParseInto(const uint8_t* buffer, int32_t& length);
  // The whole binary form, or nothing when Serialize fails.
  std::optional<std::vector<uint8_t>> ToBytes() const;

 private:
  friend class AEFValue;
  KovaEntryMap& EnsureMap();
  static int64_t SizeAt(const KovaEntryMap& map, int depth);
  static int32_t SerializeAt(const KovaEntryMap& map, uint8_t* buffer, int32_t room, int depth);
  static int32_t ParseAt(KovaEntryMap& map, const uint8_t* buffer, int32_t length, int depth);

  std::unique_ptr<KovaEntryMap> map_;
};

// A type-16 value holding the text as UTF-16.
bool SetWideStringValue(KovaValueSet& set, std::string_view key, std::wstring_view text);
// A type-5 value of size 4.
bool SetIntValue(KovaValueSet& set, std::string_view key, int32_t value);
// The text of the type-16 value under the key; empty when absent or of another type.
std::wstring GetWideStringValue(const KovaValueSet& set, std::string_view key);
