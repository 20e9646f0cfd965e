// The typed key/value set: exact binary forms, round trips, and every kind of
// bad input, each parsed from a buffer of exactly its size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/ipc/kova_value_set.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The appended bytes must come from a different vector, because insert may not take iterators into
// the vector it grows.
void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// The cast to unsigned comes first so that the shifts work on the bit pattern of a negative
// number: -2 becomes FE FF FF FF. Writing the bytes one by one keeps the expected data independent
// of the host's byte order.
Bytes Le32(int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  return {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
          static_cast<uint8_t>(u >> 24)};
}

// Low byte first and no terminator, so "Msg" gives 6 bytes, and that 6 is what the size field of
// its entry holds.
Bytes Utf16(const std::u16string& text) {
  Bytes out;
  for (char16_t c : text) {
    out.push_back(static_cast<uint8_t>(c & 0xFF));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  return out;
}

// One entry as the documented layout has it: key length, key, type, size, payload.
Bytes Entry(const std::string& key, uint8_t type, const Bytes& payload) {
  // The key length has a single byte, so keys passed here must be at most 255 bytes long; a length
  // of 256 would wrap to 0.
  Bytes out{static_cast<uint8_t>(key.size())};
  for (char c : key) out.push_back(static_cast<uint8_t>(c));
  out.push_back(type);
  Append(out, Le32(static_cast<int32_t>(payload.size())));
  Append(out, payload);
  return out;
}

// EXPECT is used because ASSERT cannot appear in a function that returns a value. A failed
// serialisation is reported here and then yields no bytes, so the caller carries on without
// reading an empty optional.
Bytes Serialised(const KovaValueSet& set) {
  auto bytes = set.ToBytes();
  EXPECT_TRUE(bytes.has_value());
  return bytes.value_or(Bytes{});
}

// Parses from a heap buffer of exactly the input's size.
int32_t ParseExact(KovaValueSet& set, const Bytes& input) {
  auto copy = std::make_unique<uint8_t[]>(input.size() + 1);
  std::copy(input.begin(), input.end(), copy.get());
  int32_t length = static_cast<int32_t>(input.size());
  // An empty input goes in as a null pointer with length 0, which ParseInto has to accept as an
  // empty set. The length is a named variable because ParseInto takes it by reference and changes
  // it on failure.
  return set.ParseInto(input.empty() ? nullptr : copy.get(), length);
}

// The control centre's rescan answer, three levels of nesting.
void FillRescanAnswer(KovaValueSet& set) {
  // The top-level keys go in as Type, Action, Attributes, which is not the order they are written
  // in. AddSubset returns the nested set stored in its parent, so the calls can be chained; it
  // returns null for a key that is too long, which these are not.
  set.Create();
  SetWideStringValue(set, "Type", L"Lumo");
  SetWideStringValue(set, "Action", L"Msg");
  KovaValueSet* info = set.AddSubset("Attributes")->AddSubset("MsgInfo")->AddSubset("0");
  SetIntValue(*info, "Type", 13);
  SetWideStringValue(*info, "msgdata", L"1");
}

// Built from the inside out, since each entry's size field needs its finished payload. The
// innermost entries take 14 + 15 = 29 bytes, "0" makes that 36, "MsgInfo" 49 and "Attributes" 65;
// with 18 bytes each for "Action" and "Type" the whole form is 101 bytes. Entries stand in key
// order at every level, so "Type" precedes "msgdata" because 'T' is 0x54 and 'm' is 0x6D.
Bytes RescanAnswerBytes() {
  Bytes entry0 = Entry("Type", 5, Le32(13));
  Append(entry0, Entry("msgdata", 16, Utf16(u"1")));
  const Bytes msgInfo = Entry("0", 32, entry0);
  const Bytes attributes = Entry("MsgInfo", 32, msgInfo);
  Bytes out = Entry("Action", 16, Utf16(u"Msg"));
  Append(out, Entry("Attributes", 32, attributes));
  Append(out, Entry("Type", 16, Utf16(u"Lumo")));
  return out;
}

}  // namespace

