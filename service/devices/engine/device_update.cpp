// The device update run: an app's request to update one device. Every package
// kind the content service offers newer than the record holds is updated in
// order (kit, HAL, HTML pages, firmware, SDK), for each plugged record of the
// device's Name, with progress texts to the control-centre app; the run writes
// each record's ErrorCode and ends with the notices to the control centre.
//
// The run holds the content-state lock from the record search (which resets
// the download state) through the ErrorCode write; the wait for a running
// version check comes before it.
#include "service/devices/engine/device_update.h"

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/text.h"
#include "service/answers/pipe_entries.h"
#include "service/answers/pipe_notices.h"
#include "service/answers/plug_notices.h"
#include "service/content/access_token.h"
#include "service/content/content_item.h"
#include "service/content/content_state.h"
#include "service/content/profile_queries.h"
#include "service/devices/engine/device_update_run.h"
#include "service/host/constants.h"
#include "service/host/flow_gate.h"
#include "service/host/ini_records.h"
#include "service/host/state.h"
#include "service/host/text_helpers.h"
#include "service/host/versions.h"
#include "service/ipc/kova_value_set.h"
#include "service/ipc/pipe_client.h"
#include "service/ipc/vpap_message.h"
#include "service/lighting/lighting_kit.h"
#include "service/records/entry_readings.h"
#include "service/records/installed_readings.h"
#include "service/records/record_codes.h"
#include "service/records/record_schema.h"
#include "service/records/update_counts.h"

using records::Kind;

using namespace device_update;

