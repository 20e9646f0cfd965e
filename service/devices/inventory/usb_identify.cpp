// USB plug-in and plug-out flows and their notices to the control centre and
// the lighting editor.
#include "service/devices/inventory/usb_plug.h"

#include <algorithm>
#include <cwctype>
#include <exception>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/text.h"
#include "service/content/access_token.h"
#include "service/content/content_item.h"
#include "service/content/content_state.h"
#include "service/content/profile_queries.h"
#include "service/records/device_records.h"
#include "service/records/device_settings.h"
#include "service/records/record_reading.h"
#include "service/devices/engine/device_update.h"
#include "service/devices/engine/firmware_status.h"
#include "service/records/update_counts.h"
#include "service/host/constants.h"
#include "service/host/files.h"
#include "service/host/ini_records.h"
#include "service/lighting/lighting_kit.h"
#include "service/host/log.h"
#include "service/records/pending_updates.h"
#include "service/host/registry_helpers.h"
#include "service/host/state.h"
#include "service/host/versions.h"
#include "service/ipc/kova_value_set.h"
#include "service/ipc/pipe_client.h"
#include "service/ipc/socket_server.h"
#include "service/ipc/vpap_message.h"
#include "service/lighting/lighting_rescan.h"
#include "service/devices/inventory/lighting_settings_copy.h"
#include "service/answers/ui_requests.h"

namespace {

constexpr uint8_t kDeviceRescanStart = 22;
constexpr uint8_t kDeviceRescanStateMsg = 23;
constexpr int32_t kActionPlugIn = 1;
constexpr int32_t kActionPlugOut = 2;
constexpr int kRescanWaitPolls = 120;
constexpr const wchar_t* kLightingServiceGuid = L"0E536061-3B55-4D45-BF58-0BDA261C94B0";
constexpr int kLookupAttempts = 3;

void Log(const std::string& text) { WriteLogString(kLogDebug, text); }
std::string U8(const std::wstring& text) { return WideToUtf8(text); }

std::wstring Device(const std::wstring& section, const wchar_t* key) {
  return ReadIniString(section, key, DeviceInfoIniPath);
}
void SetDevice(const std::wstring& section, const std::wstring& key, const std::wstring& value) {
  WriteIniString(section, key, value, DeviceInfoIniPath);
}

bool EditorIsNew() { return IsNewerVersion(VidodezPreviewVersion.Get(), L"1.2.9"); }
bool ControlCentreAnswersRescan() {
  return IsNewerVersion(ReadIniString(L"RampartHouseService", L"LocalVersion", VersionInfoIniPath), L"2.7.1");
}
bool LightingServiceInstalled() {
  return ReadHklmGuidKeyString(RegKeyUninstallWow64, kLightingServiceGuid, L"DisplayVersion") != L"0";
}
bool ControlCentreServiceMissing() {
  return ReadHklmString(RegKeyKovaSoftware, L"RAMPART HOUSE Service", L"DisplayVersion") == L"0";
}
// Plugin_Status.ini belongs to the control centre: it is only read here.
bool ControlCentreLeavesPlugIns() {
  return ReadIniString(L"RAMPART HOUSE STATUS", L"status", PluginStatusIniPath) == L"0";
}

// The lighting service rescans by itself when nobody else will.
void SelfRescan(const std::string& line) {
  if (!ControlCentreLeavesPlugIns() || !LightingServiceInstalled() || !ControlCentreServiceMissing()) return;
  platform::SleepMs(100);
  Log(line);
  LightingService();
  platform::SleepMs(100);
}

void SendEditorRescanState() {
  const int32_t state = DeviceRescanState.load();
  if (state < 0 || state > 2) return;
  SocketServer::GetInstance()->SendTextToVidodez(kDeviceRescanStateMsg, std::to_string(state));
}

// The VPAmsg notice with at most one entry under "0".
void SendNotice(bool withEntry, int32_t code, const std::wstring& msgdata) {
  KovaValueSet set;
  set.Create();
  SetWideStringValue(set, "Type", L"VPAmsg");
  SetWideStringValue(set, "Action", L"Msg");
  KovaValueSet* info = set.AddSubset("MsgInfo");
  if (withEntry && info != nullptr) AddMsgInfoEntry(*info, "0", code, msgdata);
  SendValueSetMessage(set);
}

void SendDeviceValueSet(int32_t action, const std::wstring& deviceType, const std::wstring& name,
                        const std::wstring& vidPid, bool supportVidodez, const std::wstring& section) {
  KovaValueSet set;
  set.Create();
  SetWideStringValue(set, "Type", L"Device");
  SetIntValue(set, "Action", action);
  KovaValueSet* info = set.AddSubset("DeviceInfo");
  if (info != nullptr) {
    AddDeviceInfoEntry(*info, "0", DeviceTypeCode(deviceType), name, vidPid, supportVidodez, DeviceMainPage(section),
                       L"Lighting", section);
  }
  SendValueSetMessage(set);
}

void SendBinaryDeviceMessage(uint8_t action, const std::wstring& deviceType, const std::wstring& name,
                             const std::wstring& vidPid) {
  VPAPDeviceMessage message(action);
  message.AddDevice(DeviceTypeCode(deviceType), name, vidPid);
  SendDeviceMessage(message);
}

// Every plugged record of the same type gives its SyncStatus; the last one in
// file order wins, the record itself included.
void SyncStatusFromPeers(const std::wstring& recordName, const std::wstring& deviceType) {
  for (const std::wstring& section : ReadIniSectionNames(DeviceInfoIniPath)) {
    if (Device(section, L"Plugin") == L"1" && Device(section, L"DeviceType") == deviceType) {
      SetDevice(recordName, L"SyncStatus", Device(section, L"SyncStatus"));
    }
  }
}

// Runs one content-service look-up up to three times; a failed attempt is
// logged and followed by a 1000 ms pause. True when an attempt returned.
template <typename Query, typename OnFail>
bool Attempt(Query query, const char* failLine, LogLevel level, OnFail onFail) {
  for (int attempt = 0; attempt < kLookupAttempts; ++attempt) {
    try {
      query();
      return true;
    } catch (const std::exception& error) {
      WriteLogString(level, std::string(failLine) + " (" + error.what() + ")");
      onFail();
      platform::SleepMs(1000);
    }
  }
  return false;
}

void ClearRows(RunShared<DependanceRows>& table) {
  table.With([](DependanceRows& rows) {
    for (DependanceRow& row : rows) row.clear();
  });
}

bool ReadDependencyList(const std::wstring& url) {
  return Attempt(
      [&]() {
        ClearRows(DependanceTable);
        GetDependanceIdbyCategory(url, GetCategoryId(L"")).get();
      },
      "[addUSBDeviceinfo][_Prerequisites] Get Fail", kLogError, []() {});
}

std::wstring ZeroIfUnset(std::wstring value) { return (value == L"-1" || value == L"0.00.00") ? L"0" : value; }

}  // namespace

