// The adapter's state and its exports. The first call that needs the cards
// binds GpuPeer and finds the cards that carry a lighting controller; every
// lighting call then turns a device descriptor and a value into one lighting
// record for GpuPeer. Nothing heavy runs while the library is being loaded.
#include "glowbridge/glowbridge.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "glowbridge/card_maker.h"

using glowbridge::GpuPeerApi;
using glowbridge::LedInfo;
using glowbridge::SharedLibrary;
using glowbridge::TabulonApi;

namespace {

constexpr int kVersion[4] = {GLOWBRIDGE_VERSION_PARTS};
// With each part at most 65535 the text has at most 4 * 5 digits and 3 dots, 23 characters, so it
// fits the 32-byte buffer in GetDllVersion.
static_assert(kVersion[0] >= 0 && kVersion[0] <= 0xFFFF && kVersion[1] >= 0 && kVersion[1] <= 0xFFFF &&
              kVersion[2] >= 0 && kVersion[2] <= 0xFFFF && kVersion[3] >= 0 && kVersion[3] <= 0xFFFF);

// Fills the table entries behind the last lighting card. Readers stop at LightingCardCount and so
// never hand this value out.
constexpr int kUnusedCard = 512;
// MonitorCurrentData's selector for the card temperature.
constexpr int kTemperatureSensor = 5;
// Unsigned, so that one comparison with a value cast to unsigned refuses negative readings as
// well.
constexpr unsigned kHighestTemperature = 150;

// Set at first use and read-only afterwards, except LastErrorCode.
std::atomic<int> LastErrorCode{0};
// CardCount, the table and LightingCardCount are plain data written only inside call_once. A
// function must go through Start before reading them; it then sees the finished values without a
// lock.
int CardCount = 0;
int LightingCardTable[GLOWBRIDGE_MAX_CARDS] = {};
int LightingCardCount = 0;

// Stands in for the system debugger's message channel.
void DebugMessage(const char* text) {
  std::fputs(text, stderr);
  std::fputc('\n', stderr);
}

// Owns both helper libraries and the functions bound from them. GpuPeer is loaded once through
// Start, Tabulon on demand under its own lock. The function tables are valid only while the
// library members beside them stay loaded.
class CGlowBridgeApp {
 public:
  CGlowBridgeApp() = default;
  CGlowBridgeApp(const CGlowBridgeApp&) = delete;
  CGlowBridgeApp& operator=(const CGlowBridgeApp&) = delete;
  // Explicit resets release GpuPeer before Tabulon; the members' own destructors would run in the
  // opposite order.
  ~CGlowBridgeApp() {
    gpuPeer_.Reset();
    tabulon_.Reset();
  }

  // Binds GpuPeer and detects the cards, once per load of the library.
  void Start() {
    // Threads that arrive during detection wait for it to end. Detect returns normally on failure
    // too, so a failed load counts as done and is not tried again.
    std::call_once(started_, [this] { Detect(); });
  }

  const GpuPeerApi& Gpu() const { return gpu_; }
  bool HasLightingCard() const { return hasLightingCard_; }

  // Tabulon's functions, loading it on the first call that needs it and
  // keeping it until unload. An ERRORCODE_ value.
  int BindTabulon(TabulonApi& api) {
    std::lock_guard<std::mutex> lock(tabulonLock_);
    // A failed load leaves tabulon_ empty, so unlike GpuPeer it is tried again on the next call.
    if (!tabulon_) {
      const int code = glowbridge::loadTweakTable(tabulon_, tab_);
      if (code != ERRORCODE_Success) return code;
    }
    api = tab_;
    return ERRORCODE_Success;
  }

 private:
  // Builds the table of cards with a lighting controller. If cards 0, 1 and 2 exist and only 0 and
  // 2 have one, the table starts 0, 2, 512 and LightingCardCount is 2. On a load error the count
  // stays 0 and gpu_ has no functions, which the callers test for.
  void Detect() {
    const int code = glowbridge::loadGpuHelper(gpuPeer_, gpu_, CardCount);
    LastErrorCode = code;
    if (code != ERRORCODE_Success) return;

    for (int& entry : LightingCardTable) entry = kUnusedCard;
    hasLightingCard_ = false;
    int stored = 0;
    for (int card = 0; card < CardCount; ++card) {
      if (gpu_.DetectControlIC(card) <= 0) continue;
      // From the 21st lighting card on, cards are only logged; the scan goes on so that each of
      // them is named.
      if (stored == GLOWBRIDGE_MAX_CARDS) {
        char text[96];
        std::snprintf(text, sizeof text, "LUMO card table full, card %d not kept", card);
        DebugMessage(text);
        continue;
      }
      LightingCardTable[stored++] = card;
      hasLightingCard_ = true;
      DebugMessage("Find LUMO function !!");
    }
    if (hasLightingCard_) {
      LightingCardCount = stored;
    } else {
      LightingCardCount = 0;
      // GpuPeer itself was loaded, so its functions stay bound although no card is listed.
      LastErrorCode = ERRORCODE_NotSupportLUMO;
      DebugMessage("ERRORCODE_NotSupportLUMO");
    }
  }

