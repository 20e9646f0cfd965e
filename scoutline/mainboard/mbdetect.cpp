// Mainboard, header and extension-card detection. Every controller object is
// made for one probe and dropped after it; only the three cached answers
// outlive a call.
#include "scoutline/mainboard/mbdetect.h"

#include <array>

#include "scoutline/access/kvio.h"
#include "scoutline/firmware/biosfv.h"
#include "scoutline/firmware/cpuinfo.h"
#include "scoutline/hallog.h"
#include "scoutline/smbus/nctsmbus.h"

// Answers whether the board has LED controllers, an extension card and RGB or ARGB headers, by
// probing SMBus addresses and USB controllers. On SMBus, a controller that answers leads to those
// chained behind it, and its channel kinds tell whether it has an RGB header. On USB, controllers
// are picked by id and their configuration and unit reports are read. The Detect functions combine
// these probes and keep their first result for the life of the process, so hardware that appears
// later is not noticed. RgbHeaderDetect depends on MbHalDetect; the ARGB check is separate and
// probes again on each call.
const UsbIdList RgbUsbIds = {{0x2D19, 0x18F3}, {0x2D19, 0x1939}};
const UsbIdList ArgbUsbIds = {{0x2D19, 0x1939}, {0x2D19, 0x18F3}, {0x2D19, 0x1867}, {0x2D19, 0x1872},
                              {0x2D19, 0x18A5}, {0x2D19, 0x18B8}, {0x2D19, 0x18BB}, {0x2D19, 0x18A3}};

namespace {

constexpr int kGen2LedCount = 120;
constexpr int kHeaders = 4;
constexpr int kChainLength = 4;

// Configuration and unit answers of the USB LED controllers.
constexpr size_t kCfgUnitCount = 0x20;
constexpr size_t kCfgGen2A = 0x22, kCfgGen2B = 0x23;
// Header h has its presence byte at 7 + 6h and its kind in the next byte: 7 and 8 for the first
// header, 25 and 26 for the fourth.
constexpr size_t kCfgHeaderBase = 7, kCfgHeaderStride = 6;
constexpr size_t kUnitCode = 3, kUnitKind = 6, kUnitLeds = 0x10, kUnitGen2Leds = 0x12;
constexpr uint8_t kUnitRgbHeader = 0x10, kUnitArgbHeader = 0x20;
constexpr uint8_t kHeaderKindHidden = 1, kHeaderKindGen2 = 2;
constexpr size_t kPresenceFirst = 2, kPresenceLast = 6;

struct KindName {
  int kind;
  const char* name;
};
// Also serves as a filter: both RGB header checks accept a kind when it has a name here, so a new
// entry widens detection.
constexpr std::array<KindName, 5> kKindNames = {{
    {6, "RGB strip-1"},
    {7, "RGB strip-2"},
    {17, "RGB HEADER"},
    {19, "RGB_HEADER_1_2"},
    {20, "RGB_HEADER_3_4"},
}};

bool listed(const UsbIdList& ids, const gs::ST9615& c) {
  for (const auto& id : ids)
    if (id.first == c.vendorId() && id.second == c.productId()) return true;
  return false;
}

// High byte first: 0x00 followed by 0x78 reads as 120. Reads two bytes, so at + 1 must lie inside
// the report.
uint16_t bigEndian(const gs::St9615Report& r, size_t at) { return static_cast<uint16_t>(r[at] << 8 | r[at + 1]); }

// A controller answers when register 0xC1 reads non-zero.
bool answers(uint8_t address) {
  auto c = createEc3572(address);
  uint8_t channels = 0;
  return c->readRegister(kRegChannelCount, channels) && channels != 0;
}

// The controllers chained to `first` (registers 0xAA to 0xAD), each checked.
std::vector<uint8_t> chainedControllers(uint8_t first) {
  std::vector<uint8_t> found;
  auto c = createEc3572(first);
  for (int i = 0; i < kChainLength; ++i) {
    uint8_t next = 0;
    // The chain ends at the first register that is unreadable or zero, or whose controller does
    // not answer; later registers are then not looked at. Values 0x41, 0x42, 0 give at most two
    // controllers.
    if (!c->readRegister(static_cast<uint16_t>(kRegChain + i), next) || next == 0) break;
    if (!answers(next)) break;
    found.push_back(next);
  }
  return found;
}

}  // namespace

const char* headerKindName(int kind) {
  for (const auto& k : kKindNames)
    if (k.kind == kind) return k.name;
  // Empty rather than null, because callers test the first character directly.
  return "";
}

std::unique_ptr<Ec3572> createEc3572(uint8_t address) {
  std::shared_ptr<gs::Smbus> host;
  // A processor that is not Intel gets the AMD host, and the driver access is set up before the
  // first transfer. A returned object does not show that a controller is there; a register read
  // has to tell that.
  if (CpuInfo::isIntel) {
    host = std::make_shared<gs::NCTSmbus>();
  } else {
    host = std::make_shared<gs::AmdSbSmbus>(kAmdSmbusBase);
    kvio::Initialize();
  }
  return std::make_unique<Ec3572>(std::move(host), address);
}

