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

// The installed version of a companion component's entry, read by its row
// and written into the record by the one door (installed::ReadInto).
std::wstring RecordComponentInstalled(const std::wstring& file, const std::wstring& section,
                                      const std::wstring& localKey = L"LocalVersion") {
  return installed::ReadInto({file, section, localKey});
}

// A component record: the keys in the order of a fresh record, its installed
// version read where its row reads it and offered as it is. `updateMode` is
// written only for the components the application check updates by mode.
void WriteComponent(const std::wstring& section, const std::wstring& name, const std::wstring& apCount,
                    bool updateMode, const std::wstring& guid) {
  RecordKeys head = {{L"Name", name}, {L"APCount", apCount}};
  if (updateMode) head.emplace_back(L"UpdateMode", L"VPA");
  WriteRecordKeys(section, head, VersionInfoIniPath);
  const std::wstring version = RecordComponentInstalled(VersionInfoIniPath, section);
  WriteRecordKeys(section,
                  {{L"GUID", guid},
                   {L"ServerVersion", version},
                   {L"DeviceType", L"none"},
                   {L"ModifyDate", L"2019/01/01"},
                   {records::KeysOf(Kind::Content).countKey, L"0"},
                   {records::KeysOf(Kind::Content).localKey, L"none"},
                   {records::KeysOf(Kind::Content).serverKey, L"none"},
                   {records::KeysOf(Kind::Content).dateKey, L"none"},
                   {L"ErrorCode", L"0"},
                   {L"SyncStatus", L"none"}},
                  VersionInfoIniPath);
}

// A fresh entry `kind` of the family's record: its count, its installed
// version read at `where` through the family's door (RecordFamilyInstalled,
// which keeps the place as the family's check does), offered as it is.
void WriteFamilyEntry(Kind kind, const std::wstring& count, const installed::Place& where) {
  const records::KindKeys& keys = records::KeysOf(kind);
  WriteIniString(NBDTHalSection, keys.countKey, count, VersionInfoIniPath);
  const std::wstring installed = RecordFamilyInstalled(kind, 0, where);
  WriteRecordKeys(NBDTHalSection, {{keys.serverKey, installed}, {keys.dateKey, L"2020/01/01"}}, VersionInfoIniPath);
}

void WriteNBDTHalRecord(const std::string& productLine) {
  const std::wstring product = GetBaseBoardProduct();
  WriteRecordKeys(NBDTHalSection,
                  {{L"Name", product},
                   {L"SeriesName", GetBaseBoardSeries()},
                   {L"NBKBLayout", L"none"},
                   {L"ContentName", product},
                   {records::KeysOf(Kind::Hal).countKey, L"1"}},
                  VersionInfoIniPath);
  const std::wstring hal = RecordFamilyInstalled(Kind::Hal, 0, installed::place::Hal(NBDTHalGuid));
  // The kit's count follows its reading: none until it is read, one when the
  // machine shows it registered.
  WriteRecordKeys(NBDTHalSection,
                  {{L"GUID", NBDTHalGuid},
                   {L"ServerVersion", hal},
                   {L"DeviceType", IsLaptopProductLine(productLine) ? L"Laptop" : L"Desktop"},
                   {L"ModifyDate", L"2019/01/01"},
                   {records::KeysOf(Kind::Content).countKey, L"0"}},
                  VersionInfoIniPath);
  const std::wstring kit = RecordFamilyInstalled(Kind::Content, 0, installed::place::Kit(kFamilyKitValue));
  const bool hasKit = IsRegistered(kit);
  WriteRecordKeys(NBDTHalSection,
                  {{records::KeysOf(Kind::Content).countKey, hasKit ? L"1" : L"0"},
                   {records::KeysOf(Kind::Content).serverKey, hasKit ? kit : L"0"},
                   {records::KeysOf(Kind::Content).dateKey, L"0"}},
                  VersionInfoIniPath);

  // The LED matrix, probed without the notebook HAL's lock.
  GetHidDeviceHandle(kMakerVendorId, kLedMatrixProductId, 0x80, 0xFF31, kKindLedMatrix, 0x5E);
  if (MosaiMatrixFound.load() == 1) {
    WriteIniString(NBDTHalSection, L"SupportMosai", L"1", VersionInfoIniPath);
    WriteFamilyEntry(Kind::Mosai, L"0", installed::place::LidFirmware());
  }
  ClearRecordErrorCode(VersionInfoIniPath, NBDTHalSection);
  WriteRecordKeys(NBDTHalSection, {{L"SyncStatus", L"true"}, {L"Plugin", L"1"}}, VersionInfoIniPath);
  if (!IsLaptopProductLine(productLine)) {
    WriteFamilyEntry(Kind::Html, L"0", installed::place::Page(FamilyPageKey));
    WriteFamilyEntry(Kind::Sdk, L"0", installed::place::Sdk(L"MBLedSDK"));
  }
}

void RestoreVersionInfoFile(const std::string& productLine) {
  if (ReadIniString(VyxPulseAgentSection, L"Name", VersionInfoIniPath) == VyxPulseAgentSection) return;
  WriteLogString(kLogDebug, "[InitializeService] Restore Versioninfo.ini");
  WriteComponent(kFrameworkServiceRecord.section, kFrameworkServiceRecord.section, L"1", false, L"none");
  WriteComponent(kMainSdkRecord.section, kMainSdkRecord.section, L"1", false, L"none");
  WriteComponent(LightingServiceSection, LightingServiceSection, L"1", true, LightingServiceGuid);
  WriteComponent(RampartHouseServiceSection, RampartHouseServiceSection, L"0", false, L"none");
  if (productLine != "MB") {
    WriteComponent(KeyboardFirmwareSection, GetBaseBoardProduct(), L"0", false, L"none");
    WriteNBDTHalRecord(productLine);
  }
  WriteComponent(VyxPulseAgentSection, VyxPulseAgentSection, L"1", true, L"2d87bfb6-c184-4a59-9bbe-3e20ce797631");
  WriteLogString(kLogDebug, "[InitializeService] Restore Versioninfo.ini End");
}

void WriteEffectAddOn(bool withUpdateMode) {
  RecordKeys head = {{L"Count", L"1"}};
  if (withUpdateMode) head.emplace_back(L"UpdateMode", L"VPA");
  WriteRecordKeys(EffectAddOnSection, head, OptionInfoIniPath);
  RecordComponentInstalled(OptionInfoIniPath, EffectAddOnSection, L"LocalVersionX64");
  const std::wstring x86 = RecordComponentInstalled(OptionInfoIniPath, EffectAddOnSection);
  WriteRecordKeys(EffectAddOnSection, {{L"ServerVersion", x86}, {L"ModifyDate", L"2020/01/01"}, {L"ErrorCode", L"0"}},
                  OptionInfoIniPath);
}

// The option records: the option HAL read by its row, a detection library
// "0" until its flow loads it (installed::ReadInto reads none here).
void RestoreOptionInfoFile() {
  if (ReadIniString(OptionHalSection, L"Name", OptionInfoIniPath) != OptionHalSection) {
    for (const std::wstring& section : {OptionHalSection, DetectDllSection, VgaDetectDllSection}) {
      WriteRecordKeys(section, {{L"Name", section}, {L"Count", L"0"}}, OptionInfoIniPath);
      RecordComponentInstalled(OptionInfoIniPath, section);
      WriteRecordKeys(section, {{L"ServerVersion", L"0"}, {L"ModifyDate", L"2020/01/01"}, {L"ErrorCode", L"0"}},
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
