// The recovery's reinstall steps of the lighting service, the framework
// service, the main SDK and the VC runtime. The first three decide by the
// installed version (missing, older, current) and run up to four cycles of
// look-up, profile and package attempts while their cycle's condition holds.
#include <exception>
#include <functional>
#include <set>
#include <string>

#include "platform/clock.h"
#include "service/companion/companion.h"
#include "service/companion/companion_internal.h"
#include "service/content/access_token.h"
#include "service/content/content_item.h"
#include "service/content/content_state.h"
#include "service/content/digest_check.h"
#include "service/content/installers.h"
#include "service/content/package_download.h"
#include "service/content/unpack.h"
#include "service/answers/update_items.h"
#include "service/devices/engine/device_update.h"
#include "service/host/constants.h"
#include "service/host/files.h"
#include "service/host/log.h"
#include "service/host/registry_helpers.h"
#include "service/host/state.h"
#include "service/host/versions.h"
#include "service/records/installed_readings.h"
#include "service/records/item_outcome.h"
#include "service/records/offered_entries.h"

using namespace companion;

namespace {

constexpr int kCycles = 4;

// One version-driven step: its cycles with their condition, start work,
// install line, attempts and between-cycles work.
struct Cycles {
  std::function<bool()> condition;
  std::function<void()> cycleStart;
  std::function<void(int cycle)> lookUpAndInstall;
  std::function<void()> betweenCycles;
  std::function<void()> onEscape;
};

// A step's repeat test: while the version it offers (the record's at the
// step's start, then the looked-up package's) is not installed by the one
// rule; a missing component repeats until the offer, or with none anything,
// is installed.
bool StillToInstall(bool missing, const std::wstring& offered, const std::wstring& installed) {
  return missing ? !IsVersionInstalled(offered, installed) : IsVersionBehind(offered, installed);
}

void RunCycles(const Cycles& steps) {
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    try {
      ResetDownloadState();
      steps.cycleStart();
      steps.lookUpAndInstall(cycle);
    } catch (...) {
      steps.onEscape();
    }
    if (!steps.condition()) break;
    steps.betweenCycles();
  }
}

}  // namespace

void RecoveryLightingService() {
  ContentStateGuard hold(ContentStateLock());
  const std::wstring installed = InstalledProgramVersion(LightingServiceGuid);
  const IniFile record = VersionRecord(L"LightingService");
  std::wstring offered = record.Read(L"ServerVersion");
  const bool missing = !HoldsInstalledVersion(installed);
  if (!missing && !IsVersionBehind(offered, installed)) {
    Debug("[Recovery] LightingService no need updated.");
    return;
  }
  std::wstring working = L"0";
  Cycles steps;
  steps.condition = [&] { return StillToInstall(missing, offered, working); };
  steps.cycleStart = [&] {
    if (missing) return;
    working = L"0";
    GetLimitedToken(false);
    Debug("[Recovery] LightingService LocalVersion : " + Narrow(installed));
  };
  steps.lookUpAndInstall = [&](int) {
    if (!LookUpNewest(L"parameters", LightingServiceGuid, "[Recovery][GetID] Get Fail",
                "[Recovery] GetNewestIdbykey : {" + Narrow(LightingServiceGuid) + "}")) {
      return;
    }
    if (missing) Debug("[Recovery] Id " + std::to_string(CurrentItem.Get().id));
    if (!LoadProfile("[Recovery][GetJson] Get Fail")) return;
    offered = CurrentItem.Get().version;
    const int attempts = missing ? 4 : 3;
    for (int attempt = 0; attempt < attempts && steps.condition(); ++attempt) {
      const ContentItem item = CurrentItem.Get();
      if (FetchPackage(item) != DownloadOutcome::kDone) continue;
      const std::wstring exe = FindUnpackedExe();
      if (missing) Debug("[Recovery] " + Narrow(exe));
      if (exe.find(L".exe") != std::wstring::npos) {
        Install(exe, L" /quiet /norestart", L"LS");
        if (!missing) Install(GetCheckKbPath(), L"", L"");
      }
      if (missing) platform::SleepMs(1000);
      working = InstalledProgramVersion(item.parameters);
      RecordInstalled(record);
      record.Write(L"ServerVersion", missing ? item.version : working);
      record.Write(L"ModifyDate", item.modify_date);
      DeleteFolder(TempFolderPath);
    }
  };
  steps.betweenCycles = [&] {
    if (!missing) platform::SleepMs(2000);
    GetLimitedToken(true);
  };
  steps.onEscape = [&] { Debug(missing ? "[Server] no response" : "[Server][Recovery] no response"); };
  RunCycles(steps);
  Debug("[Recovery] LightingService Version : " + Narrow(working));
}

