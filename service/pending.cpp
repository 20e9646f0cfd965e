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

// Update runs: nothing is updated; each ends as a finished run does, with the
// update slot given back and the service's update state "NORMAL" again.
namespace {
void EndPendingRun(const char* name) {
  NotAvailable(name);
  ServiceUpdateStatus = std::wstring(L"NORMAL");
  IsUpdating = false;
}
}  // namespace
void UpdateAllThread() { EndPendingRun("UpdateAllThread"); }
void UpdateOneThread() { EndPendingRun("UpdateOneThread"); }
void SocketUpdateForVidodez(const std::vector<std::wstring>&) { EndPendingRun("SocketUpdateForVidodez"); }
void VidodezUpdate() { NotAvailable("VidodezUpdate"); }

// Settings watcher.
void GetRegforkbdefaultandheadset(int) { NotAvailable("GetRegforkbdefaultandheadset"); }

// Notebook and desktop HAL: the uninstaller is not run.
void ReadHalUninstallString() { NotAvailable("ReadHalUninstallString"); }

// Device update engine: the device recovery does nothing yet.
void ReocveryDeviceHalContent(std::wstring) { NotAvailable("ReocveryDeviceHalContent"); }
