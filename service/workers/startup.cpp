// The start-up sequence: from a bare process to the working state (log,
// machine kind, server mode, download library, records, device re-sync, HAL
// and option checks, network tries and USB scan, pending count, loopback
// grant), ending with IsInitialized. Its checks (the HAL and option checks
// with the family check, the framework and SDK check, the identification of
// the present USB devices) hold one place at the check/update gate, the
// start-up check's, from the first of them to the end of the last; the first
// two are each held to the check bound, and each device's identification to
// an item's bound.
// Every step runs under its own catch-all, so one failing step is logged and
// the sequence still reaches its end, for which the USB event worker and the
// recovery wait.
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "platform/clock.h"
#include "platform/ini.h"
#include "platform/net_probe.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/regular_file.h"
#include "platform/text.h"
#include "service/companion/companion.h"
#include "service/content/access_token.h"
#include "service/content/check_bound.h"
#include "service/content/content_state.h"
#include "service/content/netpull_binding.h"
#include "service/content/server_mode.h"
#include "service/devices/family/component_records.h"
#include "service/devices/inventory/device_events.h"
#include "service/devices/engine/device_update.h"
#include "service/devices/inventory/graphics_detection.h"
#include "service/devices/family/nbdt_hal.h"
#include "service/devices/inventory/nonusb_detection.h"
#include "service/devices/inventory/present_usb.h"
#include "service/devices/inventory/product_line.h"
#include "service/host/constants.h"
#include "service/host/files.h"
#include "service/host/flow_gate.h"
#include "service/host/ini_records.h"
#include "service/host/log.h"
#include "service/records/entry_readings.h"
#include "service/records/pending_updates.h"
#include "service/records/record_codes.h"
#include "service/host/platform_probes.h"
#include "service/host/registry_helpers.h"
#include "service/host/state.h"
#include "service/ipc/partner_socket.h"
#include "service/lighting/lighting_kit.h"
#include "service/workers/startup.h"
#include "service/workers/workers.h"

