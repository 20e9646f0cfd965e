// Binding of the download library: loaded once, every export bound, kept for
// the life of the process.
#include "service/content/netpull_binding.h"

#include <array>

#include "platform/shared_library.h"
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
  platform::SharedLibrary library;
  if (!library.Load(path)) return 0;
  NetpullFunctions bound{};
  void** slots = reinterpret_cast<void**>(&bound);
  for (size_t i = 0; i < kExportNames.size(); ++i) {
    slots[i] = library.Symbol(kExportNames[i]);
    if (slots[i] == nullptr) return 0;  // the library is unloaded on the way out
  }
  NetpullApi = bound;
  NetpullModule = library.Release();
  return 1;
}
