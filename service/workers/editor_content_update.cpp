// The lighting editor's content update run: every pending editor item (device
// HALs and content kits, the platform family's HAL and content, the lighting
// service) in one run, with a paced progress figure in UpdatePercentage that
// the editor polls, and afterwards a rescan of the lighting devices. Each item
// is judged by its records after its flow: one not updated gets its log line
// and ErrorCode in its records, which the update list shows; the figure only
// says that the run is over.
//
// The caller holds the update slot. The pacing thread follows a flag of this
// run (not the slot, which the next run may hold) and is waited for before
// the run returns, so its last write (100) never lands in a later run.
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/text.h"
#include "service/content/access_token.h"
#include "service/content/content_state.h"
#include "service/devices/engine/update_lists.h"
#include "service/host/constants.h"
#include "service/host/files.h"
#include "service/host/flow_gate.h"
#include "service/host/ini_records.h"
#include "service/host/log.h"
#include "service/host/process_launch.h"
#include "service/host/registry_helpers.h"
#include "service/host/state.h"
#include "service/ipc/kova_value_set.h"
#include "service/ipc/pipe_client.h"
#include "service/records/entry_readings.h"
#include "service/records/installed_readings.h"
#include "service/records/item_outcome.h"
#include "service/workers/update_flows.h"
#include "service/workers/workers.h"
#include "service/answers/pipe_entries.h"

namespace {

constexpr int32_t kNoToken = 813;

void Log(const std::string& line) { WriteLogString(kLogDebug, line); }

// The pause between two steps of the figure.
uint64_t PacingPauseMs(const std::wstring& mode) {
  if (mode == L"1") return IsChinaRegion.load() ? 9500 : 4500;
  return 500;  // "0", and any other mode
}

// Moves UpdatePercentage one point per pause towards the current item's top
// until `running` is cleared, then sets 100.
void updatepct(const std::atomic<bool>& running) {
  const std::wstring mode = GetPackageRegValue(L"Mode");
  int32_t percent = UpdatePercentage.load();
  int32_t top = StepTopPercentage.load();
  Log("[VidodezUpdate][updatepct] Start");
  while (running.load()) {
    const int32_t now = StepTopPercentage.load();
    if (now != top) {
      percent = top;  // the finished item's end
      top = now;
    }
    Log("[VidodezUpdate][updatepct] toppect : " + std::to_string(top));
    if (percent < top) {
      ++percent;
      UpdatePercentage = percent;
    }
    platform::SleepMs(PacingPauseMs(mode));
  }
  platform::SleepMs(500);
  UpdatePercentage = 100;
  Log("[VidodezUpdate][updatepct] End");
}

// Starts the pacing thread inside the caller's run (the figure is the run's);
// it is joined (and `running` cleared) on every way out of the run.
class Pacing {
 public:
  Pacing() {
    try {
      thread_ = std::thread(InRun([this]() {
        RunLoggingEscapes(kLogWarning, "[VidodezUpdate][updatepct] Ended by", [this] { updatepct(running_); });
      }));
    } catch (const std::exception& error) {
      WriteLogString(kLogWarning, std::string("[VidodezUpdate][updatepct] Thread cannot start: ") + error.what());
    }
  }
  ~Pacing() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }
  Pacing(const Pacing&) = delete;
  Pacing& operator=(const Pacing&) = delete;

 private:
  std::atomic<bool> running_{true};
  std::thread thread_;
};

void CopyFamilyContentForEditor() {
  const std::string series = WideToUtf8(ReadIniString(L"NBDTHAL", L"SeriesName", VersionInfoIniPath));
  Log("[VidodezUpdate] Copy DeviceContent to app folder : \"" + series + "\" \"" + series + "\" 1");
  StartFileCourier({series, series, "1"});
}

