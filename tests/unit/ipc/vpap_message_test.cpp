// Pipe header and the device and device-SDK bodies: exact bytes, parsing of
// short, long and foreign bodies, and the device type codes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "service/ipc/vpap_message.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// Going through uint32_t keeps the shifts well defined for negative values: -2 becomes 0xFFFFFFFE
// and then FE FF FF FF, low byte first whatever the host's byte order.
Bytes Le32(int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  return {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
          static_cast<uint8_t>(u >> 24)};
}

// A UTF-16 field of `units` units: the text, then zeros.
Bytes Field(const std::u16string& text, size_t units) {
  // The loop bound cuts a longer text without leaving a terminator, so callers pass texts that
  // fit. Sizes count UTF-16 units, not characters: an emoji takes two of them.
  Bytes out;
  for (size_t i = 0; i < units; ++i) {
    const char16_t c = i < text.size() ? text[i] : 0;
    out.push_back(static_cast<uint8_t>(c & 0xFF));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  return out;
}

// One 164-byte device entry as documented: int32 type, 48-unit name, 32-unit id.
Bytes DeviceImage(int32_t type, const std::u16string& name, const std::u16string& id) {
  // The sizes add up to 4 + 48 x 2 + 32 x 2 = 164 bytes with no padding between the fields.
  Bytes out = Le32(type);
  Append(out, Field(name, 48));
  Append(out, Field(id, 32));
  return out;
}

Bytes SerialiseOf(VPAPMessage& message) {
  // Starting at -1 makes a Serialise that never sets the length fail the check below instead of
  // passing as an empty message.
  int32_t length = -1;
  const uint8_t* bytes = message.Serialise(length);
  EXPECT_GE(length, 0);
  // Copying the bytes out keeps a result comparable after the message has changed or been
  // serialised again.
  return Bytes(bytes, bytes + length);
}

// Parses from a heap buffer of exactly the input's size.
int32_t ParseExact(VPAPMessage& message, const Bytes& input) {
  auto copy = std::make_unique<uint8_t[]>(input.size() + 1);
  std::copy(input.begin(), input.end(), copy.get());
  // An empty input goes in as a null pointer with length 0, so the empty cases also show that
  // Parse copes with null.
  return message.Parse(input.empty() ? nullptr : copy.get(), static_cast<uint32_t>(input.size()));
}

}  // namespace

TEST(VPAPHeader, ServiceHeaderHasItsExactBytes) {
  uint8_t bytes[kVPAPHeaderBytes] = {};
  // A length with two different low bytes exposes a wrong byte order: 0x0102 has to land in bytes
  // 4 to 7 as 02 01 00 00.
  VPAPHeader::ForPayload(kVPAPPayloadValueSet, 0x0102).Encode(bytes);
  const uint8_t expected[kVPAPHeaderBytes] = {0x23, 0x02, 0x01, 0x03, 0x02, 0x01, 0x00, 0x00};
  EXPECT_EQ(0, std::memcmp(bytes, expected, sizeof bytes));

  // Here byte 2 holds the device data request and everything after it is zero, so a request needs
  // neither a payload type nor a length.
  const uint8_t request[kVPAPHeaderBytes] = {0x23, 0x02, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00};
  const VPAPHeader header = VPAPHeader::Decode(request);
  EXPECT_EQ(header.signature, 0x23);
  EXPECT_EQ(header.version, 2);
  EXPECT_EQ(header.command, kVPAPCommandDeviceDataRequest);
  EXPECT_EQ(header.payloadType, 0);
  EXPECT_EQ(header.length, 0u);
}