  std::once_flag started_;
  SharedLibrary gpuPeer_;
  GpuPeerApi gpu_;
  bool hasLightingCard_ = false;
  std::mutex tabulonLock_;
  SharedLibrary tabulon_;
  TabulonApi tab_;
};

CGlowBridgeApp theApp;

// The lighting calls get their functions through here, which makes the first of them run the
// detection. After a failed load the pointers are null, so each one must be tested before use.
const GpuPeerApi& Gpu() {
  theApp.Start();
  return theApp.Gpu();
}

bool Accepted(const LedDeviceDesc& desc) { return desc.value[1] == 0 && desc.value[2] == 0; }
int CardOf(const LedDeviceDesc& desc) { return desc.value[3]; }

bool SendRecord(const LedDeviceDesc& desc, const LedInfo& info) {
  // Fetched before the descriptor is tested, so even a refused descriptor triggers the detection.
  const auto set = Gpu().Set_LED_ExternalFan_Info_byCardIndex;
  if (!Accepted(desc) || set == nullptr) return false;
  return set(CardOf(desc), info);
}

// Reads the card's record into info (left as given when refused).
bool ReadRecord(const LedDeviceDesc& desc, LedInfo& info) {
  const auto get = Gpu().Get_LED_ExternalFan_Info_byCardIndex;
  if (!Accepted(desc) || get == nullptr) return false;
  return get(CardOf(desc), &info);
}

// The card temperature, when the descriptor is accepted and GpuPeer can say.
bool ReadTemperature(const LedDeviceDesc& desc, int& t) {
  const auto monitor = Gpu().MonitorCurrentData;
  if (!Accepted(desc) || monitor == nullptr) return false;
  t = monitor(CardOf(desc), kTemperatureSensor);
  return true;
}

bool SetEffect(const LedDeviceDesc& desc, int effect) {
  // Zeroing the record clears the other groups' valid flags and the reserved bytes, so GpuPeer
  // applies the effect alone. The other setters rely on the same start.
  LedInfo info{};
  info.effectValid = 1;
  info.effect = static_cast<uint8_t>(effect >= 1 && effect <= 4 ? effect : 1);
  return SendRecord(desc, info);
}

bool SetColour(const LedDeviceDesc& desc, int r, int g, int b) {
  LedInfo info{};
  info.colourValid = 1;
  // The components are passed on as full integers, without limiting them to 0..255.
  info.red = r;
  info.green = g;
  info.blue = b;
  return SendRecord(desc, info);
}

// The frame and burn groups: a valid flag and one byte. A set sends the low
// byte of the value; a read sends the group's flag and answers its byte.
struct ByteGroup {
  // Pointers to members let SetByteGroup and GetByteGroup serve both groups; a flag must be paired
  // with the byte of its own group.
  int32_t LedInfo::*valid;
  uint8_t LedInfo::*value;
};
constexpr ByteGroup kFrame{&LedInfo::frameValid, &LedInfo::frame};
constexpr ByteGroup kBurn{&LedInfo::burnValid, &LedInfo::burn};

bool SetByteGroup(const LedDeviceDesc& desc, const ByteGroup& group, int value) {
  LedInfo info{};
  info.*group.valid = 1;
  // Keeps the low byte: 300 is sent as 44 and -1 as 255.
  info.*group.value = static_cast<uint8_t>(value & 0xFF);
  return SendRecord(desc, info);
}

bool GetByteGroup(const LedDeviceDesc& desc, const ByteGroup& group, int* value) {
  if (value == nullptr) return false;
  // A refused descriptor leaves the record zeroed, so the caller then gets 0 in *value together
  // with false.
  LedInfo info{};
  info.*group.valid = 1;
  const bool ok = ReadRecord(desc, info);
  *value = info.*group.value;
  return ok;
}

// Green below 40 degrees, through yellow at 70, to red from 80 on: the hue
// of a fully saturated, full-value colour.
void TemperatureColour(int t, int& r, int& g, int& b) {
  // Starts as red, which is what remains above 80 degrees. At 55 the hue is 120 - 2 * 15 = 90:
  // sector 1 with f = 0.5, giving 127, 255, 0. At 75 it is 60 - 6 * 5 = 30: sector 0 with f = 0.5,
  // giving 255, 127, 0.
  int hue = 0;
  if (t < 40) {
    hue = 120;
  } else if (t <= 70) {
    hue = static_cast<int>(120.0f - 2.0f * static_cast<float>(t - 40));
  } else if (t <= 80) {
    hue = static_cast<int>(60.0f - 6.0f * static_cast<float>(t - 70));
  }
  if (hue >= 360) hue = 0;
  const int sector = hue / 60;
  const float f = static_cast<float>(hue - sector * 60) / 60.0f;
  float red = 0, green = 0, blue = 0;
  // The hue stays within 0..120 here, so only sectors 0 to 2 occur, and sector 2 only with f = 0,
  // pure green.
  switch (sector) {
    case 0: red = 1; green = f; blue = 0; break;
    case 1: red = 1 - f; green = 1; blue = 0; break;
    case 2: red = 0; green = 1; blue = f; break;
    case 3: red = 0; green = 1 - f; blue = 1; break;
    case 4: red = f; green = 0; blue = 1; break;
    default: red = 1; green = 0; blue = 1 - f; break;
  }
  r = static_cast<int>(red * 255.0f);
  g = static_cast<int>(green * 255.0f);
  b = static_cast<int>(blue * 255.0f);
}

// The cast turns negative values into very large ones, so a single comparison covers both ends of
// the range.
bool IsColourComponent(int value) { return static_cast<unsigned>(value) <= 255; }

}  // namespace

