// The update runners of the two apps: the control-centre app's update all /
// update one (channel 3, on a thread of their own, with the lighting service
// restart, the framework start and the end message) and the lighting editor's
// (channel 2, on its connection's thread, FileCourier after each item). The
// caller holds the update slot for the run. A run waits once, before it
// chooses its items, for the check and the plug entries before it (the
// check/update gate). The control centre's runner gives the slot back before
// it tells the app that the run ended; its caller gives it back on every
// other way out.
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/process.h"
#include "platform/text.h"
#include "service/companion/companion.h"
#include "service/content/access_token.h"
#include "service/content/content_state.h"
#include "service/content/country_code.h"
#include "service/content/installers.h"
#include "service/records/record_schema.h"
#include "service/records/entry_readings.h"
#include "service/records/item_outcome.h"
#include "service/records/offered_entries.h"
#include "service/devices/engine/device_update.h"
#include "service/devices/engine/update_section.h"
#include "service/devices/family/nbdt_hal.h"
#include "service/records/update_counts.h"
#include "service/host/board_record.h"
#include "service/host/constants.h"
#include "service/host/flow_gate.h"
#include "service/host/ini_records.h"
#include "service/host/log.h"
#include "service/host/process_launch.h"
#include "service/host/service_control.h"
#include "service/host/state.h"
#include "service/host/versions.h"
#include "service/ipc/socket_server.h"
#include "service/ipc/ui_messages.h"
#include "service/lighting/lighting_rescan.h"
#include "service/answers/answer_records.h"
#include "service/answers/pipe_notices.h"
#include "service/answers/update_items.h"
#include "service/workers/update_flows.h"
#include "service/workers/workers.h"