// ---- Control-centre notices ----

void SendVPAmsgNotice() { SendNotice(true, 10, L""); }

std::wstring DeviceMainPage(const std::wstring&) { return L"none"; }

// ---- Plug-out ----

void removeUSBDevice(std::wstring vidPid) {
  if (!FindDeviceSection(L"PID", vidPid, DeviceInfoIniPath)) return;
  const std::wstring section = CurrentDeviceName.Get();
  SetDevice(section, L"Plugin", L"0");
  CountPendingUpdates();
  const std::wstring name = Device(section, L"Name");
  CurrentDeviceType.Set(Device(section, L"DeviceType"));
  if (EditorIsNew()) {
    Log("[IniExisted] Send Message To LumoVidodez " + U8(VidodezPreviewVersion.Get()));
    SocketServer::GetInstance()->SendTextToVidodez(kDeviceRescanStart, "\n");
  }
  SelfRescan("PlugOut Device rescan");
  SetDevice(section, L"SyncStatus", L"false");
  DevicePlugChanged = true;
  if (!PipeConnected) return;

  const std::wstring deviceType = CurrentDeviceType.Get();
  if (ControlCenterProtocolV2) {
    // Armed before the message goes out, so that a quick answer is not lost.
    const bool answerExpected = ControlCentreAnswersRescan();
    DeviceRescanPending = answerExpected;
    if (answerExpected) Log("[removeUSBDevice] RampartHouseService above 2.7.2");
    SendDeviceValueSet(kActionPlugOut, deviceType, name, vidPid, false, section);
  } else {
    SendBinaryDeviceMessage(kActionPlugOut, deviceType, name, vidPid);
  }
  SendNotice(true, 8, name);
  Log("[removeUSBDevice] Send DevicePlugOut to RH : " + U8(name));
  WaitForControlCentreRescan();
  DeviceRescanPending = false;
  Log("[removeUSBDevice] Send Message To LumoVidodez");
  if (IsLumoVidodezConnected) {
    if (EditorIsNew()) {
      SendEditorRescanState();
    } else {
      SendDevListToVidodez(VidodezPreviewVersion.Get());
    }
  } else {
    SocketServer::GetInstance()->SendDeviceListText("[PlugOut]\n");
  }
}

void removeUSBDevice2D19(std::wstring vidPid) {
  if (vidPid.compare(0, 4, kMakerUsbVendor) != 0) return;
  Log("[removeUSBDevice2D19] PID : " + U8(vidPid));
  SelfRescan("[removeUSBDevice2D19] PlugOut Device rescan");
  SendVPAmsgNotice();
  platform::SleepMs(2000);
  Log("[PlugoutUSBDevice2D19] Send Plug Out Message to RampartHouse");
  const std::wstring series = PlatformSeriesName();
  if (vidPid == kPlatformUsbDevice && !series.empty() &&
      ReadIniString(L"NBDTHAL", L"SeriesName", VersionInfoIniPath) == series) {
    WriteIniString(L"NBDTHAL", L"Plugin", L"0", VersionInfoIniPath);
    SendDevListToVidodez(VidodezPreviewVersion.Get());
  }
}

