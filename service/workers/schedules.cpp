// The two schedules of the service: the daily version check (Autocheck) and
// the unattended update of the service's own components (AutoUpdate). Both run
// for the life of the process, sleeping between passes, and hold back while an
// app is connected, the network is down or another run holds the update slot.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "service/answers/plug_notices.h"
#include "service/companion/companion.h"
#include "service/content/access_token.h"
#include "service/content/content_state.h"
#include "service/devices/engine/update_lists.h"
#include "service/devices/family/nbdt_hal.h"
#include "service/host/constants.h"
#include "service/host/files.h"
#include "service/host/flow_gate.h"
#include "service/host/ini_records.h"
#include "service/host/log.h"
#include "service/host/registry_helpers.h"
#include "service/host/state.h"
#include "service/host/text_helpers.h"
#include "service/host/versions.h"
#include "service/ipc/kova_value_set.h"
#include "service/ipc/partner_socket.h"
#include "service/ipc/pipe_client.h"
#include "service/records/entry_readings.h"
#include "service/records/installed_readings.h"
#include "service/records/item_outcome.h"
#include "service/workers/startup.h"
#include "service/workers/worker_calls.h"
#include "service/workers/workers.h"

namespace {

constexpr uint64_t kGateWaitMs = 600000;
constexpr uint64_t kAutocheckFirstMs = 120000;
constexpr uint64_t kAutocheckDailyMs = 86400000;
constexpr uint64_t kAutocheckNoResponseMs = 1800000;
constexpr uint64_t kAutocheckOtherwiseMs = 36000000;
constexpr uint64_t kAutoUpdateFirstMs = 240000;
constexpr uint64_t kAutoUpdateDoneMs = 43200000;
constexpr uint64_t kAutoUpdateNoResponseMs = 1800000;
constexpr uint64_t kAutoUpdateOtherwiseMs = 21600000;
constexpr uint64_t kPartnerSettleMs = 3000;

const std::wstring kLastCheckTimeKey = RegKeyKovaSoftware + L"VPAinfo\\LastCheckTime";

void Debug(const std::string& line) { WriteLogString(kLogDebug, line); }

// Both schedules end for the life of the process on "disable" (exact) or
// business mode.
bool SchedulesSwitchedOff() {
  return GetPackageRegValue(L"AutoCheckUpdate") == L"disable" ||
         ReadHklmDword(RegKeyKovaSoftware, L"", L"RampartHouseBusinessMode") != L"0";
}

// A date text "YYYYMMDD" as a number; nothing for a text that is not all digits.
std::optional<uint64_t> DateNumber(const std::wstring& text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  uint64_t number = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return std::nullopt;
    number = number * 10 + static_cast<uint64_t>(c - L'0');
  }
  return number;
}

// Whether the daily check already ran today (a recorded date after today
// counts too). A date that is not a number counts as never checked.
bool CheckedToday() {
  const std::wstring last = GetLastCheckTime();
  const std::wstring today = GetTodayText();
  const std::optional<uint64_t> lastNumber = DateNumber(last);
  const std::optional<uint64_t> todayNumber = DateNumber(today);
  if (!lastNumber || !todayNumber) {
    Debug("[Autocheck] Date is not a number (LastCheckTime " + WideToUtf8(last) + ", today " + WideToUtf8(today) +
          "): counted as not checked");
    return false;
  }
  return *lastNumber >= *todayNumber;
}

void WriteLastCheckTime(const std::wstring& today) {
  namespace reg = platform::registry;
  reg::Key key = reg::Key::Open(reg::Hive::LocalMachine, kLastCheckTimeKey);
  if (!key.IsOpen()) key = reg::Key::Create(reg::Hive::LocalMachine, kLastCheckTimeKey);
  if (!key.IsOpen() || key.Set(L"LastCheckTime", reg::Value::String(today)) != reg::kSuccess) {
    WriteLog(kLogWarning, "[Autocheck] LastCheckTime could not be written");
  }
}

bool MosaiFirmwareIsNewer() {
  return ReadIniString(L"NBDTHAL", L"SupportMosai", VersionInfoIniPath) == L"1" &&
         IsVersionBehind(ReadIniString(L"NBDTHAL", L"MosaiServerVersion", VersionInfoIniPath),
                        ReadIniString(L"NBDTHAL", L"MosaiLocalVersion", VersionInfoIniPath));
}

void SendMosaiToast() {
  KovaValueSet set;
  set.Create();
  SetWideStringValue(set, "Type", L"CallService");
  SetIntValue(set, "TargetService", 2);
  SetWideStringValue(set, "Cmd", L"Toast");
  SetWideStringValue(set, "ToastTitle", L"Update Center");
  SetWideStringValue(set, "ToastContent", L"Mosai Matrix Firmware is ready for update.");
  SetWideStringValue(set, "Parameter", L"m:SettingsMenu e:UpdateCenter");
  SendValueSetMessage(set);
}