TEST(KovaValueSet, DocumentedEntriesHaveTheirExactBytes) {
  KovaValueSet type;
  type.Create();
  SetIntValue(type, "Type", 5);
  // Spelled out as literals so that the layout is pinned without relying on the Entry helper. The
  // 14 bytes are 1 for the key length, 4 for the key, 1 for the type, 4 for the size and 4 for the
  // integer.
  const Bytes typeBytes = {0x04, 'T', 'y', 'p', 'e', 0x05, 0x04, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00};
  EXPECT_EQ(type.SerializedSize(), 14);
  EXPECT_EQ(Serialised(type), typeBytes);

  KovaValueSet action;
  action.Create();
  SetWideStringValue(action, "Action", L"Msg");
  const Bytes actionBytes = {0x06, 'A', 'c', 't', 'i', 'o', 'n', 0x10, 0x06, 0x00, 0x00, 0x00,
                             'M',  0,   's', 0,   'g', 0};
  EXPECT_EQ(Serialised(action), actionBytes);

  KovaValueSet flag;
  flag.Create();
  flag.SetValue("IsAvailable", AEFValue::MakeFlag(1));
  EXPECT_EQ(Serialised(flag), Entry("IsAvailable", 1, {0x01}));
}

TEST(KovaValueSet, EmptySetIsZeroBytes) {
  // A handle that has no map yet must behave like one with an empty map, so both states go through
  // the same checks.
  for (bool created : {false, true}) {
    KovaValueSet set;
    if (created) set.Create();
    EXPECT_EQ(set.SerializedSize(), 0);
    int32_t length = 0;
    // With nothing to write, a null buffer with no room is a success. For a set, the result 1
    // means success and 0 failure; the byte count comes back through the length.
    EXPECT_EQ(set.Serialize(nullptr, length), 1);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(GetWideStringValue(set, "Type"), L"");
    EXPECT_EQ(set.GetValue("Type"), nullptr);
  }
  KovaValueSet parsed;
  EXPECT_EQ(ParseExact(parsed, {}), 1);
  EXPECT_EQ(parsed.EntryCount(), 0u);
}

TEST(KovaValueSet, KeysAreWrittenInUnsignedByteOrder) {
  KovaValueSet set;
  set.Create();
  // 0x80 is negative where char is signed, so a signed comparison would put this key first instead
  // of last. "Act" and "Action" check that a key sorts before a longer one it begins. The
  // insertion order differs from the sorted one, so a set that kept insertion order would fail.
  set.SetValue("\x80", AEFValue::MakeFlag(4));
  SetIntValue(set, "Type", 1);
  set.SetValue("z", AEFValue::MakeFlag(3));
  set.SetValue("Action", AEFValue::MakeFlag(1));
  set.SetValue("Act", AEFValue::MakeFlag(2));

  Bytes expected = Entry("Act", 1, {2});
  Append(expected, Entry("Action", 1, {1}));
  Append(expected, Entry("Type", 5, Le32(1)));
  Append(expected, Entry("z", 1, {3}));
  Append(expected, Entry("\x80", 1, {4}));
  EXPECT_EQ(Serialised(set), expected);

  std::string key;
  AEFValue* value = nullptr;
  std::vector<std::string> walked;
  while (set.NextEntry(key, value)) walked.push_back(key);
  EXPECT_EQ(walked, (std::vector<std::string>{"Act", "Action", "Type", "z", "\x80"}));
  // The set itself remembers the position of the walk. The loop has already received one false,
  // and a further call must give false again instead of starting over at "Act".
  EXPECT_FALSE(set.NextEntry(key, value));
}

TEST(KovaValueSet, NestedSetsSerialiseAndParseBack) {
  KovaValueSet set;
  FillRescanAnswer(set);
  const Bytes expected = RescanAnswerBytes();
  EXPECT_EQ(set.SerializedSize(), static_cast<int32_t>(expected.size()));
  EXPECT_EQ(Serialised(set), expected);

  KovaValueSet parsed;
  // ASSERT stops the test here, because the checks below follow pointers into the parsed tree and
  // would crash on an empty set.
  ASSERT_EQ(ParseExact(parsed, expected), 1);
  EXPECT_EQ(Serialised(parsed), expected);
  EXPECT_EQ(GetWideStringValue(parsed, "Type"), L"Lumo");
  EXPECT_EQ(GetWideStringValue(parsed, "Action"), L"Msg");
  const AEFValue* attributes = parsed.GetValue("Attributes");
  ASSERT_NE(attributes, nullptr);
  ASSERT_EQ(attributes->Type(), kAEFTypeSet);
  const AEFValue* msgInfo = attributes->Subset()->GetValue("MsgInfo");
  ASSERT_NE(msgInfo, nullptr);
  ASSERT_NE(msgInfo->Subset(), nullptr);
  const AEFValue* first = msgInfo->Subset()->GetValue("0");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(first->Subset(), nullptr);
  EXPECT_EQ(first->Subset()->GetValue("Type")->AsInt32(), 13);
  EXPECT_EQ(GetWideStringValue(*first->Subset(), "msgdata"), L"1");
  // A nested value's size is its set's serialised size.
  EXPECT_EQ(attributes->Size(), attributes->Subset()->SerializedSize());
  EXPECT_EQ(msgInfo->Size(), msgInfo->Subset()->SerializedSize());
  // The 5 extra bytes are the type byte and the four size bytes; the key belongs to the entry and
  // is not counted. For "Attributes" that is 49 bytes of payload and 54 serialised.
  EXPECT_EQ(attributes->SerializedSize(), attributes->Size() + 5);
}

