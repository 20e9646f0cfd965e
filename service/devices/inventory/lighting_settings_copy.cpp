// Copies the lighting service's headset and keyboard settings into the
// records of the headsets and keyboards (and marks them out of sync where the
// stored lighting no longer applies).
#include "service/devices/inventory/lighting_settings_copy.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/registry.h"
#include "platform/text.h"
#include "service/host/constants.h"
#include "service/host/ini_records.h"
#include "service/host/log.h"
#include "service/host/registry_helpers.h"
#include "service/host/state.h"
#include "service/answers/editor_device_notice.h"
#include "service/ipc/socket_server.h"

namespace {

namespace reg = platform::registry;

// Flushes after each text so that it appears at once even when stdout is buffered.
void Console(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

// Reads both settings once, then applies them to each record by its DeviceType. The read status
// matters as much as the value: a failed headset read leaves headset records alone, while a
// keyboard value that is not found has a meaning of its own.
void GetRegforkbdefaultandheadset(int notify) {
  std::wstring headset;
  std::wstring keyboard;
  int32_t headsetStatus;
  int32_t keyboardStatus;
  {
    const reg::Key key = reg::Key::Open(reg::Hive::ClassesRoot, kLightingSettingsKey);
    headsetStatus = QueryRegString(key, L"Headset_LED_OnOff", headset, L"0");
    keyboardStatus = QueryRegString(key, L"Keyboard_IsDefaultProfile", keyboard, L"0");
  }

  for (const std::wstring& section : ReadIniSectionNames(DeviceInfoIniPath)) {
    const std::wstring type = ReadIniString(section, L"DeviceType", DeviceInfoIniPath);
    if (type == L"Headset" && headsetStatus == reg::kSuccess) {
      WriteIniString(section, L"LED_ON", headset, DeviceInfoIniPath);
      // Only "0" puts the record out of sync; other values are copied to LED_ON and leave
      // SyncStatus as it is.
      if (headset == L"0") {
        WriteLog(kLogInfo, "[GetRegforkbdefaultandheadset] LED_OFF");
        WriteIniString(section, L"SyncStatus", L"false", DeviceInfoIniPath);
      }
    } else if (type == L"Keyboard" && keyboardStatus == reg::kSuccess) {
      // The registry value is translated, not copied: "1" becomes "2" and marks the record out of
      // sync, and other values become "0".
      if (keyboard == L"1") {
        WriteIniString(section, L"KBDefaultProfile", L"2", DeviceInfoIniPath);
        WriteIniString(section, L"SyncStatus", L"false", DeviceInfoIniPath);
      } else {
        WriteIniString(section, L"KBDefaultProfile", L"0", DeviceInfoIniPath);
      }
    } else if (type == L"Keyboard" && keyboardStatus == reg::kFileNotFound) {
      // A value that is not found gives "1". Other read errors match no branch, so the key keeps
      // its old content.
      WriteIniString(section, L"KBDefaultProfile", L"1", DeviceInfoIniPath);
    }
  }

  Console("Headset Reg Value : " + WideToUtf8(headset) + "\n");
  Console("Keyboard Reg Value : " + WideToUtf8(keyboard) + "\n");

  // Comes after the loop so that the records are already updated when the list is sent.
  if (notify && IsLumoVidodezConnected) SendDevListToVidodez(VidodezPreviewVersion.Get());
}