extern "C" {

int OvxHalDetect(char** ids, unsigned* count) {
  theApp.Start();
  // Set before ids is looked at, so a caller can pass null ids first to learn how many buffers to
  // provide.
  if (count != nullptr) *count = static_cast<unsigned>(LightingCardCount);
  if (ids == nullptr || !theApp.HasLightingCard()) return 0;

  TabulonApi tabulon;
  const int code = theApp.BindTabulon(tabulon);
  // Reported only through the last error; the return value stays 0 and the count already written
  // remains valid.
  if (code != ERRORCODE_Success) {
    LastErrorCode = code;
    return 0;
  }
  if (tabulon.InitGetBIOSTweakTableData() == 0) return 0;

  // No null tests are needed below: a lighting card is found only after every GpuPeer function was
  // bound, and BindTabulon succeeds only with a complete table.
  const GpuPeerApi& gpu = theApp.Gpu();
  for (int i = 0; i < LightingCardCount; ++i) {
    if (ids[i] == nullptr) continue;
    // Stays 0 if GetDeviceBus does not fill it in, since its result is not looked at.
    int bus = 0;
    gpu.GetDeviceBus(LightingCardTable[i], &bus);
    char name[glowbridge::kModelNameSize] = {};
    tabulon.GetModelNameForTweakTableByBus(name, bus);
    // The helper writes this buffer, so the last byte is set to end the text even when all 64
    // bytes were filled.
    name[sizeof name - 1] = '\0';
    std::snprintf(ids[i], GLOWBRIDGE_ID_SIZE, "0x200000_%s_43B63097-9F58-41CC-9375-BB546CE27F4E", name);
  }
  return 0;
}

bool GetDllVersion(char* buf, int size) {
  if (buf == nullptr || size <= 8) return false;
  if (glowbridge::OwnFolder().empty()) return false;
  char text[32];
  const int length =
      std::snprintf(text, sizeof text, "%d.%d.%d.%d", kVersion[0], kVersion[1], kVersion[2], kVersion[3]);
  // The length excludes the terminator, so a length equal to size does not fit either. The copy
  // below runs up to and including index length to take the terminator along.
  if (length < 0 || length >= size) return false;
  for (int i = 0; i <= length; ++i) buf[i] = text[i];
  return true;
}

int fnGetInterfaceVersion(void) { return 1; }

bool fnEnumSupportDevice(int* buf) {
  theApp.Start();
  if (buf == nullptr) return false;
  buf[0] = 1;
  buf[1] = LightingCardCount;
  // The descriptors start after two ints, at byte 8; two cards need 8 + 2 * 40 = 88 bytes.
  auto* devices = reinterpret_cast<unsigned char*>(buf + 2);
  for (int i = 0; i < LightingCardCount; ++i) {
    // The zeros at 1 and 2 make Accepted pass when the caller hands the descriptor back, and index
    // 3 carries the GpuPeer card. The last four values, 1, 2, 2 and 15, are what fnGetLEDConfig
    // returns.
    const LedDeviceDesc desc{{1, 0, 0, LightingCardTable[i], 0, 2, 1, 2, 2, 15}};
    std::memcpy(devices + i * sizeof desc, &desc, sizeof desc);
  }
  return true;
}

bool fnDeviceRescan(int* buf) __attribute__((alias("fnEnumSupportDevice")));

bool fnGetLEDConfig(LedDeviceDesc desc, int* out) {
  if (out == nullptr) return false;
  for (int i = 0; i < 4; ++i) out[i] = desc.value[6 + i];
  return true;
}

bool fnSetLEDON(LedDeviceDesc, int) { return true; }

bool fnApplySetting(LedDeviceDesc desc, int on) __attribute__((alias("fnSetLEDON")));

bool fnSetLEDEFFECT(LedDeviceDesc desc, int effect) { return SetEffect(desc, effect); }

bool fnGetLEDEFFECT(LedDeviceDesc desc, int* effect) {
  if (effect == nullptr) return false;
  LedInfo info{};
  // No valid flag is set for this read. If it is refused, info is still zero and the caller gets
  // effect 0 with false.
  const bool ok = ReadRecord(desc, info);
  *effect = info.effect;
  return ok;
}

bool fnSetLEDColor(LedDeviceDesc desc, int r, int g, int b) { return SetColour(desc, r, g, b); }

bool fnGetLEDColor(LedDeviceDesc desc, int* r, int* g, int* b) {
  // All three pointers are tested first, so a call with a null one writes nothing.
  if (r == nullptr || g == nullptr || b == nullptr) return false;
  LedInfo info{};
  const bool ok = ReadRecord(desc, info);
  *r = info.red;
  *g = info.green;
  *b = info.blue;
  return ok;
}

bool fnEffectReset(LedDeviceDesc desc) {
  LedInfo info{};
  info.resetValid = 1;
  info.resetValue = 1;
  return SendRecord(desc, info);
}

bool fnSetLEDFrame(LedDeviceDesc desc, int frame) { return SetByteGroup(desc, kFrame, frame); }
bool fnGetLEDFrame(LedDeviceDesc desc, int* frame) { return GetByteGroup(desc, kFrame, frame); }
bool fnSetLEDBurn(LedDeviceDesc desc, int burn) { return SetByteGroup(desc, kBurn, burn); }
bool fnGetLEDBurn(LedDeviceDesc desc, int* burn) { return GetByteGroup(desc, kBurn, burn); }

bool fnGetGPUTemperature(LedDeviceDesc desc, int* t) {
  if (t == nullptr) return false;
  int value = 0;
  // When no reading can be had, *t keeps the caller's value and the result only says whether that
  // lies in 0..150. The caller must therefore set *t before the call.
  if (!ReadTemperature(desc, value)) return static_cast<unsigned>(*t) <= kHighestTemperature;
  *t = static_cast<unsigned>(value) > kHighestTemperature ? 0 : value;
  return true;
}

bool fnGetGPUTemperatureColor(LedDeviceDesc desc, int* r, int* g, int* b) {
  if (r == nullptr || g == nullptr || b == nullptr) return false;
  int t = 0;
  // Without a reading the caller's three values stay and are merely range-checked, so they must be
  // set beforehand. With a reading the computed components are always within 0..255.
  if (ReadTemperature(desc, t)) TemperatureColour(t, *r, *g, *b);
  return IsColourComponent(*r) && IsColourComponent(*g) && IsColourComponent(*b);
}

int fnGetLastError_VGA_LUMO(void) {
  // Ensures that a first call here reports the outcome of the detection and not the initial 0.
  theApp.Start();
  return LastErrorCode;
}

int fnLoadDefaultSetting(LedDeviceDesc desc) {
  const bool effectSet = SetEffect(desc, 2);
  // Stored separately from effectSet, so the colour is sent even when the effect failed.
  const bool colourSet = SetColour(desc, 255, 0, 0);
  const int code = effectSet && colourSet ? ERRORCODE_Success : ERRORCODE_LoadDefaultSettingFail;
  // Success is stored too and replaces an earlier error. The detection has already run inside
  // SetEffect, so it cannot overwrite this value later.
  LastErrorCode = code;
  return code;
}

int fnGetLUMODeviceCurrentIndex(int i) {
  theApp.Start();
  // 0 can also be a real card index, so callers should compare i with the reported card count
  // first.
  return i >= 0 && i < LightingCardCount ? LightingCardTable[i] : 0;
}

int fnGetLEDDeviceSpeedLevel(LedDeviceDesc desc, intptr_t a, intptr_t b, intptr_t c) {
  // Uses only the card index of desc; value[1] and value[2] are not tested here as they are in the
  // other lighting calls.
  const auto speed = Gpu().GetLEDDeviceSpeedLevel;
  return speed != nullptr ? speed(CardOf(desc), a, b, c) : 0;
}

}  // extern "C"
