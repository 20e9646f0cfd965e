// Requests of channel 1 (the lighting service, relayed to the editor) and of
// channel 2 (the lighting editor): engine calls, previews and save-apply,
// device groups, sync refresh, script notices to the control centre, device
// lists and versions, updates and the serial questions.
//
// The editor's texts are narrow until it announced its version (type 19), then
// UTF-16LE. A file path it sends is used only when it names a regular file of
// at most kMaxEditorFileBytes; anything else is handled as a file that cannot
// be opened, with a log line that says why.
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "service/content/content_state.h"
#include "service/devices/engine/device_update.h"
#include "service/records/entry_readings.h"
#include "service/records/editor_device_list.h"
#include "service/host/constants.h"
#include "service/host/device_types.h"
#include "service/host/flow_gate.h"
#include "service/host/ini_records.h"
#include "service/host/log.h"
#include "service/host/registry_helpers.h"
#include "service/host/state.h"
#include "service/host/text_helpers.h"
#include "service/host/versions.h"
#include "service/ipc/kova_value_set.h"
#include "service/ipc/pipe_client.h"
#include "service/ipc/socket_server.h"
#include "service/ipc/ui_messages.h"
#include "service/records/installed_readings.h"
#include "service/workers/requests.h"
#include "service/ipc/vpap_message.h"
#include "service/lighting/lumo_service_helper.h"
#include "service/answers/editor_answers.h"
#include "service/answers/editor_device_notice.h"
#include "service/answers/pipe_entries.h"
#include "service/answers/update_items.h"
#include "service/workers/workers.h"