TEST(VPAPHeader, ChecksRejectBadHeaders) {
  struct Case {
    const char* what;
    uint8_t bytes[kVPAPHeaderBytes];
    VPAPHeaderCheck expected;
  };
  // Two limits are probed from both sides. Versions 0 to 2 pass and 3 fails. The last four bytes
  // are the little-endian length: 00 00 00 01 is 0x01000000, or 16 MiB, and still passes, while 01
  // 00 00 01 is one byte more and is too long.
  const Case cases[] = {
      {"version 2 message", {0x23, 0x02, 0x01, 0x01, 0, 0, 0, 0}, VPAPHeaderCheck::kOk},
      {"version 1 message", {0x23, 0x01, 0x01, 0x01, 0, 0, 0, 0}, VPAPHeaderCheck::kOk},
      {"version 0", {0x23, 0x00, 0x01, 0x00, 0, 0, 0, 0}, VPAPHeaderCheck::kOk},
      {"largest payload", {0x23, 0x02, 0x01, 0x03, 0x00, 0x00, 0x00, 0x01}, VPAPHeaderCheck::kOk},
      {"wrong signature", {0x24, 0x02, 0x01, 0x01, 0, 0, 0, 0}, VPAPHeaderCheck::kWrongSignature},
      {"UI socket signature", {0xAC, 0x01, 0x01, 0x01, 0, 0, 0, 0}, VPAPHeaderCheck::kWrongSignature},
      {"version 3", {0x23, 0x03, 0x01, 0x01, 0, 0, 0, 0}, VPAPHeaderCheck::kUnsupportedVersion},
      {"version 255", {0x23, 0xFF, 0x01, 0x01, 0, 0, 0, 0}, VPAPHeaderCheck::kUnsupportedVersion},
      {"one byte too long", {0x23, 0x02, 0x01, 0x03, 0x01, 0x00, 0x00, 0x01}, VPAPHeaderCheck::kTooLong},
      {"length 4 GiB - 1", {0x23, 0x02, 0x01, 0x03, 0xFF, 0xFF, 0xFF, 0xFF}, VPAPHeaderCheck::kTooLong},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VPAPHeader::Decode(c.bytes).Check(), c.expected) << c.what;
  }
}

TEST(VPAPDeviceMessage, SerialisesToTheDocumentedBytes) {
  VPAPDeviceMessage empty(3);
  // Without entries the message is just its code and the action byte. No entry count is written,
  // so a reader has to derive it from the body's length.
  EXPECT_EQ(SerialiseOf(empty), (Bytes{0xAE, 0x03}));

  VPAPDeviceMessage one(1);
  one.AddDevice(0x2, L"Keyboard", L"1866");
  Bytes expected = {0xAE, 0x01};
  Append(expected, DeviceImage(2, u"Keyboard", u"1866"));
  const Bytes bytes = SerialiseOf(one);
  // Two leading bytes and one 164-byte entry make 166. This has to be an ASSERT because the range
  // taken below would run past a shorter buffer.
  ASSERT_EQ(bytes.size(), 166u);
  EXPECT_EQ(bytes, expected);
  // The type bytes are spelled out once as literals, so that a mistake in Le32 cannot hide on both
  // sides of the comparison above.
  EXPECT_EQ(Bytes(bytes.begin() + 2, bytes.begin() + 6), (Bytes{0x02, 0x00, 0x00, 0x00}));

  // Entries keep their order; a later Serialise covers what was added since.
  one.AddDevice(0x800, L"DIMM \u00E9\U0001F600", L"none");
  // The emoji must come out as a surrogate pair, two units of the name field, even where wchar_t
  // holds it in one element. The expected bytes grow by one entry to 2 + 2 x 164 = 330, while the
  // first two bytes stay as they were.
  Append(expected, DeviceImage(0x800, u"DIMM \u00E9\U0001F600", u"none"));
  EXPECT_EQ(SerialiseOf(one), expected);
}

TEST(VPAPDeviceMessage, TextsLongerThanTheirFieldsAreCut) {
  struct Case {
    const char* what;
    std::wstring name;
    std::wstring id;
    std::wstring storedName;
    std::wstring storedId;
  };
  // With 46 letters in front, the emoji's two units would end at 48, one past the 47 that fit
  // before the terminator. The whole pair is dropped and 46 letters remain. After 45 letters it
  // ends at exactly 47 and stays.
  const std::wstring a46(46, L'a');
  const Case cases[] = {
      {"fit exactly", std::wstring(47, L'n'), std::wstring(31, L'i'), std::wstring(47, L'n'), std::wstring(31, L'i')},
      {"one too long", std::wstring(48, L'n'), std::wstring(32, L'i'), std::wstring(47, L'n'), std::wstring(31, L'i')},
      {"far too long", std::wstring(500, L'n'), std::wstring(90, L'i'), std::wstring(47, L'n'), std::wstring(31, L'i')},
      {"a pair is not split", a46 + L"\U0001F600", L"", a46, L""},
      {"a pair that fits stays", std::wstring(45, L'a') + L"\U0001F600", L"", std::wstring(45, L'a') + L"\U0001F600",
       L""},
  };
  for (const Case& c : cases) {
    VPAPDeviceMessage message(1);
    message.AddDevice(1, c.name, c.id);
    ASSERT_EQ(message.Entries().size(), 1u);
    EXPECT_EQ(message.Entries()[0].Name(), c.storedName) << c.what;
    EXPECT_EQ(message.Entries()[0].Id(), c.storedId) << c.what;
    // The last unit of each field is reserved for a zero, which is why the longest stored texts
    // are 47 and 31 units rather than 48 and 32.
    EXPECT_EQ(message.Entries()[0].name[47], 0) << c.what;
    EXPECT_EQ(message.Entries()[0].id[31], 0) << c.what;
    int32_t length = 0;
    message.Serialise(length);
    // Entries have a fixed size, so the length stays 2 + 164 however long the texts were.
    EXPECT_EQ(length, 166) << c.what;
  }
}

