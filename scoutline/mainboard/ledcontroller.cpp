// SMBus LED controller access.
#include "scoutline/mainboard/ledcontroller.h"

#include <algorithm>

namespace {

constexpr const wchar_t* kControllerMutex = L"Global\\KOVA_LUMO_SMBUS_MUTEX";
constexpr uint32_t kMutexWaitMs = 1000;
constexpr uint16_t kLowRangeFlag = 0x8000;
constexpr uint16_t kLowRangeEnd = 0x1000;
constexpr int kBlockCapableBit = 0x10;

// SMBus commands of the controller.
constexpr uint8_t kCmdSelect = 0x00;
constexpr uint8_t kCmdWriteByte = 0x01;
constexpr uint8_t kCmdWriteWord = 0x02;
constexpr uint8_t kCmdWriteBlock = 0x03;
// Sixteen bytes give command 0x90. Counts 1 and 2 would give 0x81 and 0x82, the byte and word
// commands below, so readData uses block reads from 3 bytes up.
constexpr uint8_t kCmdReadBlock = 0x80;  // + byte count
constexpr uint8_t kCmdReadByte = 0x81;
constexpr uint8_t kCmdReadWord = 0x82;

}  // namespace

std::string firmwareIdText(const std::vector<uint8_t>& bytes) {
  std::string text;
  // Zero bytes are replaced, not dropped, so the text keeps the length of the input and a zero
  // byte can match a '0' in an id.
  for (uint8_t b : bytes) text.push_back(b == 0 ? '0' : static_cast<char>(b));
  return text;
}

int generationFromId(const std::string& text, bool withGeneration4) {
  auto has = [&text](const char* id) { return text.find(id) != std::string::npos; };
  // The ids are searched anywhere in the text, not just at its start.
  if (has("LMMA0-E6K5") || has("LMDA0-E6K5")) return kGeneration2;
  if (has("LMMA0-E8K4")) return kGeneration3;
  if (withGeneration4 && has("LMDM0-E6K5")) return kGeneration4;
  return kGenerationOther;
}

uint16_t BaseEc3572::remap(uint16_t reg, int gen) {
  // Other generations use the register number unchanged. For generation 2 the offset depends on
  // the range: 0x0A becomes 0x10A, 0x20 becomes 0x170 and 0xC1 becomes 0x1D1.
  if (gen != kGeneration2) return reg;
  if (reg < 0x10) return static_cast<uint16_t>(reg + 0x100);
  if (reg < 0xB0) return static_cast<uint16_t>(reg + 0x150);
  return static_cast<uint16_t>(reg + 0x110);
}

int BaseEc3572::detectBaseGeneration() {
  std::vector<uint8_t> bytes;
  // Uses the unmapped read, because the mapped one needs the generation being looked for. A failed
  // read gives kGenerationOther, which is not 0, so callers store it and do not try again.
  if (!readRegisters(kRegFirmwareId, bytes, kFirmwareIdBytes)) return kGenerationOther;
  return generationFromId(firmwareIdText(bytes), false);
}

bool BaseEc3572::readMappedRegisters(uint16_t reg, std::vector<uint8_t>& out, int count) {
  // Detection takes and releases the mutex by itself before the real transfer takes it again.
  if (generation == 0) generation = detectBaseGeneration();
  return readRegisters(remap(reg, generation), out, count);
}

bool BaseEc3572::writeMappedRegisters(uint16_t reg, const std::vector<uint8_t>& bytes) {
  if (generation == 0) generation = detectBaseGeneration();
  return writeRegisters(remap(reg, generation), bytes);
}

Ec3572::Ec3572(std::shared_ptr<gs::Smbus> controller, uint8_t address)
    : address_(address), controller_(std::move(controller)), mutex_(kControllerMutex) {}

// Selecting a register and moving its data must happen under one hold of the mutex, or another
// process could move the register pointer in between. The work passed in uses calls that take no
// lock themselves, such as selectRegister and readData.
template <typename Work>
bool Ec3572::locked(Work work) {
  if (!controller_) return false;
  platform::ScopedNamedLock held(mutex_, kMutexWaitMs);
  if (!held.Held()) return false;
  return work();
}

// Dereferences controller_, so callers test it first, either through locked or directly as
// readData does.
bool Ec3572::blockCapable() const { return (controller_->typeId() & kBlockCapableBit) != 0; }

bool Ec3572::selectRegister(uint16_t reg) {
  // Registers below 0x1000 are sent with the top bit set: 0xC1 goes out as 0x80C1. The firmware id
  // register 0x1000 is just past that range and goes out as it is.
  const uint16_t value = reg < kLowRangeEnd ? static_cast<uint16_t>(kLowRangeFlag | reg) : reg;
  return controller_->writeWord(address_, kCmdSelect, value);
}

bool Ec3572::readRegister(uint16_t reg, uint8_t& value) {
  return locked([&] { return selectRegister(reg) && controller_->readByte(address_, kCmdReadByte, value); });
}

