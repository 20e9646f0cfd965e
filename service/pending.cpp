// Temporary bodies of functions whose subsystems are not built yet. Each one
// says in the log that it is not available; none pretends to do its work.
#include <cstdint>
#include <string>
#include <vector>

#include "service/devices/device_update.h"
#include "service/devices/nbdt_hal.h"
#include "service/host/log.h"
#include "service/host/state.h"
#include "service/ipc/pipe_client.h"
#include "service/ipc/socket_server.h"
#include "service/ipc/ui_dispatch.h"
#include "service/workers/ui_requests.h"
#include "service/workers/workers.h"

namespace {
void NotAvailable(const char* name) { WriteLogString(kLogWarning, std::string("[Pending] ") + name + " is not available yet"); }
}  // namespace

void InitializeService() {
  InitLogging();
  NotAvailable("InitializeService");
}
void Autocheck() { NotAvailable("Autocheck"); }
void AutoUpdate() { NotAvailable("AutoUpdate"); }
void Recovery() { NotAvailable("Recovery"); }
void RegNotify() { NotAvailable("RegNotify"); }

// Version checks: nothing is checked.
void CheckVersion() { NotAvailable("CheckVersion"); }
void creatorcheckversion() { NotAvailable("creatorcheckversion"); }

// Update flows: nothing is installed and UpdateError is left as it was.
void NBDTHalUpdate(bool, bool) { NotAvailable("NBDTHalUpdate"); }
void LumoVidodez_UpdateNBDTContent(int32_t) { NotAvailable("LumoVidodez_UpdateNBDTContent"); }
void LumoVidodez_UpdateNBDTHal() { NotAvailable("LumoVidodez_UpdateNBDTHal"); }
void DeviceUpdatebydevicename(std::wstring, bool) { NotAvailable("DeviceUpdatebydevicename"); }
void LumoVidodez_UpdateContent(std::wstring, int32_t) { NotAvailable("LumoVidodez_UpdateContent"); }
void LumoVidodez_UpdateHal(std::wstring) { NotAvailable("LumoVidodez_UpdateHal"); }

// Settings watcher.
void GetRegforkbdefaultandheadset(int) { NotAvailable("GetRegforkbdefaultandheadset"); }

// Notebook and desktop HAL: the uninstaller is not run.
void ReadHalUninstallString() { NotAvailable("ReadHalUninstallString"); }

// Device update engine: the device recovery does nothing yet.
void ReocveryDeviceHalContent(std::wstring) { NotAvailable("ReocveryDeviceHalContent"); }
