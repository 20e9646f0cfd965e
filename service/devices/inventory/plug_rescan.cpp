// Rescans after a plug-in or plug-out and the wait for the control centre.
#include "service/devices/inventory/plug_rescan.h"

#include "platform/clock.h"
#include "service/host/constants.h"
#include "service/host/ini_records.h"
#include "service/host/log.h"
#include "service/host/registry_helpers.h"
#include "service/host/state.h"
#include "service/lighting/lighting_rescan.h"
#include "service/records/installed_readings.h"

namespace {

// Polls are one second apart, so 120 of them make a wait of about two minutes.
constexpr int kRescanWaitPolls = 120;

void Log(const std::string& text) { WriteLogString(kLogDebug, text); }

bool LightingServiceInstalled() {
  return IsRegistered(InstalledProgramVersion(LightingServiceGuid));
}
bool ControlCentreServiceMissing() {
  return !IsRegistered(ControlCentreServiceVersion());
}
// Plugin_Status.ini belongs to the control centre: it is only read here.
bool ControlCentreLeavesPlugIns() {
  // Only the exact text "0" counts as leaving plug-ins alone; with other text SelfRescan does
  // nothing.
  return ReadIniString(L"RAMPART HOUSE STATUS", L"status", PluginStatusIniPath) == L"0";
}

}  // namespace

void SelfRescan(const std::string& line) {
  if (!ControlCentreLeavesPlugIns() || !LightingServiceInstalled() || !ControlCentreServiceMissing()) return;
  platform::SleepMs(100);
  Log(line);
  LightingService();
  platform::SleepMs(100);
}


void WaitForControlCentreRescan() {
  int polls = 0;
  // The pause comes before the test, so an answer that is already there still costs one second.
  // The flag is tested before the limit, so an answer at poll 120 still counts.
  while (true) {
    platform::SleepMs(1000);
    ++polls;
    if (!DeviceRescanPending) return;
    if (polls >= kRescanWaitPolls || TestMode.Get() != L"0" || BusinessModeValue.Get() != L"0") break;
  }
  // Ending the wait and choosing the state use different tests: a TestMode of "2" stops after one
  // poll but gives state 2, not 0.
  if (TestMode.Get() == L"1") {
    DeviceRescanState = 0;
  } else {
    Log("[removeUSBDevice] RH no response");
    DeviceRescanState = 2;
  }
}

void RescanWithoutControlCentre() {
  if (!ControlCentreServiceMissing()) return;
  Log("[IniExisted] New Device PlugIn Device rescan");
  LightingService();
}

bool RescanForNewDevice(bool checkPlugStatus) {
  // With false the control centre's plug-in setting is not asked. True comes back only after
  // LightingService() has run, which lets the caller refresh the sync status from it.
  if (checkPlugStatus && !ControlCentreLeavesPlugIns()) return false;
  if (!LightingServiceInstalled() || !ControlCentreServiceMissing()) return false;
  platform::SleepMs(100);
  Log("[addUSBDeviceinfo] New Device PlugIn Device rescan");
  LightingService();
  platform::SleepMs(100);
  return true;
}