std::vector<uint8_t> findLedControllers() {
  // The second address is tried only when the primary one does not answer. The address that
  // answered stands first in the list, followed by its chain.
  for (uint8_t primary : {kPrimaryControllerAddress, kSecondControllerAddress}) {
    if (!answers(primary)) continue;
    std::vector<uint8_t> list = {primary};
    for (uint8_t a : chainedControllers(primary)) list.push_back(a);
    return list;
  }
  return {};
}

bool collectLedControllers(std::vector<uint8_t>* out) {
  const auto found = findLedControllers();
  // Appends, so entries already in out stay. A null out asks just whether there is a controller.
  if (out) out->insert(out->end(), found.begin(), found.end());
  return !found.empty();
}

bool collectUsbLedControllers(std::vector<std::unique_ptr<gs::ST9615>>* out) {
  std::vector<std::unique_ptr<gs::ST9615>> found;
  gs::enumerateUsbLedControllers(found);
  const bool any = !found.empty();
  // Ownership moves to the caller. With a null out the controllers are destroyed on return and
  // only the answer is left.
  if (out)
    for (auto& c : found) out->push_back(std::move(c));
  return any;
}

uint8_t findExtCard2Address() {
  if (!CpuInfo::isIntel) return 0;
  // Built directly on the NCT host rather than through createEc3572, since the Intel case is
  // already settled. A result of 0 means no card.
  Ec3572 card(std::make_shared<gs::NCTSmbus>(), kExtCard2Address);
  uint8_t channels = 0;
  return card.readRegister(kRegChannelCount, channels) && channels != 0 ? kExtCard2Address : 0;
}

bool checkRgbHeaderFromSmbus() {
  std::vector<uint8_t> addresses;
  collectLedControllers(&addresses);
  std::vector<uint8_t> channelValues;  // kept across the controllers; only their number is used
  bool found = false;
  for (uint8_t address : addresses) {
    auto c = createEc3572(address);
    uint8_t channels = 0;
    // An unreadable count is taken as no channels, so both loops are skipped and the next
    // controller is tried.
    if (!c->readRegister(kRegChannelCount, channels)) channels = 0;
    for (int i = 0; i < channels; ++i) {
      uint8_t value = 0;
      c->readRegister(static_cast<uint16_t>(kRegChannelValues + i), value);
      channelValues.push_back(value & 0x0F);
    }
    // This controller's own channels only.
    for (int i = 0; i < channels; ++i) {
      uint8_t kind = 0;
      // Channel i has its kind at 0xE0 + i. A failed read is passed over, and one named kind on
      // any controller is enough.
      if (c->readRegister(static_cast<uint16_t>(kRegChannelKinds + i), kind) && *headerKindName(kind) != '\0')
        found = true;
    }
  }
  return found;
}

bool checkRGBHeaderFromUsbSolution() {
  std::vector<std::unique_ptr<gs::ST9615>> controllers;
  gs::enumerateUsbLedControllers(controllers);
  for (auto& c : controllers) {
    if (!listed(RgbUsbIds, *c)) continue;
    HAL_LOG(HalLog::kDebug, "checkRGBHeaderFromUsbSolution", "[RGB Finding] (vid, pid) --> (%X, %X)",
            c->vendorId(), c->productId());
    gs::St9615Report config{};
    // A failed configuration read ends the check with false, without trying another listed
    // controller.
    if (!c->getConfigurationInfo(config)) return false;
    for (int unit = 0; unit < config[kCfgUnitCount]; ++unit) {
      gs::St9615Report answer{};
      // A unit counts when its code is 0x10 and its kind has a name, for example 17 for "RGB
      // HEADER". Units that cannot be read are skipped.
      if (c->getUnitInfo(unit, answer) && answer[kUnitCode] == kUnitRgbHeader &&
          *headerKindName(answer[kUnitKind]) != '\0')
        return true;
    }
    return false;  // only the first such controller is examined
  }
  return false;
}