namespace {

constexpr const wchar_t* kFrameworkProgram = L"C:\\Program Files (x86)\\Kova\\RampartDevice\\kova_framework.exe";
constexpr const char* kFrameworkFile = "kova_framework.exe";

void Log(const std::string& line) { WriteLogString(kLogDebug, line); }

void ToControlCentre(uint8_t type, const std::string& text, uint64_t pauseMs = 100) {
  SocketServer::GetInstance()->SendToControlCenter(type, text);
  if (pauseMs != 0) platform::SleepMs(pauseMs);
}

void ToVidodez(uint8_t type, const std::string& text) {
  SocketServer::GetInstance()->SendTextToVidodez(type, text);
  platform::SleepMs(100);
}

std::wstring VersionRecordValue(const std::wstring& section, const std::wstring& key) {
  return ReadIniString(section, key, VersionInfoIniPath);
}

// The text an item starts with: the board's display name for its record.
std::string DeviceStartText(const std::wstring& item) {
  if (item == MainboardSection) return WideToUtf8(ReadIniString(MainboardSection, L"DisplayName", DeviceInfoIniPath));
  return WideToUtf8(item);
}

// The run's one wait, before it chooses its items, for the check and the plug
// entries before it: they write the records the run reads. No check begins
// while the run holds the update slot, so the item flows' own waits for a
// running check find none. False when one still runs at the wait's bound:
// then every item of the run fails.
bool WaitBeforeChoosingItems(const FlowTicket& slot, const char* tag) {
  if (slot.WaitForEarlierFlows()) return true;
  WriteLogString(kLogWarning, std::string(tag) + " a version check or a device plug flow is still running; the items fail");
  return false;
}

bool ComponentBehind(const std::wstring& section) {
  return IsVersionBehind(VersionRecordValue(section, L"ServerVersion"), VersionRecordValue(section, L"LocalVersion"));
}

void RestartLightingServiceIfNeeded() {
  if (!NeedRestartLightingService.load()) return;
  Log("[SocketServer][RH] Need Restart LS");
  StopServiceIfRunning(L"LightingService");
  platform::SleepMs(500);
  StartServiceIfStopped(L"LightingService");
  NeedRestartLightingService = false;
}

// ---- Control-centre items ----

// The control centre's items of a package of their own (UpdateItemOf names
// them): the progress each starts with and its flow.
struct PackageItem {
  UpdateItemKind kind;
  const char* progress;
  void (*run)();
};

const PackageItem kPackageItems[] = {
    {UpdateItemKind::kLightingService, "0.5,50", []() { RunnerFlows().appUpdate(L"model", L"LightingService"); }},
    {UpdateItemKind::kOptionHal, "0.5,90", []() { RunnerFlows().installOptionHal(); }},
    {UpdateItemKind::kEffectAddOn, "0.5,90", []() { RunnerFlows().installLumoLEADDON(); }},
    {UpdateItemKind::kFramework, "0.5,90", []() { RunnerFlows().appUpdate(L"model", kFrameworkServiceRecord.section); }},
    {UpdateItemKind::kMainSdk, "1,90", []() { RunnerFlows().appUpdate(L"model", kMainSdkRecord.section); }},
    {UpdateItemKind::kDeviceKit, "1,95", &UpdateDeviceKit},
};

const PackageItem* FindPackageItem(UpdateItemKind kind) {
  for (const PackageItem& entry : kPackageItems) {
    if (kind == entry.kind) return &entry;
  }
  return nullptr;
}

void RunPackageItem(const std::wstring& item, const PackageItem& entry) {
  const std::string name = WideToUtf8(item);
  Log("[SocketServer][RH] Update Start : " + name);
  ToControlCentre(centre_message::kUpdateStarted, name);
  ToControlCentre(centre_message::kUpdateProgress, entry.progress);
  entry.run();
}

// The device kit's step inside a device's or the family's item: it stops the
// steps after it only while the machine shows the kit behind. A failure its
// flow met on the way to an installed kit (an old version's uninstall that
// exited 1, say) stays in the kit step's own lines.
void UpdateDeviceKitBeforeItsCarrier() {
  UpdateDeviceKit();
  const int32_t code = UpdateError.load();
  if (code == 0 || !DeviceKitInstalled()) return;
  Log("[UpdateDeviceKit] The device kit is installed: its step's error " + std::to_string(code) +
      " does not stop the item");
  UpdateError = 0;
}

bool DesktopFamily() { return VersionRecordValue(L"NBDTHAL", L"DeviceType") == L"Desktop"; }

// Whether the control centre's item runs the device kit's step ("Only Device
// Kit" or "Device + Device Kit"): the desktop family's, or a plugged device's,
// while the kit's records show it behind. The item's noted offers and its
// flow both take it from here, so an item owns the failure of every kit it
// runs and of no other. `logged`: the kit's state goes into the log too
// (NeedUpdateDeviceKit), as the flow's start says it.
bool RunsDeviceKit(const std::wstring& item, UpdateItemKind kind, bool logged = false) {
  const bool carrier = kind == UpdateItemKind::kFamily ? DesktopFamily()
                       : kind == UpdateItemKind::kDevice ? IsDevicePresent(item)
                                                         : false;
  const bool behind = logged ? NeedUpdateDeviceKit() : DeviceKitBehindInItsRecords();
  return carrier && behind;
}

void RunFamilyItem(const std::wstring& item) {
  const std::string name = WideToUtf8(item);
  Log("[SocketServer][RH] Update Start : " + name);
  ToControlCentre(centre_message::kUpdateStarted, name);
  const bool withKit = RunsDeviceKit(item, UpdateItemKind::kFamily, true);
  if (withKit && CountNBDTHalUpdates() == 0) {
    Log("[SocketServer][RH] Only Device Kit");
    ToControlCentre(centre_message::kUpdateProgress, "1,100");
    UpdateDeviceKit();
  } else {
    if (withKit) {
      Log("[SocketServer][RH] Device + Device Kit");
      ToControlCentre(centre_message::kUpdateProgress, "1,50");
      UpdateDeviceKitBeforeItsCarrier();
      platform::SleepMs(100);
    } else {
      Log("[SocketServer][RH] Only Device");
      ToControlCentre(centre_message::kUpdateProgress, "0.5,30");
    }
    RunnerFlows().nbdtHalUpdate(true, false);
  }
  platform::SleepMs(100);
}

// A device that is out of its port when its turn comes has nothing to
// update: its item fails rather than report what was not installed.
bool DeviceItemPresent(const std::wstring& item, const char* tag) {
  if (IsDevicePresent(item)) return true;
  WriteLogString(kLogWarning, std::string(tag) + " " + WideToUtf8(item) + " is not plugged in; nothing is updated");
  UpdateError = kDeviceNotPresent;
  return false;
}

void RunDeviceItem(const std::wstring& item) {
  ToControlCentre(centre_message::kUpdateStarted, DeviceStartText(item));
  if (!DeviceItemPresent(item, "[SocketServer][RH]")) return;
  const bool withKit = RunsDeviceKit(item, UpdateItemKind::kDevice, true);
  // A run without firmware leaves a device behind only in its firmware alone.
  const int32_t pending = CountDeviceUpdates(item, AllowFirmwareUpdate.load());
  if (withKit && pending == 0) {
    Log("[SocketServer][RH] Only Device Kit");
    ToControlCentre(centre_message::kUpdateProgress, "1,100");
    UpdateDeviceKit();
    return;
  }
  if (withKit) {
    Log("[SocketServer][RH] Device + Device Kit");
    ToControlCentre(centre_message::kUpdateProgress, "1,50");
    UpdateDeviceKitBeforeItsCarrier();
    platform::SleepMs(100);
  } else if (pending <= 0) {
    return;
  } else {
    Log("[SocketServer][RH] Only Device");
    ToControlCentre(centre_message::kUpdateProgress, "0.5,30");
  }
  RunnerFlows().deviceUpdate(MainboardRecordName(item), false);
}

// The item's flow, chosen by what its name stands for (`kind`).
void RunControlCentreItem(const std::wstring& item, UpdateItemKind kind) {
  GetLimitedToken(false);
  if (kind == UpdateItemKind::kFamily) {
    RunFamilyItem(item);
  } else if (const PackageItem* entry = FindPackageItem(kind)) {
    RunPackageItem(item, *entry);
  } else {
    RunDeviceItem(item);
  }
}

// The item a run has in hand, for the end of a run that an exception cut short.
thread_local std::wstring itemInHand;

// Names the calling thread's item in hand until the scope ends normally.
class ItemInHand {
 public:
  explicit ItemInHand(const std::wstring& item) { itemInHand = item; }
  ~ItemInHand() {
    if (std::uncaught_exceptions() == 0) itemInHand.clear();
  }
  ItemInHand(const ItemInHand&) = delete;
  ItemInHand& operator=(const ItemInHand&) = delete;
};

// Runs the item's flow and returns the code the item is told: the flow's
// own, or 1 when the flow ended without one while a version the item's
// records offered before it is still not installed. A run without firmware is
// not judged by the firmware it was not asked to flash. An item whose flow
// runs the device kit owns the kit's entries too: they are its offers, and a
// kit still behind at its end marks its records (JudgeItemOutcome).
int32_t RunListedItem(const std::wstring& item, const UpdateItem& stands, int32_t list, const char* tag,
                      const std::function<void()>& flow) {
  return RunJudgedItem(
      tag, item,
      [&] {
        // The control centre's device or family item may run the device kit:
        // its start reads the kit's entries too, before it knows.
        bool withKit = false;
        if (list == kControlCentreUpdateList &&
            (stands.kind == UpdateItemKind::kFamily || stands.kind == UpdateItemKind::kDevice)) {
          const UpdateItem kit = UpdateItemOf(UpdateItemName(UpdateItemKind::kDeviceKit), list);
          for (const ItemRecord& record : kit.records) installed::RecordWhatIsInstalled(record.file, record.section);
          withKit = RunsDeviceKit(item, stands.kind);
        }
        return OfferedVersionsOf(item, list, AllowFirmwareUpdate.load(), withKit);
      },
      flow, stands.records);
}

// What one app is told of its items: the run's tag, the list its items come
// from, its started, succeeded and failed messages and how they go out.
struct AppSink {
  const char* tag;
  int32_t list;
  uint8_t started;
  uint8_t succeeded;
  uint8_t failed;
  void (*tell)(uint8_t type, const std::string& text);
};

const AppSink kControlCentreSink{"[SocketServer][RH]", kControlCentreUpdateList, centre_message::kUpdateStarted,
                                 centre_message::kUpdateSucceeded, centre_message::kUpdateFailed,
                                 [](uint8_t type, const std::string& text) { ToControlCentre(type, text); }};
const AppSink kVidodezSink{"[SocketServer][Zuvizuz]", kEditorUpdateList, editor_message::kUpdateStarted,
                           editor_message::kUpdateSucceeded, editor_message::kUpdateFailed, &ToVidodez};

// One app item with its result; what the app is told is what RunJudgedItem
// returned. `mayRun` false (the run's wait passed its bound) fails the item
// without running its flow, and without the content state, which the flow
// still running may hold. `after` runs once the app was told, under the
// content state when the item took it.
void AppItem(const AppSink& app, const std::wstring& item, bool mayRun,
             const std::function<void(const UpdateItem&)>& flow, const std::function<void()>& after) {
  const ItemInHand inHand(item);
  const std::string name = WideToUtf8(item);
  ContentStateGuard content(ContentStateLock(), std::defer_lock);
  int32_t code = 0;
  if (mayRun) {
    content.lock();
    const UpdateItem stands = UpdateItemOf(item, app.list);
    code = RunListedItem(item, stands, app.list, app.tag, [&] { flow(stands); });
  } else {
    code = RunJudgedItem(
        app.tag, item, nullptr,
        [&app, &name]() {
          app.tell(app.started, name);
          UpdateError = kContentQueryFailed;
        },
        UpdateItemOf(item, app.list).records);
  }
  if (code != 0) {
    app.tell(app.failed, name + "," + std::to_string(code));
    Log(std::string(app.tag) + " Update Fail " + std::to_string(code));
  } else {
    app.tell(app.succeeded, name + ",0");
    Log(std::string(app.tag) + " Update Success");
  }
  if (after) after();
}

void ControlCentreItem(const std::wstring& item, bool mayRun) {
  AppItem(
      kControlCentreSink, item, mayRun, [&item](const UpdateItem& stands) { RunControlCentreItem(item, stands.kind); },
      nullptr);
}

// The end message after the framework start: 91 when it runs, 92 when it
// could not be started.
bool StartFrameworkIfNeeded() {
  if (IsFrameworkRunning()) return true;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    Log("[SocketServer][RH] startup kova_framework : " + std::to_string(attempt));
    platform::SleepMs(500);
    LaunchWithShell(kFrameworkProgram);
    platform::SleepMs(1000);
    if (IsFrameworkRunning()) return true;
  }
  return false;
}