namespace {

constexpr const char* kServiceVersion = "1.1.2.0";
constexpr const char* kRevision = "$Id$";
constexpr const wchar_t* kLoopbackCommand =
    L"checknetisolation loopbackexempt -a -n=D3F07A19.LUMOVidodez_tb7kq2wn9xhrc";
// Program time the loopback command may take before its group is ended.
constexpr uint32_t kLoopbackLimitMs = 60000;
constexpr uint64_t kBindRetryMs = 100;
constexpr uint64_t kBindLogIntervalMs = 60000;
constexpr int kNetworkTries = 5;
constexpr uint64_t kNetworkPauseMs = 1000;

// Runs one step; whatever escapes it is logged at error level and the
// sequence goes on.
void RunStep(const char* name, const std::function<void()>& step) { RunLoggedStep("[InitializeService]", name, step); }

bool RecoveryRequested() { return GetPackageRegValue(L"RecoveryAP") == L"Recovery"; }
bool BusinessMode() { return BusinessModeValue.Get() != L"0"; }
std::wstring VersionRecord(const std::wstring& section, const wchar_t* key) {
  return ReadIniString(section, key, VersionInfoIniPath);
}

// A record is replaced through a temporary file beside it, which the rename
// over the record or the writer's own clean-up takes away; a kill in between
// leaves it behind. Those go before the first record is written, one line each.
void RemoveTemporaryFilesAKillLeft() {
  const std::filesystem::path records = platform::MapWindowsPath(VersionInfoIniPath).parent_path();
  std::vector<std::string> names;
  for (const std::wstring* file : RecordFilePaths) names.push_back(platform::MapWindowsPath(*file).filename().string());
  for (const platform::ini::LeftTemporary& left : platform::ini::RemoveLeftTemporaries(records, names)) {
    WriteLogString(kLogInfo, std::string("[InitializeService] ") +
                                 (left.removed ? "removed" : "could not remove") +
                                 " a record's temporary file a kill left: " + left.name);
  }
}

// The start-up waits until every export of the download library resolves. The first
// failure is logged, then at most one line a minute with the failures since.
void BindNetworkLibrary() {
  bool logged = false;
  uint64_t failures = 0;  // since the last line
  uint64_t lastLine = 0;
  while (BindDownloadLibrary(NetpullLibraryPath) != 1) {
    const uint64_t now = platform::TickMs();
    if (!logged) {
      WriteLog(kLogDebug, "[InitializeService] initNetWorkLib Fail");
      logged = true;
      lastLine = now;
    } else if (++failures, now - lastLine >= kBindLogIntervalMs) {
      WriteLogString(kLogDebug, "[InitializeService] initNetWorkLib Fail (" + std::to_string(failures) +
                                    " failures since the last line)");
      lastLine = now;
      failures = 0;
    }
    platform::SleepMs(kBindRetryMs);
  }
}

// Puts the recorded devices' plug state back in step.
void ResyncRecordedDevices() {
  if (GetPackageRegValue(L"FDTest") == L"enable") {
    WriteLog(kLogDebug, "[InitializeService] No need checkUSBdevicePlugStatus");
  } else if (!RecoveryRequested()) {
    CheckUSBdevicePlugStatus();
    WriteLog(kLogDebug, "[InitializeService] CheckUSBdevicePlugStatus");
  }
}

// The line of a start-up check that the gate refused: a version check or an
// update asked by an app began first. Its records stay unchecked until the
// next check.
void LogSkippedCheck(const char* check) {
  WriteLogString(kLogWarning,
                 std::string("[InitializeService] ") + check + " skipped: a version check or an update is running");
}

// The tag of the start-up's USB identification, an item per device.
constexpr const char* kUsbIdentificationTag = "[InitializeService][USB device scan]";

// The desktop's start-up checks: the non-USB HAL and option checks while the option
// packages were never checked, then the platform family check. Both hold the
// start-up checks' place, so that an app's update asked meanwhile chooses its
// items only after they (and the start-up's later checks) wrote their records.
void DesktopStartupChecks(StartupCheckPlace& place) {
  if (RecoveryRequested()) return;
  if (ReadIniString(OptionHalSection, L"ServerVersion", OptionInfoIniPath) != L"0") return;
  if (!NetworkReachable()) return;
  GetLimitedToken(false);
  WriteLog(kLogDebug, "[CheckNonUSB_OptionVersion] Start");
  const bool check = place.Hold("NonUSB and option checks");
  if (check) {
    UpdatePercentage = 0;
    if (TokenValid.load() && ChassisType.load() == 3) {
      WriteLog(kLogDebug, "[CheckVersion] NonUSBDeviceHal");
      NonUSBDeviceHalCheckVerion();
      WriteLog(kLogDebug, "[CheckVersion] OptionHal");
      const ContentStateGuard owner(ContentStateLock());
      CheckOptionHalVersion();
    }
  }
  WriteLog(kLogDebug, "[CheckNonUSB_OptionVersion] End");
  if (VersionRecord(NBDTHalSection, L"GUID") != NBDTHalGuid) return;
  // Asks for the place again when the option checks were refused it.
  if (place.Hold("NBDTHal check")) NBDTHalCheckVerion();
}

// The notebook's (and business mode's) start-up check: the platform family check while
// it was never checked, holding the start-up checks' place.
void NotebookStartupChecks(StartupCheckPlace& place) {
  if (VersionRecord(NBDTHalSection, L"ContentServerVersion") != L"0") return;
  if (BusinessMode() || !NetworkReachable()) return;
  GetLimitedToken(false);
  if (place.Hold("NBDTHal check")) NBDTHalCheckVerion();
}

// Outside business mode, the network tries: up to five probes a second apart; on the
// first success the framework and SDK checks (while never checked) and the
// USB identification.
void NetworkTriesAndScan(StartupCheckPlace& place) {
  for (int attempt = 0; attempt < kNetworkTries; ++attempt) {
    if (NetworkReachable()) {
      GetLimitedToken(false);
      StartupFrameworkAndSdkCheck(place);
      StartupUsbIdentification(place);
      break;
    }
    WriteLog(kLogWarning, "[InitializeService] No Network");
    platform::SleepMs(kNetworkPauseMs);
  }
  WriteLog(kLogDebug, "[InitializeService] USB device scan end");
}

}  // namespace

bool StartupCheckPlace::Hold(const char* check) {
  if (!ticket_) ticket_ = TryBeginFlow(FlowKind::kStartupCheck);
  if (!ticket_) LogSkippedCheck(check);
  return ticket_.Held();
}

void StartupFrameworkAndSdkCheck(StartupCheckPlace& place) {
  if (VersionRecord(kFrameworkServiceRecord.section, L"ServerVersion") != L"0" &&
      VersionRecord(kMainSdkRecord.section, L"ServerVersion") != L"0") {
    return;
  }
  RunStep("Framework and SDK check", [&place] {
    if (!place.Hold("Framework and SDK check")) return;
    const content_http::CheckBound bound("[InitializeService][Framework and SDK check]");
    const ContentStateGuard owner(ContentStateLock());
    AppCheckVerion(L"model", L"FrameworkServiceSetup");
    AppCheckVerion(L"model", L"MainSDK");
  });
}

void StartupHalChecks(StartupCheckPlace& place) {
  const content_http::CheckBound bound("[InitializeService][HAL checks]");
  const std::string line = StartupProductLine.Get();
  if (line == "Vyx_Laptop" || line == "Ruk_Laptop" || BusinessMode()) {
    NotebookStartupChecks(place);
  } else {
    DesktopStartupChecks(place);
  }
}

void StartupUsbIdentification(StartupCheckPlace& place) {
  const std::vector<std::wstring> devices = UnrecordedMakerDevices();
  if (devices.empty() || !place.Hold("USB identification")) return;
  IdentifyPresentUSBDevices(devices, kUsbIdentificationTag);
}

