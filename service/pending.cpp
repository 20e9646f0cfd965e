// Temporary bodies of functions whose subsystems are not built yet. Each one
// says in the log that it is not available; none pretends to do its work.
#include <cstdint>
#include <string>
#include <vector>

#include "service/devices/device_events.h"
#include "service/devices/device_update.h"
#include "service/host/log.h"
#include "service/ipc/pipe_client.h"
#include "service/ipc/socket_server.h"
#include "service/ipc/ui_dispatch.h"
#include "service/lighting/lumo_service_helper.h"
#include "service/workers/ui_requests.h"
#include "service/workers/workers.h"

namespace {
void NotAvailable(const char* name) { WriteLogString(4, std::string("[Pending] ") + name + " is not available yet"); }
}  // namespace

void InitializeService() {
  InitLogging();
  NotAvailable("InitializeService");
}
void Autocheck() { NotAvailable("Autocheck"); }
void AutoUpdate() { NotAvailable("AutoUpdate"); }
void Recovery() { NotAvailable("Recovery"); }
void RegNotify() { NotAvailable("RegNotify"); }

// The UI socket's request handlers: a message is received and dropped.
void HandleLumoServiceMessage(const LumoMessagePtr&) { NotAvailable("HandleLumoServiceMessage"); }
void HandleVidodezMessage(const LumoMessagePtr&) { NotAvailable("HandleVidodezMessage"); }
void HandleRampartHouseMessage(const LumoMessagePtr&) { NotAvailable("HandleRampartHouseMessage"); }

// Device check and update engine.
void SyncStatusbyLastprofile() { NotAvailable("SyncStatusbyLastprofile"); }

void RunDeviceChangeWindow() { NotAvailable("RunDeviceChangeWindow"); }
void ProcessDeviceEvents() { NotAvailable("ProcessDeviceEvents"); }

// Without the lighting service client there is no helper and no answer.
LumoServiceHelper* LumoServiceHelper::GetInstance() {
  NotAvailable("LumoServiceHelper::GetInstance");
  return nullptr;
}
void LumoServiceHelper::Release() { NotAvailable("LumoServiceHelper::Release"); }
void ProfileSyncThread() { NotAvailable("ProfileSyncThread"); }
std::vector<CapabilityPair> GetOtherInfofromCap(LumoServiceHelper*) {
  NotAvailable("GetOtherInfofromCap");
  return {};
}
