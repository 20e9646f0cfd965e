// The USB devices present right now: the re-probe of the maker's devices that
// have no record yet, and the re-sync of the records' plug state. Both walk
// one listing of the present devices; when the listing fails they change
// nothing (a failed listing must not look like every device pulled out).
#include <algorithm>
#include <optional>
#include <vector>

#include "platform/text.h"
#include "platform/usb.h"
#include "service/content/check_bound.h"
#include "service/content/content_state.h"
#include "service/devices/inventory/present_usb.h"
#include "service/records/device_settings.h"
#include "service/records/model_list_entries.h"
#include "service/devices/inventory/usb_identify.h"
#include "service/devices/inventory/usb_plug_out.h"
#include "service/host/constants.h"
#include "service/host/ini_records.h"
#include "service/host/log.h"
#include "service/host/state.h"
#include "service/host/usb_presence.h"

namespace {

bool IsIn(const std::vector<std::wstring>& present, const std::wstring& vidpid) {
  return std::find(present.begin(), present.end(), vidpid) != present.end();
}

const std::wstring& PlugRecordFile(const std::wstring& section) {
  return section == L"NBDTHAL" ? VersionInfoIniPath : DeviceInfoIniPath;
}

// One write of the record's plug flag, so that a run reading it meanwhile
// never sees a present device unplugged for a moment.
void WritePlugin(const std::vector<std::wstring>& present, const std::wstring& section, const std::wstring& vidpid) {
  WriteIniString(section, L"Plugin", IsIn(present, vidpid) ? L"1" : L"0", PlugRecordFile(section));
}

}  // namespace


std::vector<std::wstring> UnrecordedMakerDevices() {
  std::vector<std::wstring> found;
  const auto present = PresentVidPids();
  if (!present) return found;
  std::wstring previous;
  for (const std::wstring& vidPid : *present) {
    if (vidPid.substr(0, 4) != kMakerUsbVendor) continue;
    if (vidPid == previous || vidPid == kPlatformUsbDevice) continue;
    previous = vidPid;
    if (!FindDeviceSection(L"PID", vidPid, DeviceInfoIniPath)) found.push_back(vidPid);
  }
  return found;
}

void IdentifyPresentUSBDevices(const std::vector<std::wstring>& vidPids, const char* itemTag) {
  for (const std::wstring& vidPid : vidPids) {
    // A record written since the listing (an entry twice in it) is not identified again.
    if (FindDeviceSection(L"PID", vidPid, DeviceInfoIniPath)) continue;
    std::optional<content_http::ItemBound> bound;
    if (itemTag != nullptr) bound.emplace(itemTag, WideToUtf8(vidPid));
    if (BusinessModeValue == L"0") {
      addUSBDeviceinfo(vidPid, false, L"none", L"0");
      continue;
    }
    for (const ModelListEntry& entry : ModelListEntriesFor(vidPid)) {
      addUSBDeviceinfo(vidPid, false, entry.name, entry.key);
    }
  }
}

void ScanPresentUSBDevices() { IdentifyPresentUSBDevices(UnrecordedMakerDevices(), nullptr); }


void SetPluginIfPresent(const std::wstring& section, const std::wstring& vidpid) {
  const auto present = PresentVidPids();
  if (present && IsIn(*present, vidpid)) WriteIniString(section, L"Plugin", L"1", PlugRecordFile(section));
}

void CheckUSBdevicePlugStatus() {
  // The temp folder is emptied below only by the holder of the content state.
  // A run that holds it (an app's update asked right after the start, its
  // download under way) is not waited for: its folder stays as it is, and the
  // plug flags are put back in step beside it, each with one write.
  ContentStateGuard owner(ContentStateLock(), std::try_to_lock);
  if (!owner.owns_lock()) {
    WriteDebugLog(kLogDebug,
                  L"[InitializeService] CheckUSBdevicePlugStatus leaves the temp folder to the update that holds it");
  }
  const auto present = PresentVidPids();
  if (!present) {
    WriteDebugLog(kLogDebug, L"[InitializeService] CheckUSBdevicePlugStatus: plug states left as they were");
  } else {
    const std::wstring firmwareName = KeyboardFirmwareName();
    if (!firmwareName.empty() && ReadIniString(L"KBFW", L"Name", VersionInfoIniPath) == firmwareName) {
      WritePlugin(*present, L"NBDTHAL", kPlatformUsbDevice);
    }
    for (const std::wstring& section : ReadIniSectionNames(DeviceInfoIniPath)) {
      if (owner.owns_lock()) ResetDownloadState();
      const std::wstring pid = ReadIniString(section, L"PID", DeviceInfoIniPath);
      if (pid == L"none") continue;
      WriteDebugLog(kLogDebug, L"[InitializeService] CheckUSBdevicePlugStatus " + pid);
      WritePlugin(*present, section, pid);
    }
  }
  WriteDebugLog(kLogDebug, L"[InitializeService] CheckUSBdevicePlugStatus End");
}
