// The service's own update: the start-up check of its record and working
// folders, and the self-update that hands a newer package to the updater it
// carries (an updater service registered by the package's installation
// utility, or the package's setup program).
#include <exception>

#include "platform/clock.h"
#include "platform/scm.h"
#include "service/companion/companion.h"
#include "service/companion/companion_internal.h"
#include "service/content/check_bound.h"
#include "service/content/content_item.h"
#include "service/content/content_state.h"
#include "service/content/installers.h"
#include "service/content/profile_queries.h"
#include "service/host/files.h"
#include "service/host/log.h"
#include "service/host/state.h"
#include "service/host/versions.h"

using namespace companion;

namespace {

const std::wstring kServiceSection = L"VyxPulseAgent";
const std::wstring kUpdaterRunningMark = L"0000";
const std::wstring kUpdateTempPath = DrivePrefix + L"\\ProgramData\\Kova\\Updatetemp\\";
const std::wstring kUpdaterFolder = TempFolderPath + L"VyxPulseAgentPackage\\UpdateVPService\\";
const std::wstring kUpdaterProgram = kUpdaterFolder + L"UpdateVPService.exe";
const std::wstring kInstallUtility = kUpdaterFolder + L"InstallUtil.exe";
const std::wstring kUpdaterService = L"UpdateVPService";
constexpr int kUpdaterChecks = 3;
constexpr uint64_t kUpdaterCheckMs = 5000;

// Up to three checks 5 s apart; true once the updater service runs.
bool WaitForUpdaterService() {
  for (int check = 0; check < kUpdaterChecks; ++check) {
    platform::SleepMs(kUpdaterCheckMs);
    if (platform::scm::OpenManager() != 0) continue;
    platform::scm::Status status;
    if (platform::scm::QueryStatus(kUpdaterService, status) != 0) continue;
    if (status.currentState == platform::scm::kRunning) return true;
  }
  return false;
}

}  // namespace

void SelfServicestartcheck() {
  const IniFile record = VersionRecord(kServiceSection);
  std::wstring localVersion = record.Read(L"LocalVersion");
  Debug("[SelfServicestartcheck] LocalVersion : " + Narrow(localVersion));
  // A run that ended while its updater ran left the mark: the registration
  // tells what is installed now.
  if (localVersion == kUpdaterRunningMark) {
    localVersion = RecordInstalled(record);
    Debug("[SelfServicestartcheck] LocalVersion restored from the registry : " + Narrow(localVersion));
  }
  DeleteFolder(ServiceDataPath);
  DeleteFolder(kUpdateTempPath);
}

void SelfUpdate() {
  // An item of the unattended pass like the others: its requests are held to
  // an item's bound (its download and installer to their own limits).
  const content_http::ItemBound bound("[AutoUpdate]", Narrow(kServiceSection));
  try {
    ContentStateGuard hold(ContentStateLock());
    ResetDownloadState();
    GetNewestIdbykey(L"model", kServiceSection).get();
    const int32_t id = CurrentItem.Get().id;
    Debug("SelfServiceUpdate id : " + std::to_string(id));
    if (id == 0) return;
    GetProfileJson(id).get();
    const ContentItem item = CurrentItem.Get();
    const IniFile record = VersionRecord(item.model);
    // The running agent's version, by its registration: the record may be
    // older than the agent that runs.
    CurrentLocalVersion = ServiceOwnVersion();
    CurrentServerVersion = record.Read(L"ServerVersion");
    record.Write(L"ModifyDate", item.modify_date);
    if (!IsVersionBehind(CurrentServerVersion.Get(), CurrentLocalVersion.Get())) return;

    if (FetchPackage(item) != DownloadOutcome::kDone) return;

    const bool hasUpdater = FileExists(kUpdaterProgram);
    Debug(hasUpdater ? "[SelfUpdate] URLSpath exist" : "[SelfUpdate] URLSpath not exist");
    bool updaterRan = false;
    if (hasUpdater) {
      Debug("[SelfUpdate] UpdateVPService Start");
      record.Write(L"LocalVersion", kUpdaterRunningMark);
      StartInstallmsi(kInstallUtility + L" " + kUpdaterProgram, L"", L"");
      updaterRan = WaitForUpdaterService();
    } else {
      Debug("[SelfUpdate] Use exe update");
      const std::wstring setup = FindUnpackedExe();
      if (setup.find(L".exe") != std::wstring::npos) {
        record.Write(L"LocalVersion", kUpdaterRunningMark);
        Install(setup, L" /update", L"");
      }
    }
    if (!updaterRan) Debug("[SelfUpdate] UpdateVPService can't running");
    RecordInstalled(record);
    DeleteFolder(TempFolderPath);
  } catch (...) {
    Debug("[Server] no response");
  }
}
