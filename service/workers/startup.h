// Pieces of the start-up sequence that other workers and the tests use.
#pragma once
#include <string>

#include "service/host/flow_gate.h"

// Package setting (HKLM\SOFTWARE\Kova\VyxPulseAgentPackage): the URL whose
// host and port the network probe connects to; empty means no probe.
inline constexpr const wchar_t* kConnectivityProbeSetting = L"ConnectivityProbeUrl";

// The start-up checks' one place at the check/update gate (the start-up
// check's, FlowKind::kStartupCheck): taken by the first start-up check that
// runs, held through the steps between them and ended after the last (the
// USB identification), so that an app's update asked meanwhile waits for all
// of them before it chooses its items, and none of them meets that update's
// run. The gate refuses it at its start while an app's check or update runs:
// the check that asked is skipped with a line that names it, and a later
// check asks again.
class StartupCheckPlace {
 public:
  StartupCheckPlace() = default;
  StartupCheckPlace(const StartupCheckPlace&) = delete;
  StartupCheckPlace& operator=(const StartupCheckPlace&) = delete;

  // True when the place is held, taken now if it was not yet; false, and
  // "[InitializeService] <check> skipped: ..." logged, when the gate refuses it.
  bool Hold(const char* check);
  bool Held() const { return ticket_.Held(); }
  // After the last start-up check (and when the object goes).
  void End() { ticket_.End(); }

 private:
  FlowTicket ticket_;
};

// The start-up sequence's HAL checks, held to the check bound: on the desktop
// the non-USB and option HAL checks while the options were never checked, then
// the family check; on a notebook (or in business mode) the family check while
// it was never checked. They hold `place`; refused there, they are skipped
// with a line that names them.
void StartupHalChecks(StartupCheckPlace& place);

// The start-up sequence's framework and SDK check while either was never
// checked, held to the check bound and holding `place` like the HAL checks.
void StartupFrameworkAndSdkCheck(StartupCheckPlace& place);

// The start-up sequence's identification of the maker's present USB devices
// without a record, each device an item with its own request bound (the line
// "[InitializeService][USB device scan] The item's time is up for <VIDPID>:
// ..." past it), holding `place` when there is one to identify; refused
// there, "[InitializeService] USB identification skipped: ..." and none is
// identified until a later check's scan or the device's next plug-in.
void StartupUsbIdentification(StartupCheckPlace& place);

// Before the service answers an app: every record says what the machine shows
// installed (as a run of everything reads it), and a failure whose entries the
// machine shows installed goes, so a restart after the machine changed while
// the service was down answers as a check would. Under the content state.
void ReadEveryRecordFromTheMachine();

// The network probe of the ConnectivityProbeUrl setting.
bool NetworkReachable();

// Grants the lighting editor's store app loopback access: runs the fixed
// exemption command line through the process runner (never a shell) and
// returns its whole output. Throws std::runtime_error("popen() failed!") when
// the program cannot be started.
std::string AddLoopbackExemption();
