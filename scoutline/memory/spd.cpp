// SPD access and memory module enumeration.
#include "scoutline/memory/spd.h"

namespace {

constexpr uint8_t kDdr = 7, kDdr2 = 8, kDdr3 = 11, kDdr4 = 12;
constexpr uint64_t kSlots = 16;

bool isKeptType(uint8_t type) { return type == kDdr || type == kDdr2 || type == kDdr3 || type == kDdr4; }

// The EEPROM size from its size byte, as each memory type encodes it.
uint64_t sizeFromByte(uint8_t type, uint8_t byte) {
  switch (type) {
    case kDdr:
    case kDdr2: return byte < 64 ? uint64_t{1} << byte : 0;  // base-2 logarithm of the size
    case kDdr3: return (byte & 0x10) ? 256 : 0;
    case kDdr4:
      if (byte & 0x20) return 512;
      if (byte & 0x10) return 256;
      return 512;
    default: return 0;
  }
}

}  // namespace

namespace gs {

bool DramSpd::underSmbusMutex(const std::function<void(DramSmbus&)>& steps) const {
  if (!mutex || !smbus) return false;
  platform::ScopedNamedLock held(*mutex, kSpdMutexWaitMs);
  if (!held.Held()) return false;
  steps(*smbus);
  return true;
}

}  // namespace gs

void readSpdHeader(gs::DramSpd& module) {
  module.mutex = std::make_shared<platform::NamedLock>(kSpdMutexName);
  const uint8_t address = module.spdAddress();
  // Page 0 and the reads that rely on it are done under one holding each.
  module.underSmbusMutex([&](gs::DramSmbus& bus) {
    bus.writeByte(bus.spdPageAddress(false), 0, 0);
    uint8_t type = 0;
    if (bus.readByte(address, 2, type)) module.memoryType = type;
  });
  if (module.memoryType == 0) return;
  const uint8_t type = module.memoryType;
  uint8_t sizeByte = 0;
  module.underSmbusMutex([&](gs::DramSmbus& bus) {
    if (type != kDdr && type != kDdr2 && type != kDdr3 && type != kDdr4) return;
    bus.writeByte(bus.spdPageAddress(false), 0, 0);
    bus.readByte(address, (type == kDdr || type == kDdr2) ? 1 : 0, sizeByte);
  });
  module.spdSize = sizeFromByte(type, sizeByte);
}

bool enumerateDramSpd(std::vector<gs::DramSpd>& modules) {
  modules.clear();
  bool found = false;
  for (uint64_t index = 0; index < kSlots; ++index) {
    auto host = getDramSmbus(index);
    if (!host) continue;
    gs::DramSpd module(host, index);
    readSpdHeader(module);
    if (isKeptType(module.memoryType)) {
      modules.push_back(module);
      found = true;
    }
  }
  return found;
}