void PluginUSBDevice2D19(std::wstring vidPid) {
  Log("[PluginUSBDevice2D19] PID : " + U8(vidPid));
  SelfRescan("PlugIn Device rescan");
  SendVPAmsgNotice();
  platform::SleepMs(2000);
  Log("[PluginUSBDevice2D19] Send Plug In Message to RampartHouse");
  DeviceRescanPending = false;
  if (vidPid == kPlatformUsbDevice) {
    WriteIniString(L"NBDTHAL", L"Plugin", L"1", VersionInfoIniPath);
    SendDevListToVidodez(VidodezPreviewVersion.Get());
  }
}

// ---- Plug-in notices ----

void SendRescanStartToEditor() {
  if (!IsLumoVidodezConnected || !EditorIsNew()) return;
  Log("[IniExisted] Send Message To LumoVidodez " + U8(VidodezPreviewVersion.Get()));
  SocketServer::GetInstance()->SendTextToVidodez(kDeviceRescanStart, "\n");
}

void SendDevicePlugInNotice(PlugInForm form, const std::wstring& sectionName, const std::wstring& deviceName,
                            const std::wstring& deviceType, const std::wstring& vidPid, bool announce) {
  const bool recordForm = form == PlugInForm::ExistingRecord || form == PlugInForm::BusinessRecord;
  std::wstring htmlLocal, htmlServer;
  if (recordForm) {
    htmlLocal = Device(sectionName, L"HTMLLocalVersion");
    htmlServer = Device(sectionName, L"HTMLServerVersion");
  }
  SendDeviceSDKInfo(sectionName);
  if (ControlCenterProtocolV2) {
    const bool support = Device(sectionName, L"ContentServerVersion") != L"0";
    Log(support ? "Support LUMO Zuvizuz" : "no support LUMO Zuvizuz");
    // The wait is armed (or cleared) before the message goes out: an answer
    // that comes right after it must find the flag set.
    if (recordForm) {
      DeviceRescanPending = ControlCentreAnswersRescan();
    } else if (form == PlugInForm::Identified) {
      DeviceRescanPending = announce && ControlCentreAnswersRescan();
    }
    SendDeviceValueSet(kActionPlugIn, deviceType, deviceName, vidPid, support, sectionName);
  } else {
    const std::wstring& v1Name =
        (form == PlugInForm::BusinessRecord || form == PlugInForm::ContentOnly) ? sectionName : deviceName;
    SendBinaryDeviceMessage(kActionPlugIn, deviceType, v1Name, vidPid);
  }
  if (recordForm) {
    Log("[IniExisted] Send Plug in Message to RampartHouse " + U8(htmlLocal) + "/" + U8(htmlServer));
  } else {
    Log("[addUSBDeviceinfo] Send Plug in Message to RampartHouse");
  }
}

void SendLightingModeNotice(const std::string& textTag, const std::wstring& sectionName, bool pageFirst) {
  std::wstring name = Device(sectionName, L"Name");
  if (name == L"ALL MB") name = Device(sectionName, L"DisplayName");
  const std::wstring mode = Device(sectionName, L"LightingMode");
  const bool hasPage = Device(sectionName, L"HTMLServerVersion") != L"0";
  const bool noPage = mode == L"NODEVICEPAGE" || mode == L"DISABLELINK";
  int32_t code = 0;
  if (mode == L"NOLIGHTING") {
    code = 4;
  } else if (mode == L"NOSUPPORTLUMO") {
    code = 3;
  } else if (pageFirst && hasPage) {
    code = 9;
  } else if (noPage) {
    code = 11;
  } else if (hasPage) {
    code = 9;
  }
  SendNotice(code != 0, code, name);
  Log(textTag + " Send LightngMode to RH : " + U8(name) + " " + U8(mode));
  SendNotice(true, 255, L"");
  Log(textTag + " Send LightngMode End");
}

void WaitForControlCentreRescan() {
  int polls = 0;
  while (true) {
    platform::SleepMs(1000);
    ++polls;
    if (!DeviceRescanPending) return;
    if (polls >= kRescanWaitPolls || TestMode.Get() != L"0" || BusinessModeValue.Get() != L"0") break;
  }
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
  if (checkPlugStatus && !ControlCentreLeavesPlugIns()) return false;
  if (!LightingServiceInstalled() || !ControlCentreServiceMissing()) return false;
  platform::SleepMs(100);
  Log("[addUSBDeviceinfo] New Device PlugIn Device rescan");
  LightingService();
  platform::SleepMs(100);
  return true;
}