bool checkARGBHeaderFromUsbSolution(int32_t* headerCount, ArgbHeaderList* headers) {
  if (headerCount) *headerCount = 0;
  std::vector<std::unique_ptr<gs::ST9615>> controllers;
  gs::enumerateUsbLedControllers(controllers);
  if (controllers.empty()) return false;

  // Both point into controllers, which owns the objects, so the list must not be cleared or
  // changed until the last report has been read.
  gs::ST9615* sixK = nullptr;
  gs::ST9615* st = nullptr;
  for (auto& c : controllers) {
    if (sixK && st) break;
    if (!listed(ArgbUsbIds, *c)) continue;
    const uint32_t pid = c->productId();
    // A second controller of the 6k7750 kind counts as the ST controller.
    if ((pid == 0x18F3 || pid == 0x1939) && !sixK) {
      sixK = c.get();
      HAL_LOG(HalLog::kDebug, "checkARGBHeaderFromUsbSolution", "[ARGB Finding] 6k7750 (vid, pid) --> (%X, %X)",
              c->vendorId(), pid);
    } else if (!st) {
      st = c.get();
      HAL_LOG(HalLog::kDebug, "checkARGBHeaderFromUsbSolution", "[ARGB Finding] ST (vid, pid) --> (%X, %X)",
              c->vendorId(), pid);
    }
  }

  bool answer = false;
  // Stays false without a sixK controller or when its configuration cannot be read. It also
  // governs the st part below, so headers there are merely counted in that case.
  bool gen2 = false;
  int counted = 0;
  ArgbHeaderList appended;
  if (sixK) {
    gs::St9615Report config{};
    if (sixK->getConfigurationInfo(config)) {
      gen2 = config[kCfgGen2A] != 0 || config[kCfgGen2B] != 0;
      for (int h = 0; h < kHeaders; ++h) {
        const uint8_t present = config[kCfgHeaderBase + kCfgHeaderStride * h];
        const uint8_t kind = config[kCfgHeaderBase + kCfgHeaderStride * h + 1];
        if (present == 0 || kind == kHeaderKindHidden) continue;
        answer = true;
        if (!gen2) {
          ++counted;
          continue;
        }
        gs::St9615Report unit{};
        bool unitFound = false;
        for (int k = 0; k < config[kCfgUnitCount]; ++k) {
          // Header h belongs to the unit with code 0x20 + h, so the third header is looked up as
          // 0x22.
          if (sixK->getUnitInfo(k, unit) && unit[kUnitCode] == kUnitArgbHeader + h) {
            unitFound = true;
            break;
          }
        }
        auto header = std::make_unique<ArgbHeaderInfo>();
        header->source = dynamic_cast<gs::ST9615Overload_Lumo50*>(sixK) ? 1 : 0;
        const uint16_t gen2Leds = bigEndian(unit, kUnitGen2Leds);
        // Type 2 needs three things together: a matching unit, a non-zero count at 0x12 and header
        // kind 2. Otherwise the header is type 1 and takes its count from 0x10.
        if (unitFound && gen2Leds != 0 && kind == kHeaderKindGen2) {
          header->type = 2;
          header->ledCount = gen2Leds;
        } else {
          header->type = 1;
          header->ledCount = bigEndian(unit, kUnitLeds);
        }
        appended.push_back(std::move(header));
      }
    }
  }
  if (st) {
    gs::St9615Report presence{};
    if (st->getHeaderPresence(presence)) {
      // Bytes 2 to 6 stand for up to five headers. This report gives no LED count, so described
      // headers get the fixed 120.
      for (size_t b = kPresenceFirst; b <= kPresenceLast; ++b) {
        if (presence[b] == 0) continue;
        answer = true;
        if (!gen2) {
          ++counted;
          continue;
        }
        auto header = std::make_unique<ArgbHeaderInfo>();
        header->source = 0;
        header->type = 1;
        header->ledCount = kGen2LedCount;
        appended.push_back(std::move(header));
      }
    }
  }
  controllers.clear();
  // gen2 is settled before any header is handled, so just one of the two tallies can be non-zero.
  // Two headers on sixK and one on st without gen2 give 3, and the headers list receives nothing.
  if (headerCount) *headerCount = counted != 0 ? counted : static_cast<int32_t>(appended.size());
  if (headers)
    for (auto& h : appended) headers->push_back(std::move(h));
  return answer;
}

bool MbHalDetect() {
  // The static initializer runs once, even with several threads calling; the others wait for its
  // result.
  static const bool answer = [] {
    // SMBus is probed only when findEfiFile succeeds; otherwise the answer rests on the USB
    // controllers alone.
    if (findEfiFile()) {
      for (uint8_t address : findLedControllers()) {
        if (address != kSecondControllerAddress) continue;
        auto c = createEc3572(address);
        uint8_t channels = 0;
        // A fresh object has no cached generation, so firmwareGeneration runs the full detection,
        // the one that can give 4. This return also skips the USB fallback, so such a board is
        // refused as a whole.
        if (c->readRegister(kRegChannelCount, channels) && channels != 0 && c->firmwareGeneration() == kGeneration4) {
          HAL_LOG(HalLog::kDebug, "MbHalDetect", "controller at 0x%02X is of generation 4", address);
          return false;
        }
      }
      if (collectLedControllers(nullptr)) return true;
    }
    return collectUsbLedControllers(nullptr);
  }();
  return answer;
}

bool ExtCard2HalDetect() {
  static const bool answer = [] {
    // Does not depend on MbHalDetect: a card can be reported even where the board itself is
    // refused.
    if (!findEfiFile()) return false;
    const uint8_t address = findExtCard2Address();
    if (address == 0) return false;
    chainedControllers(address);  // looked at as on the board; the answer stands already
    return true;
  }();
  return answer;
}

bool RgbHeaderDetect() {
  static const bool answer = [] {
    // A board refused by MbHalDetect gets no header probe at all. Otherwise USB is asked first,
    // and SMBus only when USB shows no RGB header.
    if (!MbHalDetect()) return false;
    return checkRGBHeaderFromUsbSolution() || checkRgbHeaderFromSmbus();
  }();
  return answer;
}
