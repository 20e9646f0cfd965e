// UI socket frames: header bytes and checks, payload decoding, the engine
// documents (checked byte for byte by hand and against the XML library the
// lighting service's documents were always printed with) and the type table.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "service/ipc/lumo_message.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Low byte first, written out by hand so that the expected bytes depend neither on the host's byte
// order nor on the encoder under test.
void PutU16(Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v & 0xFF));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

// One 140-byte device record laid out by hand: type, count, index, height,
// width, then 64 model units.
Bytes Record(uint32_t type, uint16_t count, uint16_t index, uint16_t height, uint16_t width,
             const std::u16string& model) {
  Bytes out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(type >> (8 * i)));
  PutU16(out, count);
  PutU16(out, index);
  PutU16(out, height);
  PutU16(out, width);
  // A short model is padded with zero units and a long one is cut at 64, so the record stays at 4
  // + 4 * 2 + 64 * 2 = 140 bytes. A model of exactly 64 units therefore has no terminator.
  for (size_t i = 0; i < 64; ++i) PutU16(out, i < model.size() ? static_cast<uint16_t>(model[i]) : 0);
  return out;
}

// Plays the receiving side: the message is built from the raw payload and then decoded from its
// own copy in a separate step, which fills records or values depending on the type.
LumoMessagePtr Received(uint8_t channel, uint8_t type, const Bytes& payload) {
  // The payload lives in a buffer of exactly its size, so a read past it is caught.
  auto message = MakeLumoMessage(channel, type, payload.data(), static_cast<int32_t>(payload.size()));
  message->DecodePayload(message->Payload(), message->GetLength());
  return message;
}

}  // namespace

TEST(LumoHeader, EncodesAndDecodesTheEightDocumentedBytes) {
  // Signature and version are not set here, so the expected 0xAC and 0x01 come from the header's
  // defaults. Type 82 is 0x52, and the length goes out low byte first, as 04 03 02 01.
  LumoSocketHeader header;
  header.channel = 3;
  header.type = 82;
  header.length = 0x01020304;
  uint8_t bytes[kLumoHeaderBytes] = {};
  header.Encode(bytes);
  const uint8_t expected[kLumoHeaderBytes] = {0xAC, 0x01, 0x03, 0x52, 0x04, 0x03, 0x02, 0x01};
  EXPECT_EQ(0, std::memcmp(bytes, expected, sizeof bytes));

  const uint8_t wire[kLumoHeaderBytes] = {0xAC, 0x01, 0x02, 0x80, 0x05, 0x00, 0x00, 0x00};
  const LumoSocketHeader decoded = LumoSocketHeader::Decode(wire);
  EXPECT_EQ(decoded.signature, 0xAC);
  EXPECT_EQ(decoded.version, 1);
  EXPECT_EQ(decoded.channel, 2);
  // 0x80 must read as 128; a signed byte would turn types from 128 upwards negative.
  EXPECT_EQ(decoded.type, 128);
  EXPECT_EQ(decoded.length, 5u);
  EXPECT_EQ(decoded.Check(), LumoHeaderCheck::kOk);
}

TEST(LumoHeader, ChecksRejectBadHeadersInTheOrderAReceiverTestsThem) {
  struct Case {
    const char* what;
    uint8_t bytes[kLumoHeaderBytes];
    LumoHeaderCheck expected;
  };
  // The zero header breaks the signature, version and sender rules at once and must report the
  // signature. A sender is unknown only when channel and type are both 0. The length limit is
  // inclusive: 0x01000000 (16 MiB) passes and 0x01000001 does not. The length 0xFFFFFFFF would be
  // -1 as a signed number and slip under an upper limit, so it has to be compared unsigned.
  const Case cases[] = {
      {"well formed", {0xAC, 0x01, 0x02, 0x09, 0, 0, 0, 0}, LumoHeaderCheck::kOk},
      {"type 0 on a channel", {0xAC, 0x01, 0x03, 0x00, 0, 0, 0, 0}, LumoHeaderCheck::kOk},
      {"channel 0 with a type", {0xAC, 0x01, 0x00, 0x05, 0, 0, 0, 0}, LumoHeaderCheck::kOk},
      {"largest payload", {0xAC, 0x01, 0x02, 0x05, 0x00, 0x00, 0x00, 0x01}, LumoHeaderCheck::kOk},
      {"wrong signature", {0xAD, 0x01, 0x02, 0x09, 0, 0, 0, 0}, LumoHeaderCheck::kWrongSignature},
      {"zero header", {0, 0, 0, 0, 0, 0, 0, 0}, LumoHeaderCheck::kWrongSignature},
      {"version 0", {0xAC, 0x00, 0x02, 0x09, 0, 0, 0, 0}, LumoHeaderCheck::kUnsupportedVersion},
      {"version 2", {0xAC, 0x02, 0x02, 0x09, 0, 0, 0, 0}, LumoHeaderCheck::kUnsupportedVersion},
      {"channel 0 and type 0", {0xAC, 0x01, 0x00, 0x00, 0, 0, 0, 0}, LumoHeaderCheck::kUnknownSender},
      {"one byte too long", {0xAC, 0x01, 0x02, 0x05, 0x01, 0x00, 0x00, 0x01}, LumoHeaderCheck::kTooLong},
      {"length 4 GiB - 1", {0xAC, 0x01, 0x02, 0x05, 0xFF, 0xFF, 0xFF, 0xFF}, LumoHeaderCheck::kTooLong},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LumoSocketHeader::Decode(c.bytes).Check(), c.expected) << c.what;
  }
}

