// Plug-in and plug-out notices to the control centre and the lighting editor.
#include "service/answers/plug_notices.h"

#include "platform/clock.h"
#include "platform/text.h"
#include "service/answers/editor_device_notice.h"
#include "service/answers/pipe_entries.h"
#include "service/answers/pipe_notices.h"
#include "service/host/board_record.h"
#include "service/host/constants.h"
#include "service/host/ini_records.h"
#include "service/host/log.h"
#include "service/host/state.h"
#include "service/host/versions.h"
#include "service/ipc/kova_value_set.h"
#include "service/ipc/pipe_client.h"
#include "service/ipc/socket_server.h"
#include "service/ipc/ui_messages.h"
#include "service/ipc/vpap_message.h"
#include "service/records/installed_readings.h"
#include "service/records/record_schema.h"
#include "service/records/update_counts.h"

using records::Kind;

namespace {


using records::Device;

void Log(const std::string& text) { WriteLogString(kLogDebug, text); }
std::string U8(const std::wstring& text) { return WideToUtf8(text); }

}  // namespace

// The comparison is strict, so an editor at 1.2.9 itself stays on the older path. The answer
// decides whether the editor gets the rescan texts or, for the forms other than Rescanned, the
// device list.
bool EditorIsNew() { return IsVersionAbove(VidodezPreviewVersion.Get(), L"1.2.9"); }
bool ControlCentreAnswersRescan() { return IsVersionAbove(ControlCentreServiceVersion(), L"2.7.1"); }

void SendEditorRescanState() {
  const int32_t state = DeviceRescanState.load();
  // The state is loaded once, so the value checked here is the value sent even if another thread
  // changes it meanwhile. A value outside 0..2 sends nothing.
  if (state < 0 || state > 2) return;
  SocketServer::GetInstance()->SendTextToVidodez(editor_message::kRescanState, std::to_string(state));
}

// The VPAmsg notice with at most one entry under "0".
void SendNotice(bool withEntry, int32_t code, const std::wstring& msgdata) {
  KovaValueSet set;
  set.Create();
  SetWideStringValue(set, "Type", L"VPAmsg");
  SetWideStringValue(set, "Action", L"Msg");
  KovaValueSet* info = set.AddSubset("MsgInfo");
  // Without an entry the message still goes out, with MsgInfo present but empty;
  // SendLightingModeNotice uses that for a record with no code.
  if (withEntry && info != nullptr) AddMsgInfoEntry(*info, "0", code, msgdata);
  SendValueSetMessage(set);
}

void SendDeviceValueSet(int32_t action, const std::wstring& deviceType, const std::wstring& name,
                        const std::wstring& vidPid, bool supportVidodez, const std::wstring& section) {
  KovaValueSet set;
  set.Create();
  SetWideStringValue(set, "Type", L"Device");
  SetIntValue(set, "Action", action);
  KovaValueSet* info = set.AddSubset("DeviceInfo");
  // If the subset can't be made, the message still goes out with just its Type and Action.
  if (info != nullptr) {
    AddDeviceInfoEntry(*info, "0", DeviceTypeCode(deviceType), name, vidPid, supportVidodez, DeviceMainPage(section),
                       L"Lighting", section);
  }
  SendValueSetMessage(set);
}

void SendBinaryDeviceMessage(uint8_t action, const std::wstring& deviceType, const std::wstring& name,
                             const std::wstring& vidPid) {
  VPAPDeviceMessage message(action);
  message.AddDevice(DeviceTypeCode(deviceType), name, vidPid);
  SendDeviceMessage(message);
}

// ---- Control-centre notices ----

void SendVPAmsgNotice() { SendNotice(true, 10, L""); }

std::wstring DeviceMainPage(const std::wstring&) { return L"none"; }

// ---- Plug-in notices ----

void SendRescanStartToEditor() {
  if (!IsLumoVidodezConnected || !EditorIsNew()) return;
  Log("[IniExisted] Send Message To LumoVidodez " + U8(VidodezPreviewVersion.Get()));
  SocketServer::GetInstance()->SendTextToVidodez(editor_message::kRescanStart, "\n");
}

// Sends the SDK notice first, then one plug-in message in the form the protocol calls for. The
// form decides which name is sent and whether the rescan wait is touched; `announce` counts only
// for Identified under protocol 2.
void SendDevicePlugInNotice(PlugInForm form, const std::wstring& sectionName, const std::wstring& deviceName,
                            const std::wstring& deviceType, const std::wstring& vidPid, bool announce) {
  const bool recordForm = form == PlugInForm::ExistingRecord || form == PlugInForm::BusinessRecord;
  std::wstring htmlLocal, htmlServer;
  // These two versions serve only the log line at the end; the other forms leave them empty and
  // log a shorter line.
  if (recordForm) {
    htmlLocal = Device(sectionName, records::KeysOf(Kind::Html).localKey);
    htmlServer = Device(sectionName, records::KeysOf(Kind::Html).serverKey);
  }
  SendDeviceSDKInfo(sectionName);
  if (ControlCenterProtocolV2) {
    // Only the exact text "0" means no support; any other value, an empty one included, counts as
    // support.
    const bool support = Device(sectionName, records::KeysOf(Kind::Content).serverKey) != L"0";
    Log(support ? "Support LUMO Zuvizuz" : "no support LUMO Zuvizuz");
    // The wait is armed (or cleared) before the message goes out: an answer
    // that comes right after it must find the flag set.
    if (recordForm) {
      ArmRescanWait(ControlCentreAnswersRescan());
    } else if (form == PlugInForm::Identified) {
      // Identified clears the wait when `announce` is false or the service is too old to answer.
      // Rescanned, Bootloader and ContentOnly reach neither branch and leave the wait as it was.
      ArmRescanWait(announce && ControlCentreAnswersRescan());
    }
    SendDeviceValueSet(kActionPlugIn, deviceType, deviceName, vidPid, support, sectionName);
  } else {
    // The binary message has no separate field for the section, so these two forms send the
    // section name in place of the device name.
    const std::wstring& v1Name =
        (form == PlugInForm::BusinessRecord || form == PlugInForm::ContentOnly) ? sectionName : deviceName;
    SendBinaryDeviceMessage(kActionPlugIn, deviceType, v1Name, vidPid);
  }
  if (recordForm) {
    Log("[IniExisted] Send Plug in Message to RampartHouse " + U8(htmlLocal) + "/" + U8(htmlServer));
  } else {
    Log("[addUSBDeviceinfo] Send Plug in Message to RampartHouse");
  }
}