// The run's end: the lighting service restart, the framework start, then
// the slot is given back before the app is told that the run ended (96
// "NORMAL", then 91 or 92). The device list that follows a framework or SDK
// change goes to the control centre's pipe as a notice of its own.
void ControlCentreEnd(FlowTicket& slot) {
  RestartLightingServiceIfNeeded();
  IsVidodezUpdating = false;
  ServiceUpdateStatus = std::wstring(L"NORMAL");
  const bool frameworkOrSdk = NeedStartFramework.load();
  uint8_t end = centre_message::kUpdateEnd;
  const char* endLine = "[SocketServer][RH] UPDATE ALL END - no framework and sdk udpate";
  if (RestartNeeded.load()) {
    end = centre_message::kUpdateEndReboot;
    endLine = "[SocketServer][RH] UPDATE ALL END - Need reboot";
  } else if (frameworkOrSdk) {
    Log("[SocketServer][RH] UPDATE ALL END - Need startup framework");
    if (StartFrameworkIfNeeded()) {
      endLine = "[SocketServer][RH] UPDATE ALL END - start framework success";
    } else {
      end = centre_message::kUpdateEndReboot;
      endLine = "[SocketServer][RH] UPDATE ALL END - start framework fail";
    }
  }
  slot.End();
  ToControlCentre(centre_message::kServiceUpdateStatus, "NORMAL", 500);
  Log(endLine);
  ToControlCentre(end, "\n", 0);
  if (frameworkOrSdk) {
    Log("[SocketServer][RH] IncludeFrameworkorSDK send DeviceList to RH");
    SendDeviceList(0);
  } else {
    Log("[SocketServer][RH] IncludeFrameworkorSDK false");
  }
}