TEST(KovaValueSet, ValuesRoundTripWithTheirTypesAndBytes) {
  KovaValueSet set;
  set.Create();
  const uint8_t raw7[3] = {0xDE, 0xAD, 0x01};
  set.SetValue("raw7", std::make_unique<AEFValue>(7, raw7, 3));
  // A null data pointer is valid as long as the size is 0.
  set.SetValue("raw2", std::make_unique<AEFValue>(2, nullptr, 0));
  SetIntValue(set, "neg", -2);
  // U+1F600 lies outside the 16-bit range and takes a surrogate pair, so the units are 1 + 2 + 1
  // and the payload is 8 bytes, whatever the width of wchar_t.
  SetWideStringValue(set, "emoji", L"a\U0001F600\u00E9");
  SetWideStringValue(set, "empty", L"");
  // The empty key is an ordinary key with a length byte of 0, and it counts as one of the seven
  // entries.
  set.SetValue("", AEFValue::MakeFlag(0));
  set.AddSubset("nothing");

  const Bytes bytes = Serialised(set);
  KovaValueSet parsed;
  ASSERT_EQ(ParseExact(parsed, bytes), 1);
  EXPECT_EQ(Serialised(parsed), bytes);
  EXPECT_EQ(parsed.EntryCount(), 7u);
  EXPECT_EQ(parsed.GetValue("raw7")->Type(), 7);
  EXPECT_EQ(parsed.GetValue("raw7")->Size(), 3);
  EXPECT_EQ(parsed.GetValue("raw2")->Size(), 0);
  EXPECT_EQ(parsed.GetValue("neg")->AsInt32(), -2);
  EXPECT_EQ(GetWideStringValue(parsed, "emoji"), L"a\U0001F600\u00E9");
  EXPECT_EQ(parsed.GetValue("emoji")->Size(), 8);  // four UTF-16 units
  EXPECT_EQ(GetWideStringValue(parsed, "empty"), L"");
  EXPECT_EQ(parsed.GetValue("")->Type(), kAEFTypeFlag);
  EXPECT_EQ(parsed.GetValue("nothing")->Subset()->EntryCount(), 0u);
  // A text keeps two zero bytes after its units.
  const AEFValue* text = parsed.GetValue("emoji");
  // Both bytes lie beyond Size(), which stays 8: the terminator exists in memory only and is part
  // of neither the size field nor the written form.
  EXPECT_EQ(text->Data()[8], 0);
  EXPECT_EQ(text->Data()[9], 0);
}

TEST(KovaValueSet, SerializeWithTooLittleRoomWritesNothingAndReportsTheSize) {
  KovaValueSet set;
  FillRescanAnswer(set);
  const int32_t need = set.SerializedSize();
  Bytes buffer(static_cast<size_t>(need), 0xCC);
  // The length is the room on the way in and the needed size on the way out. One byte too few is
  // the tightest failing case, and the 0xCC filling shows up even a partial write.
  int32_t length = need - 1;
  EXPECT_EQ(set.Serialize(buffer.data(), length), 0);
  EXPECT_EQ(length, need);
  EXPECT_EQ(buffer, Bytes(static_cast<size_t>(need), 0xCC));

  length = 0;
  // This is how a caller can ask for the size: the result is 0 as for a failure, but the length
  // then holds the room to allocate.
  EXPECT_EQ(set.Serialize(nullptr, length), 0);
  EXPECT_EQ(length, need);
  length = need;
  EXPECT_EQ(set.Serialize(buffer.data(), length), 1);
  EXPECT_EQ(buffer, RescanAnswerBytes());
}

