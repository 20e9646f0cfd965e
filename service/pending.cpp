// Temporary bodies of functions whose subsystems are not built yet. Each one
// says in the log that it is not available; none pretends to do its work.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/text.h"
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

// Update flows: nothing is installed and UpdateError is left as it was.
void AppUpdate(std::wstring, std::wstring) { NotAvailable("AppUpdate"); }
void InstallOptionHal() { NotAvailable("InstallOptionHal"); }
void InstallLumoLEADDON() { NotAvailable("InstallLumoLEADDON"); }

// Companion software: no version of the older driver is known.
int ReadZUVIR2Version() {
  NotAvailable("ReadZUVIR2Version");
  return 0;
}

// Companion self-update and recovery steps: nothing is installed.
void SelfUpdate() { NotAvailable("SelfUpdate"); }
void KovaUpdateVersion() { NotAvailable("KovaUpdateVersion"); }
void RecoveryVcredist() { NotAvailable("RecoveryVcredist"); }
void RecoveryNBDTHal() { NotAvailable("RecoveryNBDTHal"); }
void RecoveryKovaFramework() { NotAvailable("RecoveryKovaFramework"); }
void RecoveryMainSDK() { NotAvailable("RecoveryMainSDK"); }
void RecoveryDevice() { NotAvailable("RecoveryDevice"); }
void RecoveryLightingService() { NotAvailable("RecoveryLightingService"); }
void RecoveryRampartHouseService(std::string) { NotAvailable("RecoveryRampartHouseService"); }

// Companion version checks: nothing is checked, the records stay as they are.
void AppCheckVerion(std::wstring, std::wstring value) {
  NotAvailable(("AppCheckVerion(" + WideToUtf8(value) + ")").c_str());
}
void AppCheckVersionWtihAppCAndOmahaC(std::wstring name) {
  NotAvailable(("AppCheckVersionWtihAppCAndOmahaC(" + WideToUtf8(name) + ")").c_str());
}
void CheckOptionHalVersion() { NotAvailable("CheckOptionHalVersion"); }
void SelfServicestartcheck() { NotAvailable("SelfServicestartcheck"); }
