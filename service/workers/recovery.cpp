// The recovery run: when the registry asks for it (RecoveryAP "Recovery"), it
// reinstalls the companion software step by step, each gated step through a
// small registry handshake with the program that asked (StepStart, StepNum,
// StepEnd), and clears the request once the four key components are installed.
// It also installs the updater runtime on every start.
#include <cstdint>
#include <exception>
#include <functional>
#include <string>

#include "platform/clock.h"
#include "platform/text.h"
#include "service/companion/companion.h"
#include "service/content/access_token.h"
#include "service/content/check_bound.h"
#include "service/content/content_state.h"
#include "service/devices/family/nbdt_hal.h"
#include "service/host/constants.h"
#include "service/host/flow_gate.h"
#include "service/host/log.h"
#include "service/host/registry_helpers.h"
#include "service/host/state.h"
#include "service/host/versions.h"
#include "service/ipc/partner_socket.h"
#include "service/records/installed_readings.h"
#include "service/workers/worker_calls.h"
#include "service/workers/workers.h"

namespace {

constexpr uint64_t kRecoveryStartMs = 3000;
constexpr uint64_t kInitializedPollMs = 1000;
constexpr uint64_t kEndPauseMs = 2000;

void Debug(const std::string& line) { WriteLogString(kLogDebug, line); }

// The handshake before a gated step: StepStart raised when the requesting
// program wants to pace the steps, StepNum written, then a poll until StepStart
// leaves "1". False when it stays "1" past the limit.
bool StepHandshake(const wchar_t* stepNum, bool raiseStart) {
  if (raiseStart && GetPackageRegValue(L"StepInstall") == L"1") SetPackageRegValue(L"StepStart", L"1");
  SetPackageRegValue(L"StepNum", stepNum);
  uint64_t waitedMs = 0;
  while (GetPackageRegValue(L"StepStart") == L"1") {
    if (waitedMs >= kStepStartLimitMs) {
      WriteLogString(kLogWarning, "[Recovery] StepStart stayed 1 for 30 minutes before step " + WideToUtf8(stepNum) +
                                      "; the recovery ends without the remaining steps");
      return false;
    }
    platform::SleepMs(kStepStartPollMs);
    waitedMs += kStepStartPollMs;
  }
  return true;
}

void StepEnd() { SetPackageRegValue(L"StepEnd", L"100"); }

bool Skipped(const wchar_t* gate) { return GetPackageRegValue(gate) == L"N"; }

// Runs one step's actions holding the content state, with the token taken
// first. A failure the step lets out is logged and the recovery goes on.
void RunStep(const std::function<void()>& actions) {
  GetLimitedToken(false);
  ContentStateGuard hold(ContentStateLock());
  try {
    actions();
  } catch (...) {
    WriteLog(kLogError, "[Server][Recovery] no response");
  }
}

// One component's reinstall (all its cycles), its content-service requests
// held to an item's bound: past it the component's look-ups fail at once and
// the recovery goes on with the next one. The device HALs are bounded per
// device, by their item ends.
void Component(const char* name, const std::function<void()>& reinstall) {
  const content_http::ItemBound bound("[Recovery]", name);
  reinstall();
}

// Steps 1 to 7; false when a handshake gave up.
bool RunRecoverySteps(const RecoveryCalls& calls) {
  const std::string productLine = StartupProductLine.Get();

  RunStep([&]() {
    Debug("[Recovery] Recoveryvcredist");
    Component("vcredist", calls.vcRuntime);
    if (productLine != "MB") {
      Debug("[Recovery] RecoveryNBDTHal");
      Component("NBDTHal", calls.nbdtHal);
    }
  });

  if (!Skipped(L"StepTest-FrameworkMainSDK")) {
    if (!StepHandshake(L"1", true)) return false;
    RunStep([&]() {
      Debug("[Recovery] RecoveryKovaFramework");
      Component("FrameworkServiceSetup", calls.framework);
    });
    if (!StepHandshake(L"2", false)) return false;
    RunStep([&]() {
      Debug("[Recovery] RecoveryMainSDK");
      Component("MainSDK", calls.mainSdk);
    });
    StepEnd();
  }

  // The option HAL (step number 4) runs before the device HALs (number 3).
  // The token is taken after each wait, so a long wait leaves no stale token.
  if (!Skipped(L"StepTest-OHal")) {
    if (!StepHandshake(L"4", true)) return false;
    GetLimitedToken(false);
    if (ChassisType == 3) {
      ContentStateGuard hold(ContentStateLock());
      Debug("[Recovery] InstallOptionHal");
      try {
        Component("OptionHal", calls.optionHal);
      } catch (...) {
        WriteLog(kLogError, "[Server] no response");
      }
    }
    StepEnd();
  }
  if (!Skipped(L"StepTest-DHal")) {
    if (!StepHandshake(L"3", true)) return false;
    GetLimitedToken(false);
    {
      ContentStateGuard hold(ContentStateLock());
      Debug("[Recovery] RecoveryDevice");
      try {
        calls.deviceHals();
      } catch (...) {
        Debug("[Server] no response");
      }
    }
    StepEnd();
  }

  if (!Skipped(L"StepTest-LS")) {
    if (!StepHandshake(L"5", true)) return false;
    RunStep([&]() {
      Debug("[Recovery] RecoveryLightingService & LayerManager");
      Component("LUMO lighting effect add-on", calls.addOn);
      Component("LightingService", calls.lightingService);
    });
    StepEnd();
  }

  if (!Skipped(L"StepTest-RHS")) {
    if (!StepHandshake(L"6", true)) return false;
    RunStep([&]() {
      Debug("[Recovery] RecoveryRampartHouseService");
      Component("RampartHouseService", [&] { calls.controlCentreService(productLine); });
    });
    StepEnd();
    Debug("[Recovery] RecoveryRampartHouseService End");
  }

  RunStep([&]() { calls.renameLayoutFiles(productLine); });
  return true;
}

// The four components whose presence (a version by the one rule) makes the
// recovery a success.
bool RecoveredComponentsPresent() {
  const std::wstring versions[] = {
      InstalledProgramVersion(LightingServiceGuid),
      FrameworkServiceVersion(),
      MainSdkVersion(),
      ControlCentreServiceVersion(),
  };
  for (const std::wstring& version : versions) {
    if (!HoldsInstalledVersion(version)) return false;
  }
  return true;
}

// Makes this run's hand-off (IsRecoveryDone, which lets the pipe client
// connect) when the run ends, however it ends: a step that lets a failure out
// must not keep the pipe closed for the life of the process.
class RecoveryHandOff {
 public:
  explicit RecoveryHandOff(bool setsDone) : setsDone_(setsDone) {}
  ~RecoveryHandOff() {
    if (setsDone_) IsRecoveryDone = true;
  }
  RecoveryHandOff(const RecoveryHandOff&) = delete;
  RecoveryHandOff& operator=(const RecoveryHandOff&) = delete;

