// Sync status refresh: the SyncStatus keys of the records brought in step with
// the lighting service's sync group, for every record or for one device.
#include "service/devices/inventory/sync_status.h"

#include <atomic>

#include "platform/clock.h"
#include "service/host/log.h"
#include "service/lighting/lumo_service_helper.h"

namespace {

// One refresh runs at a time; requests that arrive meanwhile ask, together,
// for one further run.
enum RefreshState : int { kIdle, kRunning, kRunAgain };
std::atomic<int> refreshState{kIdle};

void RefreshAllRecords() {
  try {
    WriteLog(kLogDebug, "[SyncStatusbyLastprofile] Start");
    const LumoServiceHelper::Handle helper = LumoServiceHelper::GetInstance();
    {
      auto own = helper->Lock();
      // Adds to and overwrites the group map of the helper's first answer.
      helper->GetDeviceStatus();
      WriteLog(kLogDebug, "[SyncStatusbyLastprofile] GetDeviceStatus End");
      helper->WriteSyncStatus();
      WriteLog(kLogDebug, "[SyncStatusbyLastprofile] GetSyncListToModifyini End");
    }
    LumoServiceHelper::Release();
    WriteLog(kLogDebug, "[SyncStatusbyLastprofile] End");
  } catch (...) {
    WriteLog(kLogDebug, "[SyncStatusbyLastprofile] error");
  }
}

}  // namespace

void SyncStatusbyLastprofile() {
  int seen = refreshState.load();
  while (true) {
    if (seen == kIdle) {
      if (refreshState.compare_exchange_weak(seen, kRunning)) break;
    } else if (refreshState.compare_exchange_weak(seen, kRunAgain)) {
      WriteLog(kLogDebug, "[SyncStatusbyLastprofile] A refresh is running: this request joins its next run");
      return;
    }
  }
  while (true) {
    RefreshAllRecords();
    int expected = kRunning;
    if (refreshState.compare_exchange_strong(expected, kIdle)) return;
    // Requests came in during this run: one more run answers all of them.
    refreshState.store(kRunning);
  }
}

void RefreshDeviceSyncStatus(std::wstring section) {
  platform::SleepMs(100);
  const LumoServiceHelper::Handle helper = LumoServiceHelper::GetInstance();
  helper->WriteIngroupSyncStatus(section);
  LumoServiceHelper::Release();
}