// ---- Editor items ----

std::string FileCourierName(const std::wstring& item, bool family) {
  return WideToUtf8(family ? VersionRecordValue(L"NBDTHAL", L"SeriesName") : item);
}

// The editor item's flow, chosen by what its name stands for (`kind`).
void RunVidodezItem(const std::wstring& item, UpdateItemKind kind) {
  GetLimitedToken(false);
  const std::string name = WideToUtf8(item);
  if (kind == UpdateItemKind::kLightingService) {
    Log("[SocketServer][Zuvizuz] Update Start : " + name);
    ToVidodez(editor_message::kUpdateStarted, name);
    ToVidodez(editor_message::kUpdateProgress, "0.5,70");
    RunnerFlows().appUpdate(L"model", L"LightingService");
  } else if (kind == UpdateItemKind::kFamily) {
    Log("[SocketServer][Zuvizuz] Update Start : " + name);
    ToVidodez(editor_message::kUpdateStarted, name);
    SocketServer::GetInstance()->SendTextToVidodez(editor_message::kUpdateProgress, "0.5,70");
    RunnerFlows().nbdtHalUpdate(false, false);
  } else if (kind == UpdateItemKind::kEffectAddOn) {
    Log("[SocketServer][Zuvizuz] Update Start : " + name);
    ToVidodez(editor_message::kUpdateStarted, name);
    ToVidodez(editor_message::kUpdateProgress, "0.5,70");
    RunnerFlows().installLumoLEADDON();
  } else {
    ToVidodez(editor_message::kUpdateStarted, DeviceStartText(item));
    ToVidodez(editor_message::kUpdateProgress, "0.5,80");
    if (!DeviceItemPresent(item, "[SocketServer][Zuvizuz]")) return;
    RunnerFlows().deviceUpdate(MainboardRecordName(item), true);
  }
}