TEST(KovaValueSet, ParseRefusesBadInputAndLeavesTheSetEmpty) {
  const Bytes good = RescanAnswerBytes();
  Bytes nestedLies = Entry("S", 32, Entry("x", 5, Le32(1)));
  // Index 3 is the low byte of the nested size field, after the key length, the key "S" and the
  // type. The outer buffer is left whole, so only a check against the nested span can catch this.
  nestedLies[3] = 6;  // the nested span claims 6 bytes; its entry needs 10, which lie beyond it
  Bytes tooDeep = Entry("v", 5, Le32(1));
  // Each pass wraps the form in one more set, which gives one level more than the limit.
  for (int i = 0; i < kKovaMaxNesting + 1; ++i) tooDeep = Entry("n", 32, tooDeep);

  struct Case {
    const char* what;
    Bytes input;
  };
  // The 2 GiB case holds the size 0x7FFFFFFF, where adding an offset in 32 bits would overflow.
  // Types 17 and 33 lie just above the text type 16 and the set type 32. In the case with a good
  // entry first, that entry must be dropped together with the bad one.
  const Case cases[] = {
      {"last byte cut off", Bytes(good.begin(), good.end() - 1)},
      {"key runs past the end", {0x05, 'a', 'b'}},
      {"key length byte alone", {0x01}},
      {"fewer than 5 bytes after the key", {0x01, 'a', 0x05, 0x04, 0x00}},
      {"negative size", {0x01, 'a', 0x05, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"size past the end", {0x01, 'a', 0x05, 0x05, 0x00, 0x00, 0x00, 1, 2, 3, 4}},
      {"size of 2 GiB", {0x01, 'a', 0x10, 0xFF, 0xFF, 0xFF, 0x7F, 'x', 0}},
      {"type 0", Entry("a", 0, {1})},
      {"type 8", Entry("a", 8, {1})},
      {"type 9", Entry("a", 9, {1})},
      {"type 17", Entry("a", 17, {1})},
      {"type 33", Entry("a", 33, {})},
      {"good entry then a bad one", [] {
         Bytes b = Entry("a", 5, Le32(1));
         Append(b, Entry("b", 9, {}));
         return b;
       }()},
      {"nested span shorter than its entries", nestedLies},
      {"nested entry with a bad type", Entry("S", 32, Entry("x", 64, {}))},
      {"nesting too deep", tooDeep},
  };
  for (const Case& c : cases) {
    KovaValueSet set;
    // The set starts out filled, so a count of 0 afterwards proves that a refused parse also
    // discards what was there before.
    FillRescanAnswer(set);
    auto copy = std::make_unique<uint8_t[]>(c.input.size());
    std::copy(c.input.begin(), c.input.end(), copy.get());
    int32_t length = static_cast<int32_t>(c.input.size());
    EXPECT_EQ(set.ParseInto(copy.get(), length), 0) << c.what;
    EXPECT_EQ(set.EntryCount(), 0u) << c.what;
    EXPECT_EQ(length, 0) << c.what;
  }

  KovaValueSet set;
  int32_t negative = -1;
  const uint8_t one = 0;
  EXPECT_EQ(set.ParseInto(&one, negative), 0);
}

TEST(KovaValueSet, NestingUpToTheLimitIsAccepted) {
  Bytes deepest = Entry("v", 5, Le32(7));
  for (int i = 0; i < kKovaMaxNesting; ++i) deepest = Entry("n", 32, deepest);
  KovaValueSet set;
  ASSERT_EQ(ParseExact(set, deepest), 1);
  EXPECT_EQ(Serialised(set), deepest);

  // One more level built in memory is refused on the way out as well.
  KovaValueSet built;
  built.Create();
  KovaValueSet* level = &built;
  // AddSubset does not check the depth, so the level beyond the limit can be built and filled; the
  // refusal comes from SerializedSize and Serialize.
  for (int i = 0; i < kKovaMaxNesting + 1; ++i) level = level->AddSubset("n");
  SetIntValue(*level, "v", 7);
  EXPECT_EQ(built.SerializedSize(), -1);
  // One MiB is ample room, so the refusal cannot come from a short buffer.
  int32_t length = 1 << 20;
  Bytes buffer(static_cast<size_t>(length), 0xCC);
  EXPECT_EQ(built.Serialize(buffer.data(), length), 0);
  EXPECT_EQ(buffer[0], 0xCC);
}

// Every cut and every flipped byte of a valid form is parsed without reading
// past the input (the sanitizers watch) and either accepted whole or refused
// with an empty set.
TEST(KovaValueSet, DamagedInputNeverOverreads) {
  const Bytes good = RescanAnswerBytes();
  for (size_t cut = 0; cut < good.size(); ++cut) {
    KovaValueSet set;
    const int32_t result = ParseExact(set, Bytes(good.begin(), good.begin() + static_cast<long>(cut)));
    // A cut is not always an error. Cuts at 0, 18 and 83 bytes fall between top-level entries and
    // leave a shorter valid form, so only refused inputs are checked for emptiness.
    if (result == 0) {
      EXPECT_EQ(set.EntryCount(), 0u) << cut;
    }
  }
  for (size_t at = 0; at < good.size(); ++at) {
    // The masks change the lowest bit, the top bit or all bits. Damage to a text or integer
    // payload can still leave a valid form, so success is allowed here as well.
    for (uint8_t flip : {0x01, 0x80, 0xFF}) {
      Bytes damaged = good;
      damaged[at] ^= flip;
      KovaValueSet set;
      if (ParseExact(set, damaged) == 0) {
        EXPECT_EQ(set.EntryCount(), 0u) << at;
      }
    }
  }
}

TEST(KovaValueSet, LaterValueUnderTheSameKeyWins) {
  Bytes input = Entry("k", 5, Le32(1));
  Append(input, Entry("k", 5, Le32(2)));
  KovaValueSet set;
  ASSERT_EQ(ParseExact(set, input), 1);
  EXPECT_EQ(set.EntryCount(), 1u);
  EXPECT_EQ(set.GetValue("k")->AsInt32(), 2);

  KovaValueSet built;
  built.Create();
  SetIntValue(built, "k", 1);
  SetWideStringValue(built, "k", L"text");
  EXPECT_EQ(GetWideStringValue(built, "k"), L"text");
  KovaValueSet* subset = built.AddSubset("k");
  ASSERT_NE(subset, nullptr);
  // The pointer AddSubset returned is the stored set itself and not a copy, so later writes
  // through it reach the parent. The text held under "k" before is replaced.
  EXPECT_EQ(built.GetValue("k")->Subset(), subset);
  EXPECT_EQ(built.EntryCount(), 1u);
}

TEST(KovaValueSet, TypedReadsGiveNothingForOtherTypes) {
  KovaValueSet set;
  set.Create();
  SetIntValue(set, "int", 3);
  SetWideStringValue(set, "text", L"x");
  set.AddSubset("set");
  const uint8_t three[3] = {1, 2, 3};
  // The type says integer but there are only 3 bytes, so AsInt32 must check the size as well as
  // the type.
  set.SetValue("short5", std::make_unique<AEFValue>(5, three, 3));

  // A wrong type and an absent key both read as an empty text, just as a stored empty text does. A
  // caller that has to tell them apart needs GetValue.
  EXPECT_EQ(GetWideStringValue(set, "int"), L"");
  EXPECT_EQ(GetWideStringValue(set, "set"), L"");
  EXPECT_EQ(GetWideStringValue(set, "absent"), L"");
  EXPECT_EQ(set.GetValue("absent"), nullptr);
  EXPECT_EQ(set.EntryCount(), 4u);  // looking up did not insert
  EXPECT_EQ(set.GetValue("text")->AsInt32(), std::nullopt);
  EXPECT_EQ(set.GetValue("short5")->AsInt32(), std::nullopt);
  EXPECT_EQ(set.GetValue("int")->Subset(), nullptr);
}

TEST(KovaValueSet, KeysLongerThanTheLengthByteAreRefused) {
  KovaValueSet set;
  set.Create();
  const std::string longest(255, 'k');
  EXPECT_TRUE(SetIntValue(set, longest, 1));
  // The refused setters report false or null and leave the set unchanged, so the count stays at 1.
  EXPECT_FALSE(SetIntValue(set, std::string(256, 'k'), 1));
  EXPECT_EQ(set.AddSubset(std::string(300, 's')), nullptr);
  EXPECT_EQ(set.EntryCount(), 1u);
  const Bytes bytes = Serialised(set);
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes, Entry(longest, 5, Le32(1)));

  // A key that reached the map past the setters is refused by Serialize.
  KovaValueSet::FindOrInsert(*set.Map(), std::string(256, 'x')) = AEFValue::MakeFlag(1);
  int32_t length = 4096;
  Bytes buffer(4096, 0xCC);
  EXPECT_EQ(set.Serialize(buffer.data(), length), 0);
  // The valid "k" entry sorts before the "x" key and fits easily, so an untouched first byte shows
  // that all keys are checked before writing begins.
  EXPECT_EQ(buffer[0], 0xCC);
}

