// The memory controller's SMBus hosts, programmed through the configuration
// page of the controller's SMBus function (one set of registers per memory
// channel). Transfers are single bytes or words; block transfers are made of
// them. Stores to the page reach the controller by the next driver access, so
// every status poll pauses (port 0xED) before it reads.
#include <cstring>

#include "scoutline/access/hwaccess.h"
#include "scoutline/access/kvio.h"
#include "scoutline/firmware/cpuinfo.h"
#include "scoutline/smbus/smbus.h"

// Finds the memory controller's SMBus function in PCI configuration space by CPU signature, builds
// two hosts on it and fills this table with six slots for each. Byte, word and block calls on a
// host all end in its class's transfer, which waits for the host to go idle, stores the fields
// with the start bit and polls for the outcome. The two classes differ in where fields and flags
// sit in the registers. Transfers need the page mapped by the base constructor and return false
// while page_ is null.
std::vector<std::shared_ptr<gs::DramSmbus>> ImcDimmTable;

namespace gs {

namespace {
constexpr int kPolls = 1000;
}  // namespace

ImcSmbusBase::ImcSmbusBase(uint8_t bus, uint8_t device, uint8_t function)
    : bus_(bus), device_(device), function_(function) {
  mapPciConfig(page_, bus, device, function);
}

ImcSmbusBase::~ImcSmbusBase() {
  // Only while the driver library is bound; afterwards there is no one to give it back to.
  if (page_ != nullptr && kvio::IsLoaded()) kvio::unmapMem(page_, kPciPageLength);
}

// Offsets count bytes, so they are added before the cast: 0x180 added to a uint32_t pointer would
// land 0x600 bytes in. volatile makes every poll a real load.
volatile uint32_t* ImcSmbusBase::reg(uint32_t offset) const {
  return reinterpret_cast<volatile uint32_t*>(static_cast<uint8_t*>(page_) + offset);
}

bool ImcSmbusBase::writeByte(uint8_t address, uint8_t command, uint8_t value) {
  return transfer(address, command, true, false, value, nullptr);
}

bool ImcSmbusBase::readByte(uint8_t address, uint8_t command, uint8_t& value) {
  uint16_t v = 0;
  if (!transfer(address, command, false, false, 0, &v)) return false;
  value = static_cast<uint8_t>(v);
  return true;
}

bool ImcSmbusBase::writeWord(uint8_t address, uint8_t command, uint16_t value) {
  return transfer(address, command, true, true, value, nullptr);
}

bool ImcSmbusBase::readWord(uint8_t address, uint8_t command, uint16_t& value) {
  return transfer(address, command, false, true, 0, &value);
}

// Reads count / 2 words, then one byte if count is odd, with the same command each time. The low
// byte goes first: the word 0x2211 and the byte 0x33 append 11 22 33. bytes is not cleared, and
// what was read before a failure stays in it.
bool ImcSmbusBase::readBlock(uint8_t address, uint8_t command, std::vector<uint8_t>& bytes, size_t count) {
  for (size_t i = 0; i < count / 2; ++i) {
    uint16_t word = 0;
    if (!readWord(address, command, word)) return false;
    bytes.push_back(static_cast<uint8_t>(word));
    bytes.push_back(static_cast<uint8_t>(word >> 8));
  }
  if (count % 2) {
    uint8_t byte = 0;
    if (!readByte(address, command, byte)) return false;
    bytes.push_back(byte);
  }
  return true;
}

bool ImcSmbusBase::writeBlock(uint8_t address, uint8_t command, const std::vector<uint8_t>& bytes) {
  size_t i = 0;
  // Testing i + 1 < size() keeps an empty vector from wrapping an unsigned size() - 1; it sends
  // nothing and returns true. Bytes 11 22 33 go out as the word 0x2211, then the byte 0x33.
  for (; i + 1 < bytes.size(); i += 2)
    if (!writeWord(address, command, static_cast<uint16_t>(bytes[i] | bytes[i + 1] << 8))) return false;
  if (i < bytes.size()) return writeByte(address, command, bytes[i]);
  return true;
}

// --- status / command / control layout ---------------------------------------

namespace {
constexpr uint32_t kImcBusy = 1u << 28, kImcError = 1u << 29, kImcWriteDone = 1u << 30, kImcReadValid = 1u << 31;
constexpr uint32_t kImcWrite = 1u << 27, kImcWord = 1u << 29, kImcStart = 1u << 31;
constexpr uint32_t kImcKeep = (1u << 28) | (1u << 30);  // command bits that are not fields
constexpr uint32_t kImcReadsOff = 1u << 8;
}  // namespace

IntelImcSmbus::IntelImcSmbus(uint8_t bus, uint8_t device, uint8_t function, uint32_t statusOffset,
                             uint32_t commandOffset, uint32_t controlOffset)
    : ImcSmbusBase(bus, device, function),
      statusOffset_(statusOffset),
      commandOffset_(commandOffset),
      controlOffset_(controlOffset) {}

bool IntelImcSmbus::readsAllowed() const {
  static const bool allowed = !(*reg(controlOffset_) & kImcReadsOff);
  return allowed;
}

// Only the low two bits of index count: 2 gives 4, and 5 gives 1.
uint8_t IntelImcSmbus::dimmSelect(uint64_t index) const {
  static constexpr uint8_t kSelect[4] = {0, 1, 4, 5};
  return kSelect[index & 3];
}

// The address is split over two registers: its high four bits go to bits 28-31 of control, its
// bits 1-3 to bits 24-26 of the command. Bit 0 is dropped, as write sets the direction. Address
// 0xA2 gives 0xA and 1.
bool IntelImcSmbus::transfer(uint8_t address, uint8_t command, bool write, bool word, uint16_t data,
                             uint16_t* result) {
  if (page_ == nullptr) return false;
  if (!write && !readsAllowed()) return false;
  for (int i = 0; i < kPolls && (*reg(statusOffset_) & kImcBusy); ++i) ioDelay();
  *reg(controlOffset_) = (*reg(controlOffset_) & 0x0FFFFFFFu) | static_cast<uint32_t>(address >> 4) << 28;
  // Only bits 28 and 30 of the old command survive, so no stale field is sent. A word read at
  // address 0xA2 with command 0x10 comes to 0xA1100000 plus the kept bits.
  uint32_t value = (*reg(commandOffset_) & kImcKeep) | static_cast<uint32_t>(command) << 16 |
                   static_cast<uint32_t>((address >> 1) & 7) << 24 | kImcStart;
  if (write) value |= kImcWrite | (word ? data : (data & 0xFFu));
  if (word) value |= kImcWord;
  *reg(commandOffset_) = value;
  // Preset to busy so the loop reads the register at least once; a flag still set after the last
  // poll means failure.
  uint32_t status = kImcBusy;
  for (int i = 0; i < kPolls && (status & kImcBusy); ++i) {
    ioDelay();
    status = *reg(statusOffset_);
  }
  if ((status & kImcBusy) || (status & kImcError)) return false;
  if (write) return (status & kImcWriteDone) != 0;
  if (!(status & kImcReadValid)) return false;
  *result = static_cast<uint16_t>(status & (word ? 0xFFFFu : 0xFFu));
  return true;
}

// A start addressed to address + read flag, with whatever command and data
// the registers hold: a write of that byte, or a read of it.
bool IntelImcSmbus::quickCommand(uint8_t address, bool read) {
  const uint8_t target = static_cast<uint8_t>(address + (read ? 1 : 0));
  if (page_ == nullptr) return false;
  // Taken before transfer rewrites the register. transfer ignores the read flag added to the
  // address, so !read is what picks the direction.
  const uint32_t found = *reg(commandOffset_);
  const uint16_t data = static_cast<uint16_t>(found & 0xFF);
  const uint8_t command = static_cast<uint8_t>(found >> 16);
  uint16_t ignored = 0;
  return transfer(target, command, !read, false, data, &ignored);
}

// --- command / status / data layout ------------------------------------------

namespace {
constexpr uint32_t kSkxBusy = 1u << 0, kSkxError = 1u << 1, kSkxReadValid = 1u << 2, kSkxWriteDone = 1u << 3;
constexpr uint32_t kSkxWrite = 1u << 15, kSkxWord = 1u << 17, kSkxStart = 1u << 19, kSkxReadsOff = 1u << 20;
// Together 0xAFFFF, the bits transfer rebuilds each time; others, such as the reads-off bit 20,
// are carried over.
constexpr uint32_t kSkxFields = 0xFFu | 0x7Fu << 8 | kSkxWrite | kSkxWord | kSkxStart;
}  // namespace

IntelSKLXSmbus::IntelSKLXSmbus(uint8_t bus, uint8_t device, uint8_t function, uint32_t commandOffset,
                               uint32_t statusOffset, uint32_t dataOffset)
    : ImcSmbusBase(bus, device, function),
      commandOffset_(commandOffset),
      statusOffset_(statusOffset),
      dataOffset_(dataOffset) {}

bool IntelSKLXSmbus::readsAllowed() const {
  static const bool allowed = !(*reg(commandOffset_) & kSkxReadsOff);
  return allowed;
}

bool IntelSKLXSmbus::transfer(uint8_t address, uint8_t command, bool write, bool word, uint16_t data,
                              uint16_t* result) {
  if (page_ == nullptr) return false;
  if (!write && !readsAllowed()) return false;
  for (int i = 0; i < kPolls && (*reg(statusOffset_) & kSkxBusy); ++i) ioDelay();
  // Write data sits in the upper half of the data register, read data in the lower: byte 0x5A over
  // 0x00001234 gives 0x005A1234. It has to be stored before the start bit goes out.
  if (write)
    *reg(dataOffset_) = (*reg(dataOffset_) & 0xFFFFu) | static_cast<uint32_t>(word ? data : (data & 0xFFu)) << 16;
  // Here the address fits in one field: 0xA2 becomes 0x51 in bits 8-14. With command 0x10 a byte
  // read sets 0x85110 and a word read 0xA5110.
  uint32_t value = (*reg(commandOffset_) & ~kSkxFields) | command | static_cast<uint32_t>((address >> 1) & 0x7F) << 8 |
                   kSkxStart;
  if (write) value |= kSkxWrite;
  if (word) value |= kSkxWord;
  *reg(commandOffset_) = value;
  uint32_t status = kSkxBusy;
  for (int i = 0; i < kPolls && (status & kSkxBusy); ++i) {
    ioDelay();
    status = *reg(statusOffset_);
  }
  if ((status & kSkxBusy) || (status & kSkxError)) return false;
  if (write) return (status & kSkxWriteDone) != 0;
  if (!(status & kSkxReadValid)) return false;
  *result = static_cast<uint16_t>(*reg(dataOffset_) & (word ? 0xFFFFu : 0xFFu));
  return true;
}

bool IntelSKLXSmbus::quickCommand(uint8_t address, bool read) {
  const uint8_t target = static_cast<uint8_t>(address + (read ? 1 : 0));
  if (page_ == nullptr) return false;
  const uint8_t command = static_cast<uint8_t>(*reg(commandOffset_));
  const uint16_t data = static_cast<uint16_t>((*reg(dataOffset_) >> 16) & 0xFF);
  uint16_t ignored = 0;
  return transfer(target, command, !read, false, data, &ignored);
}

}  // namespace gs

