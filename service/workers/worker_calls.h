// The calls that the schedules, the recovery and the settings watcher make
// into the flows of other subsystems (the sweep, the component updates, the
// recovery steps, the settings copy), gathered in one table per worker. The workers' own sequencing, gates, sleeps and
// registry handshake run the same whatever the table holds; the public worker
// bodies (workers.h) run with the defaults, which are the real flows.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

struct ScheduleCalls {
  // The network gate: true when ConnectivityProbeUrl is unset, else its probe.
  std::function<bool()> networkUp;
  std::function<bool()> checkVersion;       // the full version sweep; false when none was made
  std::function<void()> nbdtHalUpdate;      // the HAL family, HAL items only
  std::function<void()> installAddOn;       // the lighting effect add-on
  std::function<void(const std::wstring& key, const std::wstring& value)> appUpdate;
  std::function<void()> selfUpdate;         // the service itself
  std::function<void()> refreshNotice;      // the control centre's refresh after a HAL update
};
ScheduleCalls DefaultScheduleCalls();

struct RecoveryCalls {
  std::function<void()> checkVersion;
  std::function<void()> updaterRuntime;
  std::function<void()> vcRuntime;
  std::function<void()> nbdtHal;
  std::function<void()> framework;
  std::function<void()> mainSdk;
  std::function<void()> optionHal;
  std::function<void()> deviceHals;
  std::function<void()> addOn;
  std::function<void()> lightingService;
  std::function<void(const std::string& productLine)> controlCentreService;
  std::function<void(const std::string& productLine)> renameLayoutFiles;
};
RecoveryCalls DefaultRecoveryCalls();

// The worker bodies over a table of calls.
void RunAutocheck(const ScheduleCalls& calls);
void RunAutoUpdate(const ScheduleCalls& calls);
void RunRecovery(const RecoveryCalls& calls);
// The settings watcher with the copy it makes at each change; never returns.
void RunRegNotify(const std::function<void()>& copySettings);

// How long a recovery step waits for StepStart to leave "1" before the
// recovery gives up (program milliseconds), and its poll interval.
inline constexpr uint64_t kStepStartLimitMs = 30ull * 60 * 1000;
inline constexpr uint64_t kStepStartPollMs = 2000;
