// Messages of the UI socket (127.0.0.1:13030). Every frame is an 8-byte
// header {0xAC, 0x01, channel, type, uint32 LE payload length} followed by
// exactly that many payload bytes (docs/ui-socket-messages.md). LumoMessage
// carries one frame through the service; the editor's device records and
// integer lists are decoded from its payload, and a message can be rendered
// as the lighting engine's XML documents.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

inline constexpr uint8_t kLumoSignature = 0xAC;
inline constexpr uint8_t kLumoVersion = 0x01;
inline constexpr size_t kLumoHeaderBytes = 8;
// The largest payload a receiver accepts. Nothing the apps send comes near it;
// a header announcing more is refused instead of allocating what it claims.
inline constexpr uint32_t kLumoMaxPayloadBytes = 16u * 1024u * 1024u;

// Channel bytes: who the message comes from or goes to.
inline constexpr uint8_t kChannelLumoService = 1;    // the lighting service
inline constexpr uint8_t kChannelLumoVidodez = 2;    // the lighting editor
inline constexpr uint8_t kChannelRampartHouse = 3;   // the control-centre app

// The name of a channel for log lines: "LumoService", "LumoVidodez",
// "RampartHouse", "Unknown" for 0, "<InvalidClientName>" for any other.
const char* LumoClientName(uint8_t channel);

// The verdict on a received header, in the order a receiver tests it.
enum class LumoHeaderCheck {
  kOk,
  kWrongSignature,      // first byte is not 0xAC
  kUnsupportedVersion,  // second byte is not 0x01
  kUnknownSender,       // channel 0 together with type 0
  kTooLong,             // length above kLumoMaxPayloadBytes
};

struct LumoSocketHeader {
  uint8_t signature = kLumoSignature;
  uint8_t version = kLumoVersion;
  uint8_t channel = 0;
  uint8_t type = 0;
  uint32_t length = 0;

  static LumoSocketHeader Decode(const uint8_t (&bytes)[kLumoHeaderBytes]);
  void Encode(uint8_t (&bytes)[kLumoHeaderBytes]) const;
  LumoHeaderCheck Check() const;
};

// One device of the editor's lists (types 1 and 11): 140 bytes on the wire.
struct LumoDeviceRecord {
  static constexpr size_t kBytes = 140;
  static constexpr size_t kModelUnits = 64;
  uint32_t type = 0;
  uint16_t count = 0;
  uint16_t index = 0;
  uint16_t height = 0;
  uint16_t width = 0;
  char16_t model[kModelUnits] = {};

  // Reads one record from exactly kBytes bytes.
  static LumoDeviceRecord Decode(const uint8_t* bytes);
  void Encode(uint8_t* bytes) const;
};

class LumoMessage {
 public:
  // Copies `length` bytes of `payload` (none when length <= 0 or payload is null).
  LumoMessage(uint8_t channel, uint8_t type, const void* payload, int32_t length);
  virtual ~LumoMessage() = default;
  LumoMessage(const LumoMessage&) = delete;
  LumoMessage& operator=(const LumoMessage&) = delete;

  int32_t GetLength() const { return length; }
  const uint8_t* Payload() const { return payload.empty() ? nullptr : payload.data(); }
  // The payload bytes from `from` on as narrow text; empty from the end on.
  std::string PayloadText(size_t from = 0) const;

  // Types 1 and 11: one record per whole 140 bytes; type 2: one int32 per whole
  // 4 bytes; other types: nothing. A short tail is ignored. Appends; true.
  bool DecodePayload(const void* data, int32_t length);

  // The lighting engine's documents, as narrow text.
  std::string ToEngineXml() const;
  std::string ToDeviceListXml() const;

  // The header a sender writes for this message.
  LumoSocketHeader Header() const;

  uint8_t signature = kLumoSignature;
  uint8_t channel = 0;
  uint8_t type = 0;
  std::vector<LumoDeviceRecord> records;
  std::vector<int32_t> values;
  std::vector<uint8_t> payload;
  int32_t length = 0;
};

using LumoMessagePtr = std::shared_ptr<LumoMessage>;

LumoMessagePtr MakeLumoMessage(uint8_t channel, uint8_t type, const void* payload, int32_t length);
// A message without payload, e.g. COMMAND_FAILED.
LumoMessagePtr MakeLumoReply(uint8_t channel, uint8_t type);

// ---------------------------------------------------------------------------
// The message types. A type number means different things depending on the
// channel and on who sends it (type 5 from the editor groups devices, type 5
// to the editor is its device list), so the table is keyed by all three.

enum class LumoDirection : uint8_t {
  kRequest,  // app -> service
  kAnswer,   // service -> app, in answer to a request
  kPush,     // service -> app, on the service's own initiative
};

enum class LumoPayloadKind : uint8_t {
  kIgnored,          // no payload, or one the service does not read
  kNarrowText,       // UTF-8 bytes, no terminator
  kUtf16Text,        // UTF-16LE units, no terminator
  kEditorText,       // narrow until the editor announced its version (type 19), then UTF-16
  kTimeAndPath,      // int32 time, then a file path as kEditorText
  kDeviceRecords,    // LumoDeviceRecord, back to back
  kIntList,          // int32 values, back to back
  kRelay,            // the lighting service's own payload, passed on unchanged
  kSerial,           // int32 serial
  kSerialAndFlag,    // int32 serial, uint8 flag
  kSerialAndInt32,   // int32 serial, int32 value
  kXmlText,          // a narrow XML document
};

struct LumoMessageType {
  uint8_t channel;
  LumoDirection direction;
  uint8_t type;
  const char* name;
  LumoPayloadKind payload;
};

inline constexpr uint8_t kLumoCommandFailed = 255;

// Every documented message type.
const std::vector<LumoMessageType>& LumoMessageTypes();
// The entry for (channel, direction, type), or null when none is documented.
const LumoMessageType* FindLumoMessageType(uint8_t channel, LumoDirection direction, uint8_t type);
