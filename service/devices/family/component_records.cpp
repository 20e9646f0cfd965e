// The start-up rebuild of the component records.
#include "service/devices/family/component_records.h"

#include "service/devices/family/nbdt_hal.h"
#include "service/devices/inventory/keyboard_probe.h"
#include "service/devices/inventory/product_line.h"
#include "service/host/constants.h"
#include "service/host/ini_records.h"
#include "service/host/log.h"
#include "service/host/platform_probes.h"
#include "service/host/registry_helpers.h"
#include "service/records/entry_readings.h"
#include "service/records/installed_readings.h"
#include "service/records/record_codes.h"
#include "service/records/record_schema.h"

using records::Kind;

std::wstring ReadFamilyInstalled(const std::wstring& localKey, const installed::Place& where) {
  return installed::ReadAt({VersionInfoIniPath, NBDTHalSection, localKey}, where);
}

std::wstring ReadFamilyInstalled(Kind kind, int i, const installed::Place& where) {
  return ReadFamilyInstalled(records::LocalKey(kind, i), where);
}

std::wstring RecordFamilyInstalled(const std::wstring& localKey, const installed::Place& where) {
  return installed::ReadInto({VersionInfoIniPath, NBDTHalSection, localKey}, where);
}

std::wstring RecordFamilyInstalled(Kind kind, int i, const installed::Place& where) {
  return RecordFamilyInstalled(records::LocalKey(kind, i), where);
}

