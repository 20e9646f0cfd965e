// Temporary bodies of functions whose subsystems are not built yet. Each one
// says in the log that it is not available; none pretends to do its work.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/net_probe.h"
#include "service/companion/companion.h"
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

// Notebook and desktop HAL: the uninstaller is not run.
void ReadHalUninstallString() { NotAvailable("ReadHalUninstallString"); }

// Companion software: no version of the older driver is known.
int ReadZUVIR2Version() {
  NotAvailable("ReadZUVIR2Version");
  return 0;
}

// Companion updates and recovery steps: nothing is installed.
void AppUpdate(std::wstring, std::wstring) { NotAvailable("AppUpdate"); }
void InstallLumoLEADDON() { NotAvailable("InstallLumoLEADDON"); }
void SelfUpdate() { NotAvailable("SelfUpdate"); }
void InstallOptionHal() { NotAvailable("InstallOptionHal"); }
void KovaUpdateVersion() { NotAvailable("KovaUpdateVersion"); }
void RecoveryVcredist() { NotAvailable("RecoveryVcredist"); }
void RecoveryNBDTHal() { NotAvailable("RecoveryNBDTHal"); }
void RecoveryKovaFramework() { NotAvailable("RecoveryKovaFramework"); }
void RecoveryMainSDK() { NotAvailable("RecoveryMainSDK"); }
void RecoveryDevice() { NotAvailable("RecoveryDevice"); }
void RecoveryLightingService() { NotAvailable("RecoveryLightingService"); }
void RecoveryRampartHouseService(std::string) { NotAvailable("RecoveryRampartHouseService"); }

// Notebook and desktop HAL update: nothing is updated.
void NBDTHalUpdate(uint8_t, uint8_t) { NotAvailable("NBDTHalUpdate"); }

// Connectivity probe: without it no site counts as reachable (a caller with
// no probe address set does not ask).
bool platform::net::ProbeConnectivity(const std::string&) {
  NotAvailable("ProbeConnectivity");
  return false;
}
