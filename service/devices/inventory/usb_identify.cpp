// USB plug-in: the existing record, the business-mode record or the
// identification of a new device, and its announcements.
#include "service/devices/inventory/usb_identify.h"

#include <exception>
#include <string>

#include "platform/clock.h"
#include "platform/text.h"
#include "service/answers/plug_notices.h"
#include "service/content/access_token.h"
#include "service/content/check_bound.h"
#include "service/content/content_item.h"
#include "service/content/content_state.h"
#include "service/content/profile_queries.h"
#include "service/devices/inventory/firmware_rows.h"
#include "service/devices/inventory/new_device_versions.h"
#include "service/devices/inventory/plug_rescan.h"
#include "service/devices/inventory/sync_status.h"
#include "service/devices/inventory/usb_plug_out.h"
#include "service/devices/inventory/lighting_settings_copy.h"
#include "service/host/constants.h"
#include "service/host/files.h"
#include "service/host/ini_records.h"
#include "service/host/log.h"
#include "service/host/registry_helpers.h"
#include "service/host/state.h"
#include "service/ipc/pipe_client.h"
#include "service/lighting/lighting_kit.h"
#include "service/records/entry_readings.h"
#include "service/records/installed_readings.h"
#include "service/records/record_codes.h"
#include "service/records/pending_updates.h"
#include "service/records/record_schema.h"

using records::Kind;