TEST(VPAPDeviceMessage, ParseTakesWholeEntriesAndKeepsEarlierOnes) {
  Bytes body = {0xAE, 0x05};
  Append(body, DeviceImage(0x10, u"ALL MB", u"none"));
  // The 100 bytes after the first entry are fewer than the 164 an entry needs. Parse must ignore
  // them and still return 1.
  body.resize(2 + 164 + 100, 0x41);  // a partial second entry

  VPAPDeviceMessage message(1);
  ASSERT_EQ(ParseExact(message, body), 1);
  EXPECT_EQ(message.Action(), 5);
  ASSERT_EQ(message.Entries().size(), 1u);
  EXPECT_EQ(message.Entries()[0].type, 0x10);
  EXPECT_EQ(message.Entries()[0].Name(), L"ALL MB");
  EXPECT_EQ(message.Entries()[0].Id(), L"none");

  // Parsing into a used message replaces the action but appends entries. This body has none, so
  // the action becomes 2 and the count stays at 1; parsing the first body again then brings it to
  // 2.
  ASSERT_EQ(ParseExact(message, {0xAE, 0x02}), 1);
  EXPECT_EQ(message.Action(), 2);
  EXPECT_EQ(message.Entries().size(), 1u);
  ASSERT_EQ(ParseExact(message, body), 1);
  EXPECT_EQ(message.Entries().size(), 2u);

  // A peer's fields without terminators are read to the end of the field only.
  Bytes unterminated = {0xAE, 0x01};
  Append(unterminated, Le32(-1));
  // Every byte after the type is 0x42, so each unit reads as 0x4242 and neither field holds a
  // zero. A name read past its 48 units would run on into the id and come out too long.
  unterminated.resize(2 + 164, 0x42);
  VPAPDeviceMessage peer(0);
  ASSERT_EQ(ParseExact(peer, unterminated), 1);
  EXPECT_EQ(peer.Entries()[0].type, -1);
  EXPECT_EQ(peer.Entries()[0].Name(), std::wstring(48, L'\u4242'));
  EXPECT_EQ(peer.Entries()[0].Id(), std::wstring(32, L'\u4242'));
}

TEST(VPAPMessages, ParseRefusesEmptyAndForeignBodies) {
  struct Case {
    const char* what;
    bool device;  // which body parses it
    Bytes input;
    int32_t expected;
  };
  const Case cases[] = {
      {"device: empty", true, {}, 0},
      {"device: SDK code", true, {0xA1, 0x03}, 0},
      {"device: code alone", true, {0xAE}, 0},
      {"device: code and action", true, {0xAE, 0x03}, 1},
      {"SDK: empty", false, {}, 0},
      {"SDK: device code", false, {0xAE, 0, 0, 0, 0}, 0},
      // Shorter than the fixed part (code and pair count): refused, not taken
      // as a message without pairs.
      {"SDK: code alone", false, {0xA1}, 0},
      {"SDK: count cut short", false, {0xA1, 0x01, 0x00}, 0},
      {"SDK: four bytes", false, {0xA1, 0x00, 0x00, 0x00}, 0},
      {"SDK: fixed part, no pairs", false, {0xA1, 0x00, 0x00, 0x00, 0x00}, 1},
  };
  for (const Case& c : cases) {
    // Both messages are new for each case and only one of them parses, so the checks also show
    // that the other stays untouched. No input carries action 9; finding it after a refusal proves
    // that Parse did not store an action before refusing.
    VPAPDeviceMessage device(9);
    VPAPDeviceSDKMessage sdk;
    // The cast gives both branches the base type as an lvalue, so the reference binds to the
    // chosen object itself and Parse dispatches to its class.
    VPAPMessage& message = c.device ? static_cast<VPAPMessage&>(device) : sdk;
    EXPECT_EQ(ParseExact(message, c.input), c.expected) << c.what;
    EXPECT_TRUE(device.Entries().empty()) << c.what;
    EXPECT_TRUE(sdk.Pairs().empty()) << c.what;
    if (c.expected == 0) {
      EXPECT_EQ(device.Action(), 9) << c.what;
    }
  }
}