bool AnAppIsConnected() { return IsRampartHouseConnected || IsLumoVidodezConnected; }

// One item of the pass: its flow, judged by the records it was listed for.
// The pass tells no app; an item whose flow ended without an error while its
// record is still behind fails with 1, and whatever the item ends with goes
// into its record's ErrorCode (`file`: the record file the pass's list found
// it in) with the item's line when it is still behind.
void RunPassItem(const std::string& name, const std::wstring& file, const std::function<void()>& flow) {
  const std::wstring section = Utf8ToWide(name);
  RunJudgedItem(
      "[AutoUpdate]", section, [&section] { return AutoUpdateOffered(section); }, flow, {{file, section}});
}

// One unattended pass; the caller holds the update slot and gives it back.
// Returns true when the pass ran to its end.
bool RunAutoUpdatePass(const ScheduleCalls& calls, const FlowTicket& slot,
                       std::unique_ptr<SocketToUI::Socket4Uwp>& partner) {
  {
    // The temp folders belong to whichever flow holds the content state.
    ContentStateGuard hold(ContentStateLock());
    DeleteFolder(KovaTempPath);
    DeleteFolder(TempFolderPath);
  }
  IsAutoUpdateNoResponse = false;
  IsAutoUpdateDone = false;
  GetLimitedToken(false);
  if (!TokenValid) {
    return false;
  }
  // A plug entry reported before the pass has its flow write the records the
  // list is read from. (A running check does not hold the pass back: the
  // family and application updates wait for it themselves.)
  if (!slot.WaitForEarlierFlows()) {
    Debug("[AutoUpdate] a device plug flow is still running");
    return false;
  }
  partner = std::make_unique<SocketToUI::Socket4Uwp>();
  partner->Start();
  platform::SleepMs(kPartnerSettleMs);

  {
    const ContentStateGuard hold(ContentStateLock());
    installed::RecordWhatIsInstalledInEveryRecord();
  }
  const std::vector<std::string> names = SplitString(WideToUtf8(GetAutoUpdateList()), ".");
  for (size_t i = 1; i < names.size(); ++i) {
    const std::string& name = names[i];
    GetLimitedToken(false);
    // The HAL family and application updates wait for a running check and
    // then hold the content state themselves (holding it here would stall the
    // check they wait for); the add-on and the self-update hold it from here.
    if (name == "NBDTHAL") {
      Debug("[AutoUpdate] NBDTHAL");
      RunPassItem(name, VersionInfoIniPath, calls.nbdtHalUpdate);
      if (NBDTHalUpdated) {
        calls.refreshNotice();
        NBDTHalUpdated = false;
      }
    } else if (name == "LUMO lighting effect add-on") {
      if (ReadIniString(L"LUMO lighting effect add-on", L"UpdateMode", OptionInfoIniPath) == L"VPA") {
        Debug("[AutoUpdate] LumoLEADDON");
        ContentStateGuard hold(ContentStateLock());
        RunPassItem(name, OptionInfoIniPath, calls.installAddOn);
      }
    } else if (name == "LightingService") {
      if (ReadIniString(L"LightingService", L"UpdateMode", VersionInfoIniPath) == L"VPA") {
        if (ReadIniString(L"LightingService", L"LocalVersion", VersionInfoIniPath) != L"0") {
          Debug("[AutoUpdate] LightingService");
          RunPassItem(name, VersionInfoIniPath, [&calls]() { calls.appUpdate(L"parameters", LightingServiceGuid); });
        } else {
          Debug("[AutoUpdate] LightingService Version = 0");
        }
      }
    } else if (name == "detectdll" || name == "vgadetectdll") {
      Debug("[AutoUpdate] " + name);
      RunPassItem(name, OptionInfoIniPath, [&calls, &name]() { calls.appUpdate(L"model", Utf8ToWide(name)); });
    } else if (name == "VyxPulseAgent") {
      // The service's own update is not judged here: the version it installs
      // is read back by the new service once it runs.
      if (ReadIniString(L"VyxPulseAgent", L"UpdateMode", VersionInfoIniPath) == L"VPA") {
        if (IsRegistered(ServiceOwnVersion())) {
          Debug("[AutoUpdate] VyxPulseAgent");
          ContentStateGuard hold(ContentStateLock());
          calls.selfUpdate();
        } else {
          Debug("[AutoUpdate] VyxPulseAgent Version = 0");
        }
      }
    }
  }
  UpdatePercentage = 0;
  partner->ClosePartner();
  IsAutoUpdateDone = true;
  partner.reset();
  return true;
}