// --- finding the hosts ---------------------------------------------------------

bool findImcSmbus(uint8_t& bus, uint8_t& device, uint8_t& function) {
  if (!CpuInfo::isIntel) return false;
  const uint32_t signature = getCpuSignature();
  const auto wanted = ImcDeviceMap.find(static_cast<int32_t>(signature));
  if (wanted == ImcDeviceMap.end()) return false;
  for (unsigned b = 0; b < 256; ++b) {
    for (unsigned d = 0; d < 32; ++d) {
      for (unsigned f = 0; f < 8; ++f) {
        const auto B = static_cast<uint8_t>(b), D = static_cast<uint8_t>(d), F = static_cast<uint8_t>(f);
        // Offset 0 holds the vendor id in its low half and the device id in its high half; all
        // ones means no function answers there.
        if (pciConfigRead(B, D, F, 0) == 0xFFFFFFFFu) continue;
        if ((pciConfigRead(B, D, F, 0) >> 16) != wanted->second) continue;
        bus = B;
        device = D;
        function = F;
        std::shared_ptr<gs::DramSmbus> first, second;
        if (signature == 0x5065) {
          // This class takes command, status and data offsets in that order, the other one status,
          // command and control; a swapped pair would still compile.
          first = std::make_shared<gs::IntelSKLXSmbus>(B, D, F, 0x9C, 0xA8, 0xB4);
          second = std::make_shared<gs::IntelSKLXSmbus>(B, D, F, 0xA0, 0xAC, 0xB8);
        } else {
          first = std::make_shared<gs::IntelImcSmbus>(B, D, F, 0x180, 0x184, 0x188);
          second = std::make_shared<gs::IntelImcSmbus>(B, D, F, 0x190, 0x194, 0x198);
        }
        // Reached only on a match, so a failed search leaves the table and the three outputs as
        // they were.
        ImcDimmTable.clear();
        // Slots 0-5 share the first host and 6-11 the second, so a host lives until its last
        // holder lets go.
        ImcDimmTable.insert(ImcDimmTable.end(), 6, first);
        ImcDimmTable.insert(ImcDimmTable.end(), 6, second);
        return true;
      }
    }
  }
  return false;
}