TEST(LumoMessage, KeepsAPrivateCopyOfThePayloadAndBuildsItsHeader) {
  Bytes payload = {'a', 'b', 'c'};
  auto message = MakeLumoMessage(2, 21, payload.data(), 3);
  // Changing the source after the message is built must not show in it, so callers may reuse their
  // buffer at once.
  payload[0] = 'z';
  ASSERT_EQ(message->GetLength(), 3);
  // The length is passed explicitly because nothing here promises a zero byte after the payload.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(message->Payload()), 3), "abc");
  EXPECT_EQ(message->signature, 0xAC);
  const LumoSocketHeader header = message->Header();
  EXPECT_EQ(header.signature, 0xAC);
  EXPECT_EQ(header.version, 1);
  EXPECT_EQ(header.channel, 2);
  EXPECT_EQ(header.type, 21);
  EXPECT_EQ(header.length, 3u);

  auto reply = MakeLumoReply(2, kLumoCommandFailed);
  EXPECT_EQ(reply->GetLength(), 0);
  // A reply without a payload has a null pointer, so readers must go by the length and not
  // dereference it.
  EXPECT_EQ(reply->Payload(), nullptr);
  EXPECT_EQ(reply->Header().length, 0u);

  // A negative length or a missing payload gives an empty message, not a read.
  EXPECT_EQ(MakeLumoMessage(2, 5, payload.data(), -4)->GetLength(), 0);
  EXPECT_EQ(MakeLumoMessage(2, 5, nullptr, 12)->GetLength(), 0);
}

TEST(LumoMessage, DecodesWholeRecordsAndIntegersAndIgnoresShortTails) {
  const Bytes first = Record(0x01020304, 2, 3, 4, 5, u"AB");
  const Bytes second = Record(7, 0xFFFF, 0, 0, 0, u"");
  Bytes twoAndTail = first;
  twoAndTail.insert(twoAndTail.end(), second.begin(), second.end());
  // Two records take 280 bytes, so growing to 300 leaves a tail of 20 filler bytes that must not
  // become a record.
  twoAndTail.resize(300, 0xEE);  // 20 bytes of a third record

  struct Case {
    const char* what;
    uint8_t type;
    Bytes payload;
    size_t records;
    std::vector<int32_t> values;
  };
  // The message type picks the decoder: types 1 and 11 give records, type 2 gives 32-bit integers,
  // and type 5 stays undecoded although its payload is a full record. Only whole items count, so 7
  // bytes give one integer and 139 bytes give no record. Integers are signed and low byte first:
  // FF FF FF FF is -1 and 00 01 00 00 is 256.
  const Case cases[] = {
      {"type 11, 300 bytes", 11, twoAndTail, 2, {}},
      {"type 1, one record", 1, first, 1, {}},
      {"type 1, 139 bytes", 1, Bytes(first.begin(), first.end() - 1), 0, {}},
      {"type 1, empty", 1, {}, 0, {}},
      {"type 2, 7 bytes", 2, {1, 0, 0, 0, 9, 9, 9}, 0, {1}},
      {"type 2, two values", 2, {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x01, 0x00, 0x00}, 0, {-1, 256}},
      {"type 5 is not decoded", 5, first, 0, {}},
  };
  for (const Case& c : cases) {
    const auto message = Received(2, c.type, c.payload);
    EXPECT_EQ(message->records.size(), c.records) << c.what;
    EXPECT_EQ(message->values, c.values) << c.what;
  }

  const auto message = Received(2, 11, twoAndTail);
  // ASSERT guards the indexing below, which would read outside the vector if a record were
  // missing.
  ASSERT_EQ(message->records.size(), 2u);
  const LumoDeviceRecord& r = message->records[0];
  EXPECT_EQ(r.type, 0x01020304u);
  EXPECT_EQ(r.count, 2);
  EXPECT_EQ(r.index, 3);
  EXPECT_EQ(r.height, 4);
  EXPECT_EQ(r.width, 5);
  EXPECT_EQ(r.model[0], u'A');
  EXPECT_EQ(r.model[1], u'B');
  EXPECT_EQ(r.model[2], 0);
  EXPECT_EQ(message->records[1].count, 0xFFFF);

  // A record written back gives the bytes it was read from.
  uint8_t image[LumoDeviceRecord::kBytes];
  r.Encode(image);
  EXPECT_EQ(Bytes(image, image + sizeof image), first);
}

