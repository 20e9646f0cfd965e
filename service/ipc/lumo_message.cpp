// UI socket frames, the editor's payload records and the lighting engine
// documents built from a message.
#include "service/ipc/lumo_message.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include <tinyxml2.h>

#include "service/lighting/lighting_document.h"

namespace {

// Converts UI socket frames between wire bytes and objects, one byte at a time in little-endian
// order, so neither struct padding nor the host's byte order matters. Decoding a header only
// splits its 8 bytes; Check is the separate step that judges them. A LumoMessage keeps its own
// copy of the payload, and DecodePayload sorts bytes into records or integers by message type. The
// device list document is built from those records, so decoding has to come first. A static table
// describes the message types by channel, direction and type.
uint16_t ReadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t ReadU32(const uint8_t* p) {
  // Each byte is widened to uint32_t before its shift; as a promoted int, a top byte of 0x80 or
  // more would be shifted into the sign bit. The bytes 8C 00 00 00 give 140.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
void WriteU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void WriteU32(uint8_t* p, uint32_t v) {
  // Lowest byte first, the mirror of ReadU32: 300 is written as 2C 01 00 00.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The documents the lighting engine reads: header "LUMO_ENGINE", the format
// version and the message type as its function.
class EngineDocument : public LightingDocument {
 public:
  // std::to_string promotes the uint8_t to int, so type 11 becomes the text "11" and not the
  // character with code 11.
  EngineDocument(const char* version, uint8_t type)
      : LightingDocument("LUMO_ENGINE", version, "func", std::to_string(type)) {}
};

// The model as the engine reads it: the units up to the first zero unit, each
// reduced to its low byte.
std::string ModelText(const LumoDeviceRecord& record) {
  std::string text;
  // The loop is bounded by the array, so a model that fills all 64 units needs no terminator. The
  // zero test looks at the whole unit, before the reduction: 0x0141 is kept and becomes 0x41, "A".
  for (char16_t unit : record.model) {
    if (unit == 0) break;
    text += static_cast<char>(static_cast<uint8_t>(unit & 0xFF));
  }
  return text;
}

}  // namespace

// Returns string literals, which live as long as the program and must not be freed. 0 has its own
// name, apart from the values that match no channel.
const char* LumoClientName(uint8_t channel) {
  switch (channel) {
    case 0: return "Unknown";
    case kChannelLumoService: return "LumoService";
    case kChannelLumoVidodez: return "LumoVidodez";
    case kChannelRampartHouse: return "RampartHouse";
    default: return "<InvalidClientName>";
  }
}

// Copies the fields without judging them, so a header with a wrong signature or a huge length
// still decodes; call Check before acting on the length. The array reference makes a buffer of any
// other size a compile error.
LumoSocketHeader LumoSocketHeader::Decode(const uint8_t (&bytes)[kLumoHeaderBytes]) {
  LumoSocketHeader header;
  header.signature = bytes[0];
  header.version = bytes[1];
  header.channel = bytes[2];
  header.type = bytes[3];
  header.length = ReadU32(bytes + 4);
  return header;
}

void LumoSocketHeader::Encode(uint8_t (&bytes)[kLumoHeaderBytes]) const {
  // Signature and version are taken from the fields, not from the constants, so a decoded header
  // is written back exactly as it was read.
  bytes[0] = signature;
  bytes[1] = version;
  bytes[2] = channel;
  bytes[3] = type;
  WriteU32(bytes + 4, length);
}

LumoHeaderCheck LumoSocketHeader::Check() const {
  // The first failing test decides the verdict, so a frame with both a wrong signature and an
  // excessive length reports the signature.
  if (signature != kLumoSignature) return LumoHeaderCheck::kWrongSignature;
  if (version != kLumoVersion) return LumoHeaderCheck::kUnsupportedVersion;
  // Only the pair of zeros is refused. Channel 0 with type 5 passes, and so does a channel without
  // a name, such as 9.
  if (channel == 0 && type == 0) return LumoHeaderCheck::kUnknownSender;
  // The limit itself is accepted: 16,777,216 bytes pass and 16,777,217 are too long.
  if (length > kLumoMaxPayloadBytes) return LumoHeaderCheck::kTooLong;
  return LumoHeaderCheck::kOk;
}

// The caller must provide 140 readable bytes, as nothing here checks it. The five numbers take 4 +
// 4 * 2 = 12 bytes and the 64 model units the other 128. On the wire, height comes before width.
LumoDeviceRecord LumoDeviceRecord::Decode(const uint8_t* bytes) {
  LumoDeviceRecord record;
  record.type = ReadU32(bytes);
  record.count = ReadU16(bytes + 4);
  record.index = ReadU16(bytes + 6);
  record.height = ReadU16(bytes + 8);
  record.width = ReadU16(bytes + 10);
  for (size_t i = 0; i < kModelUnits; ++i) record.model[i] = static_cast<char16_t>(ReadU16(bytes + 12 + 2 * i));
  return record;
}

// Uses the same offsets as Decode; a change to one layout must be made in both, and in kBytes. All
// 64 model units are written, including those after a terminator.
void LumoDeviceRecord::Encode(uint8_t* bytes) const {
  WriteU32(bytes, type);
  WriteU16(bytes + 4, count);
  WriteU16(bytes + 6, index);
  WriteU16(bytes + 8, height);
  WriteU16(bytes + 10, width);
  for (size_t i = 0; i < kModelUnits; ++i) WriteU16(bytes + 12 + 2 * i, static_cast<uint16_t>(model[i]));
}

LumoMessage::LumoMessage(uint8_t channel_, uint8_t type_, const void* payload_, int32_t length_)
    : channel(channel_), type(type_) {
  // For a null pointer or a length of 0 or less, both payload and length keep their empty
  // defaults, so after construction length equals payload.size(). The fields are public, so code
  // that changes one must change the other.
  if (payload_ != nullptr && length_ > 0) {
    const auto* bytes = static_cast<const uint8_t*>(payload_);
    payload.assign(bytes, bytes + length_);
    length = length_;
  }
}

std::string LumoMessage::PayloadText(size_t from) const {
  // Without this test the size_t subtraction below would wrap for an offset past the end. With 10
  // payload bytes, offset 4 gives the last 6; zero bytes among them are kept, because the string
  // is built with an explicit length.
  if (from >= payload.size()) return {};
  return std::string(reinterpret_cast<const char*>(payload.data()) + from, payload.size() - from);
}

// Reads the buffer passed in, not the message's own payload, and appends, so decoding the same
// data twice doubles the entries.
bool LumoMessage::DecodePayload(const void* data, int32_t count) {
  // Nothing to decode counts as success. The test also has to come before the cast to size_t,
  // which would turn a negative count into a huge one.
  if (data == nullptr || count <= 0) return true;
  const auto* bytes = static_cast<const uint8_t*>(data);
  const auto total = static_cast<size_t>(count);
  if (type == 1 || type == 11) {
    // Runs only while a whole record fits. With 300 bytes, records are read at 0 and 140; the next
    // would end at 420, so the last 20 bytes are left.
    for (size_t offset = 0; offset + LumoDeviceRecord::kBytes <= total; offset += LumoDeviceRecord::kBytes) {
      records.push_back(LumoDeviceRecord::Decode(bytes + offset));
    }
  } else if (type == 2) {
    for (size_t offset = 0; offset + 4 <= total; offset += 4) {
      // Read unsigned, then converted, so FF FF FF FF becomes -1.
      values.push_back(static_cast<int32_t>(ReadU32(bytes + offset)));
    }
  }
  return true;
}

// Carries only the message type, none of the payload. The version text differs from the device
// list's "1.000000".
std::string LumoMessage::ToEngineXml() const { return EngineDocument("1.0", type).Print(); }

std::string LumoMessage::ToDeviceListXml() const {
  EngineDocument doc("1.000000", type);
  tinyxml2::XMLElement* list = doc.Parent(doc.Root(), "devList");
  // Uses the decoded records, not the raw payload; if DecodePayload has not run, the list has no
  // devices.
  for (const LumoDeviceRecord& record : records) {
    tinyxml2::XMLElement* device = doc.Parent(list, "device");
    doc.Leaf(device, "type", std::to_string(record.type));
    // The document puts index before count, the reverse of their order on the wire.
    doc.Leaf(device, "index", std::to_string(record.index));
    doc.Leaf(device, "count", std::to_string(record.count));
    doc.Leaf(device, "height", std::to_string(record.height));
    doc.Leaf(device, "width", std::to_string(record.width));
    doc.Leaf(device, "model", ModelText(record));
  }
  return doc.Print();
}

LumoSocketHeader LumoMessage::Header() const {
  LumoSocketHeader header;
  header.channel = channel;
  header.type = type;
  // The constructor never stores a negative length, so the cast does not wrap. Signature and
  // version keep the header's defaults.
  header.length = static_cast<uint32_t>(length);
  return header;
}

// The payload is copied, so the caller's buffer may go once this returns. The message lives until
// its last shared pointer is dropped.
LumoMessagePtr MakeLumoMessage(uint8_t channel, uint8_t type, const void* payload, int32_t length) {
  return std::make_shared<LumoMessage>(channel, type, payload, length);
}

LumoMessagePtr MakeLumoReply(uint8_t channel, uint8_t type) {
  // A null payload leaves length 0, so the header announces no bytes to follow.
  return std::make_shared<LumoMessage>(channel, type, nullptr, 0);
}

const std::vector<LumoMessageType>& LumoMessageTypes() {
  using D = LumoDirection;
  using P = LumoPayloadKind;
  constexpr uint8_t S = kChannelLumoService;
  constexpr uint8_t E = kChannelLumoVidodez;
  constexpr uint8_t R = kChannelRampartHouse;
  // Built on the first call, which C++ makes thread-safe for a local static, and never changed
  // after, so references and entry pointers stay valid. Names are not unique: editor requests 1,
  // 4, 7 and 8 share "ENGINE_FUNC".
  static const std::vector<LumoMessageType> table = {
      // The lighting service: its device lists and integer lists go on to the editor.
      {S, D::kRequest, 1, "(relay)", P::kRelay},
      {S, D::kRequest, 2, "(relay)", P::kRelay},
      // The lighting editor's requests.
      {E, D::kRequest, 1, "ENGINE_FUNC", P::kIgnored},
      {E, D::kRequest, 3, "START_PREVIEW", P::kTimeAndPath},
      {E, D::kRequest, 4, "ENGINE_FUNC", P::kIgnored},
      {E, D::kRequest, 5, "GROUP_DEVICES", P::kEditorText},
      {E, D::kRequest, 6, "MESSAGE_CONTENT_UPDATE", P::kIgnored},
      {E, D::kRequest, 7, "ENGINE_FUNC", P::kIgnored},
      {E, D::kRequest, 8, "ENGINE_FUNC", P::kIgnored},
      {E, D::kRequest, 9, "SYNC_STATUS_REFRESH", P::kIgnored},
      {E, D::kRequest, 10, "MESSAGE_CONTENT_XML_CHANGE", P::kIgnored},
      {E, D::kRequest, 11, "CreateVisualDevice", P::kDeviceRecords},
      {E, D::kRequest, 14, "END_PREVIEW", P::kTimeAndPath},
      {E, D::kRequest, 15, "SAVE_APPLY", P::kTimeAndPath},
      {E, D::kRequest, 16, "VIDODEZ_SET_SCRIPT", P::kEditorText},
      {E, D::kRequest, 17, "VIDODEZ_RENAME_SCRIPT", P::kEditorText},
      {E, D::kRequest, 18, "VIDODEZ_DELETE_SCRIPT", P::kEditorText},
      {E, D::kRequest, 19, "VIDODEZ_PREVIEWVERSION", P::kUtf16Text},
      {E, D::kRequest, 20, "VIDODEZ_SAVE_SCRIPT", P::kEditorText},
      {E, D::kRequest, 24, "AP_VERSION", P::kIgnored},
      {E, D::kRequest, 47, "SUPPORT_SOCKET", P::kIgnored},
      {E, D::kRequest, 49, "RETURN_DEVICE_LIST", P::kIgnored},
      {E, D::kRequest, 51, "CHECKVERSION", P::kIgnored},
      {E, D::kRequest, 53, "UPDATE_ALL", P::kIgnored},
      {E, D::kRequest, 54, "UPDATE_ONE", P::kNarrowText},
      {E, D::kRequest, 128, "MESSAGE_CONTENT_KOVASYS", P::kSerial},
      {E, D::kRequest, 129, "MESSAGE_CONTENT_NEED_UPDATE_OR_NOT", P::kSerial},
      {E, D::kRequest, 130, "MESSAGE_CONTENT_UPDATE_PERCENTAGE", P::kSerial},
      // The service's answers to the editor.
      {E, D::kAnswer, 21, "SERVICE_VERSION", P::kNarrowText},
      {E, D::kAnswer, 22, "DEVICE_RESCAN_START", P::kNarrowText},
      {E, D::kAnswer, 24, "AP_VERSION", P::kXmlText},
      {E, D::kAnswer, 26, "SAVE_APPLY_END", P::kNarrowText},
      {E, D::kAnswer, 47, "SUPPORT_SOCKET", P::kNarrowText},
      {E, D::kAnswer, 50, "(answer to RETURN_DEVICE_LIST)", P::kXmlText},
      {E, D::kAnswer, 52, "(answer to CHECKVERSION)", P::kNarrowText},
      {E, D::kAnswer, 57, "UPDATE_END", P::kNarrowText},
      {E, D::kAnswer, 128, "MESSAGE_CONTENT_KOVASYS", P::kSerialAndFlag},
      {E, D::kAnswer, 129, "MESSAGE_CONTENT_NEED_UPDATE_OR_NOT", P::kSerialAndFlag},
      {E, D::kAnswer, 130, "MESSAGE_CONTENT_UPDATE_PERCENTAGE", P::kSerialAndInt32},
      {E, D::kAnswer, kLumoCommandFailed, "COMMAND_FAILED", P::kIgnored},
      // Pushed to the editor.
      {E, D::kPush, 1, "(relay)", P::kRelay},
      {E, D::kPush, 2, "(relay)", P::kRelay},
      {E, D::kPush, 5, "DEVICE_LIST_TEXT", P::kNarrowText},
      {E, D::kPush, 12, "DEVICE_NEED_UPDATE", P::kUtf16Text},
      {E, D::kPush, 22, "DEVICE_RESCAN_START", P::kNarrowText},
      {E, D::kPush, 23, "DEVICE_RESCAN_STATE", P::kNarrowText},
      {E, D::kPush, 25, "LS_CONNECTION_CLOSE", P::kNarrowText},
      {E, D::kPush, 54, "(item start)", P::kNarrowText},
      {E, D::kPush, 55, "VIDODEZ_UPDATE_SUCCEEDED", P::kNarrowText},
      {E, D::kPush, 56, "VIDODEZ_UPDATE_FAILED", P::kNarrowText},
      {E, D::kPush, 58, "VIDODEZ_UPDATE_PROGRESS", P::kNarrowText},
      {E, D::kPush, 95, "UPDATE_PROGRESS", P::kNarrowText},
      // The control-centre app's requests.
      {R, D::kRequest, 79, "SUPPORT_SOCKET", P::kNarrowText},
      {R, D::kRequest, 81, "RETURN_DEVICE_LIST", P::kIgnored},
      {R, D::kRequest, 83, "CHECKVERSION", P::kIgnored},
      {R, D::kRequest, 85, "UPDATE_ALL", P::kIgnored},
      {R, D::kRequest, 86, "UPDATE_ALL", P::kIgnored},
      {R, D::kRequest, 87, "UPDATE_ONE", P::kNarrowText},
      {R, D::kRequest, 88, "UPDATE_ONE", P::kNarrowText},
      {R, D::kRequest, 93, "MSG_TYPE_CHECK_DEVICE_INFO", P::kNarrowText},
      {R, D::kRequest, 94, "MSG_TYPE_CHECK_FW_DEVICE_STATUS", P::kNarrowText},
      {R, D::kRequest, 96, "MSG_TYPE_SERVICE_UPDATESTATUS", P::kIgnored},
      // The service's answers to the app.
      {R, D::kAnswer, 79, "SUPPORT_SOCKET", P::kNarrowText},
      {R, D::kAnswer, 82, "(answer to RETURN_DEVICE_LIST)", P::kXmlText},
      {R, D::kAnswer, 84, "(answer to CHECKVERSION)", P::kNarrowText},
      {R, D::kAnswer, 93, "MSG_TYPE_CHECK_DEVICE_INFO", P::kNarrowText},
      {R, D::kAnswer, 94, "MSG_TYPE_CHECK_FW_DEVICE_STATUS", P::kNarrowText},
      {R, D::kAnswer, 96, "MSG_TYPE_SERVICE_UPDATESTATUS", P::kNarrowText},
      // Pushed to the app.
      {R, D::kPush, 87, "UPDATE_STARTED", P::kNarrowText},
      {R, D::kPush, 89, "UPDATE_SUCCEEDED", P::kNarrowText},
      {R, D::kPush, 90, "UPDATE_FAILED", P::kNarrowText},
      {R, D::kPush, 91, "UPDATE_ALL_DONE", P::kNarrowText},
      {R, D::kPush, 92, "UPDATE_ALL_DONE_RESTART", P::kNarrowText},
      {R, D::kPush, 95, "UPDATE_PROGRESS", P::kNarrowText},
      {R, D::kPush, 96, "MSG_TYPE_SERVICE_UPDATESTATUS", P::kNarrowText},
  };
  return table;
}

// A linear search on all three keys, since a type alone is ambiguous: for the editor, 54 is
// "UPDATE_ONE" as a request but "(item start)" as a push. The result points into the static table
// and must not be freed.
const LumoMessageType* FindLumoMessageType(uint8_t channel, LumoDirection direction, uint8_t type) {
  const auto& table = LumoMessageTypes();
  const auto it = std::find_if(table.begin(), table.end(), [&](const LumoMessageType& entry) {
    return entry.channel == channel && entry.direction == direction && entry.type == type;
  });
  return it == table.end() ? nullptr : &*it;
}
