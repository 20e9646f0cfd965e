// Finding the chipset SMBus host and choosing the host of a memory slot.
#include "scoutline/smbus/smbus.h"

#include "scoutline/access/hwaccess.h"
#include "scoutline/access/kvio.h"
#include "scoutline/firmware/cpuinfo.h"

namespace {

constexpr uint16_t kVendorIntel = 0x8086;
constexpr uint16_t kVendorAti = 0x1002, kVendorAmd = 0x1022;
constexpr uint16_t kClassSmbus = 0x0C05;
constexpr uint64_t kAcpiMmioPm = 0xFED80300;

// Processors whose chipset announces the SMBus base only in the ACPI MMIO window.
bool usesAcpiMmio() {
  if (CpuInfo::isIntel) return false;
  const uint32_t eax = cpuid(0x80000001).eax;
  const uint32_t family = (eax >> 8) & 0xF, extFamily = (eax >> 20) & 0xFF;
  const uint32_t model = (eax >> 4) & 0xF, extModel = (eax >> 16) & 0xF;
  return family == 0xF && (extFamily == 8 || (extFamily == 6 && extModel == 6 && model == 5));
}

// PM register 0x01 (the host's base, high byte) read through the MMIO window; 0 when unreadable.
uint16_t readMmioBase() {
  void* window = kvio::mapMem(kAcpiMmioPm, 4096);
  if (window == nullptr) return 0;
  const uint8_t high = static_cast<const volatile uint8_t*>(window)[1];
  kvio::unmapMem(window, 4096);
  return static_cast<uint16_t>(high << 8);
}

struct SmbusFunction {
  bool found = false;
  uint8_t bus = 0, device = 0, function = 0;
  uint16_t vendor = 0;
};

// The first function of class SMBus controller, whatever its vendor.
SmbusFunction findSmbusFunction() {
  SmbusFunction f;
  for (unsigned b = 0; b < 256; ++b)
    for (unsigned d = 0; d < 32; ++d)
      for (unsigned fn = 0; fn < 8; ++fn) {
        const auto B = static_cast<uint8_t>(b), D = static_cast<uint8_t>(d), F = static_cast<uint8_t>(fn);
        const uint32_t id = pciConfigRead(B, D, F, 0);
        if (id == 0xFFFFFFFFu) continue;
        if ((pciConfigRead(B, D, F, 0x08) >> 16) != kClassSmbus) continue;
        return {true, B, D, F, static_cast<uint16_t>(id)};
      }
  return f;
}

}  // namespace

uint8_t gs::ChipsetSmbus::in(int reg) const { return kvio::inPortB(static_cast<uint16_t>(base_ + reg)); }
void gs::ChipsetSmbus::out(int reg, uint8_t value) const {
  kvio::outPortB(static_cast<uint16_t>(base_ + reg), value);
}

bool readSmbusBase(uint8_t bus, uint8_t device, uint8_t function, uint16_t vendorId, uint16_t& base) {
  uint16_t found = 0;
  if (vendorId == kVendorIntel) {
    found = static_cast<uint16_t>(pciConfigRead(bus, device, function, 0x20) & 0xFFFE);
  } else if (vendorId == kVendorAti || vendorId == kVendorAmd) {
    static const bool mmio = usesAcpiMmio();
    if (mmio) {
      static const uint16_t mmioBase = readMmioBase();
      found = mmioBase;
    } else if (const uint32_t d90 = pciConfigRead(bus, device, function, 0x90); (d90 & 0xFFFF) >= 2) {
      found = static_cast<uint16_t>(d90 & 0xFFFE);
    } else {
      kvio::outPortB(0xCD6, 0x2C);
      const uint8_t low = kvio::inPortB(0xCD7);
      kvio::outPortB(0xCD6, 0x2D);
      const uint8_t high = kvio::inPortB(0xCD7);
      found = static_cast<uint16_t>(high << 8 | (low & 0xE0));
    }
  } else {
    return false;
  }
  // A base of 0 is a host that is not decoded; its "registers" would be the
  // DMA controller's ports.
  if (found == 0) return false;
  base = found;
  return true;
}

std::shared_ptr<gs::DramSmbus> getDramSmbus(uint64_t index) {
  static const bool imc = [] {
    uint8_t bus = 0, device = 0, function = 0;
    return findImcSmbus(bus, device, function);
  }();
  if (imc) return index < ImcDimmTable.size() ? ImcDimmTable[index] : nullptr;

  // The hardware does not change while the library is loaded: one scan.
  static const SmbusFunction smbus = findSmbusFunction();
  if (!smbus.found) return nullptr;
  uint16_t base = 0;
  if (!readSmbusBase(smbus.bus, smbus.device, smbus.function, smbus.vendor, base)) return nullptr;
  if (smbus.vendor == kVendorAti || smbus.vendor == kVendorAmd) {
    static const auto amd = [base] {
      kvio::Initialize();
      return std::make_shared<gs::AmdSbSmbus>(base);
    }();
    return amd;
  }
  if (smbus.vendor == kVendorIntel) {
    static const auto intel = [base] {
      kvio::Initialize();
      return std::make_shared<gs::IntelSbSmbus>(base);
    }();
    return intel;
  }
  return nullptr;
}
