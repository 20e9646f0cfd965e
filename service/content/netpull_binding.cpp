// Binding of the download library with dlopen/dlsym.
#include "service/content/netpull_binding.h"

#include <dlfcn.h>

#include <array>

#include "platform/paths.h"
#include "service/host/state.h"

NetpullFunctions NetpullApi{};

namespace {

// Export names in binding order, matching the members of NetpullFunctions.
constexpr std::array<const char*, 19> kExportNames = {
    "isNetWorkConnect",       "getDownLoadHandle",        "runDownLoad",
    "freeDownLoadHandle",     "registerNetWorkListen",    "unRegisterNetWorkListen",
    "getDownLoadFullHandle",  "stopDownLoad",             "getDownLoadFileInfo",
    "changeReportMinMax",     "onDetachLeave",            "getDownLoadHandleByUrl",
    "getDownLoadFullHandleByUrl", "setDownLoadInterruptReport", "getDownLoadReportValue",
    "setReportContextCallBack", "setServiceFileNotFoundRetryTime", "setServiceNotConnectRetryTime",
    "setIgnoreCertCheck"};
static_assert(sizeof(NetpullFunctions) == kExportNames.size() * sizeof(void*));

}  // namespace

int32_t BindDownloadLibrary(const std::wstring& path) {
  if (NetpullModule.load() != nullptr) return 0;
  void* module = ::dlopen(platform::MapWindowsPath(path).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return 0;
  NetpullFunctions bound{};
  void** slots = reinterpret_cast<void**>(&bound);
  for (size_t i = 0; i < kExportNames.size(); ++i) {
    slots[i] = ::dlsym(module, kExportNames[i]);
    if (slots[i] == nullptr) {
      ::dlclose(module);
      return 0;
    }
  }
  NetpullApi = bound;
  NetpullModule = module;
  return 1;
}