void NotifyEditorOfPlugIn(PlugInForm form, const std::wstring& sectionName, const std::wstring& deviceName) {
  if (!IsInitialized) return;
  SocketServer* socket = SocketServer::GetInstance();
  const bool rescanned = form == PlugInForm::Rescanned;
  if (!rescanned) {
    if (!IsLumoVidodezConnected) return;
    if (EditorIsNew()) {
      Log("[addUSBDeviceinfo] Send Message To LumoVidodez(New interface) : " +
          std::to_string(DeviceRescanState.load()));
      if (DeviceNeedsUpdate(sectionName)) {
        socket->SendNeedUpdateNotice(deviceName);
        platform::SleepMs(500);
      }
      SendEditorRescanState();
      return;
    }
  }
  const bool needsUpdate = DeviceNeedsUpdate(sectionName);
  if (form == PlugInForm::ExistingRecord) {
    if (needsUpdate) {
      Log("[IniExisted] Previewversion Send Message To LumoVidodez");
      socket->SendNeedUpdateNotice(deviceName);
      platform::SleepMs(500);
    } else {
      Log("[IniExisted] Send Message To LumoVidodez");
    }
  } else if (form == PlugInForm::Identified) {
    if (needsUpdate) {
      Log("[addUSBDeviceinfo] Send Message To LumoVidodez(NeedUpdate) : " + U8(deviceName));
      platform::SleepMs(1000);
      socket->SendNeedUpdateNotice(deviceName);
      platform::SleepMs(500);
    } else {
      platform::SleepMs(1000);
      Log("[addUSBDeviceinfo] Send Message To LumoVidodez");
    }
  } else {
    // Rescanned form; the content-only form leaves out the second pause.
    const bool secondPause = form == PlugInForm::Rescanned;
    platform::SleepMs(1000);
    if (needsUpdate) {
      Log("[addUSBDeviceinfo] Send Message To LumoVidodez : " + U8(deviceName) + ",true");
      if (secondPause) platform::SleepMs(1000);
      socket->SendNeedUpdateNotice(deviceName);
      platform::SleepMs(500);
    } else {
      Log("[addUSBDeviceinfo] Send Message To LumoVidodez");
      if (secondPause) platform::SleepMs(1000);
    }
  }
  SendDevListToVidodez(VidodezPreviewVersion.Get());
}

// ---- New device package versions ----

namespace {

int FilterKind(const wchar_t* categoryName) {
  FilterDependanceByCategory(GetCategoryId(categoryName));
  return SelectionCount.load();
}

// The dual-mode mouse counts firmware only above a minimum per connection.
void ApplyDualModeMouseRule(const std::wstring& sectionName, std::wstring& local, std::wstring& server) {
  const std::wstring model = DualModeMouseModelName();
  if (model.empty() || Device(sectionName, L"Name") != model) return;
  const std::wstring pidMode = Device(sectionName, L"PIDMode");
  std::wstring minimum, connection;
  if (pidMode == L"USB") {
    minimum = DualModeMouseUsbMinimum();
    connection = L"USB";
  } else if (pidMode == L"DG") {
    minimum = DualModeMouseDongleMinimum();
    connection = L"DG";
  } else {
    return;
  }
  const bool applies = IsNewerVersion(local, minimum);
  if (!applies) {
    local = L"0";
    server = L"0";
  }
  Log("[addUSBDeviceinfo] " + U8(model) + " " + U8(connection) + (applies ? " FW update applies " : " FW update skipped ") +
      U8(local));
}

}  // namespace