namespace {

// A component record: the keys in the order of a fresh record. `updateMode`
// is written only for the components the application check updates by mode.
void WriteComponent(const std::wstring& section, const std::wstring& name, const std::wstring& apCount,
                    bool updateMode, const std::wstring& guid, const std::wstring& version) {
  RecordKeys keys = {{L"Name", name}, {L"APCount", apCount}};
  if (updateMode) keys.emplace_back(L"UpdateMode", L"VPA");
  keys.insert(keys.end(), {{L"LocalVersion", version},
                           {L"GUID", guid},
                           {L"ServerVersion", version},
                           {L"DeviceType", L"none"},
                           {L"ModifyDate", L"2019/01/01"},
                           {records::KeysOf(Kind::Content).countKey, L"0"},
                           {records::KeysOf(Kind::Content).localKey, L"none"},
                           {records::KeysOf(Kind::Content).serverKey, L"none"},
                           {records::KeysOf(Kind::Content).dateKey, L"none"},
                           {L"ErrorCode", L"0"},
                           {L"SyncStatus", L"none"}});
  WriteRecordKeys(section, keys, VersionInfoIniPath);
}

void WriteNBDTHalRecord(const std::string& productLine) {
  const std::wstring product = GetBaseBoardProduct();
  const std::wstring hal = InstalledHalVersion(NBDTHalGuid);
  const std::wstring kit = InstalledKitVersion(kFamilyKitValue);
  const bool hasKit = IsRegistered(kit);
  WriteRecordKeys(NBDTHalSection,
                  {{L"Name", product},
                   {L"SeriesName", GetBaseBoardSeries()},
                   {L"NBKBLayout", L"none"},
                   {L"ContentName", product},
                   {records::KeysOf(Kind::Hal).countKey, L"1"},
                   {L"LocalVersion", hal},
                   {L"GUID", NBDTHalGuid},
                   {L"ServerVersion", hal},
                   {L"DeviceType", IsLaptopProductLine(productLine) ? L"Laptop" : L"Desktop"},
                   {L"ModifyDate", L"2019/01/01"},
                   {records::KeysOf(Kind::Content).countKey, hasKit ? L"1" : L"0"},
                   {records::KeysOf(Kind::Content).localKey, hasKit ? kit : L"0"},
                   {records::KeysOf(Kind::Content).serverKey, hasKit ? kit : L"0"},
                   {records::KeysOf(Kind::Content).dateKey, L"0"}},
                  VersionInfoIniPath);

  // The LED matrix, probed without the notebook HAL's lock.
  GetHidDeviceHandle(kMakerVendorId, kLedMatrixProductId, 0x80, 0xFF31, kKindLedMatrix, 0x5E);
  if (MosaiMatrixFound.load() == 1) {
    const std::wstring firmware = InstalledLidFirmwareVersion();
    WriteRecordKeys(NBDTHalSection,
                    {{L"SupportMosai", L"1"},
                     {records::KeysOf(Kind::Mosai).countKey, L"0"},
                     {records::KeysOf(Kind::Mosai).localKey, firmware},
                     {records::KeysOf(Kind::Mosai).serverKey, firmware},
                     {records::KeysOf(Kind::Mosai).dateKey, L"2020/01/01"}},
                    VersionInfoIniPath);
  }
  ClearRecordErrorCode(VersionInfoIniPath, NBDTHalSection);
  WriteRecordKeys(NBDTHalSection, {{L"SyncStatus", L"true"}, {L"Plugin", L"1"}}, VersionInfoIniPath);
  if (!IsLaptopProductLine(productLine)) {
    const std::wstring html = InstalledPageVersion(L"E7C8DA76-C9B9-4297-8681-DD878330AFE7");
    const std::wstring sdk = InstalledSdkVersion(L"MBLedSDK");
    WriteRecordKeys(NBDTHalSection,
                    {{records::KeysOf(Kind::Html).countKey, L"0"},
                     {records::KeysOf(Kind::Html).localKey, html},
                     {records::KeysOf(Kind::Html).serverKey, html},
                     {records::KeysOf(Kind::Html).dateKey, L"2020/01/01"},
                     {records::KeysOf(Kind::Sdk).countKey, L"0"},
                     {records::KeysOf(Kind::Sdk).localKey, sdk},
                     {records::KeysOf(Kind::Sdk).serverKey, sdk},
                     {records::KeysOf(Kind::Sdk).dateKey, L"2020/01/01"}},
                    VersionInfoIniPath);
  }
}

void RestoreVersionInfoFile(const std::string& productLine) {
  if (ReadIniString(VyxPulseAgentSection, L"Name", VersionInfoIniPath) == VyxPulseAgentSection) return;
  WriteLogString(kLogDebug, "[InitializeService] Restore Versioninfo.ini");
  WriteComponent(kFrameworkServiceRecord.section, kFrameworkServiceRecord.section, L"1", false, L"none",
                 FrameworkServiceVersion());
  WriteComponent(kMainSdkRecord.section, kMainSdkRecord.section, L"1", false, L"none",
                 MainSdkVersion());
  WriteComponent(LightingServiceSection, LightingServiceSection, L"1", true, LightingServiceGuid,
                 LightingServiceVersion());
  WriteComponent(RampartHouseServiceSection, RampartHouseServiceSection, L"0", false, L"none",
                 ControlCentreServiceVersion());
  if (productLine != "MB") {
    WriteComponent(KeyboardFirmwareSection, GetBaseBoardProduct(), L"0", false, L"none",
                   InstalledKeyboardFirmwareVersion());
    WriteNBDTHalRecord(productLine);
  }
  WriteComponent(VyxPulseAgentSection, VyxPulseAgentSection, L"1", true, L"2d87bfb6-c184-4a59-9bbe-3e20ce797631",
                 ServiceOwnVersion());
  WriteLogString(kLogDebug, "[InitializeService] Restore Versioninfo.ini End");
}

void WriteEffectAddOn(bool withUpdateMode) {
  const std::wstring x64 = EffectAddOn64Version();
  const std::wstring x86 = EffectAddOn32Version();
  RecordKeys keys = {{L"Count", L"1"}};
  if (withUpdateMode) keys.emplace_back(L"UpdateMode", L"VPA");
  keys.insert(keys.end(), {{L"LocalVersionX64", x64},
                           {L"LocalVersion", x86},
                           {L"ServerVersion", x86},
                           {L"ModifyDate", L"2020/01/01"},
                           {L"ErrorCode", L"0"}});
  WriteRecordKeys(EffectAddOnSection, keys, OptionInfoIniPath);
}

void RestoreOptionInfoFile() {
  if (ReadIniString(OptionHalSection, L"Name", OptionInfoIniPath) != OptionHalSection) {
    for (const std::wstring& section : {OptionHalSection, DetectDllSection, VgaDetectDllSection}) {
      WriteRecordKeys(section,
                      {{L"Name", section},
                       {L"Count", L"0"},
                       {L"LocalVersion", L"0"},
                       {L"ServerVersion", L"0"},
                       {L"ModifyDate", L"2020/01/01"},
                       {L"ErrorCode", L"0"}},
                      OptionInfoIniPath);
    }
    WriteEffectAddOn(true);
  } else if (ReadIniString(EffectAddOnSection, L"ServerVersion", OptionInfoIniPath) == L"0") {
    WriteEffectAddOn(false);
  }
}

// A registered HAL on a machine that the records do not call a notebook or
// desktop HAL platform is removed. Any registration counts, whatever its
// version value says ("unknown" too): the registration reads "0" only when
// there is none.
void CleanUpNBDTHal() {
  const std::wstring hal = InstalledHalVersion(NBDTHalGuid);
  const bool registered = IsRegistered(hal);
  const std::wstring type = ReadIniString(NBDTHalSection, L"DeviceType", VersionInfoIniPath);
  if (registered && type != L"Desktop" && type != L"Laptop") {
    WriteLogString(kLogDebug, "Uninstall NBDTHal");
    ReadHalUninstallString();
  }
}

}  // namespace

void RestoreVersioninfo(const std::string& productLine) {
  RestoreVersionInfoFile(productLine);
  RestoreOptionInfoFile();
  CleanUpNBDTHal();
}
