// Processor identification: CPUID, or the simulated machine's [cpu] answers.
#include "scoutline/firmware/cpuinfo.h"

#include <cstring>
#include <string>

#include "scoutline/firmware/machinetext.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace {

// Answers processor questions from the CPUID instruction and lets a simulated machine's [cpu]
// values replace registers afterwards. The vendor flag and the signature both read through cpuid,
// so they see the same overrides. The flag is worked out while the library loads and
// getCpuSignature copies it on its first call, so that call must come after static initialisation.
constexpr uint32_t kGenu = 0x756E6547;  // "Genu"
constexpr uint32_t kIneI = 0x49656E69;  // "ineI"

bool numberValue(const char* key, uint32_t& value) {
  const auto text = machineValue("cpu", key);
  if (!text || text->empty()) return false;
  try {
    size_t used = 0;
    const unsigned long v = std::stoul(*text, &used, 0);
    // The whole text must be a number: base 0 takes 0x406F or 16495, and trailing text fails with
    // `value` untouched.
    if (used != text->size() || v > 0xFFFFFFFFul) return false;
    value = static_cast<uint32_t>(v);
    return true;
  } catch (...) {
    return false;
  }
}

bool detectIntel() {
  const auto regs = cpuid(0);
  return regs.ebx == kGenu && regs.edx == kIneI;
}

}  // namespace

CpuidRegisters cpuid(uint32_t leaf) {
  CpuidRegisters r;
#if defined(__x86_64__) || defined(__i386__)
  __get_cpuid_count(leaf, 0, &r.eax, &r.ebx, &r.ecx, &r.edx);
#endif
  // A simulated machine's processor.
  if (leaf == 0) {
    if (const auto vendor = machineValue("cpu", "vendor"); vendor && vendor->size() == 12) {
      // Leaf 0 spreads the name over EBX, EDX and ECX, in that order.
      std::memcpy(&r.ebx, vendor->data(), 4);
      std::memcpy(&r.edx, vendor->data() + 4, 4);
      std::memcpy(&r.ecx, vendor->data() + 8, 4);
      if (r.eax == 0) r.eax = 0x16;
    }
  } else if (leaf == 1) {
    uint32_t signature = 0, stepping = 0;
    if (numberValue("signature", signature)) {
      numberValue("stepping", stepping);
      // Signature 0x406F with stepping 1 gives 0x406F1, which getCpuSignature shifts back to
      // 0x406F.
      r.eax = signature << 4 | (stepping & 0xF);
    }
  } else if (leaf == 0x80000001) {
    uint32_t eax = 0;
    if (numberValue("extended-signature", eax)) r.eax = eax;
  }
  return r;
}

const bool CpuInfo::isIntel = detectIntel();

uint32_t getCpuSignature() {
  static const bool intel = CpuInfo::isIntel;
  if (!intel) return 0;
  return cpuid(1).eax >> 4;
}

const std::map<int32_t, uint16_t> ImcDeviceMap = {
    {0x306F, 0x2FA8},
    {0x406F, 0x6FA8},
    {0x5065, 0x2085},
};
