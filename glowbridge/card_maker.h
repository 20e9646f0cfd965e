// The card maker's helper libraries as the adapter sees them: the 128-byte
// lighting record exchanged with GpuPeer, the functions bound from GpuPeer and
// Tabulon, and their loading from the adapter's own folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace glowbridge {

// One lighting record. A set call applies the groups whose valid flag is 1;
// every byte not named here is reserved and sent as 0.
struct LedInfo {
  int32_t resetValid;
  uint8_t resetValue;
  uint8_t reserved5[19];
  int32_t colourValid;
  int32_t red;
  int32_t green;
  int32_t blue;
  uint8_t reserved40[8];
  int32_t effectValid;
  uint8_t effect;
  uint8_t reserved53[3];
  int32_t burnValid;
  uint8_t burn;
  uint8_t reserved61[3];
  int32_t frameValid;
  uint8_t frame;
  uint8_t reserved69[59];
};
static_assert(sizeof(LedInfo) == 128);
static_assert(offsetof(LedInfo, resetValue) == 4);
static_assert(offsetof(LedInfo, colourValid) == 24);
static_assert(offsetof(LedInfo, blue) == 36);
static_assert(offsetof(LedInfo, effectValid) == 48);
static_assert(offsetof(LedInfo, effect) == 52);
static_assert(offsetof(LedInfo, burnValid) == 56);
static_assert(offsetof(LedInfo, burn) == 60);
static_assert(offsetof(LedInfo, frameValid) == 64);
static_assert(offsetof(LedInfo, frame) == 68);

// A module handle that is released with its owner.
class SharedLibrary {
 public:
  SharedLibrary() = default;
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;
  SharedLibrary(SharedLibrary&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  SharedLibrary& operator=(SharedLibrary&& other) noexcept;
  ~SharedLibrary() { Reset(); }

  // Loads a library by its full path; an empty object when that fails.
  static SharedLibrary Open(const std::string& path);
  void* Symbol(const char* name) const;
  void Reset();
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;
};

// GpuPeer_x64.dll. GetDeviceBus's result is ignored; GetLEDDeviceSpeedLevel's
// is passed through.
struct GpuPeerApi {
  int (*LoadVenderDLL)() = nullptr;
  int (*DetectControlIC)(int card) = nullptr;
  bool (*Set_LED_ExternalFan_Info_byCardIndex)(int card, LedInfo info) = nullptr;
  bool (*Get_LED_ExternalFan_Info_byCardIndex)(int card, LedInfo* info) = nullptr;
  int (*MonitorCurrentData)(int card, int what) = nullptr;
  int (*GetDeviceBus)(int card, int* bus) = nullptr;
  int (*GetLEDDeviceSpeedLevel)(int card, intptr_t a, intptr_t b, intptr_t c) = nullptr;
};

// Tabulon_x64.dll. The last two are required but never called.
struct TabulonApi {
  int (*InitGetBIOSTweakTableData)() = nullptr;
  int (*GetModelNameForTweakTableByBus)(char* name, int bus) = nullptr;
  void* ReInit_TBL_DLL = nullptr;
  void* GetModelNameForTweakTable = nullptr;
};

// Size of the model-name buffer given to GetModelNameForTweakTableByBus.
constexpr std::size_t kModelNameSize = 64;

// Folder of this library's own file, with a trailing '/', when the file is
// named GlowBridge_x64.dll; empty otherwise.
std::string OwnFolder();

// Loads GpuPeer from the own folder, calls LoadVenderDLL and binds the rest.
// Returns an ERRORCODE_ value; cardCount is set when LoadVenderDLL answered.
// On any result but success, api is left with no function.
int loadGpuHelper(SharedLibrary& module, GpuPeerApi& api, int& cardCount);

// Loads Tabulon from the own folder and binds its four functions. Returns an
// ERRORCODE_ value; on failure module and api are left empty.
int loadTweakTable(SharedLibrary& module, TabulonApi& api);

}  // namespace glowbridge