// One editor item, then the FileCourier start for its content.
void VidodezItem(const std::wstring& item, bool mayRun) {
  const bool family = UpdateItemOf(item, kEditorUpdateList).kind == UpdateItemKind::kFamily;
  AppItem(kVidodezSink, item, mayRun, [&](const UpdateItem& stands) { RunVidodezItem(item, stands.kind); },
          [&]() {
            const std::string courier = FileCourierName(item, family);
            StartFileCourier({courier, courier, "1"});
          });
}

}  // namespace

UpdateFlows RealUpdateFlows() {
  UpdateFlows flows;
  flows.appUpdate = [](std::wstring key, std::wstring value) { AppUpdate(std::move(key), std::move(value)); };
  flows.installOptionHal = []() { InstallOptionHal(); };
  flows.installLumoLEADDON = []() { InstallLumoLEADDON(); };
  flows.nbdtHalUpdate = [](bool html, bool skip) { NBDTHalUpdate(html, skip); };
  flows.deviceUpdate = [](std::wstring name, bool forVidodez) { DeviceUpdatebydevicename(std::move(name), forVidodez); };
  flows.vidodezContentUpdate = [](std::wstring section, int32_t count) {
    LumoVidodez_UpdateContent(std::move(section), count);
  };
  flows.vidodezHalUpdate = [](std::wstring section) { LumoVidodez_UpdateHal(std::move(section)); };
  flows.vidodezNBDTContentUpdate = [](int32_t count) { LumoVidodez_UpdateNBDTContent(count); };
  flows.vidodezNBDTHalUpdate = []() { LumoVidodez_UpdateNBDTHal(); };
  flows.lightingRescan = []() { LightingService(); };
  return flows;
}