// One unattended turn: the gate, then a pass holding the update slot. True
// when a pass ran to its end.
bool RunAutoUpdateTurn(const ScheduleCalls& calls) {
  // A running check does not hold the pass back. The update slot is taken
  // last, in one step, so nothing else can start an update in between.
  FlowTicket slot;
  if (IsUpdating || !calls.networkUp() || AnAppIsConnected() || IsVidodezUpdating ||
      !(slot = TryBeginFlow(FlowKind::kUnattendedPass))) {
    Debug("[Autoupdate] Wait for update");
    IsAutoUpdateWaiting = true;
    return false;
  }
  // The slot goes back once the pass has closed its partner socket, however
  // the pass ended (the ticket ends with the scope).
  std::unique_ptr<SocketToUI::Socket4Uwp> partner;
  const RunScope run;  // each pass is a run of its own
  try {
    return RunAutoUpdatePass(calls, slot, partner);
  } catch (...) {
    Debug("[Server] no response");
    IsAutoUpdateNoResponse = true;
    if (partner) partner->ClosePartner();
    return false;
  }
}

// One pass of the daily check: the gate, the check unless it already ran
// today, the firmware toast. False when the gate held the pass back or no
// check was made: the next turn comes after the gate's wait.
bool RunAutocheckPass(const ScheduleCalls& calls, bool everyPass) {
  if (IsChecking || IsUpdating || !calls.networkUp() || AnAppIsConnected()) {
    Debug("[Autocheck] Wait for check");
    IsAutocheckWaiting = true;
    return false;
  }
  const bool alreadyChecked = !everyPass && CheckedToday();
  if (alreadyChecked) {
    Debug("[Autocheck] checked today");
    IsCheckDone = true;
  } else {
    Debug("[Autocheck] CheckVersion Start");
    if (!calls.checkVersion()) {
      // Refused at the gate, or its wait for the plug flows before it passed
      // its bound: the day stays unchecked and the next turn tries again.
      Debug("[Autocheck] No check was made; today is not recorded as checked");
      IsAutocheckWaiting = true;
      return false;
    }
    WriteLastCheckTime(GetTodayText());
    IsCheckDone = true;
    Debug("[Autocheck] CheckVersion End");
  }
  if (MosaiFirmwareIsNewer()) {
    if (!alreadyChecked) Debug("[Autocheck] CallService - Toast(Mosai Matrix Firmware is ready for update)");
    SendMosaiToast();
  }
  return true;
}

}  // namespace

ScheduleCalls DefaultScheduleCalls() {
  ScheduleCalls calls;
  calls.networkUp = &NetworkReachable;
  calls.checkVersion = &CheckVersion;
  calls.nbdtHalUpdate = []() { NBDTHalUpdate(false, true); };
  calls.installAddOn = &InstallLumoLEADDON;
  calls.appUpdate = [](const std::wstring& key, const std::wstring& value) { AppUpdate(key, value); };
  calls.selfUpdate = &SelfUpdate;
  calls.refreshNotice = &SendVPAmsgNotice;
  return calls;
}

void RunAutocheck(const ScheduleCalls& calls) {
  if (SchedulesSwitchedOff()) return;
  const std::wstring mode = GetPackageRegValue(L"Mode");
  const bool everyPass = mode == L"1" || mode == L"2";
  bool firstPass = true;
  for (;;) {
    uint64_t sleepMs = kAutocheckOtherwiseMs;
    if (IsAutocheckWaiting) {
      IsAutocheckWaiting = false;
      sleepMs = kGateWaitMs;
    } else if (firstPass) {
      sleepMs = kAutocheckFirstMs;
    } else if (IsCheckDone) {
      sleepMs = kAutocheckDailyMs;
    } else if (IsCheckNoResponse) {
      sleepMs = kAutocheckNoResponseMs;
    }
    platform::SleepMs(sleepMs);
    // A pass that fails is logged; the schedule goes on with its next sleep.
    RunLoggingEscapes(kLogError, "[Autocheck] The daily check pass ended by", [&]() {
      if (RunAutocheckPass(calls, everyPass)) firstPass = false;
    });
  }
}

void RunAutoUpdate(const ScheduleCalls& calls) {
  if (SchedulesSwitchedOff()) {
    Debug("[AutoUpdate] Disable");
    return;
  }
  bool noPassCompleted = true;
  for (;;) {
    uint64_t sleepMs = kAutoUpdateOtherwiseMs;
    if (IsAutoUpdateWaiting) {
      IsAutoUpdateWaiting = false;
      sleepMs = kGateWaitMs;
    } else if (noPassCompleted) {
      sleepMs = kAutoUpdateFirstMs;
    } else if (IsAutoUpdateDone) {
      sleepMs = kAutoUpdateDoneMs;
    } else if (IsAutoUpdateNoResponse) {
      sleepMs = kAutoUpdateNoResponseMs;
    }
    platform::SleepMs(sleepMs);
    // A turn that fails outside its pass is logged; the schedule goes on with
    // its next sleep.
    RunLoggingEscapes(kLogError, "[AutoUpdate] The unattended update turn ended by", [&]() {
      if (RunAutoUpdateTurn(calls)) noPassCompleted = false;
    });
  }
}

void Autocheck() { RunAutocheck(DefaultScheduleCalls()); }
void AutoUpdate() { RunAutoUpdate(DefaultScheduleCalls()); }
