// The device version checks: every plugged device record of deviceinfo.ini
// (DeviceCheckVerion), the GUID-identified devices of the detection runs
// (NonUSBDeviceHalCheckVerion) and the lighting editor's devices
// (LumoVidodez_USBDeviceCheckVerion). Each asks the content service for the
// device's profile and dependency list and writes, per package kind, the
// installed and offered versions into the record; the first two also settle
// LightingMode and tell the control centre about it.
//
// Each device's check holds the content-state lock from its first look-up to
// its notice, so a plug-in flow cannot swap the query results under it. Once
// the check's time is up (service/content/check_bound.h) no further device is
// checked: their records stay as they are.
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/text.h"
#include "service/answers/plug_notices.h"
#include "service/answers/pipe_notices.h"
#include "service/content/check_bound.h"
#include "service/content/content_item.h"
#include "service/content/content_state.h"
#include "service/content/profile_queries.h"
#include "service/devices/engine/device_update.h"
#include "service/devices/inventory/firmware_rows.h"
#include "service/host/kit_flow.h"
#include "service/host/constants.h"
#include "service/host/ini_records.h"
#include "service/host/log.h"
#include "service/host/registry_helpers.h"
#include "service/host/state.h"
#include "service/host/versions.h"
#include "service/records/device_settings.h"
#include "service/records/entry_readings.h"
#include "service/records/installed_readings.h"
#include "service/records/record_codes.h"
#include "service/records/record_schema.h"

using records::Kind;