bool NetworkReachable() {
  return platform::net::ProbeConnectivity(WideToUtf8(GetPackageRegValue(kConnectivityProbeSetting)));
}

std::string AddLoopbackExemption() {
  const std::filesystem::path output = platform::MapWindowsPath(KovaTempPath + L"loopbackexempt.out");
  std::error_code ignored;
  std::filesystem::create_directories(output.parent_path(), ignored);
  std::filesystem::remove(output, ignored);
  platform::process::SpawnOptions options;
  options.outputFile = output;
  options.nullInput = true;
  const platform::process::RunResult run = platform::process::RunCommandLine(kLoopbackCommand, kLoopbackLimitMs, options);
  if (!run.started) throw std::runtime_error("popen() failed!");
  std::string text;
  const bool read = platform::ReadRegularFile(output, text);
  std::filesystem::remove(output, ignored);
  if (!read) throw std::runtime_error("the output of the loopback exemption could not be read");
  return text;
}

void ReadEveryRecordFromTheMachine() {
  RunStep("RemoveTemporaryFilesAKillLeft", &RemoveTemporaryFilesAKillLeft);
  RunStep("ReadEveryRecordFromTheMachine", [] {
    const ContentStateGuard content(ContentStateLock());
    // A kit whose content folder is missing reads as none here as everywhere
    // (ShownLumoKitVersion), so no failure is cleared by a kit value alone.
    installed::RecordWhatIsInstalledInEveryRecord();
    ClearSettledFailuresInEveryRecord();
  });
}

void InitializeService() {
  const RunScope run;
  RunStep("InitLogging", [] { InitLogging(); });
  RunStep("ProbeChassisType", [] { ProbeChassisType(); });
  WriteLog(kLogInfo, "[Initialize] Initialize start");
  WriteLog(kLogDebug, "====================== Log Start ======================");
  WriteLogString(kLogDebug, std::string("Kova VyxPulseAgent, version ") + kServiceVersion + " rev. " + kRevision);

  RunStep("ProductLine", [] {
    StartupProductLine = GetProductLine();
    SelectServerMode();
    WriteLogString(kLogDebug, "[InitializeService] Product Line : " + StartupProductLine.Get());
    WriteLogString(kLogDebug, "[InitializeService] Platform : " + std::to_string(ChassisType.load()));
  });
  RunStep("PartnerSocket", [] {
    if (!RecoveryRequested()) return;
    SuppressPartnerDownloadNotice = false;
    PartnerSocket.Start();
    WriteLog(kLogDebug, "[InitializeService] Socket start");
  });
  IsInitialized = false;
  RunStep("initNetWorkLib", &BindNetworkLibrary);
  RunStep("Deviceinforestore", [] {
    EnsureDataFiles();
    WriteLog(kLogDebug, "[InitializeService] Deviceinforestore");
    RunNonUsbDetection();
    CheckGraphicsCardDetection();
    WriteLog(kLogDebug, "[InitializeService] NonUSBDeviceinfo & VGA End");
  });
  RunStep("RestoreVersioninfo", [] {
    RestoreVersioninfo(StartupProductLine.Get());
    SelfServicestartcheck();
    WriteLog(kLogDebug, "[InitializeService] SelfServicecheck");
  });
  RunStep("CheckUSBdevicePlugStatus", &ResyncRecordedDevices);
  RunStep("CheckNBKBType", [] { CheckNBKBType(); });
  RunStep("ChooseProtocolVersion", [] { ChooseProtocolVersion(); });
  // From the first start-up check to the end of the last: an app's update
  // asked meanwhile waits for all of them, and none meets its run.
  StartupCheckPlace checks;
  RunStep("HAL checks", [&checks] { StartupHalChecks(checks); });
  RunStep("IsRecoveryDone", [] {
    if (RecoveryRequested()) return;  // the recovery worker sets it when it ends (this read decides)
    IsRecoveryDone = true;
    SuppressPartnerDownloadNotice = false;
  });
  RunStep("matchingLumoKit", [] {
    matchingLumoKit();
    WriteLog(kLogDebug, "[InitializeService] End");
  });
  RunStep("USB device scan", [&checks] {
    if (BusinessMode()) {
      StartupUsbIdentification(checks);
    } else {
      NetworkTriesAndScan(checks);
    }
  });
  checks.End();
  RunStep("TestMode", [] {
    if (ReadHklmString(L"SOFTWARE\\Kova", L"", L"TestMode") == L"1") {
      TestMode = std::wstring(L"1");
      WriteLog(kLogDebug, "[InitializeService] VPA TestMode");
    }
  });
  RunStep("CountPendingUpdates", [] { CountPendingUpdates(); });
  RunStep("AddLoopbackExemption", [] { WriteLogString(kLogDebug, "[InitializeService] Result : " + AddLoopbackExemption()); });
  IsInitialized = true;
  NotifyFlowGate();  // plug flows wait for this
  WriteLog(kLogInfo, "[Initialize] Initialize end");
}
