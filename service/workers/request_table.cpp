// The handler tables the transports call: which function answers which
// channel of the UI socket and which request of the control-centre pipe.
#include "service/workers/request_table.h"

#include <mutex>

#include "service/ipc/request_handlers.h"
#include "service/workers/pipe_requests.h"
#include "service/workers/requests.h"

void InstallRequestHandlers() {
  static std::once_flag installed;
  std::call_once(installed, []() {
    SetUiSocketHandlers({
        .lumoService = &HandleLumoServiceMessage,
        .vidodez = &HandleVidodezMessage,
        .rampartHouse = &HandleRampartHouseMessage,
        .sessionEnding = &EndUiSession,
    });
    SetPipeHandlers({
        .syncStatusChanged = &PipeSyncStatusChanged,
        .deviceDataRequested = &PipeDeviceDataRequested,
        .lightingModeRequested = &PipeLightingModeRequested,
    });
  });
}
