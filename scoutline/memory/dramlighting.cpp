// Memory lighting detection: each module's SPD signature, looked up in the vendor table.
#include "scoutline/memory/dramlighting.h"

#include "platform/clock.h"
#include "scoutline/memory/vendortables.h"

namespace {

// Reads three signature bytes from each enumerated module over SMBus, keeps the modules whose
// signature the vendor table knows, and reports the vendor of the first. Enumeration has to come
// first, since it supplies the SPD size that decides whether a page switch is needed.
constexpr uint8_t kSignatureOffsets[3] = {240, 241, 242};
constexpr uint64_t kPassPauseMs = 100;

// One signature byte, with the page switch it needs, under one holding of
// the SMBus mutex; 0 when it could not be read.
uint8_t readSignatureByte(const gs::DramSpd& module, uint8_t offset) {
  uint8_t byte = 0;
  const uint8_t address = module.spdAddress();
  const bool upperPage = module.spdSize > 256;
  module.underSmbusMutex([&](gs::DramSmbus& bus) {
    // With the upper page selected, the 8-bit offset 240 reaches byte 256 + 240 = 496 of a
    // 512-byte SPD.
    if (upperPage) bus.writeByte(bus.spdPageAddress(true), 0, 0);
    bus.readByte(address, offset, byte);
    // Page 0 is selected again before the mutex is released, so the next holder does not start on
    // the upper page.
    if (upperPage) bus.writeByte(bus.spdPageAddress(false), 0, 0);
  });
  return byte;
}

}  // namespace

std::string matchDramVendor(uint8_t byte240, uint8_t byte241, uint8_t byte242) {
  const DramSignature wanted{byte240, byte241, byte242};
  for (const auto& [name, signatures] : DramVendorTable)
    for (const auto& signature : signatures)
      if (signature == wanted) return name;
  return {};
}

void identifyDramVendors(std::vector<gs::DramSpd>& modules, std::vector<std::string>& names) {
  std::vector<gs::DramSpd> matched;
  names.clear();
  for (const auto& module : modules) {
    uint8_t bytes[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
      platform::SleepMs(kPassPauseMs);
      bytes[i] = readSignatureByte(module, kSignatureOffsets[i]);
    }
    std::string name = matchDramVendor(bytes[0], bytes[1], bytes[2]);
    // An unread byte stays 0 and no table signature contains a 0, so one failed read drops the
    // module.
    if (name.empty()) continue;
    names.push_back(std::move(name));
    matched.push_back(module);
  }
  modules = std::move(matched);
}

bool detectDramLighting(std::string& vendor) {
  try {
    std::vector<gs::DramSpd> modules;
    enumerateDramSpd(modules);
    std::vector<std::string> names;
    identifyDramVendors(modules, names);
    if (names.empty()) return false;
    vendor = names.front();
    return true;
  } catch (...) {
    return false;
  }
}

bool DramHalDetect() {
  // Exceptions become false inside the call, so the initialization completes and a failed first
  // detection is not retried.
  static const bool found = detectDramLighting(gDramVendorName);
  return found;
}