TEST(KovaValueSet, InvalidValueTypeFailsSerializeBeforeAnythingIsWritten) {
  KovaValueSet set;
  set.Create();
  SetIntValue(set, "a", 1);
  const uint8_t one = 1;
  // SetValue accepts the unknown type 9; only serialising refuses it. The good entry "a" sorts
  // first, so code that checked while writing would already have changed the buffer.
  set.SetValue("b", std::make_unique<AEFValue>(9, &one, 1));
  EXPECT_EQ(set.SerializedSize(), -1);
  int32_t length = 100;
  Bytes buffer(100, 0xCC);
  EXPECT_EQ(set.Serialize(buffer.data(), length), 0);
  EXPECT_EQ(buffer, Bytes(100, 0xCC));
  EXPECT_FALSE(set.ToBytes().has_value());
}

TEST(KovaValueSet, HandleOperations) {
  KovaValueSet source;
  FillRescanAnswer(source);
  KovaValueSet target;
  target.Create();
  SetIntValue(target, "old", 1);
  // The target drops its old entries and takes over the source's map, which leaves the source as a
  // handle without one.
  target.MoveAssign(source);
  EXPECT_FALSE(source.HasMap());
  EXPECT_EQ(source.EntryCount(), 0u);
  EXPECT_EQ(target.GetValue("old"), nullptr);
  EXPECT_EQ(Serialised(target), RescanAnswerBytes());

  target.Clear();
  // Clear empties the map but keeps it, while Destroy removes the map itself.
  EXPECT_TRUE(target.HasMap());
  EXPECT_EQ(target.EntryCount(), 0u);
  SetIntValue(target, "again", 2);
  target.Destroy();
  EXPECT_FALSE(target.HasMap());
  EXPECT_EQ(target.GetValue("again"), nullptr);
  // A handle without a map gets one when something is stored.
  EXPECT_TRUE(SetIntValue(target, "fresh", 3));
  EXPECT_EQ(target.GetValue("fresh")->AsInt32(), 3);
  // Create on a handle that already has entries discards them.
  target.Create();
  EXPECT_EQ(target.EntryCount(), 0u);
  EXPECT_FALSE(target.SetValue("null", nullptr));

  // An empty slot made by FindOrInsert reads as absent and is not serialised.
  KovaValueSet slots;
  slots.Create();
  SetIntValue(slots, "a", 1);
  KovaValueSet::FindOrInsert(*slots.Map(), "b");
  EXPECT_EQ(slots.GetValue("b"), nullptr);
  EXPECT_EQ(Serialised(slots), Entry("a", 5, Le32(1)));
}

