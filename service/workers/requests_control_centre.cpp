// Requests of channel 3, the control-centre app: its support announcement,
// the update list, version checks, updates of everything or one item, the
// device firmware questions and the service's update state. Its updates run
// on detached threads so its connection stays responsive meanwhile.
#include <exception>
#include <string>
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

// Clears the flags a request raised, as a finished run leaves them.
void ClearUpdateFlags() {
  IsVidodezUpdating = false;
  ServiceUpdateStatus = std::wstring(L"NORMAL");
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
  ClearUpdateFlags();
  slot.End();
  WriteLogString(kLogWarning, inHand.empty() ? std::string("[SocketServer][RH] The update run did not end; it fails")
                                             : "[SocketServer][RH] The update of " + WideToUtf8(inHand) +
                                                   " did not end; the run fails");
  Server().SendToControlCenter(kServiceUpdateStatus, "NORMAL");
  Server().SendToControlCenter(kUpdateEndReboot, "\n");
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
  void (*runner)(FlowTicket&) = &UpdateAllThread;
  if (all) {
    WriteLog(kLogDebug, "[SocketServer][RH] UPDATE ALL START");
  } else {
    WriteLogString(kLogDebug, "[SocketServer][RH] UPDATE START : " + item);
    UpdateTargetName = name;
    runner = &UpdateOneThread;
  }
  try {
    std::thread(RunUpdate, runner, std::move(slot)).detach();
  } catch (const std::exception& error) {
    // The ticket went with the thread's arguments, which are gone: the slot is free.
    WriteLogString(kLogWarning, std::string("[SocketServer][RH] Update thread cannot start: ") + error.what());
    ClearUpdateFlags();
  }
}

}  // namespace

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
