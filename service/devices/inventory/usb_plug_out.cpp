// USB plug-out flows and the maker devices without a record.
#include "service/devices/inventory/usb_plug_out.h"

#include "platform/clock.h"
#include "platform/text.h"
#include "service/answers/editor_device_notice.h"
#include "service/answers/plug_notices.h"
#include "service/devices/inventory/plug_rescan.h"
#include "service/host/constants.h"
#include "service/host/ini_records.h"
#include "service/host/log.h"
#include "service/host/state.h"
#include "service/ipc/socket_server.h"
#include "service/ipc/ui_messages.h"
#include "service/records/record_schema.h"
#include "service/records/device_settings.h"
#include "service/records/pending_updates.h"

namespace {


using records::Device;
using records::SetDevice;

// Carries out USB unplugging for devices with a record, and both plug directions for maker devices
// without one. removeUSBDevice updates the record first, then tells the control centre, waits for
// its rescan and only then informs the editor. The two 2D19 functions rescan, send a notice,
// pause, and touch the [NBDTHAL] section only for the platform's own lighting device. The flows
// share global state: the current device's name and type, the rescan flag and the connection
// flags.
void Log(const std::string& text) { WriteLogString(kLogDebug, text); }
std::string U8(const std::wstring& text) { return WideToUtf8(text); }

}  // namespace

// FindDeviceSection leaves the section it found in CurrentDeviceName. The local copy keeps every
// later write on this record even if that shared name changes meanwhile.
void removeUSBDevice(std::wstring vidPid) {
  if (!FindDeviceSection(L"PID", vidPid, DeviceInfoIniPath)) return;
  const std::wstring section = CurrentDeviceName.Get();
  SetDevice(section, L"Plugin", L"0");
  CountPendingUpdates();
  const std::wstring name = Device(section, L"Name");
  CurrentDeviceType.Set(Device(section, L"DeviceType"));
  if (EditorIsNew()) {
    Log("[IniExisted] Send Message To LumoVidodez " + U8(VidodezPreviewVersion.Get()));
    SocketServer::GetInstance()->SendTextToVidodez(editor_message::kRescanStart, "\n");
  }
  SelfRescan("PlugOut Device rescan");
  SetDevice(section, L"SyncStatus", L"false");
  DevicePlugChanged = true;
  // Without the pipe the flow ends here, with the record already marked unplugged and out of sync;
  // no notice goes out and nothing is waited for.
  if (!PipeConnected) return;

  const std::wstring deviceType = CurrentDeviceType.Get();
  if (ControlCenterProtocolV2) {
    // Armed before the message goes out, so that a quick answer is not lost.
    const bool answerExpected = ControlCentreAnswersRescan();
    ArmRescanWait(answerExpected);
    if (answerExpected) Log("[removeUSBDevice] RampartHouseService above 2.7.2");
    SendDeviceValueSet(kActionPlugOut, deviceType, name, vidPid, false, section);
  } else {
    SendBinaryDeviceMessage(kActionPlugOut, deviceType, name, vidPid);
  }
  SendNotice(true, 8, name);
  Log("[removeUSBDevice] Send DevicePlugOut to RH : " + U8(name));
  WaitForControlCentreRescan();
  DeviceRescanPending = false;
  Log("[removeUSBDevice] Send Message To LumoVidodez");
  // The editor hears last, after the wait: a new one gets the rescan state, an older one the
  // device list, and with none connected the plain "[PlugOut]" text goes to the socket server.
  if (IsLumoVidodezConnected) {
    if (EditorIsNew()) {
      SendEditorRescanState();
    } else {
      SendDevListToVidodez(VidodezPreviewVersion.Get());
    }
  } else {
    SocketServer::GetInstance()->SendDeviceListText("[PlugOut]\n");
  }
}

void removeUSBDevice2D19(std::wstring vidPid) {
  // Compares only the first four characters, case included: "2D191866" passes, while "2d191866" or
  // a text shorter than four characters returns at once.
  if (vidPid.compare(0, 4, kMakerUsbVendor) != 0) return;
  Log("[removeUSBDevice2D19] PID : " + U8(vidPid));
  SelfRescan("[removeUSBDevice2D19] PlugOut Device rescan");
  SendVPAmsgNotice();
  // Blocks the calling thread for two seconds before the record is changed and the list is sent.
  platform::SleepMs(2000);
  Log("[PlugoutUSBDevice2D19] Send Plug Out Message to RampartHouse");
  const std::wstring series = PlatformSeriesName();
  // The record is changed only if it belongs to this machine: the series must be known and equal
  // the recorded SeriesName.
  if (vidPid == kPlatformUsbDevice && !series.empty() &&
      ReadIniString(L"NBDTHAL", L"SeriesName", VersionInfoIniPath) == series) {
    WriteIniString(L"NBDTHAL", L"Plugin", L"0", VersionInfoIniPath);
    SendDevListToVidodez(VidodezPreviewVersion.Get());
  }
}

void PluginUSBDevice2D19(std::wstring vidPid) {
  Log("[PluginUSBDevice2D19] PID : " + U8(vidPid));
  SelfRescan("PlugIn Device rescan");
  SendVPAmsgNotice();
  platform::SleepMs(2000);
  Log("[PluginUSBDevice2D19] Send Plug In Message to RampartHouse");
  DeviceRescanPending = false;
  // Other maker devices end with the rescan and the notice, since they have no plug state to
  // write.
  if (vidPid == kPlatformUsbDevice) {
    WriteIniString(L"NBDTHAL", L"Plugin", L"1", VersionInfoIniPath);
    SendDevListToVidodez(VidodezPreviewVersion.Get());
  }
}
