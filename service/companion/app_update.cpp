// The companion update (AppUpdate): the newest package of one component is
// downloaded, checked, unpacked and installed with the component's own steps,
// the installed version is read back and recorded, and the records of the
// machine's own lighting family are repaired when they belong to another
// board. The two detection libraries are copied beside the service instead,
// and the detection and the control centre's notices follow.
#include <exception>
#include <stdexcept>

#include "platform/clock.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "service/companion/companion.h"
#include "service/companion/companion_internal.h"
#include "service/content/check_bound.h"
#include "service/content/content_item.h"
#include "service/content/content_state.h"
#include "service/content/digest_check.h"
#include "service/content/installers.h"
#include "service/content/package_download.h"
#include "service/content/profile_queries.h"
#include "service/content/unpack.h"
#include "service/devices/family/component_records.h"
#include "service/devices/engine/device_update.h"
#include "service/devices/inventory/graphics_detection.h"
#include "service/devices/family/nbdt_hal.h"
#include "service/devices/inventory/nonusb_detection.h"
#include "service/host/constants.h"
#include "service/host/flow_gate.h"
#include "service/host/device_types.h"
#include "service/host/files.h"
#include "service/host/log.h"
#include "service/host/platform_probes.h"
#include "service/host/registry_helpers.h"
#include "service/host/state.h"
#include "service/host/versions.h"
#include "service/ipc/pipe_client.h"
#include "service/ipc/vpap_message.h"
#include "service/lighting/lumo_service_helper.h"
#include "service/answers/pipe_notices.h"
#include "service/records/record_schema.h"
#include "service/records/companion_readings.h"
#include "service/records/entry_readings.h"
#include "service/records/installed_readings.h"
#include "service/records/offered_entries.h"
#include "service/records/record_codes.h"

using namespace companion;

