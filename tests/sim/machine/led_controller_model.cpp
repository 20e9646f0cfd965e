// An SMBus LED controller of the board.
//
// The controller has a 16-bit register space behind one auto-incrementing
// register pointer. A write-word with command 0x00 loads the pointer (the
// first byte on the wire is the high byte; bit 15 only marks the low register
// range and is not part of the address). The data commands then work at the
// pointer and move it on by each byte they move:
//   0x01 write byte, 0x02 write word, 0x03 block write (count byte first),
//   0x81 read byte, 0x82 read word (register order on the wire),
//   0x80 + n block read of n bytes (the count byte n first).
// Any other command is acknowledged and does nothing. A quick command is
// acknowledged. Registers the section does not set read 0.
//
// Registers set from the section: 0xC1 channel count, 0xC8 + i channel
// values, 0xE0 + i channel kinds, 0xAA-0xAD chained controller addresses,
// 0x1000 the 16-byte firmware id text (zero padded).
#include <algorithm>
#include <cstdio>
#include <vector>

#include "mb_models.h"

namespace sim {

namespace {

constexpr size_t kRegisterSpace = 0x8000;
constexpr uint16_t kPointerMask = 0x7FFF;
constexpr uint16_t kChannelCount = 0xC1;
constexpr uint16_t kChannelValues = 0xC8;
constexpr uint16_t kChannelKinds = 0xE0;
constexpr uint16_t kChain = 0xAA;
constexpr uint16_t kFirmwareId = 0x1000;
constexpr size_t kFirmwareIdBytes = 16;
constexpr const char* kKind = "led-controller";

class LedController : public SmbusDevice {
 public:
  explicit LedController(std::vector<uint8_t> registers) : registers_(std::move(registers)) {}

  bool Start(bool read) override {
    if (read) {
      reading_ = true;
      readCount_ = 0;
    } else {
      reading_ = false;
      haveCommand_ = false;
      data_.clear();
    }
    return true;
  }

  bool Write(uint8_t byte) override {
    if (!haveCommand_) {
      command_ = byte;
      haveCommand_ = true;
    } else {
      data_.push_back(byte);
    }
    return true;
  }

  uint8_t Read(bool) override {
    const bool block = command_ >= 0x80 && command_ != 0x81 && command_ != 0x82;
    if (block && readCount_++ == 0) return static_cast<uint8_t>(command_ - 0x80);
    if (command_ == 0x81 || command_ == 0x82 || block) return Next();
    return 0xFF;
  }

  void Stop() override {
    if (!reading_ && haveCommand_) Apply();
    reading_ = false;
    haveCommand_ = false;
    data_.clear();
  }

 private:
  uint8_t Next() {
    const uint8_t byte = registers_[pointer_];
    pointer_ = static_cast<uint16_t>((pointer_ + 1) & kPointerMask);
    return byte;
  }
  void Store(uint8_t byte) {
    registers_[pointer_] = byte;
    pointer_ = static_cast<uint16_t>((pointer_ + 1) & kPointerMask);
  }
  void Apply() {
    switch (command_) {
      case 0x00:
        if (data_.size() == 2) pointer_ = static_cast<uint16_t>((data_[0] << 8 | data_[1]) & kPointerMask);
        break;
      case 0x01:
        if (data_.size() == 1) Store(data_[0]);
        break;
      case 0x02:
        if (data_.size() == 2) {
          Store(data_[0]);
          Store(data_[1]);
        }
        break;
      case 0x03:
        if (!data_.empty())
          for (size_t i = 1; i < data_.size() && i <= data_[0]; ++i) Store(data_[i]);
        break;
      default:
        break;
    }
  }

  std::vector<uint8_t> registers_;
  uint16_t pointer_ = 0;
  uint8_t command_ = 0;
  bool haveCommand_ = false;
  bool reading_ = false;
  int readCount_ = 0;
  std::vector<uint8_t> data_;
};

std::string At(const Section& s) { return "line " + std::to_string(s.line) + ": "; }

bool PutHex(const Section& s, const char* key, uint16_t at, size_t limit, std::vector<uint8_t>& registers,
            std::string& error) {
  auto text = s.Find(key);
  if (!text) return true;
  std::vector<uint8_t> bytes;
  if (!ParseHexBytes(*text, bytes) || bytes.size() > limit) {
    error = std::string("bad ") + key + " (at most " + std::to_string(limit) + " hex bytes)";
    return false;
  }
  std::copy(bytes.begin(), bytes.end(), registers.begin() + at);
  return true;
}

}  // namespace

bool CheckLedController(Machine& machine, const Section& section, std::string& error) {
  uint64_t address = 0;
  if (!ParseNumber(section.argument, address) || address > 0xFE || (address & 1)) {
    error = "an LED controller needs its 8-bit bus address (bit 0 clear), e.g. [led-controller 0x80]";
    return false;
  }
  const std::string bus = SmbusBusName(section);
  for (const auto& s : machine.Text().sections)
    if (s.kind == "superio" && SmbusBusName(s) == bus) return true;
  return CheckSmbusDevice(machine, section, error);
}

bool CreateLedController(Machine&, SmbusBus& bus, const Section& section, std::string& error) {
  uint64_t address = 0;
  if (!ParseNumber(section.argument, address) || address > 0xFE || (address & 1)) {
    error = "bad bus address '" + section.argument + "'";
    return false;
  }
  std::vector<uint8_t> registers(kRegisterSpace, 0);
  if (auto channels = section.Find("channels")) {
    uint64_t n = 0;
    if (!ParseNumber(*channels, n) || n > 0xFF) {
      error = "bad channels";
      return false;
    }
    registers[kChannelCount] = static_cast<uint8_t>(n);
  }
  if (!PutHex(section, "channel-values", kChannelValues, kChannelKinds - kChannelValues, registers, error) ||
      !PutHex(section, "kinds", kChannelKinds, 0x20, registers, error) ||
      !PutHex(section, "chain", kChain, 4, registers, error))
    return false;
  if (auto text = section.Find("firmware")) {
    if (text->size() > kFirmwareIdBytes) {
      error = "firmware id text longer than 16 characters";
      return false;
    }
    std::copy(text->begin(), text->end(), registers.begin() + kFirmwareId);
  }
  // "register 0xNNNN = hex bytes": any other registers.
  if (!ApplyByteLines(section, "register ", registers, error)) return false;
  return bus.Attach(static_cast<uint8_t>(address), std::make_shared<LedController>(std::move(registers)), error);
}

void AttachLedControllers(Machine& machine, SmbusBus& bus) {
  for (const auto& k : SmbusDeviceKinds())
    if (std::string_view(k.kind) == kKind) return;  // the bus's own table builds them
  for (const auto& s : machine.Text().sections) {
    if (s.kind != kKind || SmbusBusName(s) != bus.Name()) continue;
    std::string error;
    if (!CreateLedController(machine, bus, s, error)) machine.errors.push_back(At(s) + kKind + ": " + error);
  }
}

}  // namespace sim
