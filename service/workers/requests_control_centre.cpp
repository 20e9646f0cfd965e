// Requests of channel 3, the control-centre app: its support announcement,
// the update list, version checks, updates of everything or one item, the
// device firmware questions and the service's update state. Its updates run
// on detached threads so its connection stays responsive meanwhile.
#include <atomic>
#include <exception>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "platform/text.h"
#include "service/devices/engine/firmware_status.h"
#include "service/host/flow_gate.h"
#include "service/host/log.h"
#include "service/host/state.h"
#include "service/ipc/socket_server.h"
#include "service/ipc/ui_messages.h"
#include "service/workers/requests.h"
#include "service/answers/update_list_xml.h"
#include "service/workers/workers.h"

namespace {

using namespace centre_message;

SocketServer& Server() { return *SocketServer::GetInstance(); }

std::atomic<bool> updateThreadStartFails{false};  // tests only

// Clears the flags a request raised, as a finished run leaves them.
void ClearUpdateFlags() {
  IsVidodezUpdating = false;
  ServiceUpdateStatus = std::wstring(L"NORMAL");
}

// A run that did not reach its own end: its flags are cleared before the
// slot is given back (so no later run's are), then the app is told that the
// run ended.
void EndRunCutShort(FlowTicket& slot) {
  ClearUpdateFlags();
  slot.End();
  Server().SendToControlCenter(kServiceUpdateStatus, "NORMAL");
  Server().SendToControlCenter(kUpdateEndReboot, "\n");
}

// The run's thread: the update is a run of its own, published for the
// progress question. The runner gives the slot back before its end message.
// A run that ended by an exception before that gives it back here, and the
// app is still told that the run ended.
void RunUpdate(void (*runner)(FlowTicket&), FlowTicket slot) {
  {
    const RunScope run;
    const AppUpdatePublication published;
    RunLoggingEscapes(kLogWarning, "[SocketServer][RH] Update run ended by", [&slot, runner] { runner(slot); });
  }
  if (!slot.Held()) return;
  const std::wstring inHand = TakeUpdateItemInHand();
  WriteLogString(kLogWarning, inHand.empty() ? std::string("[SocketServer][RH] The update run did not end; it fails")
                                             : "[SocketServer][RH] The update of " + WideToUtf8(inHand) +
                                                   " did not end; the run fails");
  EndRunCutShort(slot);
}

void StartUpdate(const LumoMessage& message) {
  const bool all = message.type == kUpdateAll || message.type == kUpdateAllNoFirmware;
  const std::string item = all ? std::string() : message.PayloadText();
  const std::wstring name = Utf8ToWide(item);  // bytes that are not UTF-8 come out replaced
  FlowTicket slot = TryBeginFlow(FlowKind::kAppUpdate);
  if (!slot) {
    WriteLogString(kLogDebug, "[SocketServer][RH] Update request " + std::to_string(message.type) +
                                  " dropped: an update is running");
    return;
  }
  IsVidodezUpdating = true;
  ServiceUpdateStatus = std::wstring(L"UPDATING");
  AllowFirmwareUpdate = message.type == kUpdateAll || message.type == kUpdateOne;
  void (*body)(FlowTicket) = [](FlowTicket held) { RunUpdate(&UpdateAllThread, std::move(held)); };
  if (all) {
    WriteLog(kLogDebug, "[SocketServer][RH] UPDATE ALL START");
  } else {
    WriteLogString(kLogDebug, "[SocketServer][RH] UPDATE START : " + item);
    UpdateTargetName = name;
    body = [](FlowTicket held) { RunUpdate(&UpdateOneThread, std::move(held)); };
  }
  // A run that cannot start is told to the app as one that an exception ended.
  if (!StartUpdateThread(body, slot, "[SocketServer][RH] Update thread cannot start: ")) EndRunCutShort(slot);
}

}  // namespace

bool StartUpdateThread(void (*body)(FlowTicket), FlowTicket& slot, const std::string& failText) {
  // The thread takes the ticket out of a holder it shares with this call, so
  // that a thread that never ran leaves the ticket here, not with its
  // arguments' remains.
  std::shared_ptr<FlowTicket> handed;
  try {
    handed = std::make_shared<FlowTicket>(std::move(slot));
    if (updateThreadStartFails) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    std::thread([body, handed] { body(std::move(*handed)); }).detach();
    return true;
  } catch (const std::exception& error) {
    if (handed) slot = std::move(*handed);
    WriteLogString(kLogWarning, failText + error.what());
    return false;
  }
}