namespace {

const std::wstring kServiceFolder = L"C:\\Program Files (x86)\\Kova\\Vyx Pulse Agent\\";
constexpr uint64_t kSettleMs = 1000;

bool IsLightingService(const std::wstring& value) { return value == L"LightingService" || value == LightingServiceGuid; }

// The section of versioninfo.ini (and optioninfo.ini) the asked component's
// outcome and versions go to: the asked model, which is the answer's model,
// and [LightingService] for the lighting service asked by its product GUID.
std::wstring RecordSection(const std::wstring& value) {
  return IsLightingService(value) ? LightingServiceSection : value;
}

// The read-back code of a component whose registered version does not
// install the offered one; 0 for values without one.
int32_t ReadBackCode(const std::wstring& value) {
  if (value == kFrameworkServiceRecord.section) return 6;
  if (value == kMainSdkRecord.section) return 8;
  if (IsLightingService(value)) return 10;
  return 0;
}

void InstallMainSdk() {
  const std::wstring oldUninstaller = GetRampartSdkUninstall(L"MainSDK");
  if (oldUninstaller != L"0") {
    Install_300s(oldUninstaller, L" -uninstall -s", L"MainSDK");
    platform::SleepMs(kSettleMs);
    Debug("[AppUpdate] Uninstall End : " + Narrow(oldUninstaller));
  }
  Install_300s(GetSdkSetupPath(), L" -s", L"MainSDK");
  platform::SleepMs(kSettleMs);
  UpdatePercentage = 90;
  Debug("[AppUpdate] MainSDK Update End");
  NeedStartFramework = true;
}

void InstallFramework(const std::wstring& exe) {
  std::wstring uninstaller = L"none";
  const platform::registry::Key key =
      platform::registry::Key::Open(platform::registry::Hive::LocalMachine, RegKeyKovaWow64 + L"RampartDevice\\");
  QueryRegString(key, L"Uninstall", uninstaller, L"none");
  Install(uninstaller == L"none" ? exe : uninstaller, L" /uninstall /quiet", L"Framework");
  platform::SleepMs(kSettleMs);
  Install(exe, L" /install /quiet", L"Framework");
  UpdatePercentage = 90;
  Debug("[AppUpdate] FrameworkServiceSetup Update End");
  NeedStartFramework = true;
}

void InstallLightingService(const std::wstring& exe) {
  Install(exe, L" /quiet /norestart", L"LS");
  Install(GetCheckKbPath(), L"", L"");
  UpdatePercentage = 90;
  Debug("[AppUpdate] LS Update End");
}

void RunInstallSteps(const std::wstring& value, const std::wstring& exe) {
  if (value == kMainSdkRecord.section) {
    InstallMainSdk();
  } else if (value == kFrameworkServiceRecord.section) {
    InstallFramework(exe);
  } else if (IsLightingService(value)) {
    InstallLightingService(exe);
  }
}

// The family records of another board are rewritten for this one, read where
// this board shows them (the other board's places go), and the control centre
// is told the machine's own device.
void RepairFamilyRecords() {
  const std::wstring board = GetBaseBoardProduct();
  if (VersionRecord(L"KBFW").Read(L"Name") == board) return;
  if (!IsRegistered(InstalledProgramVersion(LightingServiceGuid))) return;
  std::string systemType = "none";
  if (auto helper = LumoServiceHelper::GetInstance()) systemType = helper->GetKovaSYS();
  LumoServiceHelper::Release();
  if (systemType == "none") return;

  Debug("[AppUpdate] Restore Versioninfo.ini - Restore FW / NBDT info");
  const IniFile kbfw = VersionRecord(L"KBFW");
  installed::ForgetPlaces(kbfw.path, kbfw.section);
  kbfw.Write(L"Name", board);
  const std::wstring firmware = RecordInstalled(kbfw);
  kbfw.Write(L"GUID", L"none");
  kbfw.Write(L"ServerVersion", firmware);
  kbfw.Write(L"DeviceType", L"none");
  kbfw.Write(L"ModifyDate", L"2019/01/01");
  for (const wchar_t* key : {L"ContentLocalVersion", L"ContentServerVersion", L"ContentModifyDate", L"SyncStatus"}) {
    kbfw.Write(key, L"none");
  }
  const IniFile family = VersionRecord(L"NBDTHAL");
  installed::ForgetPlaces(family.path, family.section);
  family.Write(L"Name", board);
  family.Write(L"SeriesName", GetBaseBoardSeries());
  family.Write(L"ContentName", board);
  const std::wstring halVersion =
      installed::ReadInto({family.path, family.section, L"LocalVersion"}, installed::place::Hal(NBDTHalGuid));
  family.Write(L"GUID", NBDTHalGuid);
  family.Write(L"ServerVersion", halVersion);
  family.Write(L"DeviceType", NormaliseDeviceType(Utf8ToWide(systemType)));
  Debug("[AppUpdate] DeviceType : " + Narrow(family.Read(L"DeviceType")));
  family.Write(L"ModifyDate", L"2019/01/01");
  for (const wchar_t* key : {L"ContentLocalVersion", L"ContentServerVersion", L"ContentModifyDate"}) {
    family.Write(key, L"0");
  }
  family.Write(L"SyncStatus", L"true");
  // Nothing of the other board's outcome stays: a code goes once no failure
  // of it stands against what the records now offer (ClearRecordErrorCode).
  for (const IniFile* record : {&kbfw, &family}) ClearRecordErrorCode(record->path, record->section);

  CheckNBKBType();

  VPAPDeviceMessage message(3);
  const std::wstring name = kbfw.Read(L"Name");
  CurrentDeviceName = name;
  CurrentDeviceType = family.Read(L"DeviceType");
  const std::wstring type = CurrentDeviceType.Get();
  if (type == L"Notebook" || type == L"Desktop") {
    Debug("[AppUpdate] Name : " + Narrow(name));
    const std::wstring again = family.Read(L"DeviceType");
    Debug("[AppUpdate] DeviceType : " + Narrow(again));
    message.AddDevice(DeviceTypeCode(again), name, L"");
  }
  SendDeviceMessage(message);
}

// The flow's code in the component's record, written for the component's own
// entry (its offer) where it failed.
void WriteOwnCode(const IniFile& record) {
  WriteFlowCode({record.path, record.section}, UpdateError.load(), PairOffered(record.path, record.section, false));
}

// Download, digest check and unpacking into a fresh download folder
// (FetchPackage). False when the package did not come down whole: the
// download failed, its digest did not match, or it did not unpack whole; the
// folder is gone then and nothing of the package is run.
bool FetchAndUnpack(const ContentItem& item) {
  if (FetchPackage(item) != DownloadOutcome::kDone) return false;
  UpdatePercentage = 50;
  Debug("[AppUpdate] Download End");
  platform::SleepMs(kSettleMs);
  return true;
}

// Whether the unpacked package holds the program that `value`'s install runs
// after removing the installed copy (the main SDK's setup, the framework's
// installer); the folder is removed when it does not, as after a failed unpack.
bool HoldsWhatReplacesTheInstalled(const std::wstring& value) {
  bool holds = true;
  if (value == kMainSdkRecord.section) holds = SdkPackageReplacesInstalled(L"MainSDK");
  if (value == kFrameworkServiceRecord.section) {
    const std::wstring next = FindUnpackedExe();
    // Without an installer nothing is run.
    holds = next.find(L".exe") == std::wstring::npos || PackageHoldsProgram(next);
  }
  if (!holds) DeleteFolder(TempFolderPath);
  return holds;
}

void InstallPath(const std::wstring& value, const ContentItem& item) {
  const IniFile record = VersionRecord(RecordSection(value));
  if (FetchAndUnpack(item) && HoldsWhatReplacesTheInstalled(value)) {
    const std::wstring exe = FindUnpackedExe();
    if (exe.find(L".exe") != std::wstring::npos) RunInstallSteps(value, exe);
    if (UpdateError.load() == 0) {
      const std::wstring newVersion = RecordInstalled(record);
      record.Write(L"ModifyDate", item.modify_date);
      if (IsVersionInstalled(record.Read(L"ServerVersion"), newVersion)) {
        if ((value == kFrameworkServiceRecord.section && IsVersionBelow(newVersion, L"2.0.0.0")) ||
            (value == kMainSdkRecord.section && IsVersionBelow(newVersion, L"2.01.00"))) {
          RestartNeeded = true;
        }
      } else {
        Error("[AppUpdate] Update reg mismatch");
        UpdateError = ReadBackCode(value);
      }
      DeleteFolder(TempFolderPath);
      Debug("[AppUpdate][" + Narrow(value) + "] localversion : " + Narrow(newVersion));
      RepairFamilyRecords();
    }
    if (UpdateError.load() != 0) {
      Debug("[AppUpdate] Error code : " + std::to_string(UpdateError.load()));
      WriteOwnCode(record);
    }
  } else if (UpdateError.load() != 0) {
    Debug("[AppUpdate] Error code : " + std::to_string(UpdateError.load()));
    WriteOwnCode(record);
  }
  UpdatePercentage = 99;
  Debug("[AppUpdate] Update Complete");
}

void LibraryPath(const std::wstring& value, const ContentItem& item) {
  if (FetchAndUnpack(item)) {
    const bool detection = value == L"detectdll";
    if (detection || value == L"vgadetectdll") {
      const std::wstring target = detection ? kServiceFolder : kServiceFolder + L"vga";
      CreateFolder(target);
      CopyFolderFiles(GetUnpackedFolderPath(1), target);
      if (detection) {
        Debug("[AppUpdate] detectdll Update End");
        RecordInstalled(OptionRecord(value));
        RunNonUsbDetection();
      } else {
        Debug("[AppUpdate] vgadetectdll Update End");
        RecordInstalled(OptionRecord(value));
        CheckGraphicsCardDetection();
      }
      NonUSBDeviceHalCheckVerion();
      SendDeviceSDKInfo(L"none");
      SendDeviceList(1);
      SendLightingModeNotices();
    }
  }
  UpdatePercentage = 99;
  Debug("[AppUpdate] Update Complete");
}

}  // namespace