namespace {

// Answers the requests that the lighting service and the editor send over the UI socket. Control
// enters through the two Handle functions near the end, which pick a helper by message type; the
// helpers call the lighting engine, update ini records or start updates, and reply through the
// socket server, while notices to the control centre go out as value sets or device messages.
// State that outlives one request sits in shared flags: the text form of the editor, whether a
// save-apply followed the last preview start, and the update slot. An update must hold that slot
// before it raises any flag, and release it before its end is reported.
constexpr uint64_t kMaxEditorFileBytes = 16u * 1024u * 1024u;

using namespace editor_message;

SocketServer& Server() { return *SocketServer::GetInstance(); }
// The common failure reply to the editor. It carries no reason, so the callers write a log line of
// their own that says which step failed.
void SendCommandFailed() { Server().SendToVidodez(MakeLumoReply(kChannelLumoVidodez, kLumoCommandFailed)); }

// `bytes` as UTF-16LE units converted to UTF-8; an odd last byte is left out
// and logged, units that are no valid UTF-16 are replaced by the converter.
std::string Utf16BytesToUtf8(const std::string& bytes) {
  if (bytes.size() % 2 != 0) {
    WriteLogString(kLogWarning,
                   "[SocketServer] Odd UTF-16 length " + std::to_string(bytes.size()) + "; the last byte is ignored");
  }
  // The integer division drops the odd byte: 7 bytes give 3 units, and 6 bytes are copied. The
  // copy keeps the byte order as received, so it relies on a little-endian machine.
  std::u16string units(bytes.size() / 2, u'\0');
  if (!units.empty()) std::memcpy(units.data(), bytes.data(), units.size() * 2);
  try {
    return WideToUtf8(platform::Utf16ToWide(units));
  } catch (const std::exception& error) {
    WriteLogString(kLogWarning, std::string("[SocketServer] Text is not valid UTF-16: ") + error.what());
    // Text that cannot be converted becomes an empty string, so callers go on with empty text
    // instead of an exception.
    return {};
  }
}

// Set by PreviewVersion and asked again for each text, so one announcement changes how later
// requests are read.
bool Utf16Form() { return vidodezVersionKnown.load() != 0; }

// A request text: narrow before the version announcement, UTF-16 after it.
std::string EditorText(const LumoMessage& message, size_t from = 0) {
  // `from` counts payload bytes, not characters, in both forms. A preview request passes 4 to step
  // over its leading time value.
  return Utf16Form() ? Utf16BytesToUtf8(message.PayloadText(from)) : message.PayloadText(from);
}

// Copies the bytes instead of casting the pointer, because the payload need not be aligned for an
// int32. There is no length check here: callers must have made sure of at least 4 bytes.
int32_t LeadingInt32(const LumoMessage& message) {
  int32_t value = 0;
  std::memcpy(&value, message.payload.data(), sizeof value);
  return value;
}

// Whether the client's path names a regular file no larger than the limit that
// can be opened for reading; logs why not.
bool EditorFileOpens(const std::string& path) {
  // The error_code overloads report a bad path or a denied access as a value, so these file
  // queries do not throw for it.
  std::error_code error;
  const std::filesystem::path local = platform::MapWindowsPath(std::string_view(path));
  const std::filesystem::file_status status = std::filesystem::status(local, error);
  if (error || !std::filesystem::exists(status)) {
    WriteLogString(kLogDebug, "[SocketServer] File cannot be opened: " + path);
    return false;
  }
  // Tested before the file is opened, since opening something like a named pipe could block the
  // session thread. Links are followed, so a link to a regular file passes.
  if (!std::filesystem::is_regular_file(status)) {
    WriteLogString(kLogWarning, "[SocketServer] Not a regular file, not used: " + path);
    return false;
  }
  const uintmax_t size = std::filesystem::file_size(local, error);
  // A file of exactly 16777216 bytes still passes; one byte more is refused. The error is tested
  // first because the size means nothing when the query failed.
  if (error || size > kMaxEditorFileBytes) {
    WriteLogString(kLogWarning, "[SocketServer] File larger than 16 MiB or of unknown size, not used: " + path);
    return false;
  }
  // A trial opening that catches files which exist but may not be read. The stream closes on
  // return, and the caller hands on the path, not an open file.
  std::ifstream file(local, std::ios::binary);
  return file.is_open();
}

// Builds a "VPAmsg" value set with one entry, numbered "0", that holds the code and the text. If
// the subset cannot be added, the set is sent without that entry.
void SendMsgNotice(int32_t code, const std::wstring& text) {
  KovaValueSet set;
  SetWideStringValue(set, "Type", L"VPAmsg");
  SetWideStringValue(set, "Action", L"Msg");
  if (KovaValueSet* info = set.AddSubset("MsgInfo")) AddMsgInfoEntry(*info, "0", code, text);
  SendValueSetMessage(set);
}

// The action number tells the receiver what changed: this code sends 5 after a group change and 4
// after a content XML change.
void SendDeviceNotice(int32_t action) {
  KovaValueSet set;
  SetWideStringValue(set, "Type", L"Device");
  SetIntValue(set, "Action", action);
  SendValueSetMessage(set);
}

// Shared by the engine requests and the visual device request, which differ in the document and
// the failure line. The editor hears back only on failure; success is silent.
void EngineCall(const std::string& document, const char* failureLine) {
  const LumoServiceHelper::Handle helper = LumoServiceHelper::GetInstance();
  const std::u16string widened = WidenBytes(document);
  if (!helper->setEngine(platform::Utf16ToWide(widened))) {
    WriteLog(kLogDebug, failureLine);
    SendCommandFailed();
  }
}

// The log texts for one combination of request type and text form, chosen once in PreviewHandling
// so that the steps after it need no further branching for logging.
struct PreviewLines {
  const char* timeTag;
  const char* failure;
  const char* openFailure;
};

// Types 3, 14 and 15.
void PreviewHandling(const LumoMessage& message) {
  WriteLog(kLogDebug, "[SocketServer] Set Mode to 100 and Play");
  const LumoServiceHelper::Handle helper = LumoServiceHelper::GetInstance();
  // Mode and XML go to the service before the payload is looked at, so even a request too short to
  // be used has already switched the mode.
  helper->SetMode(100);
  if (!helper->SendXmlToService()) {
    WriteLog(kLogDebug, "[SocketServer] StartPreview/EndPreview/SaveApply fail to invoke LS COM.");
    SendCommandFailed();
    return;
  }
  if (message.type == kSaveApply) WriteLog(kLogDebug, "[SocketServer] SAVE_APPLY");
  // The first 4 bytes are the time and the rest is the path, so a shorter payload has no time to
  // read. This check is what allows the LeadingInt32 call below.
  if (message.payload.size() < 4) {
    WriteLog(kLogDebug, "[SocketServer] Invalid content");
    return;
  }
  const bool wide = Utf16Form();
  // The N_ variants mark requests read as UTF-16. The default branch stands for save-apply, the
  // one remaining type that is routed here.
  PreviewLines lines{};
  switch (message.type) {
    case kStartPreview:
      lines = wide ? PreviewLines{"[N_START_PREVIEW] StartTime = ", "[SocketServer] N-StartPreview fail to invoke LS COM.",
                                  "[N_START_PREVIEW] xml open fail"}
                   : PreviewLines{"[START_PREVIEW] StartTime = ", "[SocketServer] StartPreview fail to invoke LS COM.",
                                  "[START_PREVIEW] xml open fail"};
      break;
    case kEndPreview:
      lines = wide ? PreviewLines{"[N_END_PREVIEW] EndTime = ", "[SocketServer] N-EndPreview fail to invoke LS COM.",
                                  "[N_END_PREVIEW] xml open fail"}
                   : PreviewLines{"[END_PREVIEW] EndTime = ", "[SocketServer] EndPreview fail to invoke LS COM.",
                                  "[END_PREVIEW] xml open fail"};
      break;
    default:
      lines = wide ? PreviewLines{"[N_SAVE_APPLY] EndTime = ", "[SocketServer] N-SaveApply fail to invoke LS COM.",
                                  "[N_SAVE_APPLY] xml open fail"}
                   : PreviewLines{"[SAVE_APPLY] EndTime = ", "[SocketServer] SaveApply fail to invoke LS COM.",
                                  "[SAVE_APPLY] xml open fail"};
      break;
  }
  const int32_t time = LeadingInt32(message);
  const std::string path = EditorText(message, 4);
  // An unusable file is only logged: no engine call is made and no failure reply is sent, and
  // control still reaches the SaveApplyDone lines at the end.
  if (!EditorFileOpens(path)) {
    WriteLog(kLogDebug, lines.openFailure);
  } else {
    WriteLogString(kLogDebug, lines.timeTag + std::to_string(time) + ", Path = " + path);
    bool done = false;
    if (message.type == kStartPreview) {
      done = helper->StartPreview(path, time);
    } else if (message.type == kEndPreview) {
      done = helper->EndPreview(path, time);
    } else {
      // Save-apply goes through a different helper call than the two preview steps, but takes the
      // same path and time.
      done = helper->SendLuaToService(path, time);
    }
    if (!done) {
      WriteLog(kLogDebug, lines.failure);
      SendCommandFailed();
      // Leaves before the flag lines, so a call that the helper refused does not change
      // SaveApplyDone.
      return;
    }
    // The end message goes only to an editor that announced its version; in the narrow form a
    // successful save-apply gets no reply.
    if (message.type == kSaveApply && wide) {
      WriteLog(kLogDebug, "[N_SAVE_APPLY] Save and apply end");
      Server().SendTextToVidodez(kSaveApplyEnd, "\n");
    }
  }
  // These two lines feed EndPreviewGate: start, save, end leaves the flag true at the end, while
  // start, end leaves it false.
  if (message.type == kStartPreview) SaveApplyDone = false;
  if (message.type == kSaveApply) SaveApplyDone = true;
}

// Up to control-centre service version 2.7.1 the end of a preview is carried out here. Above it
// the engine is not called: the control centre gets code 16 if nothing was saved since the preview
// started, and nothing at all after a save-apply.
void EndPreviewGate(const LumoMessage& message) {
  if (!IsVersionAbove(ControlCentreServiceVersion(), L"2.7.1")) {
    PreviewHandling(message);
    return;
  }
  if (!SaveApplyDone) {
    WriteLog(kLogDebug, "[SocketServer] END_PREVIEW only send msg to RH");
    SendMsgNotice(16, L"");
  }
}

// The text is a list of name and state pairs, such as "A,1,B,0". Each state is recorded in the ini
// files, each known name is replaced in place by the identifier the lighting service uses, and the
// changed list is then passed on. A name that matches nothing stays as it was sent.
void GroupDevices(const LumoMessage& message) {
  std::vector<std::string> fields = SplitString(EditorText(message), ",");
  if (fields.size() != 1) {
    const std::wstring keyboard = ReadIniString(L"KBFW", L"Name", VersionInfoIniPath);
    // Writing `i + 1 < size` also covers an empty list, where `size - 1` would wrap around. With
    // "A,1,B" the loop handles A and leaves the unpaired B untouched.
    for (size_t i = 0; i + 1 < fields.size(); i += 2) {
      // Only the exact text "1" means true; any other state, an empty one included, is recorded as
      // false.
      const std::wstring state = fields[i + 1] == "1" ? L"true" : L"false";
      const std::wstring name = Utf8ToWide(fields[i]);  // bytes that are not UTF-8 come out replaced
      // The built-in keyboard's name comes from the version file and its state is kept there under
      // NBDTHAL, so it skips the search through the device sections. Its name is replaced only if
      // the lighting service is registered.
      if (name == keyboard) {
        WriteIniString(L"NBDTHAL", L"SyncStatus", state, VersionInfoIniPath);
        if (IsRegistered(InstalledProgramVersion(LightingServiceGuid))) {
          fields[i] = LumoServiceHelper::GetInstance()->GetKovaSYS();
        }
        continue;
      }
      const std::vector<std::wstring> sections = ReadIniSectionNames(DeviceInfoIniPath);
      for (const std::wstring& section : sections) {
        if (ReadIniString(section, L"Name", DeviceInfoIniPath) != name) continue;
        WriteIniString(section, L"SyncStatus", state, DeviceInfoIniPath);
        const std::wstring deviceType = ReadIniString(section, L"DeviceType", DeviceInfoIniPath);
        fields[i] = GetLightingTypeByCategory(WideToUtf8(deviceType));
        // The sync state is shared by device type: one device switched to "1" sets every section
        // with the same DeviceType to true.
        for (const std::wstring& other : sections) {
          if (ReadIniString(other, L"DeviceType", DeviceInfoIniPath) == deviceType) {
            WriteIniString(other, L"SyncStatus", state, DeviceInfoIniPath);
          }
        }
        // The first section with the name decides the type; later sections of the same name get
        // the state only if they share that type.
        break;
      }
    }
  }
  platform::SleepMs(100);
  if (!LumoServiceHelper::GetInstance()->IngroupDevice(fields)) {
    WriteLog(kLogDebug, "[SocketServer] InGroupDevice fail to invoke LS COM.");
    SendCommandFailed();
    return;
  }
  // Reached only after the group call succeeded, so the control centre is not told of a change
  // that was refused. Both waits hold up the session thread, and with it this connection's next
  // request.
  platform::SleepMs(500);
  // Both branches report action 5; the protocol flag only selects the form in which it is sent.
  if (ControlCenterProtocolV2) {
    SendDeviceNotice(5);
  } else {
    VPAPDeviceMessage notice(5);
    SendDeviceMessage(notice);
  }
}

// Sync states and installed versions are brought up to date first, because the device list sent
// afterwards should reflect them. The editor counts as connected once that list has been sent.
void SyncRefresh() {
  SyncStatusbyLastprofile();
  const std::wstring addOn = L"LUMO lighting effect add-on";
  for (const installed::Entry& entry : {installed::Entry{VersionInfoIniPath, L"VyxPulseAgent", L"LocalVersion"},
                                        installed::Entry{VersionInfoIniPath, L"LightingService", L"LocalVersion"},
                                        installed::Entry{OptionInfoIniPath, addOn, L"LocalVersion"},
                                        installed::Entry{OptionInfoIniPath, addOn, L"LocalVersionX64"}}) {
    installed::ReadInto(entry);
  }
  SendDevListToVidodez(VidodezPreviewVersion.Get());
  IsLumoVidodezConnected = true;
}

// The script requests, each passed on to the control centre as a MsgInfo code.
struct ScriptNoticeRow {
  uint8_t type;
  int32_t code;
  const char* tag;
};
// A new script request needs a row here and also a case in HandleVidodezMessage; without the row
// ScriptNotice returns without a notice or a log line.
constexpr ScriptNoticeRow kScriptNotices[] = {
    {kSetScript, 5, "[VIDODEZ_SET_SCRIPT] "},
    {kRenameScript, 6, "[VIDODEZ_RENAME_SCRIPT]"},
    {kDeleteScript, 7, "[VIDODEZ_DELETE_SCRIPT]"},
    {kSaveScript, 12, "[VIDODEZ_SAVE_SCRIPT]"},
};

// Types 16, 17, 18 and 20.
void ScriptNotice(const LumoMessage& message) {
  const ScriptNoticeRow* row = nullptr;
  for (const ScriptNoticeRow& candidate : kScriptNotices) {
    if (candidate.type == message.type) row = &candidate;
  }
  if (!row) return;
  const int32_t code = row->code;
  const char* tag = row->tag;
  const std::string text = EditorText(message);
  SendMsgNotice(code, Utf8ToWide(text));  // bytes that are not UTF-8 come out replaced
  WriteLogString(kLogDebug, tag + text);
}

void PreviewVersion(const LumoMessage& message) {
  // From here on Utf16Form is true. The announcement itself is UTF-16 already, which is why its
  // text is converted directly and not through EditorText.
  vidodezVersionKnown = 1;
  const std::string version = Utf16BytesToUtf8(message.PayloadText());
  WriteLogString(kLogDebug, "[SocketServer][Zuvizuz] VIDODEZ_PREVIEWVERSION " + version);
  // If storing the version fails, the earlier value stays and the editor still gets its answer
  // below.
  try {
    VidodezPreviewVersion = Utf8ToWide(version);
  } catch (const std::exception&) {
  }
  // An editor that announces itself while a rescan is pending is told so before it gets the
  // service version.
  if (RescanWaitPending()) Server().SendTextToVidodez(kRescanStart, "\n");
  const std::string own = WideToUtf8(ServiceOwnVersion());
  Server().SendTextToVidodez(kServiceVersion, own);
  WriteLogString(kLogDebug, "[SocketServer][Zuvizuz] VPA Version : " + own);
}

// Runs the whole update on the session thread, unlike the content update below, so this
// connection's further requests wait until it is over.
void EditorUpdate(const LumoMessage& message) {
  const bool all = message.type == kUpdateAll;
  FlowTicket slot = TryBeginFlow(FlowKind::kAppUpdate);
  if (!slot) {
    WriteLog(kLogWarning, all ? "[SocketServer][Zuvizuz] UPDATE ALL refused: an update is running"
                              : "[SocketServer][Zuvizuz] UPDATE refused: an update is running");
    // A refused request gets the end message as well as the failure, so an editor waiting for the
    // end is not left waiting.
    SendCommandFailed();
    Server().SendTextToVidodez(kUpdateEnd, "[UPDATEEND]");
    return;
  }
  IsVidodezUpdating = true;
  // Set on the last line of the run, so it stays false if an exception cuts the run short.
  bool ended = false;
  {
    // The editor's update is a run of its own, published for the progress question.
    const RunScope run;
    // Both scope objects are gone at the closing brace, so the run is no longer published when the
    // slot is released and the end is sent.
    const AppUpdatePublication published;
    RunLoggingEscapes(kLogWarning, "[SocketServer][Zuvizuz] Update ended by", [&] {
      std::vector<std::wstring> items;
      bool mayRun = true;
      if (all) {
        WriteLog(kLogDebug, "[SocketServer][Zuvizuz] UPDATE ALL START");
        mayRun = WaitBeforeChoosingEditorItems(slot);
        if (mayRun) {
          // The guard lives only in this block: the content lock is held while the records are
          // refreshed and released before the list is built from them.
          const ContentStateGuard content(ContentStateLock());
          installed::RecordWhatIsInstalledInEveryRecord();
        }
        items = GetNeedUpdateList(kEditorUpdateList);
        WriteLogString(kLogDebug, "[SocketServer][Zuvizuz] UpdateAll count : " + std::to_string(items.size()));
        for (const std::wstring& item : items) WriteLogString(kLogDebug, "[SocketServer][RH] Update " + WideToUtf8(item));
      } else {
        // The item name is taken as plain payload bytes even after the version announcement, not
        // through EditorText.
        const std::string item = message.PayloadText();
        WriteLog(kLogDebug, "[SocketServer][Zuvizuz] UPDATE START");
        WriteLogString(kLogDebug, "[SocketServer][Zuvizuz] Update " + item);
        mayRun = WaitBeforeChoosingEditorItems(slot);
        items.push_back(Utf8ToWide(item));
      }
      // Called even when the wait returned false; `mayRun` carries that result along with the
      // items.
      SocketUpdateForVidodez(items, mayRun);
      ended = true;
    });
  }
  // A run that ended by an exception still fails the item it had in hand.
  const std::wstring inHand = ended ? std::wstring() : TakeUpdateItemInHand();
  WriteLog(kLogDebug, all ? "[SocketServer][Zuvizuz] UPDATE ALL END" : "[SocketServer][Zuvizuz] UPDATE END");
  // The flags and the slot are free before the editor reads the end, so its
  // next request is served and no later run's flag is cleared.
  IsVidodezUpdating = false;
  slot.End();
  if (!inHand.empty()) {
    WriteLogString(kLogWarning, "[SocketServer][Zuvizuz] The update of " + WideToUtf8(inHand) + " did not end; it fails");
    // The text is the item name, a comma and the error number. It goes out before the end message,
    // so the editor learns of the failed item while the run still counts as open.
    Server().SendTextToVidodez(kUpdateFailed, WideToUtf8(inHand) + "," + std::to_string(kContentQueryFailed));
  }
  Server().SendTextToVidodez(kUpdateEnd, "[UPDATEEND]");
  platform::SleepMs(1000);
}

// Answers echo the caller's serial in bytes 0 to 3 so that it can match them to its question. A
// yes or no follows as one byte, 5 bytes in total; a percentage follows as an int32, 8 in total.
// Serial 7 at 40 percent gives 07 00 00 00 28 00 00 00.
void SerialAnswer(const LumoMessage& message) {
  // -1 doubles as the mark for a payload that is too short, so a request that really carries
  // serial -1 is not answered either.
  const int32_t serial = message.payload.size() < 4 ? -1 : LeadingInt32(message);
  if (serial == -1) {
    WriteLog(kLogDebug, "[UPDATE_PERCENTAGE] Get serial number failed !");
    return;
  }
  uint8_t answer[8] = {};
  std::memcpy(answer, &serial, 4);
  if (message.type == kKovaSys) {
    const bool platform = IsNBDTPlatform();
    answer[4] = platform ? 1 : 0;
    Server().SendToVidodez(MakeLumoMessage(kChannelLumoVidodez, kKovaSys, answer, 5));
    WriteLog(kLogDebug, platform ? "[MESSAGE_CONTENT_KOVASYS] 1" : "[MESSAGE_CONTENT_KOVASYS] 0");
  } else if (message.type == kNeedUpdateOrNot) {
    // The version check runs first so that the count is read after it. A count text without a
    // leading number is taken as 0, which answers "no update needed".
    creatorcheckversion();
    const int64_t count = LeadingInteger(GetNeedUpdateCount()).value_or(0);
    answer[4] = count > 0 ? 1 : 0;
    Server().SendToVidodez(MakeLumoMessage(kChannelLumoVidodez, kNeedUpdateOrNot, answer, 5));
    WriteLogString(kLogDebug, "[MESSAGE_CONTENT_NEED_UPDATE_OR_NOT] " + std::to_string(count));
  } else {
    // The progress is read after the pause, so the answer gives the state at sending time, and an
    // editor that asks again after each answer is slowed to about one question a second.
    platform::SleepMs(1000);
    const int32_t percent = AppUpdateProgress();
    std::memcpy(answer + 4, &percent, 4);
    Server().SendToVidodez(MakeLumoMessage(kChannelLumoVidodez, kUpdatePercentage, answer, 8));
    WriteLogString(kLogDebug, "[MESSAGE_CONTENT_UPDATE_PERCENTAGE] " + std::to_string(percent));
  }
}

// Type 6: the run takes the update slot here, when the request is accepted,
// and its thread gives it back; a request that finds it taken starts nothing.
void StartContentUpdate() {
  FlowTicket slot = TryBeginFlow(FlowKind::kAppUpdate);
  if (!slot) {
    WriteLog(kLogWarning, "[MESSAGE_CONTENT_UPDATE] Refused: an update is running");
    SendCommandFailed();
    return;
  }
  // Captures nothing, because StartUpdateThread takes a plain function pointer. The ticket arrives
  // by value and so belongs to the new thread until VidodezUpdate ends it or the body returns.
  const auto body = [](FlowTicket held) {
    const RunScope run;
    const AppUpdatePublication published;
    RunLoggingEscapes(kLogWarning, "[MESSAGE_CONTENT_UPDATE] Ended by", [&held] { VidodezUpdate(held); });
  };
  // On failure the ticket is back in `slot`, so it can be ended here before the editor is told,
  // and a retry finds the slot free.
  if (!StartUpdateThread(body, slot, "[MESSAGE_CONTENT_UPDATE] Thread cannot start: ")) {
    // Answered as a refused request: no run began.
    slot.End();
    SendCommandFailed();
    return;
  }
  WriteLog(kLogDebug, "[MESSAGE_CONTENT_UPDATE] Start");
}

}  // namespace

