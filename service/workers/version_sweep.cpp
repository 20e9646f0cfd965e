// The version check sweeps: CheckVersion asks the content service for the
// newest version of everything the service looks after (platform family,
// devices, companion components, option packages, detection libraries) and
// leaves the answers in the records; creatorcheckversion is the lighting
// editor's shorter check. Neither answers an app itself.
#include <string>

#include "service/companion/companion.h"
#include "service/content/access_token.h"
#include "service/content/check_bound.h"
#include "service/content/content_state.h"
#include "service/content/country_code.h"
#include "service/devices/family/component_records.h"
#include "service/devices/inventory/device_events.h"
#include "service/devices/engine/device_update.h"
#include "service/devices/family/nbdt_hal.h"
#include "service/host/constants.h"
#include "service/host/flow_gate.h"
#include "service/host/ini_records.h"
#include "service/host/log.h"
#include "service/records/pending_updates.h"
#include "service/host/state.h"
#include "service/workers/version_sweep.h"
#include "service/workers/workers.h"

namespace {

// A companion check drives the content queries: it owns their state for its run.
void CompanionModelCheck(const std::wstring& value) {
  const ContentStateGuard owner(ContentStateLock());
  AppCheckVerion(L"model", value);
}
void CompanionChannelCheck(const std::wstring& name) {
  const ContentStateGuard owner(ContentStateLock());
  AppCheckVersionWtihAppCAndOmahaC(name);
}

// True when the sweep's run holds a token; a sweep without one checks nothing.
bool HoldsToken(const std::string& tag) {
  if (TokenValid.load()) return true;
  WriteLogString(kLogWarning, tag + " No content-service token: nothing is checked");
  return false;
}

// The checks of one full sweep, in their order; false when no token is held.
bool SweepChecks() {
  if (!IsCountryQueried.load()) {
    GetCountryCode();
    IsCountryQueried = true;
  }
  if (!HoldsToken("[CheckVersion]")) return false;
  UpdatePercentage = 50;
  if (ProductLine.Get() != "MB") {
    WriteLog(kLogDebug, "[CheckVersion] NBDT");
    NBDTHalCheckVerion();
  }
  CompanionChannelCheck(EffectAddOnSection);
  DeviceCheckVerion();
  WriteLog(kLogDebug, "[CheckVersion] LightingService");
  CompanionChannelCheck(L"LightingService");
  WriteLog(kLogDebug, "[CheckVersion] FrameworkServiceSetup");
  CompanionModelCheck(L"FrameworkServiceSetup");
  WriteLog(kLogDebug, "[CheckVersion] MainSDK");
  CompanionModelCheck(L"MainSDK");
  WriteLog(kLogDebug, "[CheckVersion] RampartHouseService");
  CompanionModelCheck(ReadIniString(RampartHouseServiceSection, L"Name", VersionInfoIniPath));
  WriteLog(kLogDebug, "[CheckVersion] VPA");
  CompanionChannelCheck(L"VyxPulseAgent");
  if (ChassisType.load() == 3) {
    WriteLog(kLogDebug, "[CheckVersion] OptionHal");
    {
      const ContentStateGuard owner(ContentStateLock());
      CheckOptionHalVersion();
    }
    WriteLog(kLogDebug, "[CheckVersion] DetectDllVersion");
    CompanionModelCheck(L"detectdll");
    WriteLog(kLogDebug, "[CheckVersion] DetectDllVersion");
    CompanionModelCheck(L"vgadetectdll");
  }
  return true;
}

// A check waits for the plug entries reported before it, before it reads or
// writes any record. False when one still runs at the wait's bound: the check
// is not made.
bool PlugFlowEnded(const FlowTicket& check, const char* tag) {
  if (check.WaitForEarlierFlows()) return true;
  WriteLogString(kLogWarning, std::string(tag) + " a device plug flow is still running; no check is made");
  return false;
}

}  // namespace

bool CheckVersion() {
  const RunScope run;  // a check is a run of its own, wherever it is asked for
  const FlowTicket check = TryBeginFlow(FlowKind::kCheck);
  if (!check) return false;
  if (!PlugFlowEnded(check, "[CheckVersion]")) return false;
  const content_http::CheckBound bound("[CheckVersion]");
  RunLoggedStep("[CheckVersion]", "GetLimitedToken", [] { GetLimitedToken(false); });
  RunLoggedStep("[CheckVersion]", "ScanPresentUSBDevices", [] { ScanPresentUSBDevices(); });
  UpdatePercentage = 0;
  IsCheckNoResponse = false;
  IsCheckDone = false;
  try {
    if (SweepChecks()) IsCheckDone = true;
  } catch (...) {
    WriteLog(kLogDebug, "[Server] no response");
    IsCheckNoResponse = true;
  }
  RunLoggedStep("[CheckVersion]", "CountPendingUpdates", [] { CountPendingUpdates(); });
  return true;
}

bool RunHoldingUpdateAndCheck(const std::function<void()>& checks) {
  const FlowTicket check = TryBeginFlow(FlowKind::kEditorCheck);
  if (!check) return false;
  if (!PlugFlowEnded(check, "[Zuvizuz][creatorcheckversion]")) return false;
  const content_http::CheckBound bound("[Zuvizuz][creatorcheckversion]");
  UpdatePercentage = 0;
  checks();
  return true;
}

void creatorcheckversion() {
  const RunScope run;
  WriteLog(kLogDebug, "[Zuvizuz][creatorcheckversion] Start");
  RunHoldingUpdateAndCheck([] {
    GetLimitedToken(false);
    if (!HoldsToken("[Zuvizuz][creatorcheckversion]")) return;
    LumoVidodez_USBDeviceCheckVerion();
    CompanionChannelCheck(L"LightingService");
    CompanionChannelCheck(EffectAddOnSection);
    if (ReadIniString(NBDTHalSection, L"DeviceType", VersionInfoIniPath) != L"0") NBDTHalCheckVerion();
  });
  WriteLog(kLogDebug, "[Zuvizuz][creatorcheckversion] End");
}