TEST(LumoMessage, EngineDocumentIsPrintedExactly) {
  const auto message = MakeLumoReply(2, 4);
  // The func element carries the message type, 4 here, and the channel is not printed. The first
  // child stands on the root's own line and the later ones are indented on lines of their own, so
  // whitespace is part of the expected text.
  EXPECT_EQ(message->ToEngineXml(),
            "<root><header>LUMO_ENGINE</header>\n"
            "    <version>1.0</version>\n"
            "    <func>4</func>\n"
            "</root>\n");
}

TEST(LumoMessage, DeviceListDocumentIsPrintedExactly) {
  // The version is 1.000000 here but 1.0 in the plain engine document, so the two cannot share one
  // text. An empty list is still printed as an opening and a closing tag, not as a single empty
  // element.
  EXPECT_EQ(Received(2, 1, {})->ToDeviceListXml(),
            "<root><header>LUMO_ENGINE</header>\n"
            "    <version>1.000000</version>\n"
            "    <func>1</func>\n"
            "    <devList></devList>\n"
            "</root>\n");

  // The record holds count before index, but the document prints index first; with count 2 and
  // index 1, a mix-up of the two would show.
  Bytes payload = Record(3, 2, 1, 10, 20, u"K<&>");
  // The largest 32-bit type and 16-bit index must print as unsigned numbers; as signed ones both
  // would come out as -1.
  const Bytes second = Record(4294967295u, 0, 65535, 0, 0, u"");
  payload.insert(payload.end(), second.begin(), second.end());
  EXPECT_EQ(Received(2, 11, payload)->ToDeviceListXml(),
            "<root><header>LUMO_ENGINE</header>\n"
            "    <version>1.000000</version>\n"
            "    <func>11</func>\n"
            "    <devList><device><type>3</type>\n"
            "            <index>1</index>\n"
            "            <count>2</count>\n"
            "            <height>10</height>\n"
            "            <width>20</width>\n"
            "            <model>K&lt;&amp;&gt;</model>\n"
            "        </device>\n"
            "        <device><type>4294967295</type>\n"
            "            <index>65535</index>\n"
            "            <count>0</count>\n"
            "            <height>0</height>\n"
            "            <width>0</width>\n"
            "            <model></model>\n"
            "        </device>\n"
            "    </devList>\n"
            "</root>\n");
}

TEST(LumoMessage, ModelIsRenderedAsTheLowBytesOfItsUnits) {
  const std::u16string full(64, u'M');
  struct Case {
    const char* what;
    std::u16string model;
    std::string rendered;
  };
  // Each unit is cut to its low byte, not converted to UTF-8: U+00E9 becomes the single byte E9,
  // and U+0141 becomes 0x41, an "A". The end is judged after the cut, so U+0100 stops the text
  // although the unit is not zero. A model without a terminator ends at 64 units. The case with an
  // embedded zero passes its length, since the string would otherwise be built only up to that
  // zero.
  const Case cases[] = {
      {"ascii", u"AB", "AB"},
      {"latin unit keeps its low byte", u"\u00E9", "\xE9"},
      {"high byte dropped", u"\u0141", "A"},
      {"all 64 units, no terminator", full, std::string(64, 'M')},
      {"stops at the first zero unit", std::u16string(u"AB\0CD", 5), "AB"},
      {"a unit with a zero low byte ends the text", u"A\u0100B", "A"},
      {"quotes stay as they are", u"a\"b'c", "a\"b'c"},
      // A raw CR would be read back as LF: it goes as a reference.
      {"a CR is written as a reference", u"A\rB\r\nC", "A&#13;B&#13;\nC"},
      {"a tab and a LF of the text stay as they are", u"A\tB\nC", "A\tB\nC"},
  };
  for (const Case& c : cases) {
    const std::string xml = Received(2, 11, Record(1, 1, 1, 1, 1, c.model))->ToDeviceListXml();
    // The tags are part of the search, so the whole model must match and not just a piece of it.
    EXPECT_NE(xml.find("<model>" + c.rendered + "</model>"), std::string::npos) << c.what << "\n" << xml;
  }
}