TEST(VPAPDeviceSDKMessage, SetReplacesAndSerialisesToTheDocumentedBytes) {
  VPAPDeviceSDKMessage message;
  EXPECT_EQ(SerialiseOf(message), (Bytes{0xA1, 0, 0, 0, 0}));
  message.Set(0x10, 1);
  // Setting a key again overwrites its value instead of adding a second pair. The result holds a
  // count of 1 and the pair (0x10, 0): 1 + 4 + 8 = 13 bytes.
  message.Set(0x10, 0);
  EXPECT_EQ(SerialiseOf(message), (Bytes{0xA1, 0x01, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));

  message.Set(-2, 0x7FFFFFFF);
  // The replaced key keeps its original place. 0x10 stays ahead of -2 although it was set last and
  // is the larger number, so pairs follow first insertion and not key order.
  message.Set(0x10, 1);
  EXPECT_EQ(SerialiseOf(message), (Bytes{0xA1, 0x02, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,
                                         0x00, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}));
}

TEST(VPAPDeviceSDKMessage, ParseTakesWholePairsWhateverTheCountSays) {
  Bytes body = {0xA1};
  Append(body, Le32(5));  // claims five pairs
  Append(body, Le32(1));
  Append(body, Le32(10));
  Append(body, Le32(-7));
  Append(body, Le32(-70));
  // After the five fixed bytes come 19 more. At eight bytes a pair that is two whole pairs, with
  // three bytes left over to be dropped.
  body.insert(body.end(), {0x01, 0x02, 0x03});  // part of a third pair

  VPAPDeviceSDKMessage message;
  ASSERT_EQ(ParseExact(message, body), 1);
  const std::vector<std::pair<int32_t, int32_t>> expected = {{1, 10}, {-7, -70}};
  EXPECT_EQ(message.Pairs(), expected);

  // A count with all bits set, -1 when read as signed, must neither block the one pair that
  // follows nor drive a loop or an allocation. The number of pairs comes from the body's length
  // alone.
  Bytes claimsNone = {0xA1, 0xFF, 0xFF, 0xFF, 0xFF};
  Append(claimsNone, Le32(3));
  Append(claimsNone, Le32(4));
  VPAPDeviceSDKMessage other;
  ASSERT_EQ(ParseExact(other, claimsNone), 1);
  EXPECT_EQ(other.Pairs(), (std::vector<std::pair<int32_t, int32_t>>{{3, 4}}));
}

TEST(DeviceTypeCode, EveryNameHasItsBitAndOtherNamesGiveZero) {
  struct Case {
    const wchar_t* name;
    int32_t code;
  };
  // Names have to match in full and in case: a lower-case first letter, a trailing space or a
  // shortened name gives 0. The codes double from row to row except between HDD and OLED, where
  // 0x40000 is skipped.
  const Case cases[] = {
      {L"Mouse", 0x1},
      {L"Keyboard", 0x2},
      {L"Headset", 0x4},
      {L"Monitor", 0x8},
      {L"Motherboard", 0x10},
      {L"VGA card", 0x20},
      {L"Laptop", 0x40},
      {L"Desktop", 0x80},
      {L"Odd", 0x100},
      {L"Extension_Card", 0x200},
      {L"Mousepad", 0x400},
      {L"DIMM", 0x800},
      {L"AddressableStrip", 0x1000},
      {L"AIO Cooler", 0x2000},
      {L"Spotlight", 0x4000},
      {L"Terminal", 0x8000},
      {L"Microphone", 0x10000},
      {L"HDD", 0x20000},
      {L"OLED", 0x80000},
      {L"Node", 0x100000},
      {L"Sensor Box", 0x200000},
      {L"EXT_SSD", 0x400000},
      {L"M2_SSD", 0x800000},
      {L"Bootloader", 0x1000000},
      {L"Headset Stand", 0x2000000},
      {L"Case", 0x4000000},
      {L"Audio Adapter", 0x8000000},
      {L"keyboard", 0},
      {L"KEYBOARD", 0},
      {L"Keyboard ", 0},
      {L"VGA", 0},
      {L"", 0},
      {L"Mouse\u00E9", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DeviceTypeCode(c.name), c.code) << std::string(c.name, c.name + std::wcslen(c.name));
  }

  std::set<int32_t> codes;
  for (const DeviceTypeCodeEntry& entry : DeviceTypeCodes()) {
    // insert reports false in second when the code is already in the set, which is how two names
    // sharing a code are caught.
    EXPECT_TRUE(codes.insert(entry.code).second) << entry.code;
    // Subtracting 1 flips the lowest set bit and those below it, so the AND is zero for a single
    // bit: 0x10 & 0x0F is 0, while 0x30 & 0x2F leaves 0x20.
    EXPECT_EQ(entry.code & (entry.code - 1), 0) << "one bit each: " << entry.code;
    EXPECT_NE(entry.code, 0x40000);
  }
}