 private:
  bool setsDone_;
};

void EndRecovery(bool setsDone) {
  if (setsDone) IsRecoveryDone = true;
  platform::SleepMs(kEndPauseMs);
  PartnerSocket.ClosePartner();
  Debug("[Recovery] End");
}

}  // namespace

RecoveryCalls DefaultRecoveryCalls() {
  RecoveryCalls calls;
  calls.checkVersion = &CheckVersion;
  calls.updaterRuntime = &KovaUpdateVersion;
  calls.vcRuntime = &RecoveryVcredist;
  calls.nbdtHal = &RecoveryNBDTHal;
  calls.framework = &RecoveryKovaFramework;
  calls.mainSdk = &RecoveryMainSDK;
  calls.optionHal = &InstallOptionHal;
  calls.deviceHals = &RecoveryDevice;
  calls.addOn = &InstallLumoLEADDON;
  calls.lightingService = &RecoveryLightingService;
  calls.controlCentreService = [](const std::string& productLine) { RecoveryRampartHouseService(productLine); };
  calls.renameLayoutFiles = [](const std::string& productLine) { RenameLayoutContentFiles(productLine); };
  return calls;
}

void RunRecovery(const RecoveryCalls& calls) {
  // The recovery is a run of its own: what its steps leave (a failed install's
  // UpdateError among them) stays with it, never with an app's update.
  const RunScope run;
  platform::SleepMs(kRecoveryStartMs);
  do {
    platform::SleepMs(kInitializedPollMs);
  } while (!IsInitialized);
  // The start-up sequence read the request once and left IsRecoveryDone clear
  // exactly when it found one: then this run sets it, whatever the request
  // says by now, and otherwise never, so exactly one side sets it.
  const bool setsDone = !IsRecoveryDone;
  const RecoveryHandOff handOff(setsDone);

  calls.updaterRuntime();

  if (GetPackageRegValue(L"RecoveryAP") != L"Recovery") {
    Debug("[Recovery] No Need Recovery");
    SuppressPartnerDownloadNotice = false;
    return;
  }
  Debug("[Recovery] Start");
  calls.checkVersion();
  // The check is a run of its own: the recovery asks for its own token (the
  // one the check just stored, when it got one).
  GetLimitedToken(false);
  if (!TokenValid) {
    WriteLog(kLogWarning, "[Recovery] No Network or WebServer is not running");
    platform::SleepMs(kEndPauseMs);
    PartnerSocket.ClosePartner();
    if (setsDone) IsRecoveryDone = true;
    Debug("[Recovery] End");
    return;
  }

  // Another run holds the update slot: the recovery waits for its turn (at
  // most the gate's bound) rather than run over it. Then it waits for the
  // check and the plug entries before it, which write the records its steps
  // read, as every update run does.
  bool stepsRan = false;
  if (IsUpdating) Debug("[Recovery] Wait for the running update to end");
  if (FlowTicket slot = TryBeginFlow(FlowKind::kRecovery); !slot) {
    WriteLog(kLogWarning, "[Recovery] the update slot stayed taken; no step is run");
  } else if (!slot.WaitForEarlierFlows()) {
    WriteLog(kLogWarning, "[Recovery] a version check or a device plug flow is still running; no step is run");
  } else {
    stepsRan = RunRecoverySteps(calls);
  }

  if (stepsRan) {
    if (RecoveredComponentsPresent()) {
      Debug("[Recovery] Success");
      SetPackageRegValue(L"RecoveryAP", L"none");
    } else if (GetPackageRegValue(L"RecoveryTest") == L"Test") {
      Debug("[Recovery] Test Success");
    } else {
      Debug("[Recovery] Fail");
    }
  }
  EndRecovery(setsDone);
}

void Recovery() { RunRecovery(DefaultRecoveryCalls()); }