TEST(LumoMessageTypes, TableIsUnambiguousAndNamesTheDocumentedTypes) {
  // The key needs the direction as well: on channel 2, type 5 is GROUP_DEVICES as a request and
  // DEVICE_LIST_TEXT as a push. A second entry with the same three parts would make lookups
  // ambiguous, and emplace reports it with false.
  std::set<std::tuple<uint8_t, LumoDirection, uint8_t>> keys;
  for (const LumoMessageType& entry : LumoMessageTypes()) {
    EXPECT_TRUE(keys.emplace(entry.channel, entry.direction, entry.type).second)
        << "twice: channel " << int(entry.channel) << " type " << int(entry.type);
    EXPECT_GE(entry.channel, 1);
    EXPECT_LE(entry.channel, 3);
    ASSERT_NE(entry.name, nullptr);
    EXPECT_STRNE(entry.name, "");
  }

  struct Case {
    uint8_t channel;
    LumoDirection direction;
    uint8_t type;
    const char* name;  // null: not documented
    LumoPayloadKind payload;
  };
  using D = LumoDirection;
  using P = LumoPayloadKind;
  // Channel 3 uses character codes as types, so 'O' is 79 and 'X' is 88. Names are not unique:
  // UPDATE_ONE is type 54 on channel 2 and type 88 on channel 3, so a name alone does not identify
  // an entry.
  const Case cases[] = {
      {2, D::kRequest, 5, "GROUP_DEVICES", P::kEditorText},
      {2, D::kPush, 5, "DEVICE_LIST_TEXT", P::kNarrowText},
      {2, D::kRequest, 3, "START_PREVIEW", P::kTimeAndPath},
      {2, D::kRequest, 11, "CreateVisualDevice", P::kDeviceRecords},
      {2, D::kRequest, 19, "VIDODEZ_PREVIEWVERSION", P::kUtf16Text},
      {2, D::kRequest, 54, "UPDATE_ONE", P::kNarrowText},
      {2, D::kAnswer, 130, "MESSAGE_CONTENT_UPDATE_PERCENTAGE", P::kSerialAndInt32},
      {2, D::kAnswer, 255, "COMMAND_FAILED", P::kIgnored},
      {1, D::kRequest, 2, "(relay)", P::kRelay},
      {3, D::kRequest, 'O', "SUPPORT_SOCKET", P::kNarrowText},
      {3, D::kRequest, 'X', "UPDATE_ONE", P::kNarrowText},
      {3, D::kRequest, '`', "MSG_TYPE_SERVICE_UPDATESTATUS", P::kIgnored},
      {3, D::kPush, 'W', "UPDATE_STARTED", P::kNarrowText},
      {3, D::kPush, '\\', "UPDATE_ALL_DONE_RESTART", P::kNarrowText},
      {3, D::kRequest, 1, nullptr, P::kIgnored},
      {1, D::kRequest, 11, nullptr, P::kIgnored},
      {0, D::kRequest, 5, nullptr, P::kIgnored},
  };
  for (const Case& c : cases) {
    const LumoMessageType* entry = FindLumoMessageType(c.channel, c.direction, c.type);
    if (c.name == nullptr) {
      // The casts make the numbers readable, as a uint8_t would be streamed as a character.
      EXPECT_EQ(entry, nullptr) << int(c.channel) << "/" << int(c.type);
      continue;
    }
    // ASSERT is needed because the next lines dereference the entry.
    ASSERT_NE(entry, nullptr) << c.name;
    EXPECT_STREQ(entry->name, c.name);
    EXPECT_EQ(entry->payload, c.payload) << c.name;
  }
}

TEST(LumoMessageTypes, ClientNamesForLogLines) {
  // Channel 0 has a name of its own, while 4 and 255 share the invalid one. The result is a
  // printable text even for channels outside the table, so a log line needs no null check for
  // them.
  EXPECT_STREQ(LumoClientName(0), "Unknown");
  EXPECT_STREQ(LumoClientName(1), "LumoService");
  EXPECT_STREQ(LumoClientName(2), "LumoVidodez");
  EXPECT_STREQ(LumoClientName(3), "RampartHouse");
  EXPECT_STREQ(LumoClientName(4), "<InvalidClientName>");
  EXPECT_STREQ(LumoClientName(255), "<InvalidClientName>");
}