namespace {

using content_http::kLookupAttempts;
// Profiles of this category are boot loaders: only their firmware is checked.
constexpr int32_t kBootloaderCategory = 33;

std::string Narrow(const std::wstring& text) { return WideToUtf8(text); }

void Debug(const std::string& text) { WriteLogString(kLogDebug, text); }
void Error(const std::string& text) { WriteLogString(kLogError, text); }

// One device record of deviceinfo.ini.
struct Record {
  std::wstring section;
  std::wstring Read(const std::wstring& key) const { return ReadIniString(section, key, DeviceInfoIniPath); }
  void Write(const std::wstring& key, const std::wstring& value) const {
    WriteIniString(section, key, value, DeviceInfoIniPath);
  }
  // Reads entry `index` of `kind` where the machine shows it, and keeps that
  // place in the record.
  std::wstring ReadAt(Kind kind, int32_t index, const installed::Place& where) const {
    return installed::ReadAt(EntryOf(kind, index), where);
  }
  // The same, with the reading written into the entry's local key.
  std::wstring ReadInto(Kind kind, int32_t index, const installed::Place& where) const {
    return installed::ReadInto(EntryOf(kind, index), where);
  }
  installed::Entry EntryOf(Kind kind, int32_t index) const {
    return {DeviceInfoIniPath, section, records::LocalKey(kind, index)};
  }
};

// The kit the device's record is registered under, read into its entry `index`.
std::wstring ReadKit(const Record& record, int32_t index) {
  return record.ReadInto(Kind::Content, index, installed::place::Kit(record.section));
}

// The device's own profile, copied right after it was loaded: later look-ups
// overwrite CurrentItem.
struct Profile {
  std::wstring version;
  std::wstring modifyDate;
  std::wstring model;
  int32_t category = 0;
  std::wstring dependencyUrl = L"null";
  std::wstring advancedParam1;
  std::wstring advancedParam2;
  bool HasDependencies() const { return dependencyUrl != L"null"; }
};

Profile CopyProfile() {
  const ContentItem item = CurrentItem.Get();
  Profile profile;
  profile.version = item.version;
  profile.modifyDate = item.modify_date;
  profile.model = item.model;
  profile.category = item.category;
  profile.advancedParam1 = item.advanced_param1;
  profile.advancedParam2 = item.advanced_param2;
  if (item.prerequisites != L"null") profile.dependencyUrl = item.prerequisites + L"/";
  return profile;
}

// The look-up with its tries (content_http::LookUp); a failed try logs
// `failLine` (with the failure's message when asked) and runs `onFail`.
bool Retry(const std::function<void()>& lookup, const std::string& failLine, bool withMessage,
           const std::function<void()>& onFail = {}) {
  return content_http::LookUp(lookup, [&](const std::string& error) {
    Error(withMessage ? failLine + " " + error : failLine);
    if (onFail) onFail();
  });
}

// A look-up of the check got no answer after all its tries: the record keeps
// its counts, offers, places and failure.
void KeepRecord(const Record& record, const std::string& tag) { LogRecordKept(tag, record.section); }

// The id look-up: by the record's PID when it has one, else by the section
// name and the record's GUID. False when it failed: the record keeps what it
// offered (an answer that names nothing is no failure).
bool LookUpId(const Record& record, const std::string& tag, bool byPid) {
  const std::wstring pid = record.Read(L"PID");
  bool failed = false;
  const bool answered = Retry(
      [&] {
        failed = ListQueryFailed([&] {
          if (byPid && pid != L"none") {
            GetModelName(pid).get();
          } else {
            GetNewestIdbyModelname(record.section, L"parameters", record.Read(L"GUID")).get();
          }
        });
      },
      tag + "[GetID] Get Fail", false);
  if (!answered || failed) KeepRecord(record, tag);
  return answered && !failed;
}

bool LookUpProfile(const std::string& tag) {
  const int32_t id = CurrentItem.Get().id;
  return Retry([&] { GetProfileJson(id).get(); }, tag + "[GetJson] Get Fail", false,
               [] { CurrentItem.With([](ContentItem& item) { item.prerequisites = L"null"; }); });
}

void EmptyDependanceTable() { DependanceTable.Set(DependanceRows{}); }

bool LookUpDependencies(const Profile& profile, const std::string& tag, bool withMessage, int attempts) {
  const int32_t anyCategory = GetCategoryId(L"");
  const std::string failLine = tag + "[_Prerequisites] Get Fail";
  if (attempts == 1) {
    EmptyDependanceTable();
    GetDependanceIdbyCategory(profile.dependencyUrl, anyCategory).get();
    return true;
  }
  return Retry(
      [&] {
        EmptyDependanceTable();
        GetDependanceIdbyCategory(profile.dependencyUrl, anyCategory).get();
      },
      failLine, withMessage);
}

// Selects the rows of a package kind; their number.
int32_t SelectKind(const wchar_t* kind) {
  FilterDependanceByCategory(GetCategoryId(kind));
  return SelectionCount.load();
}

// SelectDependance, with the profile's date for a row that has none.
SelectedDependanceValues SelectRow(int32_t index, const Profile& profile, bool fixDate) {
  SelectDependance(index);
  SelectedDependanceValues row = SelectedDependance.Get();
  if (fixDate && row.modify_date == L"0") row.modify_date = profile.modifyDate;
  return row;
}

// A check's outcome for a device it looked at: the record's ErrorCode 0
// unless a failure stands in it (record_codes.h), whatever the kinds it
// checked showed.
void ClearCheckedRecordCode(const Record& record) { ClearRecordErrorCode(DeviceInfoIniPath, record.section); }

void WriteNoProfileCounts(const Record& record) {
  for (const wchar_t* key : {records::KeysOf(Kind::Content).countKey, records::KeysOf(Kind::Hal).countKey,
                             records::KeysOf(Kind::Html).countKey, records::KeysOf(Kind::Sdk).countKey,
                             records::KeysOf(Kind::Firmware).countKey})
    record.Write(key, L"0");
}

// The single-kit layout of older profiles.
void OldContentFlow(const Record& record, const Profile& profile, const std::string& tag, const std::wstring& who) {
  Debug(tag + "[LumoKit] " + Narrow(who) + " old flow");
  record.Write(records::KeysOf(Kind::Content).countKey, L"1");
  ReadKit(record, 0);
  record.Write(records::KeysOf(Kind::Content).serverKey, profile.version);
  record.Write(records::KeysOf(Kind::Content).dateKey, profile.modifyDate);
}

// The kit list over the selected "Lumo Kit" rows.
void KitList(const Record& record, const Profile& profile, const std::string& tag, int32_t count,
             bool profileDates) {
  Debug(tag + " " + Narrow(profile.model) + " LumoKit count : " + std::to_string(count));
  record.Write(records::KeysOf(Kind::Content).countKey, std::to_wstring(count));
  Debug(tag + "[LumoKit] " + Narrow(profile.model) + " New flow");
  for (int32_t k = 0; k < count; ++k) {
    const SelectedDependanceValues row = SelectRow(k, profile, false);
    ReadKit(record, k);
    record.Write(records::ServerKey(Kind::Content, k), row.version);
    record.Write(records::DateKey(Kind::Content, k), profileDates ? profile.modifyDate : row.modify_date);
  }
}

// The lighting-mode words of the "Parameters" rows; a later row overrides.
void LightingModeWords(const Record& record, const std::string& tag, int32_t count) {
  for (int32_t k = 0; k < count; ++k) {
    ResetContentItem();
    SelectDependance(k);
    const std::wstring word = platform::ToUpper(SelectedDependance.Get().model);
    Debug(tag + " LightingMode : " + Narrow(word));
    if (word == L"NOSUPPORTLUMO" || word == L"NOLIGHTING" || word == L"DISABLELINK") {
      record.Write(L"LightingMode", word);
    }
  }
}

// The HAL or SDK rows: each row's installed version where the machine shows
// it (a HAL by its CLSID, an SDK by its name), its offer and date.
void PackageRows(const Record& record, const Profile& profile, const std::string& tag, Kind kind, bool fixDate,
                 bool profileDates) {
  const records::KindKeys& keys = records::KeysOf(kind);
  const int32_t count = SelectKind(keys.category);
  record.Write(keys.countKey, std::to_wstring(count));
  Debug(tag + " " + Narrow(profile.model) + (kind == Kind::Hal ? " Hal" : " SDK") +
        " count : " + std::to_string(count));
  for (int32_t i = 0; i < count; ++i) {
    ResetContentItem();
    const SelectedDependanceValues row = SelectRow(i, profile, fixDate);
    Debug(tag + " id : " + std::to_string(row.id));
    const installed::Place where =
        kind == Kind::Hal ? installed::place::Hal(row.parameters) : installed::place::Sdk(row.model);
    record.ReadInto(kind, i, where);
    record.Write(records::ServerKey(kind, i), row.version);
    record.Write(records::DateKey(kind, i), profileDates ? profile.modifyDate : row.modify_date);
  }
}

// Firmware of a mouse that is reached either over USB or over its dongle is
// only offered over a known installed version for each way.
void DualModeMouseRule(const Record& record, const std::string& tag, std::wstring& installed,
                       std::wstring& serverVersion) {
  const auto rule = ApplyDualModeMouseRule(record.section, installed, serverVersion);
  if (!rule) return;
  Debug(tag + " " + Narrow(record.Read(L"Name")) + " " + Narrow(rule->way) + (rule->stands ? " uppdate " : " no update ") +
        Narrow(installed));
}

// Firmware rows (KeyboardCandidateTable as CountFirmwareForLayout orders it).
void FirmwarePackages(const Record& record, const Profile& profile, const std::string& tag, bool fullFlow) {
  KeyboardCandidateTable.Set(DependanceRows{});
  const int32_t rows = SelectKind(L"Firmware");
  const std::string fwLine = (fullFlow ? tag : std::string("[Device]")) + " " + Narrow(profile.model) + " FW count : ";
  Debug(fwLine + std::to_string(rows));
  const int32_t count = CountFirmwareForLayout(record.Read(L"DeviceType"), record.Read(L"Layout"));
  if (fullFlow) {
    Debug(fwLine + std::to_string(count));
    record.Write(records::KeysOf(Kind::Firmware).countKey, std::to_wstring(count));
  } else {
    record.Write(records::KeysOf(Kind::Firmware).countKey, std::to_wstring(count));
    Debug(tag + " " + Narrow(profile.model) + " FW count : " + std::to_string(count));
  }
  const std::wstring pid = record.Read(L"PID");
  for (int32_t l = 0; l < count; ++l) {
    ResetContentItem();
    SelectFirmwareDependance(l);
    SelectedDependanceValues row = SelectedDependance.Get();
    if (!fullFlow) {
      Debug(tag + " id : " + std::to_string(row.id));
      record.Write(records::LocalKey(Kind::Firmware, l), L"0");
      record.Write(records::ServerKey(Kind::Firmware, l), row.version);
      record.Write(records::DateKey(Kind::Firmware, l), profile.modifyDate);
      continue;
    }
    if (row.modify_date == L"0") row.modify_date = profile.modifyDate;
    std::wstring installed = pid != L"none" ? ReadFirmwareFor(record.section, l, row) : L"0";
    std::wstring serverVersion = row.version;
    DualModeMouseRule(record, tag, installed, serverVersion);
    if (IsRegistered(installed)) {
      record.Write(records::LocalKey(Kind::Firmware, l), installed);
      record.Write(records::ServerKey(Kind::Firmware, l), serverVersion);
      record.Write(records::DateKey(Kind::Firmware, l), row.modify_date);
    } else {
      for (const wchar_t* key : {records::KeysOf(Kind::Firmware).localKey, records::KeysOf(Kind::Firmware).serverKey,
                                 records::KeysOf(Kind::Firmware).dateKey}) {
        record.Write(IndexedKey(key, l), L"0");
      }
    }
  }
}

void SettleLightingMode(const Record& record) {
  const std::wstring mode = record.Read(L"LightingMode");
  if (mode == L"NOLIGHTING" || mode == L"NOSUPPORTLUMO" || mode == L"DISABLELINK") return;
  record.Write(L"LightingMode",
               record.Read(records::KeysOf(Kind::Html).serverKey) != L"0" ? L"SUPPORTLUMO" : L"NODEVICEPAGE");
}

// The device's lighting-mode notice and the end notice. The device sweep
// names a device without device page before one with a page; the non-USB check
// asks about the page first.
void SendCheckNotice(const Record& record, const std::string& tag, bool pageFirst) {
  SendLightingModeNotice(tag, record.section, pageFirst);
  Debug(tag + " Check End");
}

// ---- The device sweep ----

const std::string kSweepTag = "[DeviceCheckVerion]";

void CheckDevice(const Record& record) {
  Debug(kSweepTag + " " + Narrow(record.Read(L"Name")) + " start");
  ResetContentItem();
  if (!LookUpId(record, kSweepTag, true)) return;
  const int32_t id = CurrentItem.Get().id;
  if (id == 0) {
    WriteNoProfileCounts(record);
    return;
  }
  Debug(kSweepTag + " id : " + std::to_string(id));
  if (!LookUpProfile(kSweepTag)) return KeepRecord(record, kSweepTag);
  const Profile profile = CopyProfile();

  if (profile.HasDependencies()) {
    if (record.Read(L"PIDMode") == L"none" && !profile.advancedParam2.empty()) {
      record.Write(L"PIDMode", profile.advancedParam2);
    }
    if (record.Read(L"Mode") == L"none" && !profile.advancedParam1.empty()) {
      record.Write(L"Mode", profile.advancedParam1);
    }
    if (!LookUpDependencies(profile, kSweepTag, true, kLookupAttempts)) return KeepRecord(record, kSweepTag);
  } else {
    record.Write(L"LightingMode", L"none");
  }

  if (profile.category == kBootloaderCategory) {
    FirmwarePackages(record, profile, kSweepTag, false);
  } else if (!profile.HasDependencies()) {
    OldContentFlow(record, profile, kSweepTag, profile.model);
    ClearCheckedRecordCode(record);
  } else {
    PackageRows(record, profile, kSweepTag, Kind::Hal, true, false);

    const int32_t pages = SelectKind(L"HTML");
    record.Write(records::KeysOf(Kind::Html).countKey, std::to_wstring(pages));
    Debug(kSweepTag + " " + Narrow(profile.model) + " HTML count : " + std::to_string(pages));
    const std::wstring pid = record.Read(L"PID");
    for (int32_t j = 0; j < pages; ++j) {
      ResetContentItem();
      const SelectedDependanceValues row = SelectRow(j, profile, true);
      Debug(kSweepTag + " id : " + std::to_string(row.id));
      Debug(kSweepTag + " HTML MS version " +
            Narrow(InstalledProgramVersion(row.parameters)));
      const std::wstring key = DevicePageKey(pid, row.advanced_param1, record.Read(L"GUID"));
      record.ReadInto(Kind::Html, j, installed::place::Page(key));
      record.Write(records::ServerKey(Kind::Html, j), row.version);
      record.Write(records::DateKey(Kind::Html, j), row.modify_date);
    }

    const int32_t markers = SelectKind(L"Parameters");
    if (markers > 0) {
      LightingModeWords(record, kSweepTag, markers);
      const int32_t kits = SelectKind(L"Lumo Kit");
      if (kits > 0 && KitFlowFor(profile.version, false) == KitFlow::kKitRows) {
        KitList(record, profile, kSweepTag, kits, false);
      } else {
        record.Write(records::KeysOf(Kind::Content).countKey, L"0");
        record.Write(records::KeysOf(Kind::Content).serverKey, L"0");
        record.Write(records::KeysOf(Kind::Content).dateKey, SelectedDependance.Get().modify_date);
      }
    } else {
      const int32_t kits = SelectKind(L"Lumo Kit");
      if (KitFlowFor(profile.version, false) == KitFlow::kKitRows) {
        KitList(record, profile, kSweepTag, kits, false);
      } else {
        OldContentFlow(record, profile, kSweepTag, profile.model);
      }
      if (record.Read(records::KeysOf(Kind::Html).serverKey) != L"0") record.Write(L"LightingMode", L"SUPPORTLUMO");
    }

    PackageRows(record, profile, kSweepTag, Kind::Sdk, true, false);

    if (record.Read(records::KeysOf(Kind::Sdk).localKey) != L"0") FirmwarePackages(record, profile, kSweepTag, true);
    ClearCheckedRecordCode(record);
  }
  SettleLightingMode(record);
  SendCheckNotice(record, kSweepTag, false);
}

// ---- The non-USB check ----

const std::string kNonUsbTag = "[NonUSBDeviceHalCheckVerion]";

void CheckNonUsbDevice(const Record& record) {
  ResetContentItem();
  if (!LookUpId(record, kNonUsbTag, false)) return;
  const int32_t id = CurrentItem.Get().id;
  if (id == 0) {
    WriteNoProfileCounts(record);
    return;
  }
  Debug(kNonUsbTag + " id : " + std::to_string(id));
  if (!LookUpProfile(kNonUsbTag)) return KeepRecord(record, kNonUsbTag);
  const Profile profile = CopyProfile();

  if (!profile.HasDependencies()) {
    record.Write(L"LightingMode", L"none");
    OldContentFlow(record, profile, kNonUsbTag, profile.model);
    ClearCheckedRecordCode(record);
  } else {
    if (!LookUpDependencies(profile, kNonUsbTag, false, kLookupAttempts)) return KeepRecord(record, kNonUsbTag);
    PackageRows(record, profile, kNonUsbTag, Kind::Hal, false, true);

    const int32_t markers = SelectKind(L"Parameters");
    if (markers > 0) {
      record.Write(records::KeysOf(Kind::Content).countKey, L"0");
      LightingModeWords(record, kNonUsbTag, markers);
      record.Write(records::KeysOf(Kind::Content).serverKey, L"0");
    } else {
      const int32_t kits = SelectKind(L"Lumo Kit");
      if (KitFlowFor(profile.version, false) == KitFlow::kKitRows) {
        KitList(record, profile, kNonUsbTag, kits, true);
      } else {
        OldContentFlow(record, profile, kNonUsbTag, profile.model);
      }
    }
    record.Write(records::KeysOf(Kind::Content).dateKey, profile.modifyDate);

    const int32_t pages = SelectKind(L"HTML");
    record.Write(records::KeysOf(Kind::Html).countKey, std::to_wstring(pages));
    for (int32_t j = 0; j < pages; ++j) {
      ResetContentItem();
      const SelectedDependanceValues row = SelectRow(j, profile, false);
      Debug(kNonUsbTag + " id : " + std::to_string(row.id));
      record.ReadInto(Kind::Html, j, installed::place::Program(row.parameters));
      record.Write(records::ServerKey(Kind::Html, j), row.version);
      record.Write(records::DateKey(Kind::Html, j), profile.modifyDate);
    }

    PackageRows(record, profile, kNonUsbTag, Kind::Sdk, false, true);
    ClearCheckedRecordCode(record);
  }
  SettleLightingMode(record);
  SendCheckNotice(record, kNonUsbTag, true);
}

// ---- The editor's check ----

const std::string kEditorTag = "[LumoVidodez_USBDeviceCheckVerion]";

void CheckEditorDevice(const Record& record) {
  ResetContentItem();
  if (!LookUpId(record, kEditorTag, true)) return;
  if (CurrentItem.Get().id == 0) {
    record.Write(records::KeysOf(Kind::Content).countKey, L"0");
    record.Write(records::KeysOf(Kind::Hal).countKey, L"0");
    // Not ReadInto: a registration that shows "none" leaves the record as it
    // was.
    const std::wstring installed = record.ReadAt(Kind::Hal, 0, installed::place::Hal(record.Read(L"GUID")));
    if (installed != L"none") record.Write(records::KeysOf(Kind::Hal).localKey, installed);
    return;
  }
  if (!LookUpProfile(kEditorTag)) return KeepRecord(record, kEditorTag);
  const Profile profile = CopyProfile();
  if (record.Read(L"DeviceType") == L"none") {
    record.Write(L"DeviceType", DeviceTypeByCategoryId(std::to_wstring(profile.category)));
  }
  const std::wstring name = record.Read(L"Name");
  if (!profile.HasDependencies()) {
    OldContentFlow(record, profile, kEditorTag, name);
    return;
  }
  // A single attempt: a failure ends the whole check (the caller's catch).
  LookUpDependencies(profile, kEditorTag, false, 1);

  const int32_t hal = SelectKind(L"HAL");
  Debug(kEditorTag + " " + Narrow(record.section) + " HAL count : " + std::to_string(hal));
  record.Write(records::KeysOf(Kind::Hal).countKey, std::to_wstring(hal));
  for (int32_t i = 0; i < hal; ++i) {
    const SelectedDependanceValues row = SelectRow(i, profile, false);
    record.ReadInto(Kind::Hal, i, installed::place::Hal(row.parameters));
    record.Write(records::ServerKey(Kind::Hal, i), row.version);
  }

  if (SelectKind(L"Parameters") > 0) {
    record.Write(records::KeysOf(Kind::Content).countKey, L"0");
    record.Write(records::KeysOf(Kind::Content).serverKey, L"0");
    return;
  }
  const int32_t kits = SelectKind(L"Lumo Kit");
  if (KitFlowFor(profile.version, false) != KitFlow::kKitRows) {
    OldContentFlow(record, profile, kEditorTag, name);
    return;
  }
  Debug(kEditorTag + " " + Narrow(name) + " LumoKit count : " + std::to_string(kits));
  Debug(kEditorTag + "[LumoKit] " + Narrow(name) + " New flow");
  record.Write(records::KeysOf(Kind::Content).countKey, std::to_wstring(kits));
  for (int32_t k = 0; k < kits; ++k) {
    const SelectedDependanceValues row = SelectRow(k, profile, false);
    ReadKit(record, k);
    record.Write(records::ServerKey(Kind::Content, k), row.version);
    record.Write(records::DateKey(Kind::Content, k), profile.modifyDate);
  }
}

}  // namespace

