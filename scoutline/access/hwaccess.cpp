// Hardware access layer.
#include "scoutline/access/hwaccess.h"

#include <cstring>

#include "scoutline/access/kvio.h"
#include "scoutline/firmware/firmwaretable.h"
#include "scoutline/firmware/lebytes.h"

// Reads PCI configuration space through the 0xCF8/0xCFC port pair and maps single configuration
// pages from memory. For a page, mapPciConfig needs the MCFG table, which getMcfgTable takes from
// the firmware-table call when there is one and otherwise from the address that findRsdp reaches
// through physical memory. The RSDT address and the ECAM base stay in globals once found; 0 means
// not found, so a failed search runs again at the next call.
uint32_t rsdtAddress = 0;
uint64_t ecamBase = 0;
uint8_t McfgBuffer[kMcfgBufferSize];

namespace {

constexpr uint64_t kBiosSegment = 0xF0000;
constexpr uint32_t kBiosSegmentLength = 0x10000;
constexpr uint32_t kTableHeader = 36;
constexpr uint32_t kMaxRsdtEntries = 256;
constexpr uint32_t kRsdtWindow = kTableHeader + 4 * kMaxRsdtEntries;  // 1,060 bytes

// A MapPhysToLin mapping, released when it goes out of scope.
class PhysicalWindow {
 public:
  // The map call stores into handle_ and section_ while bytes_ is being initialised. Both must
  // stay declared before bytes_, or their null initialisers would run afterwards and wipe the
  // values the destructor needs.
  PhysicalWindow(uint64_t physical, uint32_t length)
      : bytes_(static_cast<const uint8_t*>(kvio::mapPhysToLin(physical, length, &handle_, &section_))) {}
  ~PhysicalWindow() {
    if (bytes_) kvio::unmapPhysicalMemory(handle_, const_cast<uint8_t*>(bytes_), section_);
  }
  PhysicalWindow(const PhysicalWindow&) = delete;
  PhysicalWindow& operator=(const PhysicalWindow&) = delete;
  const uint8_t* bytes() const { return bytes_; }

 private:
  void* handle_ = nullptr;
  void* section_ = nullptr;
  const uint8_t* bytes_;
};

}  // namespace

uint32_t pciConfigRead(uint8_t bus, uint8_t device, uint8_t function, uint8_t reg) {
  // The address must be written before the data port is read. Bus 0, device 31, function 3,
  // register 0x40 gives 0x8000FB40; the low two register bits are dropped, so the result is the
  // aligned dword holding the register.
  kvio::outPortD(0xCF8, 0x80000000u | bus << 16 | (device & 0x1Fu) << 11 | (function & 7u) << 8 | (reg & 0xFCu));
  return kvio::inPortD(0xCFC);
}

void ioDelay() { kvio::inPortB(0xED); }
void ioDelay(uint8_t lastStatus) { kvio::outPortB(0xED, lastStatus); }

uint32_t findRsdp() {
  if (rsdtAddress == 0) {
    PhysicalWindow segment(kBiosSegment, kBiosSegmentLength);
    if (!segment.bytes()) return 0;
    // The root pointer's RSDT address lies 16 bytes after the signature: the
    // scan stops where that field would leave the window.
    for (uint32_t at = 0; at + 20 <= kBiosSegmentLength; ++at) {
      if (std::memcmp(segment.bytes() + at, "RSD PTR", 7) == 0) {
        rsdtAddress = leU32(segment.bytes() + at + 16);
        break;
      }
    }
    if (rsdtAddress == 0) return 0;
  }
  PhysicalWindow rsdt(rsdtAddress, kRsdtWindow);
  if (!rsdt.bytes()) return 0;
  const uint32_t length = leU32(rsdt.bytes() + 4);
  // A length of 48 gives (48 - 36) / 4 = 3 entries, and one of 36 or less gives none. The cap
  // keeps the loop inside the mapped window.
  uint32_t entries = length > kTableHeader ? (length - kTableHeader) / 4 : 0;
  if (entries > kMaxRsdtEntries) entries = kMaxRsdtEntries;
  for (uint32_t i = 0; i < entries; ++i) {
    const uint32_t address = leU32(rsdt.bytes() + kTableHeader + 4 * i);
    PhysicalWindow header(address, kTableHeader);
    if (!header.bytes()) return 0;
    if (std::memcmp(header.bytes(), "MCFG", 4) == 0) return address;
  }
  return 0;
}

bool getMcfgTable(uint8_t* buffer) {
  if (FirmwareTableCall call = firmwareTableCall()) {
    const uint32_t size = call(kProviderAcpi, kTableMcfg, buffer, kMcfgBufferSize);
    // A table larger than the buffer is not copied by the call.
    return size != 0 && size <= kMcfgBufferSize;
  }
  const uint32_t address = findRsdp();
  if (address == 0) return false;
  PhysicalWindow table(address, kMcfgBufferSize);
  if (!table.bytes()) return false;
  uint32_t length = leU32(table.bytes() + 4);
  if (length > kMcfgBufferSize) length = kMcfgBufferSize;
  std::memcpy(buffer, table.bytes(), length);
  return true;
}

void* mapPciConfig(void*& out, uint8_t bus, uint8_t device, uint8_t function) {
  out = nullptr;
  if (ecamBase == 0) {
    // Cleared first so that a table too short to reach offset 44 leaves a base of 0, which counts
    // as not found.
    std::memset(McfgBuffer, 0, sizeof McfgBuffer);
    if (getMcfgTable(McfgBuffer)) std::memcpy(&ecamBase, McfgBuffer + 44, sizeof ecamBase);
    if (ecamBase == 0) return out;
  }
  // Each bus spans 1 MB, each device 32 KB and each function 4 KB: bus 0, device 31, function 3
  // lies 0xFB000 above the base.
  const uint64_t address = ecamBase + bus * 0x100000ull + device * 0x8000ull + function * 0x1000ull;
  out = kvio::mapMem(address, kPciPageLength);
  if (out != nullptr && *static_cast<const volatile uint8_t*>(out) == 0xFF) {
    // A page that reads all ones at first is mapped again; the first mapping
    // is given back before that.
    kvio::unmapMem(out, kPciPageLength);
    out = kvio::mapMem(address, kPciPageLength);
  }
  return out;
}
