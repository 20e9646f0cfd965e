// The watcher of the lighting service's headset and keyboard settings: the
// lighting service keeps whether the headset LEDs are on and whether the
// keyboard uses its default profile in a registry key of its own; the service
// copies them into the records of the headsets and keyboards (and marks them
// out of sync where the stored lighting no longer applies), then tells a
// connected lighting editor.
#include <cstdio>
#include <string>

#include "platform/clock.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "service/host/constants.h"
#include "service/host/ini_records.h"
#include "service/host/log.h"
#include "service/host/registry_helpers.h"
#include "service/host/state.h"
#include "service/ipc/socket_server.h"
#include "service/workers/ui_requests.h"
#include "service/workers/workers.h"

namespace {

namespace reg = platform::registry;

const std::wstring kSettingsKey = L"WOW6432Node\\CLSID\\{EB2FD7A7-8173-43F0-92E7-16A191FA9277}";
constexpr uint64_t kChangePauseMs = 2000;

void Console(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

void GetRegforkbdefaultandheadset(int notify) {
  std::wstring headset;
  std::wstring keyboard;
  int32_t headsetStatus;
  int32_t keyboardStatus;
  {
    const reg::Key key = reg::Key::Open(reg::Hive::ClassesRoot, kSettingsKey);
    headsetStatus = QueryRegString(key, L"Headset_LED_OnOff", headset, L"0");
    keyboardStatus = QueryRegString(key, L"Keyboard_IsDefaultProfile", keyboard, L"0");
  }

  for (const std::wstring& section : ReadIniSectionNames(DeviceInfoIniPath)) {
    const std::wstring type = ReadIniString(section, L"DeviceType", DeviceInfoIniPath);
    if (type == L"Headset" && headsetStatus == reg::kSuccess) {
      WriteIniString(section, L"LED_ON", headset, DeviceInfoIniPath);
      if (headset == L"0") {
        WriteLog(kLogInfo, "[GetRegforkbdefaultandheadset] LED_OFF");
        WriteIniString(section, L"SyncStatus", L"false", DeviceInfoIniPath);
      }
    } else if (type == L"Keyboard" && keyboardStatus == reg::kSuccess) {
      if (keyboard == L"1") {
        WriteIniString(section, L"KBDefaultProfile", L"2", DeviceInfoIniPath);
        WriteIniString(section, L"SyncStatus", L"false", DeviceInfoIniPath);
      } else {
        WriteIniString(section, L"KBDefaultProfile", L"0", DeviceInfoIniPath);
      }
    } else if (type == L"Keyboard" && keyboardStatus == reg::kFileNotFound) {
      WriteIniString(section, L"KBDefaultProfile", L"1", DeviceInfoIniPath);
    }
  }

  Console("Headset Reg Value : " + WideToUtf8(headset) + "\n");
  Console("Keyboard Reg Value : " + WideToUtf8(keyboard) + "\n");

  if (notify && IsLumoVidodezConnected) SendDevListToVidodez(VidodezPreviewVersion.Get());
}

void RegNotify() {
  if (!reg::Key::Open(reg::Hive::ClassesRoot, kSettingsKey).IsOpen()) {
    Console("Error in RegOpenKeyEx (" + std::to_string(reg::kFileNotFound) + ").\n");
    if (!reg::Key::Create(reg::Hive::ClassesRoot, kSettingsKey).IsOpen()) {
      WriteLog(kLogWarning, "[RegNotify] The settings key could not be created");
    }
  }
  // One watcher for the whole life of the worker: changes made while a copy
  // runs or during the pause after it are seen by the next wait.
  reg::KeyWatcher watcher(reg::Hive::ClassesRoot, kSettingsKey);
  if (!watcher.IsValid()) Console("Error in RegNotifyChangeKeyValue (" + std::to_string(reg::kInvalidHandle) + ").\n");
  for (;;) {
    if (!watcher.Wait(UINT32_MAX)) {
      Console("Error in WaitForSingleObject (" + std::to_string(reg::kInvalidHandle) + ").\n");
      platform::SleepMs(kChangePauseMs);
      continue;
    }
    WriteLog(kLogDebug, "[RegNotify] Change has occurred.");
    GetRegforkbdefaultandheadset(1);
    platform::SleepMs(kChangePauseMs);
  }
}