void RecoveryKovaFramework() {
  ContentStateGuard hold(ContentStateLock());
  const IniFile record = VersionRecord(kFrameworkServiceRecord.section);
  const std::wstring installed = FrameworkServiceVersion();
  std::wstring offered = record.Read(L"ServerVersion");
  const bool missing = !HoldsInstalledVersion(installed);
  if (!missing && !IsVersionBehind(offered, installed)) {
    Debug("[RecoveryKovaFramework] FrameworkServiceSetup is existed");
    return;
  }
  std::wstring working = L"0";
  Cycles steps;
  steps.condition = [&] { return StillToInstall(missing, offered, missing ? working : record.Read(L"LocalVersion")); };
  steps.cycleStart = [] {};
  steps.lookUpAndInstall = [&](int cycle) {
    if (!LookUpNewest(L"model", L"FrameworkServiceSetup", "[RecoveryKovaFramework][GetID] Get Fail")) return;
    Debug("[RecoveryKovaFramework] Install FrameworkServiceSetup " + std::to_string(cycle));
    if (!LoadProfile("[RecoveryKovaFramework][GetJson] Get Fail")) return;
    offered = CurrentItem.Get().version;
    const int attempts = missing ? 3 : 1;
    for (int attempt = 0; attempt < attempts && steps.condition(); ++attempt) {
      const ContentItem item = CurrentItem.Get();
      if (FetchPackage(item) != DownloadOutcome::kDone) continue;
      const std::wstring exe = FindUnpackedExe();
      Debug("[RecoveryKovaFramework] exepath : " + Narrow(exe));
      if (exe.find(L".exe") != std::wstring::npos) Install(exe, L" /install /quiet", L"Framework");
      platform::SleepMs(1000);
      working = RecordInstalled(record);
      record.Write(L"ServerVersion", working);
      record.Write(L"ModifyDate", item.modify_date);
      DeleteFolder(TempFolderPath);
    }
  };
  steps.betweenCycles = [] { GetLimitedToken(true); };
  steps.onEscape = [] { Error("[Server][RecoveryKovaFramework] no response"); };
  RunCycles(steps);
  Debug("[RecoveryKovaFramework] FrameworkServiceSetup Version : " + Narrow(working));
}

