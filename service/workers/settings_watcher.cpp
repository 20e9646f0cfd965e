// The watcher of the lighting service's headset and keyboard settings: the
// lighting service keeps whether the headset LEDs are on and whether the
// keyboard uses its default profile in a registry key of its own; the service
// copies them into the records of the headsets and keyboards (and marks them
// out of sync where the stored lighting no longer applies), then tells a
// connected lighting editor.
#include <cstdio>
#include <functional>
#include <string>

#include "platform/clock.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "service/devices/inventory/lighting_settings_copy.h"
#include "service/host/constants.h"
#include "service/host/ini_records.h"
#include "service/host/log.h"
#include "service/host/registry_helpers.h"
#include "service/host/state.h"
#include "service/ipc/socket_server.h"
#include "service/workers/worker_calls.h"
#include "service/workers/workers.h"

namespace {

namespace reg = platform::registry;

constexpr uint64_t kChangePauseMs = 2000;

void Console(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

void RegNotify() { RunRegNotify([]() { GetRegforkbdefaultandheadset(1); }); }

void RunRegNotify(const std::function<void()>& copySettings) {
  if (!reg::Key::Open(reg::Hive::ClassesRoot, kLightingSettingsKey).IsOpen()) {
    Console("Error in RegOpenKeyEx (" + std::to_string(reg::kFileNotFound) + ").\n");
    if (!reg::Key::Create(reg::Hive::ClassesRoot, kLightingSettingsKey).IsOpen()) {
      WriteLog(kLogWarning, "[RegNotify] The settings key could not be created");
    }
  }
  // One watcher for the whole life of the worker: changes made while a copy
  // runs or during the pause after it are seen by the next wait.
  reg::KeyWatcher watcher(reg::Hive::ClassesRoot, kLightingSettingsKey);
  if (!watcher.IsValid()) Console("Error in RegNotifyChangeKeyValue (" + std::to_string(reg::kInvalidHandle) + ").\n");
  for (;;) {
    if (!watcher.Wait(UINT32_MAX)) {
      Console("Error in WaitForSingleObject (" + std::to_string(reg::kInvalidHandle) + ").\n");
      platform::SleepMs(kChangePauseMs);
      continue;
    }
    WriteLog(kLogDebug, "[RegNotify] Change has occurred.");
    // A copy that fails is logged; the watcher waits for the next change.
    RunLoggingEscapes(kLogError, "[RegNotify] The settings copy ended by", copySettings);
    platform::SleepMs(kChangePauseMs);
  }
}
