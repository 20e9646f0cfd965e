// The recovery step of the control-centre service: the light edition (a
// Windows Installer package) on mainboard product lines, the full edition (a
// setup program) elsewhere; installed when no edition is registered, started
// when one is registered but not running.
#include <exception>
#include <functional>
#include <string>

#include "platform/clock.h"
#include "platform/process.h"
#include "service/companion/companion.h"
#include "service/companion/companion_internal.h"
#include "service/content/access_token.h"
#include "service/content/content_item.h"
#include "service/content/content_state.h"
#include "service/content/digest_check.h"
#include "service/content/installers.h"
#include "service/content/package_download.h"
#include "service/content/unpack.h"
#include "service/host/files.h"
#include "service/host/log.h"
#include "service/host/registry_helpers.h"
#include "service/host/service_control.h"
#include "service/host/state.h"
#include "service/host/versions.h"
#include "service/records/installed_readings.h"

using namespace companion;

namespace {

const std::string kTag = "[RecoveryRampartHouseService]";
const std::wstring kServiceName = L"RampartHouseService";
constexpr int kCycles = 3;
constexpr int kAttempts = 3;
// A registered service that will not run is started this often, then left.
constexpr int kMaxServiceStarts = 5;

std::wstring InstalledVersion() { return ControlCentreServiceVersion(); }

// Look-up and profile with the edition's failure texts; true when there is a
// package to fetch. `onId` runs between the two when an id was found.
bool FindPackage(const std::wstring& model, const std::string& lookUpFail, const std::string& profileFail,
                 const std::function<void(int32_t id)>& onId, const std::function<void(int32_t id)>& afterProfile) {
  if (!LookUpNewest(L"model", model, lookUpFail)) return false;
  const int32_t id = CurrentItem.Get().id;
  onId(id);
  const bool package = LoadProfile(profileFail);
  afterProfile(id);
  return package;
}

void EnsureServiceRuns() {
  for (int starts = 0; !IsServiceRunning(kServiceName); ++starts) {
    if (starts == kMaxServiceStarts) {
      Debug(kTag + " RampartHouseService did not start after " + std::to_string(kMaxServiceStarts) +
            " starts, left as it is");
      return;
    }
    Debug(kTag + " RampartHouseService is not running");
    platform::SleepMs(1000);
    StartServiceAndWait(kServiceName);
    platform::SleepMs(2000);
  }
}

// Whether the edition's package found by the look-up reads back installed:
// the version it offers (or, with none found, any version) by the one rule.
bool ReadsBackInstalled(bool package, const std::wstring& readBack) {
  return IsVersionInstalled(package ? CurrentItem.Get().version : L"0", readBack);
}

void InstallLightEdition() {
  const IniFile record = VersionRecord(L"RampartHouseService");
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    std::wstring working = L"0";
    ResetDownloadState();
    GetLimitedToken(false);
    const bool package = FindPackage(
        L"RampartHouseServiceLite", kTag + "[GetID] Get Fail", kTag + "[GetJson] Get Fail",
        [&](int32_t) { Debug(kTag + " Install RampartHouseServiceLite " + std::to_string(cycle)); },
        [&](int32_t id) { Debug(kTag + " id : " + std::to_string(id)); });
    if (package) {
      for (int attempt = 0; attempt < kAttempts && !ReadsBackInstalled(package, working); ++attempt) {
        if (FetchPackage(CurrentItem.Get()) != DownloadOutcome::kDone) continue;
        const std::wstring msi = FindUnpackedMsi();
        Debug(kTag + " path : " + Narrow(msi));
        if (msi.find(L".msi") != std::wstring::npos) {
          Debug(kTag + " StartInstallmsi start");
          // Quoted: the file name comes from the package and may hold blanks.
          StartInstallmsi(L"msiexec.exe /i " + platform::process::QuoteArgument(msi), L" /quiet /qn /norestart", L"RH");
          Debug(kTag + " StartInstallmsi end");
        }
        platform::SleepMs(1000);
        working = RecordInstalled(record);
        DeleteFolder(TempFolderPath);
      }
    }
    const bool installed = ReadsBackInstalled(package, InstalledVersion());
    if (!installed) GetLimitedToken(true);
    if (cycle + 1 >= kCycles || installed) break;
  }
  Debug(kTag + " Version : " + Narrow(record.Read(L"LocalVersion")));
}

void InstallFullEdition() {
  const IniFile record = VersionRecord(L"RampartHouseService");
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    std::wstring readBack = L"0";
    ResetDownloadState();
    const bool package = FindPackage(
        L"RampartHouseService", "[Recovery][GetID] Get Fail", "[Recovery][GetID] Get Fail",
        [&](int32_t) { Debug(kTag + " Install RampartHouseService"); }, [](int32_t) {});
    if (package) {
      for (int attempt = 0; attempt < kAttempts && !ReadsBackInstalled(package, readBack); ++attempt) {
        if (FetchPackage(CurrentItem.Get()) != DownloadOutcome::kDone) continue;
        const std::wstring exe = FindUnpackedExe();
        if (exe.find(L".exe") != std::wstring::npos) Install(exe, L" /quiet /norestart", L"RH");
        Debug(kTag + " Version : " + Narrow(InstalledVersion()));
        readBack = RecordInstalled(record);
        DeleteFolder(TempFolderPath);
      }
    }
    if (ReadsBackInstalled(package, readBack)) break;
    GetLimitedToken(true);
  }
}

}  // namespace

void RecoveryRampartHouseService(std::string productLine) {
  try {
    ContentStateGuard hold(ContentStateLock());
    const bool light = productLine == "MB";
    const std::wstring installed = InstalledVersion();
    if (HoldsInstalledVersion(installed)) {
      Debug(kTag + (light ? " RampartHouseServiceLite" : " RampartHouseService") +
            " is existed. Version : " + Narrow(installed));
      EnsureServiceRuns();
    } else if (light) {
      InstallLightEdition();
    } else {
      InstallFullEdition();
    }
  } catch (...) {
    Debug("[Server][RecoveryRampartHouseService] no response");
  }
}