void WriteNewDevicePackageVersions(const std::wstring& sectionName, const std::wstring& model,
                                   const std::wstring& contentVersion, const std::wstring& contentDate) {
  // HAL.
  int count = FilterKind(L"HAL");
  SetDevice(sectionName, L"HALCount", std::to_wstring(count));
  for (int i = 0; i < count; ++i) {
    ResetContentItem();
    SelectDependance(i);
    const SelectedDependanceValues row = SelectedDependance.Get();
    Log("[addUSBDeviceinfo] id : " + std::to_string(row.id));
    const std::wstring local = InstalledHalVersion(row.parameters);
    SetDevice(sectionName, IndexedKey(L"LocalVersion", i), local);
    SetDevice(sectionName, IndexedKey(L"ServerVersion", i), row.version);
    SetDevice(sectionName, IndexedKey(L"ModifyDate", i), contentDate);
    SetDevice(sectionName, L"GUID", row.parameters);
  }
  if (count == 0) {
    for (const wchar_t* key : {L"LocalVersion", L"ServerVersion", L"ModifyDate"}) SetDevice(sectionName, key, L"0");
  }

  // Lighting-mode rows.
  count = FilterKind(L"Parameters");
  const bool modeRows = count > 0;
  for (int i = 0; i < count; ++i) {
    ResetContentItem();
    SelectDependance(i);
    std::wstring mode = SelectedDependance.Get().model;
    std::transform(mode.begin(), mode.end(), mode.begin(), [](wchar_t c) { return std::towupper(c); });
    Log("[addUSBDeviceinfo] LightingMode : " + U8(mode));
    if (mode == L"NOSUPPORTLUMO" || mode == L"NOLIGHTING" || mode == L"DISABLELINK") {
      SetDevice(sectionName, L"LightingMode", mode);
    }
  }

  // Content kit.
  count = FilterKind(L"Lumo Kit");
  const bool newKit = IsNewerVersion(contentVersion, L"20191231");
  if (newKit && (count > 0 || !modeRows)) {
    Log("[addUSBDeviceinfo] " + U8(model) + " LumoKit count : " + std::to_string(count));
    SetDevice(sectionName, L"ContentCount", std::to_wstring(count));
    Log("[addUSBDeviceinfo][LumoKit] " + U8(model) + " New flow");
    for (int i = 0; i < count; ++i) {
      SelectDependance(i);
      const SelectedDependanceValues row = SelectedDependance.Get();
      SetDevice(sectionName, IndexedKey(L"ContentLocalVersion", i), GetLumoKitValue(sectionName));
      SetDevice(sectionName, IndexedKey(L"ContentServerVersion", i), row.version);
      SetDevice(sectionName, IndexedKey(L"ContentModifyDate", i), modeRows ? row.modify_date : contentDate);
    }
    if (count == 0) {
      for (const wchar_t* key : {L"ContentLocalVersion", L"ContentServerVersion", L"ContentModifyDate"}) {
        SetDevice(sectionName, key, L"0");
      }
    }
  } else if (modeRows) {
    SetDevice(sectionName, L"ContentCount", L"0");
    SetDevice(sectionName, L"ContentServerVersion", L"0");
    SetDevice(sectionName, L"ContentModifyDate", SelectedDependance.Get().modify_date);
  } else {
    Log("[addUSBDeviceinfo][LumoKit] " + U8(model) + " Old flow");
    SetDevice(sectionName, L"ContentCount", L"1");
    SetDevice(sectionName, L"ContentLocalVersion", GetLumoKitValue(sectionName));
    SetDevice(sectionName, L"ContentServerVersion", contentVersion);
    SetDevice(sectionName, L"ContentModifyDate", contentDate);
  }

  // HTML page.
  count = FilterKind(L"HTML");
  Log("[addUSBDeviceinfo] " + U8(model) + " HTML count : " + std::to_string(count));
  SetDevice(sectionName, L"HTMLCount", std::to_wstring(count));
  for (int i = 0; i < count; ++i) {
    ResetContentItem();
    SelectDependance(i);
    const SelectedDependanceValues row = SelectedDependance.Get();
    Log("[addUSBDeviceinfo] id : " + std::to_string(row.id));
    Log("[addUSBDeviceinfo] HTML MS version " +
        U8(ReadHklmGuidKeyString(RegKeyUninstallWow64, row.parameters, L"DisplayVersion")));
    const std::wstring pid = Device(sectionName, L"PID");
    std::wstring key;
    if (pid != L"none") {
      key = std::to_wstring(PidValueFromVidPid(row.advanced_param1 != L"null" ? row.advanced_param1 : pid));
    } else {
      key = Device(sectionName, L"GUID");
    }
    SetDevice(sectionName, IndexedKey(L"HTMLLocalVersion", i), ReadHklmString(RegKeyRampartHttp, key, L"Version"));
    SetDevice(sectionName, IndexedKey(L"HTMLServerVersion", i), row.version);
    SetDevice(sectionName, IndexedKey(L"HTMLModifyDate", i), contentDate);
  }
  if (count == 0) {
    for (const wchar_t* key : {L"HTMLLocalVersion", L"HTMLServerVersion", L"HTMLModifyDate"}) {
      SetDevice(sectionName, key, L"0");
    }
  }

  // SDK.
  count = FilterKind(L"SDK");
  SetDevice(sectionName, L"SDKCount", std::to_wstring(count));
  Log("[addUSBDeviceinfo] " + U8(model) + " SDK count : " + std::to_string(count));
  for (int i = 0; i < count; ++i) {
    ResetContentItem();
    SelectDependance(i);
    const SelectedDependanceValues row = SelectedDependance.Get();
    Log("[addUSBDeviceinfo] id : " + std::to_string(row.id));
    SetDevice(sectionName, IndexedKey(L"SDKLocalVersion", i),
              ReadHklmString(RegKeyRampartSdk, row.model, L"Version"));
    SetDevice(sectionName, IndexedKey(L"SDKServerVersion", i), row.version);
    SetDevice(sectionName, IndexedKey(L"SDKModifyDate", i), contentDate);
  }
  if (count == 0) {
    for (const wchar_t* key : {L"SDKLocalVersion", L"SDKServerVersion", L"SDKModifyDate"}) {
      SetDevice(sectionName, key, L"0");
    }
  }

  // Firmware, only for a device whose SDK is installed.
  if (Device(sectionName, L"SDKLocalVersion") != L"0") {
    ResetContentItem();
    ClearRows(KeyboardCandidateTable);
    const int rows = FilterKind(L"Firmware");
    Log("[addUSBDeviceinfo] " + U8(model) + " FW count : " + std::to_string(rows));
    const int n = CountFirmwareForLayout(Device(sectionName, L"DeviceType"), Device(sectionName, L"Layout"));
    SetDevice(sectionName, L"FWCount", std::to_wstring(n));
    Log("[addUSBDeviceinfo] " + U8(model) + " FW count : " + std::to_string(n));
    for (int i = 0; i < n; ++i) {
      SelectFirmwareDependance(i);
      const SelectedDependanceValues row = SelectedDependance.Get();
      Log("[addUSBDeviceinfo] id : " + std::to_string(row.id));
      std::wstring local = ZeroIfUnset(ReadHklmString(
          RegKeyRampartHttp, std::to_wstring(PidValueFromVidPid(row.advanced_param2)), row.advanced_param3));
      std::wstring server = local == L"0" ? L"0" : row.version;
      ApplyDualModeMouseRule(sectionName, local, server);
      SetDevice(sectionName, IndexedKey(L"FWLocalVersion", i), local);
      SetDevice(sectionName, IndexedKey(L"FWServerVersion", i), server);
      SetDevice(sectionName, IndexedKey(L"FWModifyDate", i), contentDate);
    }
    if (n == 0) {
      for (const wchar_t* key : {L"FWCount", L"FWLocalVersion", L"FWServerVersion", L"FWModifyDate"}) {
        SetDevice(sectionName, key, L"0");
      }
    }
  }
  if (SelectionCount.load() == 0) {
    for (const wchar_t* key : {L"FWCount", L"FWLocalVersion", L"FWServerVersion", L"FWModifyDate"}) {
      SetDevice(sectionName, key, L"0");
    }
  }
}

