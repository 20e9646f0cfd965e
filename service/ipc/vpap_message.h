// Messages of the control-centre pipe: the 8-byte header ahead of every
// message {0x23, version, command, payload type, uint32 LE length} and the two
// binary bodies, a device list (code 0xAE) and a list of id/value pairs (code
// 0xA1). The third body, the value set, is KovaValueSet. Byte layouts in
// docs/pipe-messages.md. Message objects belong to the thread that builds them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

inline constexpr uint8_t kVPAPSignature = 0x23;
inline constexpr uint8_t kVPAPVersion = 2;  // what the service writes
inline constexpr size_t kVPAPHeaderBytes = 8;
// The largest payload a reader takes; a header announcing more is refused
// instead of allocating what it claims.
inline constexpr uint32_t kVPAPMaxPayloadBytes = 16u * 1024u * 1024u;

inline constexpr uint8_t kVPAPCommandMessage = 1;
inline constexpr uint8_t kVPAPCommandDeviceDataRequest = 2;  // PIPE_DEVICE_DATA_REQUEST

inline constexpr uint8_t kVPAPPayloadDeviceMessage = 1;
inline constexpr uint8_t kVPAPPayloadDeviceSDKMessage = 2;
inline constexpr uint8_t kVPAPPayloadValueSet = 3;

// The verdict on a received header, in the order a reader tests it.
enum class VPAPHeaderCheck {
  kOk,
  kWrongSignature,      // first byte is not 0x23
  kUnsupportedVersion,  // version 3 or above
  kTooLong,             // length above kVPAPMaxPayloadBytes
};

struct VPAPHeader {
  uint8_t signature = kVPAPSignature;
  uint8_t version = kVPAPVersion;
  uint8_t command = kVPAPCommandMessage;
  uint8_t payloadType = 0;
  uint32_t length = 0;

  // The header the service writes: 0x23, 0x02, 0x01, payload type, length.
  static VPAPHeader ForPayload(uint8_t payloadType, uint32_t length);
  static VPAPHeader Decode(const uint8_t (&bytes)[kVPAPHeaderBytes]);
  void Encode(uint8_t (&bytes)[kVPAPHeaderBytes]) const;
  VPAPHeaderCheck Check() const;
};

class VPAPMessage {
 public:
  virtual ~VPAPMessage() = default;
  // The wire bytes; the buffer stays valid until the next Serialise or the
  // message's end.
  virtual const uint8_t* Serialise(int32_t& length) = 0;
  // 1 when the bytes were taken, 0 when refused. Never reads beyond `count`.
  virtual int32_t Parse(const uint8_t* bytes, uint32_t count) = 0;
};

// One device of a device message: 164 bytes on the wire.
struct DeviceEntry {
  static constexpr size_t kBytes = 164;
  static constexpr size_t kNameUnits = 48;
  static constexpr size_t kIdUnits = 32;
  int32_t type = 0;
  char16_t name[kNameUnits] = {};
  char16_t id[kIdUnits] = {};

  // The texts up to their terminator (or the end of the field).
  std::wstring Name() const;
  std::wstring Id() const;
};

class VPAPDeviceMessage : public VPAPMessage {
 public:
  static constexpr uint8_t kCode = 0xAE;
  explicit VPAPDeviceMessage(uint8_t action);
  ~VPAPDeviceMessage() override = default;

  // Appends a device. A name longer than 47 characters or an id longer than 31
  // is cut to fit its field (the field keeps its terminator).
  void AddDevice(int32_t type, std::wstring_view name, std::wstring_view id);

  // code, action, then each entry's 164 bytes.
  const uint8_t* Serialise(int32_t& length) override;
  // Refuses an empty body, one of another code, or one shorter than 2 bytes;
  // else takes the action and appends one entry per whole 164-byte block.
  int32_t Parse(const uint8_t* bytes, uint32_t count) override;

  uint8_t Code() const { return code_; }
  uint8_t Action() const { return action_; }
  const std::vector<DeviceEntry>& Entries() const { return entries_; }

 private:
  uint8_t code_ = kCode;
  uint8_t action_;
  std::vector<DeviceEntry> entries_;
  std::vector<uint8_t> output_;
};

class VPAPDeviceSDKMessage : public VPAPMessage {
 public:
  static constexpr uint8_t kCode = 0xA1;
  VPAPDeviceSDKMessage() = default;
  ~VPAPDeviceSDKMessage() override = default;

  // Replaces the value of the pair with this id, or appends a new pair.
  void Set(int32_t id, int32_t value);

  // code, uint32 LE pair count, then each pair as int32 id and int32 value.
  const uint8_t* Serialise(int32_t& length) override;
  // Refuses an empty body, one of another code, or one shorter than its fixed
  // part (5 bytes); else appends one pair per whole 8-byte block from offset 5
  // (the count field is not consulted).
  int32_t Parse(const uint8_t* bytes, uint32_t count) override;

  uint8_t Code() const { return code_; }
  const std::vector<std::pair<int32_t, int32_t>>& Pairs() const { return pairs_; }

 private:
  uint8_t code_ = kCode;
  std::vector<std::pair<int32_t, int32_t>> pairs_;
  std::vector<uint8_t> output_;
};

struct DeviceTypeCodeEntry {
  const wchar_t* name;
  int32_t code;
};

// The device type names with their bit codes, in the order they are tested.
const std::vector<DeviceTypeCodeEntry>& DeviceTypeCodes();
// The code of the name (exact, case-sensitive match), 0 for any other name.
int32_t DeviceTypeCode(std::wstring_view typeName);