void SendLightingModeNotice(const std::string& textTag, const std::wstring& sectionName, bool pageFirst) {
  std::wstring name = Device(sectionName, L"Name");
  // The board's record can carry its own section name as Name; the notice then shows DisplayName
  // instead.
  if (name == MainboardSection) name = Device(sectionName, L"DisplayName");
  const std::wstring mode = Device(sectionName, L"LightingMode");
  const bool hasPage = Device(sectionName, records::KeysOf(Kind::Html).serverKey) != L"0";
  const bool noPage = mode == L"NODEVICEPAGE" || mode == L"DISABLELINK";
  int32_t code = 0;
  // The first match wins. For NODEVICEPAGE with an HTML server version other than "0", the code is
  // 9 when pageFirst is true and 11 when it is false. NOLIGHTING gives 4 and NOSUPPORTLUMO gives 3
  // whether or not there is a page.
  if (mode == L"NOLIGHTING") {
    code = 4;
  } else if (mode == L"NOSUPPORTLUMO") {
    code = 3;
  } else if (pageFirst && hasPage) {
    code = 9;
  } else if (noPage) {
    code = 11;
  } else if (hasPage) {
    code = 9;
  }
  SendNotice(code != 0, code, name);
  Log(textTag + " Send LightngMode to RH : " + U8(name) + " " + U8(mode));
  SendNotice(true, 255, L"");
  Log(textTag + " Send LightngMode End");
}

// Runs on the caller's thread and blocks it through the pauses: a Rescanned device that needs an
// update takes at least 1000 + 1000 + 500 = 2500 ms, an ExistingRecord one 500 ms or none.
void NotifyEditorOfPlugIn(PlugInForm form, const std::wstring& sectionName, const std::wstring& deviceName) {
  if (!IsInitialized) return;
  SocketServer* socket = SocketServer::GetInstance();
  const bool rescanned = form == PlugInForm::Rescanned;
  // Rescanned skips both the connection check and the newer-interface path, so it always goes on
  // to the device list.
  if (!rescanned) {
    if (!IsLumoVidodezConnected) return;
    if (EditorIsNew()) {
      Log("[addUSBDeviceinfo] Send Message To LumoVidodez(New interface) : " +
          std::to_string(DeviceRescanState.load()));
      if (DeviceNeedsUpdate(sectionName)) {
        socket->SendNeedUpdateNotice(deviceName);
        platform::SleepMs(500);
      }
      // The newer interface gets the rescan state in place of the device list, after any
      // need-update notice and its pause.
      SendEditorRescanState();
      return;
    }
  }
  const bool needsUpdate = DeviceNeedsUpdate(sectionName);
  if (form == PlugInForm::ExistingRecord) {
    if (needsUpdate) {
      Log("[IniExisted] Previewversion Send Message To LumoVidodez");
      socket->SendNeedUpdateNotice(deviceName);
      platform::SleepMs(500);
    } else {
      Log("[IniExisted] Send Message To LumoVidodez");
    }
  } else if (form == PlugInForm::Identified) {
    if (needsUpdate) {
      Log("[addUSBDeviceinfo] Send Message To LumoVidodez(NeedUpdate) : " + U8(deviceName));
      platform::SleepMs(1000);
      socket->SendNeedUpdateNotice(deviceName);
      platform::SleepMs(500);
    } else {
      platform::SleepMs(1000);
      Log("[addUSBDeviceinfo] Send Message To LumoVidodez");
    }
  } else {
    // Rescanned form; the content-only form leaves out the second pause.
    const bool secondPause = form == PlugInForm::Rescanned;
    // BusinessRecord and Bootloader come here too, and like ContentOnly they take one pause: 1000
    // ms, plus 500 ms after a need-update notice.
    platform::SleepMs(1000);
    if (needsUpdate) {
      Log("[addUSBDeviceinfo] Send Message To LumoVidodez : " + U8(deviceName) + ",true");
      if (secondPause) platform::SleepMs(1000);
      socket->SendNeedUpdateNotice(deviceName);
      platform::SleepMs(500);
    } else {
      Log("[addUSBDeviceinfo] Send Message To LumoVidodez");
      if (secondPause) platform::SleepMs(1000);
    }
  }
  // The list goes last in every branch, so a need-update notice reaches the socket at least 500 ms
  // before it.
  SendDevListToVidodez(VidodezPreviewVersion.Get());
}