void RecoveryMainSDK() {
  ContentStateGuard hold(ContentStateLock());
  const IniFile record = VersionRecord(kMainSdkRecord.section);
  const std::wstring installed = MainSdkVersion();
  std::wstring offered = record.Read(L"ServerVersion");
  const bool missing = !HoldsInstalledVersion(installed);
  if (!missing && !IsVersionBehind(offered, installed)) {
    Debug("[RecoveryMainSDK] MainSDK is existed");
    return;
  }
  std::wstring working = L"0";
  Cycles steps;
  steps.condition = [&] { return StillToInstall(missing, offered, missing ? working : MainSdkVersion()); };
  steps.cycleStart = [&] { working = L"0"; };
  steps.lookUpAndInstall = [&](int cycle) {
    if (!LookUpNewest(L"model", L"MainSDK", "[RecoveryMainSDK][GetID] Get Fail")) return;
    Debug("[RecoveryMainSDK] Install MainSDK " + std::to_string(cycle));
    if (!LoadProfile("[RecoveryMainSDK][GetID] Get Fail")) return;
    offered = CurrentItem.Get().version;
    if (!steps.condition()) return;
    const ContentItem item = CurrentItem.Get();
    if (FetchPackage(item) != DownloadOutcome::kDone) {
      Debug("[RecoveryMainSDK] MD5 not current");
      return;
    }
    Debug("[RecoveryMainSDK] Download MainSDK End");
    const std::wstring setup = GetSdkSetupPath();
    Debug("[RecoveryMainSDK] exepath : " + Narrow(setup));
    Install_300s(setup, L" -s", L"MainSDK");
    working = RecordInstalled(record);
    record.Write(L"ServerVersion", item.version);
    DeleteFolder(TempFolderPath);
  };
  steps.betweenCycles = [&] {
    if (missing) {
      platform::SleepMs(5000);
      GetLimitedToken(false);
    } else {
      GetLimitedToken(true);
    }
  };
  steps.onEscape = [] { Debug("[Server][RecoveryMainSDK] no response"); };
  RunCycles(steps);
  Debug("[RecoveryMainSDK] MainSDK Version : " + Narrow(working));
}

void RecoveryVcredist() {
  ContentStateGuard hold(ContentStateLock());
  try {
    // A fresh state first, so an earlier request's profile is never taken.
    ResetDownloadState();
    if (!LookUpNewest(L"model", L"vcredist_2017", "[RecoveryVcredist][GetID] Get Fail")) return;
    Debug("[RecoveryVcredist] Install vcredist_2017 id : " + std::to_string(CurrentItem.Get().id));
    if (!LoadProfile("[RecoveryVcredist][GetJson] Get Fail")) return;
    if (FetchPackage(CurrentItem.Get()) != DownloadOutcome::kDone) return;
    Install(GetUnpackedFolderPath(1) + L"vc_redist.x86.exe", L" /install /q /norestart", L"");
    DeleteFolder(TempFolderPath);
  } catch (const std::exception&) {
    Debug("[Server][RecoveryVcredist] no response");
  }
}

void KovaUpdateVersion() {
  const std::wstring version = UpdaterRuntimeVersion();
  if (IsRegistered(version)) {
    Debug("[KovaUpdateVersion] KovaUpdate is existed. Version :" + Narrow(version));
    return;
  }
  Install(L"C:\\Program Files (x86)\\Kova\\Vyx Pulse Agent\\KovaUpdateSetup.exe",
          L" /silent /install \"runtime=true&needsadmin=true\"", L"");
  Debug("[KovaUpdateVersion] Version :" + Narrow(UpdaterRuntimeVersion()));
}

void RecoveryDevice() {
  Debug("[RecoveryDevice] === DeviceUpdateStart ===");
  std::set<std::wstring> recovered;
  for (const std::wstring& section : ReadIniSectionNames(DeviceInfoIniPath)) {
    // Held through the device's recovery, which takes the lock again.
    ContentStateGuard hold(ContentStateLock());
    ResetDownloadState();
    const std::wstring name = ReadIniString(section, L"Name", DeviceInfoIniPath);
    // A Name stands for every record bearing it: recovered and judged once.
    if (!recovered.insert(name).second) continue;
    Debug("[RecoveryDevice] " + Narrow(name));
    // The device's entries as the editor's list sees them: the HAL and
    // content kits the recovery installs. A device still behind gets its log
    // line and ErrorCode; a device that offered nothing has a failure written
    // into its first record. The item end leaves UpdateError as it was, so
    // the recovery's later steps see the code its earlier steps left.
    RunJudgedItem("[RecoveryDevice]", name, [&name] { return OfferedVersionsOf(name, kEditorUpdateList, false); },
                  [&name]() { ReocveryDeviceHalContent(name); }, {{DeviceInfoIniPath, section}});
  }
  Debug("[RecoveryDevice] === DeviceUpdateEnd ===");
}