void DeviceCheckVerion() {
  for (const std::wstring& section : ReadIniSectionNames(DeviceInfoIniPath)) {
    if (content_http::CheckTimeIsUp()) break;
    const Record record{section};
    ContentStateGuard hold(ContentStateLock());
    try {
      ResetDownloadState();
      if (record.Read(L"Plugin") != L"1") continue;
      CheckDevice(record);
    } catch (const std::exception& e) {
      // One device's bad data must not keep the later devices from their check.
      Error("[Server][DeviceCheckVerion] no response");
      Error(std::string("[DeviceCheckVerion] ") + Narrow(section) + ": " + e.what());
    } catch (...) {
      Error("[Server][DeviceCheckVerion] no response");
    }
  }
}

void NonUSBDeviceHalCheckVerion() {
  try {
    for (const std::wstring& section : ReadIniSectionNames(DeviceInfoIniPath)) {
      if (content_http::CheckTimeIsUp()) break;
      const Record record{section};
      ContentStateGuard hold(ContentStateLock());
      if (record.Read(records::KeysOf(Kind::Content).countKey) != L"0") continue;
      ResetDownloadState();
      if (record.Read(L"PID") != L"none" || record.Read(L"Plugin") != L"1") continue;
      CheckNonUsbDevice(record);
    }
  } catch (...) {
    Error("[Server][NonUSBDeviceHalCheckVerion] no response");
  }
  SendDeviceSDKInfo(L"none");
}

void LumoVidodez_USBDeviceCheckVerion() {
  try {
    for (const std::wstring& section : ReadIniSectionNames(DeviceInfoIniPath)) {
      if (content_http::CheckTimeIsUp()) break;
      const Record record{section};
      ContentStateGuard hold(ContentStateLock());
      ResetDownloadState();
      if (record.Read(L"Plugin") != L"1") continue;
      CheckEditorDevice(record);
    }
  } catch (...) {
    Error("[Server][LumoVidodez_USBDeviceCheckVerion] no response");
  }
}