namespace {


using records::Device;
using records::SetDevice;

void Log(const std::string& text) { WriteLogString(kLogDebug, text); }
std::string U8(const std::wstring& text) { return WideToUtf8(text); }

// Every plugged record of the same type gives its SyncStatus; the last one in
// file order wins, the record itself included.
void SyncStatusFromPeers(const std::wstring& recordName, const std::wstring& deviceType) {
  for (const std::wstring& section : ReadIniSectionNames(DeviceInfoIniPath)) {
    // The record's own Plugin and DeviceType must be written before this call if it is to count
    // among the peers. With peers reading "true" and then "false", the record ends with "false".
    if (Device(section, L"Plugin") == L"1" && Device(section, L"DeviceType") == deviceType) {
      SetDevice(recordName, L"SyncStatus", Device(section, L"SyncStatus"));
    }
  }
}

// The look-up with its tries (content_http::LookUp); a failed try is logged
// with the failure's message and runs `onFail`.
template <typename Query, typename OnFail>
bool Attempt(Query query, const char* failLine, LogLevel level, OnFail onFail) {
  return content_http::LookUp(query, [&](const std::string& error) {
    WriteLogString(level, std::string(failLine) + " (" + error + ")");
    // This can run several times for one look-up, so it must be harmless to repeat; the callers
    // just set a field to 0 or do nothing.
    onFail();
  });
}

// Fills DependanceTable from `url`. The result tells whether the look-up succeeded, not whether it
// found rows.
bool ReadDependencyList(const std::wstring& url) {
  return Attempt(
      [&]() {
        // Clearing belongs inside the query: every try then starts from an empty table, and rows
        // from a try that broke off are not kept beside those of the next.
        ClearRows(DependanceTable);
        GetDependanceIdbyCategory(url, GetCategoryId(L"")).get();
      },
      "[addUSBDeviceinfo][_Prerequisites] Get Fail", kLogError, []() {});
}


// Expects DependanceTable to be filled already. The rows are narrowed to firmware and then to the
// device's layout, and what remains becomes the record's firmware entries.
void WriteBootloaderRecord(const std::wstring& sectionName, const std::wstring& model, int32_t category,
                           const std::wstring& vidPid) {
  // The head must be written first, because the layout count below reads DeviceType and Layout
  // back from the record.
  WriteRecordKeys(sectionName,
                  records::BootloaderRecordHead(model, DeviceTypeByCategoryId(std::to_wstring(category)), vidPid).Keys());
  ClearRows(KeyboardCandidateTable);
  FilterDependanceByCategory(GetCategoryId(L"Firmware"));
  Log("[addUSBDeviceinfo] " + U8(model) + " FW count : " + std::to_string(SelectionCount.load()));
  // This second count, after the layout filter, is the one stored and looped over; the count
  // logged before it covers the whole firmware category.
  const int n = CountFirmwareForLayout(Device(sectionName, L"DeviceType"), Device(sectionName, L"Layout"));
  Log("[addUSBDeviceinfo] " + U8(model) + " FW count : " + std::to_string(n));
  SetDevice(sectionName, records::KeysOf(records::Kind::Firmware).countKey, std::to_wstring(n));
  for (int i = 0; i < n; ++i) {
    ResetContentItem();
    // Selecting row i makes its values available in SelectedDependance, so the copy has to be
    // taken after this call and before the next pass. The same i numbers the entry in the record.
    SelectFirmwareDependance(i);
    const SelectedDependanceValues row = SelectedDependance.Get();
    records::WriteEntry(sectionName, records::Kind::Firmware, i, L"0", row.version, row.modify_date);
  }
  // With no matching firmware the stored count stays 0, but the record still gets one placeholder
  // entry with "0" values and the date 2019/01/01, so its keys exist.
  if (n == 0) {
    WriteRecordKeys(sectionName, records::NewRecord().Entry(records::Kind::Firmware, L"0", L"0", L"2019/01/01").Keys());
  }
  WriteRecordKeys(sectionName, records::BootloaderRecordTail().Keys());
  // Counted last, when the record has all its keys.
  CountPendingUpdates();
}

// For a device whose profile names no prerequisites: the record is built from the profile's own
// version and date, without reading a dependency list.
void WriteContentOnlyRecord(const std::wstring& sectionName, const std::wstring& model, int32_t category,
                            const std::wstring& vidPid, const std::wstring& contentVersion,
                            const std::wstring& contentDate) {
  WriteRecordKeys(sectionName, records::ContentOnlyRecord(model, DeviceTypeByCategoryId(std::to_wstring(category)),
                                                         vidPid, contentVersion, contentDate)
                                   .Keys());
  CountPendingUpdates();
}

// The identification proper. `guard` holds the content-state lock on entry;
// it is let go before the notices and the rescan wait.
void IdentifyLocked(const std::wstring& vidPid, bool announce, ContentStateGuard& guard) {
  // The profile decides the path: category 33 gives a bootloader record, category 25 none, and
  // otherwise prerequisites other than "null" give a full record and "null" a content-only one.
  Log("[addUSBDeviceinfo] " + U8(vidPid));
  // The token is asked for before JwtToken is tested below; while that reads "null", no look-up is
  // tried.
  GetLimitedToken(false);
  auto makerNotice = [&]() {
    // Unlocking a guard that holds nothing would throw, hence the test. The lock is released even
    // when no notice is due.
    if (guard.owns_lock()) guard.unlock();
    if (announce && ControlCenterProtocolV2) PluginUSBDevice2D19(vidPid);
  };
  if (vidPid == kPlatformUsbDevice || JwtToken.Get() == L"null") {
    makerNotice();
    return;
  }
  ResetContentItem();
  // A failed try sets the id to 0, which the check below takes as "not found", so values of an
  // unanswered look-up are not used.
  Attempt([&]() { GetModelName(vidPid).get(); }, "[addUSBDeviceinfo][GetID] Get Fail", kLogWarning,
          []() { CurrentItem.With([](ContentItem& item) { item.id = 0; }); });
  const ContentItem found = CurrentItem.Get();
  // The answer must also name the VIDPID that was asked for; a profile for another device counts
  // as not found.
  if (found.id == 0 || found.parameters != vidPid) {
    makerNotice();
    return;
  }
  Log("[addUSBDeviceinfo] DeviceContent profile id : " + std::to_string(found.id));
  const std::wstring model = found.model;
  // The section name joins model and VIDPID with an underscore. addUSBDeviceinfo rebuilds the same
  // form from the Name key when the device comes back.
  const std::wstring sectionName = model + L"_" + vidPid;
  CurrentDeviceName.Set(model);

  // A failed try sets the category to 0. That is neither 33 nor 25, so the flow then goes on to
  // the prerequisites test.
  Attempt([&]() { GetProfileJson(found.id).get(); }, "[addUSBDeviceinfo][GetJson] Get Fail", kLogError,
          []() { CurrentItem.With([](ContentItem& item) { item.category = 0; }); });
  const ContentItem profile = CurrentItem.Get();
  const std::wstring contentVersion = profile.version;
  const std::wstring contentDate = profile.modify_date;
  const int32_t category = profile.category;
  std::wstring prerequisites = profile.prerequisites;
  Log("[addUSBDeviceinfo] Device Category id : " + std::to_string(category));

  if (category == 33) {
    // The result is not checked: the bootloader record is written either way, with the placeholder
    // entry when no firmware row matches.
    ReadDependencyList(prerequisites);
    Log("[addUSBDeviceinfo] Bootloader devices");
    WriteBootloaderRecord(sectionName, model, category, vidPid);
    // Released before the pipe is used, so that sending the notice does not hold up other users of
    // the content state.
    guard.unlock();
    if (announce && PipeConnected) {
      SendDevicePlugInNotice(PlugInForm::Bootloader, sectionName, model, Device(sectionName, L"DeviceType"), vidPid,
                             announce);
    }
    return;
  }
  // Leaves without record or notice. The lock is still held here and is released by the guard of
  // the calling function.
  if (category == 25) return;

  // The text "null", not an empty string, marks a profile without prerequisites.
  if (prerequisites != L"null") {
    prerequisites += L"/";
    if (!ReadDependencyList(prerequisites)) {
      // A device seen the first time gets its record all the same, offering
      // nothing until a check is answered.
      ClearRows(DependanceTable);
      WriteLogString(kLogError, "[addUSBDeviceinfo] " + U8(model) + " dependency list not read: nothing offered");
    }
    const std::wstring deviceType = DeviceTypeByCategoryId(std::to_wstring(category));
    SetDevice(sectionName, L"Name", model);
    SetDevice(sectionName, L"DeviceType", deviceType);
    if (deviceType != L"Headset") SetDevice(sectionName, L"LED_ON", L"0");
    // A starting value. The mode is read back further down, after the package versions are
    // written, and is then replaced unless it is one of the three fixed modes.
    SetDevice(sectionName, L"LightingMode", L"none");
    SetDevice(sectionName, L"PID", vidPid);
    // An empty parameter is stored as "none", so the key always has a readable value.
    SetDevice(sectionName, L"PIDMode", profile.advanced_param2.empty() ? L"none" : profile.advanced_param2);
    SetDevice(sectionName, L"Mode", profile.advanced_param1.empty() ? L"none" : profile.advanced_param1);
    WriteNewDevicePackageVersions(sectionName, model, contentVersion, contentDate);
    ClearRecordErrorCode(DeviceInfoIniPath, sectionName);
    // "false" is provisional; for an announced device it is replaced below, from the lighting
    // service or from plugged peers.
    WriteRecordKeys(sectionName, {{L"SyncStatus", L"false"}, {L"Plugin", L"1"}});
    CountPendingUpdates();
    const std::wstring mode = Device(sectionName, L"LightingMode");
    if (mode != L"NOLIGHTING" && mode != L"NOSUPPORTLUMO" && mode != L"DISABLELINK") {
      // A server version other than "0" for the page entry means a device page is on offer, which
      // gives SUPPORTLUMO; "0" gives NODEVICEPAGE.
      SetDevice(sectionName, L"LightingMode",
                Device(sectionName, records::KeysOf(Kind::Html).serverKey) != L"0" ? L"SUPPORTLUMO" : L"NODEVICEPAGE");
    }
    // The record is complete at this point. The wait below can last two minutes, and holding the
    // lock through it would block every other content flow for that time.
    guard.unlock();

    DevicePlugChanged = true;
    SendRescanStartToEditor();
    if (deviceType == L"EXT_SSD") platform::SleepMs(3000);
    // This does not depend on `announce`: a re-probe with the pipe connected also sends the
    // notice, passing the flag along, and waits for the answer.
    if (PipeConnected) {
      SendDevicePlugInNotice(PlugInForm::Identified, sectionName, model, deviceType, vidPid, announce);
      SendLightingModeNotice("[addUSBDeviceinfo]", sectionName);
      WaitForControlCentreRescan();
      // After a time-out the flag is still set, so it is cleared here for the next wait to start
      // fresh.
      DeviceRescanPending = false;
      UpdateKeyboardLayout(sectionName);
      GetRegforkbdefaultandheadset(0);
    }
    // The order of the test matters: a re-probe stops at `announce` and starts no rescan. After a
    // rescan the sync status comes from the lighting service, otherwise it is copied from plugged
    // records of the same type.
    if (announce && RescanForNewDevice(false)) {
      RefreshDeviceSyncStatus(sectionName);
      if (IsInitialized) NotifyEditorOfPlugIn(PlugInForm::Rescanned, sectionName, model);
    } else if (announce) {
      SyncStatusFromPeers(sectionName, deviceType);
      NotifyEditorOfPlugIn(PlugInForm::Identified, sectionName, model);
    }
    return;
  }

  Log("[addUSBDeviceinfo] Only Content profile");
  WriteContentOnlyRecord(sectionName, model, category, vidPid, contentVersion, contentDate);
  guard.unlock();
  SendRescanStartToEditor();
  // Unlike the full record's path, this one also asks the control centre's plug-in setting, and it
  // ignores the result: the sync refresh below depends on the pipe alone.
  if (announce) RescanForNewDevice(true);
  DevicePlugChanged = true;
  if (announce && PipeConnected) {
    const std::wstring deviceType = Device(sectionName, L"DeviceType");
    SendDevicePlugInNotice(PlugInForm::ContentOnly, sectionName, model, deviceType, vidPid, announce);
    Log("[addUSBDeviceinfo] Send Plug in Message to RampartHouse");
    SendLightingModeNotice("[addUSBDeviceinfo]", sectionName);
    RefreshDeviceSyncStatus(sectionName);
    if (IsInitialized) NotifyEditorOfPlugIn(PlugInForm::ContentOnly, sectionName, model);
  }
}

// Keeps a failure inside the identification from reaching the caller. Keys written before the
// exception stay in the record, and the guard may come back locked or unlocked; its destructor
// handles both.
void IdentifyCatchingAll(const std::wstring& vidPid, bool announce, ContentStateGuard& guard) {
  try {
    IdentifyLocked(vidPid, announce, guard);
  } catch (...) {
    WriteLog(kLogError, "[addUSBDeviceinfo][Server] no response");
  }
}

// The business-mode record, built from ModelList.ini and the registry.
void WriteBusinessRecord(const std::wstring& vidPid, const std::wstring& modelName, const std::wstring& key) {
  const std::wstring section = modelName + L"_" + vidPid;
  const std::wstring listSection = ModelListSection.Get();
  Log("[BusinessMode_device] " + U8(modelName) + " " + U8(vidPid));
  // The model list keeps a device's values under its key as a prefix: key "3" reads "3_GUID",
  // "3_SDK" and "3_DeviceType".
  const std::wstring guid = ReadIniString(listSection, key + L"_GUID", ModelListIniPath);
  const std::wstring sdk = ReadIniString(listSection, key + L"_SDK", ModelListIniPath);
  const std::wstring deviceType =
      DeviceTypeByCategoryId(ReadIniString(listSection, key + L"_DeviceType", ModelListIniPath));
  // The versions come from what is installed on this machine, so this record needs no server
  // look-up.
  const std::wstring hal = InstalledHalVersion(guid);
  const std::wstring html = InstalledPageVersion(DevicePageKey(vidPid, L"null", guid));
  const std::wstring sdkVersion = InstalledSdkVersion(sdk);
  WriteRecordKeys(section, records::BusinessRecord(modelName, deviceType, vidPid, guid, hal, html, sdkVersion).Keys());
  // The HAL and the page are shown under the record's GUID and VIDPID; the
  // SDK's name is the model list's, kept for the entry.
  installed::ReadAt({DeviceInfoIniPath, section, records::LocalKey(records::Kind::Sdk)}, installed::place::Sdk(sdk));
}

// `sectionName` is the section whose PID matched, `recordName` the name rebuilt from Name and
// VIDPID. Record reads and writes here use the rebuilt name, notices and the keyboard layout the
// matched one. The caller must have released the content-state lock, since this can wait for
// minutes.
void ExistingRecordFlow(const std::wstring& vidPid, bool announce, const std::wstring& sectionName,
                        const std::wstring& recordName, bool businessMode) {
  const std::wstring deviceName = Device(recordName, L"Name");
  const std::wstring deviceType = Device(recordName, L"DeviceType");
  // Set before the two steps that depend on it: the count of pending updates and the peer search,
  // which skips records not marked as plugged.
  SetDevice(recordName, L"Plugin", L"1");
  CountPendingUpdates();
  if (deviceType == L"EXT_SSD") platform::SleepMs(3000);
  SendRescanStartToEditor();
  auto controlCentreNotices = [&]() {
    SendDevicePlugInNotice(PlugInForm::ExistingRecord, sectionName, deviceName, deviceType, vidPid, announce);
    SendLightingModeNotice("[IniExisted]", sectionName);
  };
  // Without the pipe, or on a re-probe, nobody is told here; the lighting service rescans instead,
  // provided the control-centre service is missing.
  if (announce && PipeConnected) {
    controlCentreNotices();
  } else {
    RescanWithoutControlCentre();
  }
  SyncStatusFromPeers(recordName, deviceType);
  if (announce) {
    // The wait also runs when the pipe was not connected and no notice went out, so it can then
    // last its full time.
    WaitForControlCentreRescan();
    DeviceRescanPending = false;
    UpdateKeyboardLayout(sectionName);
    GetRegforkbdefaultandheadset(0);
    NotifyEditorOfPlugIn(PlugInForm::ExistingRecord, sectionName, deviceName);
  } else if (businessMode) {
    controlCentreNotices();
  } else {
    RescanWithoutControlCentre();
  }
}

}  // namespace