UpdateFlows& RunnerFlows() {
  static UpdateFlows flows = RealUpdateFlows();
  return flows;
}

bool IsFrameworkRunning() { return platform::process::IsProcessRunning(kFrameworkFile); }

void UpdateDeviceKit() {
  GetLimitedToken(false);
  // The first failure of the two installs is the kit's outcome: a good main
  // SDK install after a failed framework install must not report success.
  int32_t firstFailure = 0;
  if (ComponentBehind(kFrameworkServiceRecord.section)) {
    Log("[UpdateDeviceKit] Update Framework");
    RunnerFlows().appUpdate(L"model", kFrameworkServiceRecord.section);
    firstFailure = UpdateError.load();
    Log("[UpdateDeviceKit] Update Framework End");
  }
  if (ComponentBehind(kMainSdkRecord.section)) {
    Log("[UpdateDeviceKit] Update MainSDK");
    RunnerFlows().appUpdate(L"model", kMainSdkRecord.section);
    Log("[UpdateDeviceKit] Update Framework End");
  }
  if (firstFailure != 0) UpdateError = firstFailure;
}

std::wstring TakeUpdateItemInHand() { return std::exchange(itemInHand, std::wstring()); }

void UpdateAllThread(FlowTicket& slot) {
  GetCountryCode();
  const bool mayRun = WaitBeforeChoosingItems(slot, "[SocketServer][RH]");
  if (mayRun) {
    const ContentStateGuard content(ContentStateLock());
    installed::RecordWhatIsInstalledInEveryRecord();
  }
  const std::vector<std::wstring> items = GetNeedUpdateList(kControlCentreUpdateList, AllowFirmwareUpdate.load());
  Log("[SocketServer][RH] UpdateAll count : " + std::to_string(items.size()));
  for (const std::wstring& item : items) Log("[SocketServer][RH] Update " + WideToUtf8(item));
  SocketUpdateForControlCentre(items, mayRun, slot);
}

void UpdateOneThread(FlowTicket& slot) {
  GetCountryCode();
  const std::wstring target = UpdateTargetName.Get();
  Log("[SocketServer][RH] Update " + WideToUtf8(target));
  SocketUpdateForControlCentre({target}, WaitBeforeChoosingItems(slot, "[SocketServer][RH]"), slot);
}

void SocketUpdateForControlCentre(const std::vector<std::wstring>& items, bool mayRun, FlowTicket& slot) {
  NeedRestartLightingService = false;
  for (const std::wstring& item : items) ControlCentreItem(item, mayRun);
  ControlCentreEnd(slot);
}

bool WaitBeforeChoosingEditorItems(const FlowTicket& slot) {
  return WaitBeforeChoosingItems(slot, "[SocketServer][Zuvizuz]");
}

void SocketUpdateForVidodez(const std::vector<std::wstring>& items, bool mayRun) {
  const std::vector<std::wstring> run = items;
  NeedRestartLightingService = false;
  GetCountryCode();
  for (const std::wstring& item : run) VidodezItem(item, mayRun);
  Log("[SocketServer][Zuvizuz] Update End");
  RestartLightingServiceIfNeeded();
}