// ---- New device identification ----

namespace {

void WriteBootloaderRecord(const std::wstring& sectionName, const std::wstring& model, int32_t category,
                           const std::wstring& vidPid) {
  WriteRecordKeys(sectionName, {{L"Name", model},
                                {L"DeviceType", DeviceTypeByCategoryId(std::to_wstring(category))},
                                {L"Layout", L"US"},
                                {L"LightingMode", L"NODEVICEPAGE"},
                                {L"PID", vidPid},
                                {L"PIDMode", L"none"},
                                {L"Mode", L"none"},
                                {L"GUID", L"none"},
                                {L"HALCount", L"0"},
                                {L"LocalVersion", L"0"},
                                {L"ServerVersion", L"0"},
                                {L"ModifyDate", L"0"},
                                {L"ContentCount", L"0"},
                                {L"ContentLocalVersion", L"0"},
                                {L"ContentServerVersion", L"0"},
                                {L"ContentModifyDate", L"0"},
                                {L"HTMLCount", L"0"},
                                {L"HTMLLocalVersion", L"0"},
                                {L"HTMLServerVersion", L"0"},
                                {L"HTMLModifyDate", L"0"}});
  ClearRows(KeyboardCandidateTable);
  FilterDependanceByCategory(GetCategoryId(L"Firmware"));
  Log("[addUSBDeviceinfo] " + U8(model) + " FW count : " + std::to_string(SelectionCount.load()));
  const int n = CountFirmwareForLayout(Device(sectionName, L"DeviceType"), Device(sectionName, L"Layout"));
  Log("[addUSBDeviceinfo] " + U8(model) + " FW count : " + std::to_string(n));
  SetDevice(sectionName, L"FWCount", std::to_wstring(n));
  for (int i = 0; i < n; ++i) {
    ResetContentItem();
    SelectFirmwareDependance(i);
    const SelectedDependanceValues row = SelectedDependance.Get();
    SetDevice(sectionName, IndexedKey(L"FWLocalVersion", i), L"0");
    SetDevice(sectionName, IndexedKey(L"FWServerVersion", i), row.version);
    SetDevice(sectionName, IndexedKey(L"FWModifyDate", i), row.modify_date);
  }
  if (n == 0) {
    WriteRecordKeys(sectionName,
                    {{L"FWLocalVersion", L"0"}, {L"FWServerVersion", L"0"}, {L"FWModifyDate", L"2019/01/01"}});
  }
  WriteRecordKeys(sectionName, {{L"SDKLocalVersion", L"0"},
                                {L"SDKServerVersion", L"0"},
                                {L"SDKModifyDate", L"0"},
                                {L"ErrorCode", L"0"},
                                {L"SyncStatus", L"false"},
                                {L"Plugin", L"1"}});
  CountPendingUpdates();
}

void WriteContentOnlyRecord(const std::wstring& sectionName, const std::wstring& model, int32_t category,
                            const std::wstring& vidPid, const std::wstring& contentVersion,
                            const std::wstring& contentDate) {
  WriteRecordKeys(sectionName, {{L"Name", model},
                                {L"DeviceType", DeviceTypeByCategoryId(std::to_wstring(category))},
                                {L"LightingMode", L"none"},
                                {L"PID", vidPid},
                                {L"PIDMode", L"none"},
                                {L"Mode", L"none"},
                                {L"GUID", L"none"},
                                {L"HALCount", L"0"},
                                {L"LocalVersion", L"0"},
                                {L"ServerVersion", L"0"},
                                {L"ModifyDate", L"0"},
                                {L"ContentCount", L"0"},
                                {L"ContentLocalVersion", L"0"},
                                {L"ContentServerVersion", contentVersion},
                                {L"ContentModifyDate", contentDate},
                                {L"HTMLCount", L"0"},
                                {L"HTMLLocalVersion", L"0"},
                                {L"HTMLServerVersion", L"0"},
                                {L"HTMLModifyDate", L"0"},
                                {L"FWCount", L"0"},
                                {L"FWLocalVersion", L"0"},
                                {L"FWServerVersion", L"0"},
                                {L"FWModifyDate", L"0"},
                                {L"SDKCount", L"0"},
                                {L"SDKLocalVersion", L"0"},
                                {L"SDKServerVersion", L"0"},
                                {L"SDKModifyDate", L"0"},
                                {L"SyncStatus", L"false"},
                                {L"Plugin", L"1"}});
  CountPendingUpdates();
}

// The identification proper. `guard` holds the content-state lock on entry;
// it is let go before the notices and the rescan wait.
void IdentifyLocked(const std::wstring& vidPid, bool announce, ContentStateGuard& guard) {
  Log("[addUSBDeviceinfo] " + U8(vidPid));
  GetLimitedToken(false);
  auto makerNotice = [&]() {
    if (guard.owns_lock()) guard.unlock();
    if (announce && ControlCenterProtocolV2) PluginUSBDevice2D19(vidPid);
  };
  if (vidPid == kPlatformUsbDevice || JwtToken.Get() == L"null") {
    makerNotice();
    return;
  }
  ResetContentItem();
  Attempt([&]() { GetModelName(vidPid).get(); }, "[addUSBDeviceinfo][GetID] Get Fail", kLogWarning,
          []() { CurrentItem.With([](ContentItem& item) { item.id = 0; }); });
  const ContentItem found = CurrentItem.Get();
  if (found.id == 0 || found.parameters != vidPid) {
    makerNotice();
    return;
  }
  Log("[addUSBDeviceinfo] DeviceContent profile id : " + std::to_string(found.id));
  const std::wstring model = found.model;
  const std::wstring sectionName = model + L"_" + vidPid;
  CurrentDeviceName.Set(model);

  Attempt([&]() { GetProfileJson(found.id).get(); }, "[addUSBDeviceinfo][GetJson] Get Fail", kLogError,
          []() { CurrentItem.With([](ContentItem& item) { item.category = 0; }); });
  const ContentItem profile = CurrentItem.Get();
  const std::wstring contentVersion = profile.version;
  const std::wstring contentDate = profile.modify_date;
  const int32_t category = profile.category;
  std::wstring prerequisites = profile.prerequisites;
  Log("[addUSBDeviceinfo] Device Category id : " + std::to_string(category));

  if (category == 33) {
    ReadDependencyList(prerequisites);
    Log("[addUSBDeviceinfo] Bootloader devices");
    WriteBootloaderRecord(sectionName, model, category, vidPid);
    guard.unlock();
    if (announce && PipeConnected) {
      SendDevicePlugInNotice(PlugInForm::Bootloader, sectionName, model, Device(sectionName, L"DeviceType"), vidPid,
                             announce);
    }
    return;
  }
  if (category == 25) return;

  if (prerequisites != L"null") {
    prerequisites += L"/";
    if (!ReadDependencyList(prerequisites)) {
      WriteLogString(kLogError, "[addUSBDeviceinfo] " + U8(model) + " dependency list not read: no record");
      return;
    }
    const std::wstring deviceType = DeviceTypeByCategoryId(std::to_wstring(category));
    SetDevice(sectionName, L"Name", model);
    SetDevice(sectionName, L"DeviceType", deviceType);
    if (deviceType != L"Headset") SetDevice(sectionName, L"LED_ON", L"0");
    SetDevice(sectionName, L"LightingMode", L"none");
    SetDevice(sectionName, L"PID", vidPid);
    SetDevice(sectionName, L"PIDMode", profile.advanced_param2.empty() ? L"none" : profile.advanced_param2);
    SetDevice(sectionName, L"Mode", profile.advanced_param1.empty() ? L"none" : profile.advanced_param1);
    WriteNewDevicePackageVersions(sectionName, model, contentVersion, contentDate);
    WriteRecordKeys(sectionName, {{L"ErrorCode", L"0"}, {L"SyncStatus", L"false"}, {L"Plugin", L"1"}});
    CountPendingUpdates();
    const std::wstring mode = Device(sectionName, L"LightingMode");
    if (mode != L"NOLIGHTING" && mode != L"NOSUPPORTLUMO" && mode != L"DISABLELINK") {
      SetDevice(sectionName, L"LightingMode",
                Device(sectionName, L"HTMLServerVersion") != L"0" ? L"SUPPORTLUMO" : L"NODEVICEPAGE");
    }
    guard.unlock();

    DevicePlugChanged = true;
    SendRescanStartToEditor();
    if (deviceType == L"EXT_SSD") platform::SleepMs(3000);
    if (PipeConnected) {
      SendDevicePlugInNotice(PlugInForm::Identified, sectionName, model, deviceType, vidPid, announce);
      SendLightingModeNotice("[addUSBDeviceinfo]", sectionName);
      WaitForControlCentreRescan();
      DeviceRescanPending = false;
      UpdateKeyboardLayout(sectionName);
      GetRegforkbdefaultandheadset(0);
    }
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
  const std::wstring guid = ReadIniString(listSection, key + L"_GUID", ModelListIniPath);
  const std::wstring sdk = ReadIniString(listSection, key + L"_SDK", ModelListIniPath);
  WriteRecordKeys(
      section,
      {{L"Name", modelName},
       {L"DeviceType", DeviceTypeByCategoryId(ReadIniString(listSection, key + L"_DeviceType", ModelListIniPath))},
       {L"LightingMode", L"SUPPORTLUMO"},
       {L"PID", vidPid},
       {L"PIDMode", L"USB"},
       {L"Mode", L"USB"},
       {L"GUID", guid},
       {L"HALCount", L"1"}});
  const std::wstring hal = InstalledHalVersion(guid);
  WriteRecordKeys(section, {{L"LocalVersion", hal}, {L"ServerVersion", hal}, {L"ModifyDate", L"2020/01/01"}});
  SetDevice(section, L"HTMLCount", L"1");
  const std::wstring html = ReadHklmString(RegKeyRampartHttp, std::to_wstring(PidValueFromVidPid(vidPid)), L"Version");
  WriteRecordKeys(section,
                  {{L"HTMLLocalVersion", html}, {L"HTMLServerVersion", html}, {L"HTMLModifyDate", L"2020/01/01"}});
  SetDevice(section, L"SDKCount", L"1");
  const std::wstring sdkVersion = ReadHklmString(RegKeyRampartSdk, sdk, L"Version");
  WriteRecordKeys(section, {{L"SDKLocalVersion", sdkVersion},
                            {L"SDKServerVersion", sdkVersion},
                            {L"SDKModifyDate", L"2020/01/01"}});
  WriteRecordKeys(section, {{L"SyncStatus", L"false"}, {L"Plugin", L"1"}});
}

void ExistingRecordFlow(const std::wstring& vidPid, bool announce, const std::wstring& sectionName,
                        const std::wstring& recordName, bool businessMode) {
  const std::wstring deviceName = Device(recordName, L"Name");
  const std::wstring deviceType = Device(recordName, L"DeviceType");
  SetDevice(recordName, L"Plugin", L"1");
  CountPendingUpdates();
  if (deviceType == L"EXT_SSD") platform::SleepMs(3000);
  SendRescanStartToEditor();
  auto controlCentreNotices = [&]() {
    SendDevicePlugInNotice(PlugInForm::ExistingRecord, sectionName, deviceName, deviceType, vidPid, announce);
    SendLightingModeNotice("[IniExisted]", sectionName);
  };
  if (announce && PipeConnected) {
    controlCentreNotices();
  } else {
    RescanWithoutControlCentre();
  }
  SyncStatusFromPeers(recordName, deviceType);
  if (announce) {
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

void IdentifyNewUSBDevice(std::wstring vidPid, bool announce) {
  ContentStateGuard guard(ContentStateLock());
  IdentifyCatchingAll(vidPid, announce, guard);
}

void addUSBDeviceinfo(std::wstring vidPid, bool announce, std::wstring modelName, std::wstring modelListKey) {
  // Held from the reset of the temp folder through the look-ups and the record
  // writes; never across the rescan wait.
  ContentStateGuard guard(ContentStateLock());
  EnsureDataFiles();
  ResetDownloadState();
  std::wstring sectionName = L"none";
  std::wstring recordName = L"none";
  for (const std::wstring& section : ReadIniSectionNames(DeviceInfoIniPath)) {
    if (Device(section, L"PID") == vidPid) {
      sectionName = section;
      recordName = Device(section, L"Name") + L"_" + vidPid;
      break;
    }
  }
  const bool businessMode = BusinessModeValue.Get() != L"0";
  if (sectionName != L"none") {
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
    IdentifyCatchingAll(vidPid, announce, guard);
  }
  Log("[addUSBDeviceinfo] End");
}