// Goes straight to the identification: it neither looks for an existing record nor resets the temp
// folder, and it takes the content-state lock itself.
void IdentifyNewUSBDevice(std::wstring vidPid, bool announce) {
  ContentStateGuard guard(ContentStateLock());
  IdentifyCatchingAll(vidPid, announce, guard);
}

// Chooses one of three paths: a record with this PID is marked plugged again, business mode builds
// a record from the model list, and otherwise the device is identified online. `modelName` and
// `modelListKey` matter only on the business path.
void addUSBDeviceinfo(std::wstring vidPid, bool announce, std::wstring modelName, std::wstring modelListKey) {
  // Held from the reset of the temp folder through the look-ups and the record
  // writes; never across the rescan wait. The look-ups' values are the run's
  // own, but the record found missing here is written after them, and no other
  // flow's download or record writes may come in between. The look-ups are held
  // to the run's bound (a plug entry's item, each device's item at start-up, a
  // check's), so the lock is held at most 3 min and the tries past the bound
  // that are not sent, with their pauses (two look-ups of three: 6 s).
  ContentStateGuard guard(ContentStateLock());
  EnsureDataFiles();
  ResetDownloadState();
  std::wstring sectionName = L"none";
  std::wstring recordName = L"none";
  for (const std::wstring& section : ReadIniSectionNames(DeviceInfoIniPath)) {
    // The first section in file order with this PID is taken; later ones with the same PID are
    // left alone.
    if (Device(section, L"PID") == vidPid) {
      sectionName = section;
      recordName = Device(section, L"Name") + L"_" + vidPid;
      break;
    }
  }
  const bool businessMode = BusinessModeValue.Get() != L"0";
  if (sectionName != L"none") {
    // A device back after its flash shows the firmware it came back with, and
    // a failure it shows goes once what it was written for is installed.
    WriteFirmwareOnPlugIn(sectionName);
    ClearSettledFailure(DeviceInfoIniPath, sectionName);
    // Released before the flow for existing records, which pauses and may wait for the control
    // centre.
    guard.unlock();
    ExistingRecordFlow(vidPid, announce, sectionName, recordName, businessMode);
  } else if (businessMode) {
    WriteBusinessRecord(vidPid, modelName, modelListKey);
    guard.unlock();
    if (!announce) {
      const std::wstring section = modelName + L"_" + vidPid;
      SendDevicePlugInNotice(PlugInForm::BusinessRecord, section, modelName, Device(section, L"DeviceType"), vidPid,
                             announce);
      SendLightingModeNotice("[IniExisted]", section);
    }
  } else {
    // The guard is handed over locked and may come back released, so nothing after this call may
    // count on holding the content state.
    IdentifyCatchingAll(vidPid, announce, guard);
  }
  Log("[addUSBDeviceinfo] End");
}