// One item of the run; true when it was a HAL item (a rescan follows the run).
bool RunItem(const VidodezUpdateItem& item, int32_t count) {
  const std::string name = WideToUtf8(item.Name);
  UpdateFlows& flows = RunnerFlows();
  if (item.Name == L"NBDTHAL") {
    if (item.Kind == L"Content") {
      Log("[VidodezUpdate] NBDTContent");
      flows.vidodezNBDTContentUpdate(count);
      CopyFamilyContentForEditor();
    } else if (item.Kind == L"Hal") {
      Log("[VidodezUpdate] NBDTHal");
      flows.vidodezNBDTHalUpdate();
      return true;
    }
    return false;
  }
  if (item.Kind == L"Content") {
    Log("[VidodezUpdate] " + name + " Content");
    flows.vidodezContentUpdate(item.Name, count);
  } else if (item.Kind == L"Hal") {
    Log("[VidodezUpdate] " + name + " Hal");
    flows.vidodezHalUpdate(item.Name);
    return true;
  } else if (item.Name == L"LightingService") {
    Log("[VidodezUpdate] " + name);
    flows.appUpdate(L"parameters", LightingServiceGuid);
  }
  return false;
}

// The item as its outcome's log line names it: "Vyx Mouse_046D0001 Hal",
// "NBDTHAL Content", "LightingService".
std::wstring ItemLabel(const VidodezUpdateItem& item) {
  return item.Kind == L"Service" ? item.Name : item.Name + L" " + item.Kind;
}

void AskForRescan() {
  const std::wstring lighting = InstalledProgramVersion(LightingServiceGuid);
  const std::wstring controlCentre = ControlCentreServiceVersion();
  if (IsRegistered(lighting) && !IsRegistered(controlCentre)) {
    platform::SleepMs(100);
    Log("[VidodezUpdate] Send Msg to LS <rescan>");
    RunnerFlows().lightingRescan();
    platform::SleepMs(100);
    return;
  }
  KovaValueSet set;
  SetWideStringValue(set, "Type", L"VPAmsg");
  SetWideStringValue(set, "Action", L"Msg");
  if (KovaValueSet* info = set.AddSubset("MsgInfo")) AddMsgInfoEntry(*info, "0", 10, L"");
  SendValueSetMessage(set);
  Log("[VidodezUpdate] Send Msg to RH <Need Rescan>");
}

}  // namespace

void VidodezUpdate(const FlowTicket& slot) {
  Log("[VidodezUpdate][updateforLumoVidodez] Start");
  {
    ContentStateGuard content(ContentStateLock());
    DeleteFolder(KovaTempPath);
    DeleteFolder(TempFolderPath);
  }
  UpdatePercentage = 0;
  GetLimitedToken(false);
  if (!TokenValid.load()) {
    UpdatePercentage = kNoToken;
    Log("[VidodezUpdate][updateforLumoVidodez] End");
    return;
  }
  // The check and the plug entries before the run are waited for once,
  // before it chooses its items; past the bound the run cannot run.
  if (!slot.WaitForEarlierFlows()) {
    WriteLog(kLogWarning, "[VidodezUpdate][updateforLumoVidodez] a version check or a device plug flow is still running");
    UpdatePercentage = kNoToken;
    Log("[VidodezUpdate][updateforLumoVidodez] End");
    return;
  }
  {
    const ContentStateGuard content(ContentStateLock());
    installed::RecordWhatIsInstalledInEveryRecord();
  }
  const std::vector<VidodezUpdateItem> items = GetVidodezUpdateList();
  const int32_t count = static_cast<int32_t>(items.size());
  UpdatePercentage = count;
  bool rescan = false;
  if (count > 0) StepTopPercentage = 100 / count - 1;  // the first item's top, before the pacing reads it
  {
    Pacing pacing;
    for (int32_t i = 0; i < count; ++i) {
      StepTopPercentage = (100 / count) * (i + 1) - 1;
      ContentStateGuard content(ContentStateLock());
      const VidodezUpdateItem& item = items[static_cast<size_t>(i)];
      const std::wstring& file = item.Name == L"NBDTHAL" || item.Name == L"LightingService" ? VersionInfoIniPath
                                                                                              : DeviceInfoIniPath;
      RunJudgedItem(
          "[VidodezUpdate]", ItemLabel(item), [&item] { return VidodezItemOffered(item); },
          [&]() {
            if (RunItem(item, count)) rescan = true;
          },
          {{file, item.Name}});
    }
    if (rescan) AskForRescan();
    StepTopPercentage = 100;
  }
  Log("[VidodezUpdate][updateforLumoVidodez] End");
}
