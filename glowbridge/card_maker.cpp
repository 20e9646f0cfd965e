// Loading of the card maker's helper libraries. They are only ever loaded by
// full path from the folder that holds this library: a helper of the same name
// elsewhere on the machine must never be picked up.
#include "glowbridge/card_maker.h"

#include <dlfcn.h>
#include <strings.h>
#include <unistd.h>

#include <climits>

#include "glowbridge/glowbridge.h"

namespace glowbridge {

namespace {

constexpr const char* kOwnFileName = "GlowBridge_x64.dll";
constexpr const char* kGpuPeerFileName = "GpuPeer_x64.dll";
constexpr const char* kTabulonFileName = "Tabulon_x64.dll";

// Binds one function by name; false when the library lacks it.
template <class F>
bool Bind(const SharedLibrary& module, const char* name, F& slot) {
  // slot is written even when the symbol is missing, so it then holds null.
  slot = reinterpret_cast<F>(module.Symbol(name));
  return slot != nullptr;
}

}  // namespace

// Closes the library held so far before taking the other's handle. The self test keeps an object
// from closing the handle it is about to keep, and clearing other leaves one owner, so dlclose
// runs once per handle.
SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
  if (this != &other) {
    Reset();
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

SharedLibrary SharedLibrary::Open(const std::string& path) {
  // A name without a folder would make the loader search; never do that.
  if (path.empty() || path.front() != '/') return SharedLibrary();
  // RTLD_NOW makes a library with unresolved functions fail here instead of at a later call, and
  // RTLD_LOCAL keeps its symbols out of the lookup of other libraries. A null result becomes an
  // empty object.
  return SharedLibrary(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
}

void* SharedLibrary::Symbol(const char* name) const {
  return handle_ != nullptr ? dlsym(handle_, name) : nullptr;
}

// Clearing the handle makes a second call harmless, so the destructor may follow an explicit
// Reset. Function pointers taken from the library must not be used after this.
void SharedLibrary::Reset() {
  if (handle_ != nullptr) dlclose(handle_);
  handle_ = nullptr;
}

namespace {

// Joining the strings can throw when memory runs out; callers then see an empty object, the same
// as a failed load.
SharedLibrary OpenBeside(const std::string& folder, const char* fileName) {
  try {
    return SharedLibrary::Open(folder + fileName);
  } catch (...) {
    return SharedLibrary();
  }
}

}  // namespace

std::string OwnFolder() {
  try {
    Dl_info info{};
    // Looking up this function's own address yields the file of the module that contains it,
    // whatever program loaded it.
    if (dladdr(reinterpret_cast<void*>(&OwnFolder), &info) == 0 || info.dli_fname == nullptr) return {};
    std::string path = info.dli_fname;
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    // Module names match case-blind, as the agent's platform does.
    if (strcasecmp(path.c_str() + slash + 1, kOwnFileName) != 0) return {};
    // Keeps the slash, so "/opt/a/GlowBridge_x64.dll" becomes "/opt/a/" and a file name can be
    // appended directly.
    path.erase(slash + 1);
    // The loader may report a relative path, which Open would refuse, so it is completed with the
    // current folder.
    if (path.front() != '/') {
      char cwd[PATH_MAX];
      if (getcwd(cwd, sizeof cwd) == nullptr) return {};
      path = std::string(cwd) + "/" + path;
    }
    return path;
  } catch (...) {
    return {};
  }
}

int loadGpuHelper(SharedLibrary& module, GpuPeerApi& api, int& cardCount) {
  api = GpuPeerApi{};
  const std::string folder = OwnFolder();
  if (folder.empty()) return ERRORCODE_ModuleNotFound;
  module = OpenBeside(folder, kGpuPeerFileName);
  if (!module) return ERRORCODE_LoadGpuPeerFail;

  // Functions are collected in a local copy and reach api only when the set is complete, so
  // callers never see a partly filled table.
  GpuPeerApi bound;
  if (Bind(module, "LoadVenderDLL", bound.LoadVenderDLL)) {
    // Runs before the other functions are bound, so a result of -1 is reported even if some of
    // them are missing too. For the same reason cardCount can be set although the function later
    // returns ERRORCODE_GetProcAddressFail.
    const int cards = bound.LoadVenderDLL();
    if (cards == -1) return ERRORCODE_LoadVenderDLLFail;
    cardCount = cards;
  }
  bool complete = bound.LoadVenderDLL != nullptr;
  // The operator &= does not short-circuit, so every Bind runs even after one has failed.
  complete &= Bind(module, "DetectControlIC", bound.DetectControlIC);
  complete &= Bind(module, "Set_LED_ExternalFan_Info_byCardIndex", bound.Set_LED_ExternalFan_Info_byCardIndex);
  complete &= Bind(module, "Get_LED_ExternalFan_Info_byCardIndex", bound.Get_LED_ExternalFan_Info_byCardIndex);
  complete &= Bind(module, "MonitorCurrentData", bound.MonitorCurrentData);
  complete &= Bind(module, "GetDeviceBus", bound.GetDeviceBus);
  complete &= Bind(module, "GetLEDDeviceSpeedLevel", bound.GetLEDDeviceSpeedLevel);
  if (!complete) return ERRORCODE_GetProcAddressFail;
  api = bound;
  return ERRORCODE_Success;
}

int loadTweakTable(SharedLibrary& module, TabulonApi& api) {
  api = TabulonApi{};
  module.Reset();
  const std::string folder = OwnFolder();
  if (folder.empty()) return ERRORCODE_ModuleNotFound;
  // Held locally until all four functions are found: an early return closes the library again and
  // module stays empty, which lets the caller try again.
  SharedLibrary loaded = OpenBeside(folder, kTabulonFileName);
  if (!loaded) return ERRORCODE_LoadTabulonFail;

  TabulonApi bound;
  bool complete = Bind(loaded, "InitGetBIOSTweakTableData", bound.InitGetBIOSTweakTableData);
  complete &= Bind(loaded, "GetModelNameForTweakTableByBus", bound.GetModelNameForTweakTableByBus);
  complete &= Bind(loaded, "ReInit_TBL_DLL", bound.ReInit_TBL_DLL);
  complete &= Bind(loaded, "GetModelNameForTweakTable", bound.GetModelNameForTweakTable);
  if (!complete) return ERRORCODE_GetProcAddressFail;
  module = std::move(loaded);
  api = bound;
  return ERRORCODE_Success;
}

}  // namespace glowbridge
