// Pipe message header and the device and device-SDK bodies.
#include "service/ipc/vpap_message.h"

#include <algorithm>

#include "platform/text.h"

namespace {

// Turns pipe messages into little-endian bytes and back, a byte at a time, so the layout depends
// on neither struct padding nor the host's byte order. Decode takes the header as it comes and
// Check gives the verdict, so a reader calls Check before it acts on the length. Each body keeps
// its entries in a vector, filled by AddDevice or Set when sending and by Parse when receiving.
// Serialise rebuilds the output buffer from that vector on each call. The device type table at the
// end stands apart from the messages.
uint32_t ReadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

void WriteU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void WriteU16(uint8_t* p, char16_t v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>(v >> 8);
}

char16_t ReadU16(const uint8_t* p) { return static_cast<char16_t>(p[0] | (p[1] << 8)); }

// Copies the text into a zero-filled field of `units` units, cut so that the
// field keeps its terminator and no surrogate pair is split.
void FillField(char16_t* field, size_t units, std::wstring_view text) {
  std::u16string utf16 = platform::WideToUtf16(text);
  // The limit counts UTF-16 units, because that is what the field holds: a name field of 48 units
  // keeps at most 47 of them.
  if (utf16.size() > units - 1) {
    utf16.resize(units - 1);
    // A high surrogate at the end has just lost its partner to the cut. With a pair at indexes 46
    // and 47 of a name, the cut keeps index 46 and this drops it, leaving 46 units.
    if (!utf16.empty() && utf16.back() >= 0xD800 && utf16.back() <= 0xDBFF) utf16.pop_back();
  }
  std::fill(field, field + units, u'\0');
  std::copy(utf16.begin(), utf16.end(), field);
}

std::wstring FieldText(const char16_t* field, size_t units) { return platform::Utf16ToWide(field, units); }

}  // namespace

// ---------------------------------------------------------------------------
// Header

VPAPHeader VPAPHeader::ForPayload(uint8_t payloadType, uint32_t length) {
  VPAPHeader header;
  header.payloadType = payloadType;
  header.length = length;
  return header;
}

VPAPHeader VPAPHeader::Decode(const uint8_t (&bytes)[kVPAPHeaderBytes]) {
  VPAPHeader header;
  header.signature = bytes[0];
  header.version = bytes[1];
  header.command = bytes[2];
  header.payloadType = bytes[3];
  header.length = ReadU32(bytes + 4);
  return header;
}

void VPAPHeader::Encode(uint8_t (&bytes)[kVPAPHeaderBytes]) const {
  bytes[0] = signature;
  bytes[1] = version;
  bytes[2] = command;
  bytes[3] = payloadType;
  WriteU32(bytes + 4, length);
}

VPAPHeaderCheck VPAPHeader::Check() const {
  if (signature != kVPAPSignature) return VPAPHeaderCheck::kWrongSignature;
  // Versions 0, 1 and 2 all pass, although the service itself writes 2.
  if (version >= 3) return VPAPHeaderCheck::kUnsupportedVersion;
  if (length > kVPAPMaxPayloadBytes) return VPAPHeaderCheck::kTooLong;
  return VPAPHeaderCheck::kOk;
}

// ---------------------------------------------------------------------------
// Device message

std::wstring DeviceEntry::Name() const { return FieldText(name, kNameUnits); }
std::wstring DeviceEntry::Id() const { return FieldText(id, kIdUnits); }

VPAPDeviceMessage::VPAPDeviceMessage(uint8_t action) : action_(action) {}

void VPAPDeviceMessage::AddDevice(int32_t type, std::wstring_view name, std::wstring_view id) {
  DeviceEntry entry;
  entry.type = type;
  FillField(entry.name, DeviceEntry::kNameUnits, name);
  FillField(entry.id, DeviceEntry::kIdUnits, id);
  entries_.push_back(entry);
}

const uint8_t* VPAPDeviceMessage::Serialise(int32_t& length) {
  // Two bytes for code and action, then the entries: three devices give 2 + 3 * 164 = 494 bytes.
  // The assign may move the buffer, which ends the life of a pointer returned earlier.
  output_.assign(2 + DeviceEntry::kBytes * entries_.size(), 0);
  output_[0] = code_;
  output_[1] = action_;
  uint8_t* p = output_.data() + 2;
  for (const DeviceEntry& entry : entries_) {
    WriteU32(p, static_cast<uint32_t>(entry.type));
    for (size_t i = 0; i < DeviceEntry::kNameUnits; ++i) WriteU16(p + 4 + 2 * i, entry.name[i]);
    // The id starts after the type and the name, at 4 + 2 * 48 = 100, and ends at 100 + 2 * 32 =
    // 164, which is kBytes. Changing a field size means changing kBytes too.
    for (size_t i = 0; i < DeviceEntry::kIdUnits; ++i) WriteU16(p + 4 + 2 * DeviceEntry::kNameUnits + 2 * i, entry.id[i]);
    p += DeviceEntry::kBytes;
  }
  length = static_cast<int32_t>(output_.size());
  return output_.data();
}