void AppUpdate(std::wstring key, std::wstring value) {
  if (!WaitForRunningCheck()) {
    WriteLogString(kLogError, "[AppUpdate] a version check is still running, update of " + Narrow(value) + " not started");
    UpdateError = kContentQueryFailed;
    return;
  }
  ContentStateGuard hold(ContentStateLock());
  try {
    ResetDownloadState();
    ResetContentItem();
    Debug("[AppUpdate] " + Narrow(value) + " Start");
    int failures = 0;
    // The query and the profile load share one count of failures.
    content_http::LookUp(
        [&] {
          GetNewestIdbykey(key, value).get();
          const ContentItem listed = CurrentItem.Get();
          if (listed.id != 0 && !NamesAskedItem("[AppUpdate][GetID]", key, value, listed)) {
            throw std::runtime_error("the list answer names another item");
          }
        },
        [&] {
          Error("[AppUpdate][GetID] Get Fail " + Narrow(value));
          UpdateError = 1;
          CurrentItem.With([](ContentItem& item) { item.id = 0; });
          ++failures;
        });
    const ContentItem listed = CurrentItem.Get();
    const int32_t id = listed.id;
    if (id == 0) {
      UpdateError = 1;
    } else {
      const bool loaded = content_http::LookUp(
          [&] {
            GetProfileJson(id).get();
            if (!NamesAskedItem("[AppUpdate][GetJson]", key, value, CurrentItem.Get(), &listed)) {
              CurrentItem = listed;  // nothing of the other item's answer stays
              throw std::runtime_error("the profile answer names another item");
            }
          },
          [&] {
            Error("[AppUpdate][GetJson] Get Fail " + std::to_string(id));
            UpdateError = 1;
            CurrentItem.With([](ContentItem& item) { item.package = L"null"; });
          },
          content_http::kLookupRetryMs, kLookupAttempts - failures);
      if (!loaded) CurrentItem.With([](ContentItem& item) { item.package = L"null"; });
      const ContentItem item = CurrentItem.Get();
      if (item.package != L"null") {
        const IniFile version = VersionRecord(RecordSection(value));
        const IniFile option = OptionRecord(RecordSection(value));
        if (IsVersionBehind(version.Read(L"ServerVersion"), version.Read(L"LocalVersion"))) {
          InstallPath(value, item);
        } else if (IsVersionBehind(option.Read(L"ServerVersion"), option.Read(L"LocalVersion"))) {
          LibraryPath(value, item);
        }
      }
    }
  } catch (const std::exception& e) {
    Debug("[Server][AppUpdate] no response " + Narrow(value));
    Error(std::string("[AppUpdate] ") + e.what());
    UpdateError = 1;
  } catch (...) {
    Debug("[Server][AppUpdate] no response " + Narrow(value));
    UpdateError = 1;
  }
  WriteOwnCode(VersionRecord(RecordSection(value)));
}