namespace {

constexpr uint64_t kEndPauseMs = 200;
constexpr int32_t kFirmwareCategory = 33;
const std::wstring kNoDevice = L"100";
const std::wstring kOldestRefreshService = L"2.6.2";

bool HasRecord(const std::wstring& section) {
  const std::vector<std::wstring> sections = ReadIniSectionNames(DeviceInfoIniPath);
  return std::find(sections.begin(), sections.end(), section) != sections.end();
}

// The device's newest item; false when it has none (id 0).
bool LookUpDeviceItem(UpdateRun& run) {
  const auto failed = [] {
    UpdateError = kContentQueryFailed;
    CurrentItem.With([](ContentItem& item) { item.id = 0; });
  };
  if (run.pid != L"None" && run.pid != L"none") {
    const std::wstring pid = run.pid;
    run.LookUp([&pid] { GetModelName(pid).get(); }, kTag + "[GetNewestIdbyPID] Get Fail", failed);
    // The USB ids the device shows while its firmware is flashed.
    FirmwareIdList.Set(SplitString(Narrow(CurrentItem.Get().advanced_param3), ","));
  } else {
    const std::wstring guid = run.Read(L"GUID");
    const std::wstring section = run.section;
    run.LookUp([&] { GetNewestIdbyModelname(section, L"parameters", guid).get(); },
               kTag + "[GetNewestIdbyParameters] Get Fail", failed);
  }
  const int32_t id = CurrentItem.Get().id;
  Debug(kTag + " Pid " + Narrow(run.pid) + "-id : " + std::to_string(id));
  return id != 0;
}

// The device profile; keeps what the kit flows need of it.
void LookUpDeviceProfile(UpdateRun& run) {
  const int32_t id = CurrentItem.Get().id;
  const bool read = run.LookUp([id] { GetProfileJson(id).get(); }, kTag + "[GetProfileJson] Get Fail", [] {
    CurrentItem.With([](ContentItem& item) { item.prerequisites = L"null"; });
    UpdateError = kContentQueryFailed;
  });
  const ContentItem item = CurrentItem.Get();
  if (read) run.kitInProfile = item.prerequisites == L"null";
  run.category = item.category;
  run.profile = {item.version, item.modify_date, item.package, item.md5, item.file_hash_sha256};
  Debug(kTag + "[_Prerequisites] " + Narrow(item.prerequisites));
}

// The dependency list; false (category 0 for the run, and the look-up code,
// as nothing is installed) after three failures.
bool LookUpDependencies(UpdateRun& run) {
  const std::wstring url = CurrentItem.Get().prerequisites + L"/";
  const int32_t anyCategory = GetCategoryId(L"");
  const bool read = run.LookUp(
      [&] {
        DependanceTable.Set(DependanceRows{});
        GetDependanceIdbyCategory(url, anyCategory).get();
      },
      kTag + "[GetProfileJson] Get Fail", {});
  if (!read) {
    UpdateError = kContentQueryFailed;
    run.NoteError();
  }
  return read;
}

// The kinds from the kit on; false when an error left by the kit step, or
// before it, kept every step after the kit from running.
bool RunKinds(UpdateRun& run) {
  KitStep(run);
  const bool afterKitRan = UpdateError == 0;
  if (afterKitRan) {
    HalStep(run);
  } else {
    Debug(kTag + "[HAL][ERROR] " + std::to_string(UpdateError.load()));
  }
  if (run.fromEditor) return afterKitRan;
  if (UpdateError == 0) {
    HtmlStep(run);
  } else {
    Debug(kTag + "[HTML][ERROR] " + std::to_string(UpdateError.load()));
  }
  bool firmwareStarted = false;
  if (UpdateError != 0) {
    Debug(kTag + "[FW][ERROR] " + std::to_string(UpdateError.load()));
  } else {
    firmwareStarted = FirmwareStep(run);
  }
  if (UpdateError != 0 && !firmwareStarted) {
    Debug(kTag + "[SDK][ERROR] " + std::to_string(UpdateError.load()));
  } else {
    SdkStep(run);
  }
  return afterKitRan;
}

// Steps 9 to 12: the look-ups and the kinds. Ends where the run writes
// ErrorCode. True when the steps after the kit ran.
bool UpdatePackages(UpdateRun& run) {
  ResetDownloadState();
  ResetContentItem();
  run.pid = run.Read(L"PID");
  run.deviceType = run.Read(L"DeviceType");
  if (!LookUpDeviceItem(run)) return false;
  LookUpDeviceProfile(run);
  if (run.kitInProfile) {
    KitInProfileStep(run);
    return false;
  }
  if (CurrentItem.Get().prerequisites == L"null") return false;
  if (!LookUpDependencies(run)) run.category = 0;
  if (run.category == kFirmwareCategory) {
    FirmwareProfilePath(run);
    return true;
  }
  return run.category != 0 && RunKinds(run);
}

void SendNotices(const UpdateRun& run) {
  if (IsVersionAbove(ControlCentreServiceVersion(), kOldestRefreshService)) {
    SendVPAmsgNotice();
    ArmRescanWait(true);
    Debug(kTag + " New");
    if (!IsRegistered(run.keyboardHalBefore)) {
      Debug(kTag + " CheckKBotherinfobyCap");
      UpdateKeyboardLayout(run.section);
    }
  } else {
    KovaValueSet set;
    set.Create();
    SetWideStringValue(set, "Type", L"Device");
    SetIntValue(set, "Action", 1);
    if (KovaValueSet* info = set.AddSubset("DeviceInfo")) {
      AddHtmlVersionEntry(*info, "0", DeviceTypeCode(run.Read(L"DeviceType")), run.displayName, run.Read(L"PID"),
                          run.Read(records::KeysOf(Kind::Html).localKey),
                          run.Read(records::KeysOf(Kind::Html).serverKey));
    }
    SendValueSetMessage(set);
    set.Destroy();
    Debug(kTag + " Old");
  }
  Debug(kTag + " Send NeedRescan msg to RH");
}

// The kinds the run installs: a firmware profile's path flashes its firmware
// alone; a run that began from the item's failure (`codeBefore`, the device
// kit's step before it) and whose steps after the kit did not run
// (`afterKitRan` false) installs at most its content kit: the rest is behind,
// not failed; the editor's run stops after the kit and the HAL; no run
// flashes without the firmware consent.
std::vector<Kind> KindsInstalled(const UpdateRun& run, int32_t codeBefore, bool afterKitRan) {
  const bool firmware = AllowFirmwareUpdate.load();
  if (run.category == kFirmwareCategory) return firmware ? std::vector<Kind>{Kind::Firmware} : std::vector<Kind>{};
  if (codeBefore != 0 && !afterKitRan) return {Kind::Content};
  std::vector<Kind> kinds{Kind::Content, Kind::Hal};
  if (run.fromEditor) return kinds;
  kinds.push_back(Kind::Html);
  if (firmware) kinds.push_back(Kind::Firmware);
  kinds.push_back(Kind::Sdk);
  return kinds;
}

// One record's run from the code the item had when it began; its code goes
// into the record's ErrorCode, written for the entries behind of the kinds
// the run installs, and is returned.
int32_t RunRecord(UpdateRun& run, int32_t codeBefore) {
  UpdateError = codeBefore;
  run.displayName = run.Read(L"Name");
  bool afterKitRan = false;
  if (TokenValid) {
    afterKitRan = UpdatePackages(run);
  } else {
    Error(kTag + " no content-service token, nothing installed for " + Narrow(run.section));
    UpdateError = kContentQueryFailed;
  }
  const int32_t code = run.ReportedError();
  const ItemRecord record{DeviceInfoIniPath, run.section};
  const std::vector<Kind> kinds = KindsInstalled(run, codeBefore, afterKitRan);
  WriteFlowCode(record, code, installed::EntriesOfKinds(EntriesBehindMachine(record), kinds));
  return code;
}

// Every plugged record of the Name is brought to its offered versions, one
// run each, with one progress over all of them; the item's code is the first
// failure among them.
void Run(const std::wstring& name, bool fromEditor) {
  ContentStateGuard hold(ContentStateLock());
  const std::vector<std::wstring> sections = DeviceRecordSections(name);
  std::vector<UpdateRun> runs;
  runs.reserve(sections.size());
  int32_t total = 0;
  for (const std::wstring& section : sections) {
    runs.emplace_back(section, fromEditor);
    total += CountSectionUpdates(section, AllowFirmwareUpdate.load());
  }
  runs.front().SetTotal(total);
  try {
    GetLimitedToken(false);
    const int32_t codeBefore = UpdateError.load();
    int32_t code = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
      UpdateRun& run = runs[i];
      if (i > 0) run.ContinueProgress(runs[i - 1]);
      if (run.section == kNoDevice) continue;
      if (!HasRecord(run.section)) {
        Error(kTag + " no device record for " + Narrow(run.section));
        continue;
      }
      const int32_t own = RunRecord(run, codeBefore);
      if (code == 0) code = own;
      UpdateError = code;
    }
    hold.unlock();
    for (const UpdateRun& run : runs) {
      if (run.halUpdateNeeded) SendNotices(run);
      SendDeviceSDKInfo(run.section);
    }
  } catch (const std::exception& e) {
    Error("[Server]" + kTag + " no response");
    Error(kTag + " " + e.what());
  } catch (...) {
    Error("[Server]" + kTag + " no response");
  }
}

}  // namespace

void DeviceUpdatebydevicename(std::wstring name, bool fromEditor) {
  if (!WaitForRunningCheck()) {
    Error(kTag + " a version check is still running, update of " + Narrow(name) + " not started");
    UpdateError = kContentQueryFailed;
  } else {
    Debug(kTag + " Update " + Narrow(name) + " Start");
    Run(name, fromEditor);
  }
  Debug(kTag + " Update End");
  UpdatePercentage = 100;
  platform::SleepMs(kEndPauseMs);
}