int32_t VPAPDeviceMessage::Parse(const uint8_t* bytes, uint32_t count) {
  // The null and zero tests must come before bytes[0] is read.
  if (bytes == nullptr || count == 0 || bytes[0] != code_ || count < 2) return 0;
  action_ = bytes[1];
  // Only whole blocks are read. With 400 bytes, blocks start at 2 and 166, a third would end at
  // 494, and the last 70 bytes are ignored.
  for (size_t offset = 2; offset + DeviceEntry::kBytes <= count; offset += DeviceEntry::kBytes) {
    const uint8_t* p = bytes + offset;
    DeviceEntry entry;
    entry.type = static_cast<int32_t>(ReadU32(p));
    for (size_t i = 0; i < DeviceEntry::kNameUnits; ++i) entry.name[i] = ReadU16(p + 4 + 2 * i);
    for (size_t i = 0; i < DeviceEntry::kIdUnits; ++i) entry.id[i] = ReadU16(p + 4 + 2 * DeviceEntry::kNameUnits + 2 * i);
    entries_.push_back(entry);
  }
  return 1;
}

// ---------------------------------------------------------------------------
// Device-SDK message

void VPAPDeviceSDKMessage::Set(int32_t id, int32_t value) {
  // Only the first pair with the id is found. Set never creates a second one, but Parse appends
  // without looking for duplicates.
  const auto it = std::find_if(pairs_.begin(), pairs_.end(), [id](const auto& pair) { return pair.first == id; });
  if (it != pairs_.end()) {
    it->second = value;
  } else {
    pairs_.emplace_back(id, value);
  }
}

const uint8_t* VPAPDeviceSDKMessage::Serialise(int32_t& length) {
  // One code byte and four count bytes come first, so two pairs make 5 + 16 = 21 bytes.
  output_.assign(5 + 8 * pairs_.size(), 0);
  output_[0] = code_;
  WriteU32(output_.data() + 1, static_cast<uint32_t>(pairs_.size()));
  uint8_t* p = output_.data() + 5;
  for (const auto& [id, value] : pairs_) {
    WriteU32(p, static_cast<uint32_t>(id));
    WriteU32(p + 4, static_cast<uint32_t>(value));
    p += 8;
  }
  length = static_cast<int32_t>(output_.size());
  return output_.data();
}

int32_t VPAPDeviceSDKMessage::Parse(const uint8_t* bytes, uint32_t count) {
  if (bytes == nullptr || count == 0 || bytes[0] != code_) return 0;
  if (count < 5) return 0;  // shorter than its code and pair count
  // With 20 bytes, one pair is read from offset 5; the next would end at 21 and is left out.
  for (size_t offset = 5; offset + 8 <= count; offset += 8) {
    pairs_.emplace_back(static_cast<int32_t>(ReadU32(bytes + offset)), static_cast<int32_t>(ReadU32(bytes + offset + 4)));
  }
  return 1;
}

// ---------------------------------------------------------------------------
// Device type codes

const std::vector<DeviceTypeCodeEntry>& DeviceTypeCodes() {
  // Built once, on the first call, so the returned reference stays valid for later callers. Each
  // code is a single bit of its own.
  static const std::vector<DeviceTypeCodeEntry> table = {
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
      {L"Spotlight", 0x4000},
      {L"Terminal", 0x8000},
      {L"Microphone", 0x10000},
      {L"HDD", 0x20000},
      {L"AIO Cooler", 0x2000},
      {L"OLED", 0x80000},
      {L"Node", 0x100000},
      {L"Sensor Box", 0x200000},
      {L"EXT_SSD", 0x400000},
      {L"M2_SSD", 0x800000},
      {L"Bootloader", 0x1000000},
      {L"Headset Stand", 0x2000000},
      {L"Case", 0x4000000},
      {L"Audio Adapter", 0x8000000},
  };
  return table;
}

int32_t DeviceTypeCode(std::wstring_view typeName) {
  for (const DeviceTypeCodeEntry& entry : DeviceTypeCodes()) {
    if (typeName == entry.name) return entry.code;
  }
  return 0;
}