void SetUpdateThreadStartFailsForTests(bool fails) { updateThreadStartFails = fails; }

void AnswerCheckVersion(const std::string& tag, bool (SocketServer::*send)(uint8_t, const std::string&),
                        uint8_t endType) {
  WriteLogString(kLogDebug, tag + " CHECKVERSION");
  CheckVersion();
  (Server().*send)(endType, "[CHECKEND]\n");
  WriteLogString(kLogDebug, tag + " CHECKVERSION END");
}

void HandleRampartHouseMessage(const LumoMessagePtr& message) {
  if (!message) return;
  switch (message->type) {
    case kSupportSocket:
      WriteLog(kLogDebug, "[SocketServer][RH] SUPPORT SOCKET");
      WriteLogString(kLogDebug, "[SocketServer][RH] RH UWP Version : " + message->PayloadText());
      Server().SendToControlCenter(kSupportSocket, "SUPPORT\n");
      WriteLog(kLogDebug, "[SocketServer][RH] SUPPORT SOCKET END");
      IsRampartHouseConnected = true;
      break;
    case kReturnDeviceList:
      WriteLog(kLogDebug, "[SocketServer][RH] RETURN DEVICE LIST");
      Server().SendToControlCenter(kDeviceListAnswer, GetUpdateListXml());
      WriteLog(kLogDebug, "[SocketServer][RH] RETURN DEVICE LIST END");
      break;
    case kCheckVersion:
      AnswerCheckVersion("[SocketServer][RH]", &SocketServer::SendToControlCenter, kCheckVersionEnd);
      break;
    case kUpdateAll:
    case kUpdateAllNoFirmware:
    case kUpdateOne:
    case kUpdateOneNoFirmware:
      StartUpdate(*message);
      break;
    case kCheckDeviceInfo: {
      const std::string name = message->PayloadText();
      WriteLog(kLogDebug, "[SocketServer][RH] MSG_TYPE_CHECK_DEVICE_INFO");
      WriteLogString(kLogDebug, "[SocketServer][RH] UpdateName : " + name);
      const bool special = CheckSpecialKeyboardFwStatus(name) == 1;
      WriteLogString(kLogDebug, special ? "[CHECKDEVICEINFO] " + name : std::string("[CHECKDEVICEINFO] Normal device"));
      Server().SendToControlCenter(kCheckDeviceInfo, special ? "1\n" : "0\n");
      WriteLog(kLogDebug, "[SocketServer][RH] MSG_TYPE_CHECK_DEVICE_INFO END");
      break;
    }
    case kCheckFwDeviceStatus: {
      const std::string name = message->PayloadText();
      WriteLog(kLogDebug, "[SocketServer][RH] MSG_TYPE_CHECK_FW_DEVICE_STATUS");
      WriteLogString(kLogDebug, "[SocketServer][RH] UpdateName : " + name);
      const bool now = checkfwdevicestatus(name);
      WriteLog(kLogDebug, now ? "[CHECKFWDEVICESTATUS] Update now" : "[CHECKFWDEVICESTATUS] Need plugin device");
      Server().SendToControlCenter(kCheckFwDeviceStatus, now ? "0\n" : "1\n");
      WriteLog(kLogDebug, "[SocketServer][RH] MSG_TYPE_CHECK_FW_DEVICE_STATUS END");
      break;
    }
    case kServiceUpdateStatus: {
      WriteLog(kLogDebug, "[SocketServer][RH] MSG_TYPE_SERVICE_UPDATESTATUS");
      const bool normal = ServiceUpdateStatus == std::wstring(L"NORMAL");
      Server().SendToControlCenter(kServiceUpdateStatus, normal ? "NORMAL" : "UPDATING");
      WriteLog(kLogDebug, normal ? "[SocketServer][RH] MSG_TYPE_SERVICE_UPDATESTATUS : NORMAL"
                                 : "[SocketServer][RH] MSG_TYPE_SERVICE_UPDATESTATUS : UPDATING");
      break;
    }
    default:
      break;
  }
}