bool Ec3572::writeRegister(uint16_t reg, uint8_t value) {
  return locked([&] { return selectRegister(reg) && controller_->writeByte(address_, kCmdWriteByte, value); });
}

bool Ec3572::readRegisterWord(uint16_t reg, uint16_t& value) {
  return locked([&] { return selectRegister(reg) && controller_->readWord(address_, kCmdReadWord, value); });
}

bool Ec3572::writeRegisterWord(uint16_t reg, uint16_t value) {
  return locked([&] { return selectRegister(reg) && controller_->writeWord(address_, kCmdWriteWord, value); });
}

bool Ec3572::readRegisters(uint16_t reg, std::vector<uint8_t>& out, int count) {
  return locked([&] {
    if (!selectRegister(reg)) return false;
    // Cleared after the select, so a failed select or a missed mutex leaves the caller's bytes as
    // they were.
    out.clear();
    if (blockCapable())
      return controller_->readBlock(address_, static_cast<uint8_t>(kCmdReadBlock + count), out,
                                    static_cast<size_t>(count));
    return readWordsAndByte(out, static_cast<size_t>(std::max(count, 0)));
  });
}

bool Ec3572::writeRegisters(uint16_t reg, const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return false;
  return locked([&] {
    if (!selectRegister(reg)) return false;
    if (blockCapable()) return controller_->writeBlock(address_, kCmdWriteBlock, bytes);
    size_t i = 0;
    // Words go high byte first: 0x12, 0x34, 0x56 is sent as word 0x1234 and then byte 0x56. The
    // pointer advances by itself, so one select is enough.
    for (; i + 1 < bytes.size(); i += 2)
      if (!controller_->writeWord(address_, kCmdWriteWord, static_cast<uint16_t>(bytes[i] << 8 | bytes[i + 1])))
        return false;
    return i == bytes.size() || controller_->writeByte(address_, kCmdWriteByte, bytes[i]);
  });
}

bool Ec3572::readData(std::vector<uint8_t>& out, int count) {
  out.clear();
  if (!controller_ || count <= 0) return false;
  const size_t want = static_cast<size_t>(count);
  if (blockCapable()) {
    // A limit of 0 or less becomes 1, which means byte reads; a negative one would otherwise turn
    // into a huge size_t.
    const size_t chunkLimit = static_cast<size_t>(std::max(1, controller_->maxBlockLength()));
    while (out.size() < want) {
      const size_t chunk = std::min(want - out.size(), chunkLimit);
      // With a limit of 32, a count of 34 is read as one block with command 0xA0 and then two
      // single bytes.
      if (chunk >= 3) {
        std::vector<uint8_t> part;
        if (!controller_->readBlock(address_, static_cast<uint8_t>(kCmdReadBlock + chunk), part, chunk) ||
            part.empty())
          return false;  // nothing moved: no progress to be had
        // A longer answer is trimmed to the chunk, so out never passes the wanted size; a shorter
        // one is kept and the loop asks for the rest.
        part.resize(std::min(part.size(), chunk));
        out.insert(out.end(), part.begin(), part.end());
      } else {
        uint8_t byte = 0;
        if (!controller_->readByte(address_, kCmdReadByte, byte)) return false;
        out.push_back(byte);
      }
    }
    return true;
  }
  return readWordsAndByte(out, want);
}

bool Ec3572::readWordsAndByte(std::vector<uint8_t>& out, size_t count) {
  for (size_t i = 0; i + 1 < count; i += 2) {
    uint16_t word = 0;
    if (!controller_->readWord(address_, kCmdReadWord, word)) return false;
    out.push_back(static_cast<uint8_t>(word >> 8));
    out.push_back(static_cast<uint8_t>(word));
  }
  if (count % 2) {
    uint8_t byte = 0;
    if (!controller_->readByte(address_, kCmdReadByte, byte)) return false;
    out.push_back(byte);
  }
  return true;
}

bool Ec3572::readRegistersAt(uint16_t reg, std::vector<uint8_t>& out, int count) {
  return locked([&] { return selectRegister(reg) && readData(out, count); });
}

bool Ec3572::isAbsent(uint8_t address) {
  bool absent = false;
  locked([&] {
    // True needs a quick command that failed under the mutex. Without a controller or the mutex
    // the answer stays false.
    absent = !controller_->quickCommand(address, false);
    return true;
  });
  return absent;
}

int Ec3572::detectFirmwareGeneration() {
  std::vector<uint8_t> bytes;
  if (!readRegistersAt(kRegFirmwareId, bytes, kFirmwareIdBytes)) return kGenerationOther;
  return generationFromId(firmwareIdText(bytes), true);
}

int Ec3572::firmwareGeneration() {
  // Shares its cache with baseFirmwareGeneration and the mapped transfers, so the first of them to
  // run settles the value. An id with LMDM0-E6K5 gives 4 here but 1 through the base detection, so
  // ask here first when generation 4 matters.
  if (generation == 0) generation = detectFirmwareGeneration();
  return generation;
}

int Ec3572::baseFirmwareGeneration() {
  if (generation == 0) generation = detectBaseGeneration();
  return generation;
}