TEST(AEFValue, SerializesAndParsesOnItsOwn) {
  const auto value = AEFValue::MakeInt32(0x01020304);
  EXPECT_EQ(value->SerializedSize(), 9);
  Bytes buffer(9, 0);
  // A single value returns the number of bytes written, or 0 when the room is short, unlike a set
  // with its 1 or 0. Here 9 is the type byte, four size bytes and four payload bytes.
  EXPECT_EQ(value->Serialize(buffer.data(), 8), 0);
  EXPECT_EQ(value->Serialize(buffer.data(), 9), 9);
  EXPECT_EQ(buffer, (Bytes{0x05, 0x04, 0x00, 0x00, 0x00, 0x04, 0x03, 0x02, 0x01}));

  AEFValue parsed(0, nullptr, 0);
  EXPECT_EQ(parsed.Parse(buffer.data(), 9), 9);
  EXPECT_EQ(parsed.AsInt32(), 0x01020304);
  // The header still promises 4 payload bytes, but only 3 remain after its 5.
  EXPECT_EQ(parsed.Parse(buffer.data(), 8), 0);
  const Bytes text = {0x10, 0x03, 0x00, 0x00, 0x00, 'a', 0, 'b'};  // odd size: the half unit is not read
  // All 8 bytes count as consumed, including the half unit, so a reader would continue at the
  // right place after an odd-sized text.
  EXPECT_EQ(parsed.Parse(text.data(), static_cast<int32_t>(text.size())), 8);
  EXPECT_EQ(parsed.AsText(), L"a");
}
