// The control centre's requests over its pipe: sync-status changes, the device
// data request and the lighting-mode question.
#include "service/workers/pipe_requests.h"

#include <exception>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "service/answers/editor_device_notice.h"
#include "service/answers/pipe_notices.h"
#include "service/devices/engine/device_update.h"
#include "service/host/log.h"
#include "service/host/state.h"

void ProfileSyncThread() { SyncStatusbyLastprofile(); }

void PipeSyncStatusChanged(bool onReaderThread) {
  WriteLog(kLogDebug, "[SYNCSTATUS_CHANGE] MESSAGE_LUMOSYNCSTATUS_CHANGE");
  // With true the sync status is read before the device list goes out; with false the two run side
  // by side, so the list may be sent before the read has ended.
  if (onReaderThread) {
    SyncStatusbyLastprofile();
  } else {
    try {
      // A thread that cannot start throws std::system_error; it is caught here so that the editor
      // still gets its device list.
      std::thread(&ProfileSyncThread).detach();
    } catch (const std::exception& e) {
      WriteLogString(kLogError, std::string("[PipeClient] Could not start the profile sync: ") + e.what());
    }
  }
  WriteLog(kLogDebug, "[SYNCSTATUS_CHANGE] Send Message To LumoVidodez");
  SendDevListToVidodez(VidodezPreviewVersion.Get());
  DevicePlugChanged = false;
}

void PipeDeviceDataRequested(uint8_t version) {
  SendDeviceSDKInfo(L"none");
  // Version 2 holds the calling thread for 1000 ms over two pauses; another version sends all
  // three back to back.
  if (version == 2) platform::SleepMs(500);
  SendDeviceList(1);
  if (version == 2) platform::SleepMs(500);
  SendLightingModeNotices();
}

void PipeLightingModeRequested() {
  WriteLog(kLogDebug, "[Get Msg From RH Service] Send LightingMode to RHS");
  platform::SleepMs(50);
  SendLightingModeNotices();
}