// Atomic because sessions run on threads of their own and each one's end writes it.
std::atomic<bool> SaveApplyDone{false};

// The channel is ignored: the end of any session clears the flag, so an end of preview that
// follows is treated as unsaved.
void EndUiSession(uint8_t) { SaveApplyDone = false; }

// Passes two message types on to the editor's channel unchanged; other types from the lighting
// service are dropped without a reply.
void HandleLumoServiceMessage(const LumoMessagePtr& message) {
  if (!message) return;
  if (message->type == lighting_service_message::kRelayFirst || message->type == lighting_service_message::kRelaySecond) {
    SocketCentor(kChannelLumoVidodez, message);
  }
}

// Picks the helper by type. Work done directly here blocks the session, so only the content update
// is handed to a thread. An unknown type is ignored without a reply or a log line.
void HandleVidodezMessage(const LumoMessagePtr& message) {
  if (!message) return;
  const LumoMessage& request = *message;
  switch (request.type) {
    case kEngineFunc1:
    case kEngineFunc4:
    case kEngineFunc7:
    case kEngineFunc8:
      WriteLog(kLogDebug, "[SocketServer] Initial LUMO Service Socket");
      EngineCall(request.ToEngineXml(), "[SocketServer] setEngine fail to invoke LS COM.");
      break;
    case kStartPreview:
    case kSaveApply:
      PreviewHandling(request);
      break;
    // The end of a preview passes the version gate first, while start and save-apply go straight
    // to PreviewHandling.
    case kEndPreview:
      EndPreviewGate(request);
      break;
    case kGroupDevices:
      GroupDevices(request);
      break;
    case kContentUpdate:
      StartContentUpdate();
      break;
    case kSyncStatusRefresh:
      SyncRefresh();
      break;
    case kContentXmlChange:
      SendDeviceNotice(4);
      WriteLog(kLogDebug, "[MESSAGE_CONTENT_XML_CHANGE]");
      break;
    case kCreateVisualDevice:
      EngineCall(request.ToDeviceListXml(), "[SocketServer] CreateVisualDevice fail to invoke LS COM.");
      break;
    case kSetScript:
    case kRenameScript:
    case kDeleteScript:
    case kSaveScript:
      ScriptNotice(request);
      break;
    case kPreviewVersion:
      PreviewVersion(request);
      break;
    case kAppVersion:
      WriteLog(kLogDebug, "[SocketServer][Zuvizuz] AP_VERSION");
      Server().SendTextToVidodez(kAppVersion, GetAppVersionXml());
      break;
    case kSupportSocket:
      WriteLog(kLogDebug, "[SocketServer][Zuvizuz] SUPPORT SOCKET");
      Server().SendTextToVidodez(kSupportSocket, "SUPPORT\n");
      WriteLog(kLogDebug, "[SocketServer][Zuvizuz] SUPPORT SOCKET END");
      break;
    case kReturnDeviceList:
      WriteLog(kLogDebug, "[SocketServer][Zuvizuz] RETURN DEVICE LIST");
      Server().SendTextToVidodez(kDeviceListAnswer, GetVidodezDeviceListXml());
      platform::SleepMs(1000);
      WriteLog(kLogDebug, "[SocketServer][Zuvizuz] RETURN DEVICE LIST END");
      break;
    case kCheckVersion:
      // The sending function is passed as a member pointer so that the check shared with the
      // control centre replies on the editor's channel.
      AnswerCheckVersion("[SocketServer][Zuvizuz]", &SocketServer::SendTextToVidodez, kCheckVersionEnd);
      break;
    case kUpdateAll:
    case kUpdateOne:
      EditorUpdate(request);
      break;
    case kKovaSys:
    case kNeedUpdateOrNot:
    case kUpdatePercentage:
      SerialAnswer(request);
      break;
    default:
      break;
  }
}
