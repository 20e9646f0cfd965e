// The control-centre pipe client: connection, reader and writers.
#include "service/ipc/pipe_client.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/immortal.h"
#include "platform/local_socket.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "service/host/log.h"
#include "service/host/state.h"
#include "service/ipc/request_handlers.h"

namespace {

constexpr uint64_t kFailedReadPauseMs = 50;
constexpr uint64_t kRetryMs = 5000;
constexpr size_t kDiscardChunk = 64 * 1024;
constexpr unsigned long kBrokenPipe = 109;  // the pipe was closed by the other end

// The open pipe, shared by the reader and the writers. The lock is held for
// each whole message written, and while the pipe is replaced.
struct PipeSlot {
  std::mutex lock;
  std::shared_ptr<platform::SocketConnection> connection;
};

PipeSlot& Pipe() {
  static platform::detail::Immortal<PipeSlot> slot;
  return slot.get();
}

std::shared_ptr<platform::SocketConnection> CurrentPipe() {
  std::lock_guard<std::mutex> hold(Pipe().lock);
  return Pipe().connection;
}

void SetPipe(std::shared_ptr<platform::SocketConnection> connection) {
  std::lock_guard<std::mutex> hold(Pipe().lock);
  if (Pipe().connection) Pipe().connection->Shutdown();
  Pipe().connection = std::move(connection);
  controlCenterPipe = Pipe().connection ? Pipe().connection->Descriptor() : -1;
}

// Opens the pipe, retrying every 5000 ms until it is there.
void OpenControlCenterPipe() {
  while (true) {
    int error = 0;
    auto connection = std::make_shared<platform::SocketConnection>(
        platform::ConnectLocalSocket(platform::MapWindowsPath(std::wstring_view(kControlCenterPipeName)), &error));
    if (connection->IsOpen()) {
      WriteLog(kLogInfo, "The named pipe is connected");
      SetPipe(std::move(connection));
      PipeConnected = true;
      return;
    }
    PipeConnected = false;
    platform::SleepMs(kRetryMs);
  }
}

// The pipe broke: reported as the system reports a failed read.
void ReportBrokenPipe(int error) {
  const unsigned long code = error == 0 ? kBrokenPipe : static_cast<unsigned long>(error);
  std::printf("ReadFile failed w/err 0x%08lx\n", code);
  std::fflush(stdout);
  WriteLog(kLogWarning, "ReadFile failed w/err 0x%08");
}

enum class Read { kOk, kStalled, kBroken };

// Reads exactly `size` bytes of a message; `first` waits, as long as it takes,
// for the first byte, the end of the stream or the pipe being shut down (a new
// pipe replaces it), after which the rest must come within kPipeFrameTimeoutMs.
Read ReadMessageBytes(platform::SocketConnection& pipe, uint8_t* data, size_t size, bool first, size_t& got) {
  got = 0;
  if (first && pipe.WaitReadable(platform::kWaitForever) != platform::SocketIo::Ok) return Read::kBroken;
  const platform::SocketIo io = pipe.Receive(data, size, kPipeFrameTimeoutMs, &got);
  if (io == platform::SocketIo::Ok) return Read::kOk;
  if (io == platform::SocketIo::TimedOut) return Read::kStalled;
  return Read::kBroken;
}

// Reads and throws away `length` payload bytes, a piece at a time.
Read Discard(platform::SocketConnection& pipe, uint64_t length) {
  std::vector<uint8_t> piece(kDiscardChunk);
  while (length > 0) {
    const size_t size = length < piece.size() ? static_cast<size_t>(length) : piece.size();
    size_t got = 0;
    const Read result = ReadMessageBytes(pipe, piece.data(), size, false, got);
    if (result != Read::kOk) return result;
    length -= size;
  }
  return Read::kOk;
}

// A sync-status change, handed to its handler.
void SyncStatusChanged(bool onReaderThread) {
  if (const auto changed = RegisteredPipeHandlers().syncStatusChanged) changed(onReaderThread);
}

KovaValueSet* NestedSet(const KovaValueSet& set, std::string_view key) {
  AEFValue* value = set.GetValue(key);
  return value && value->Type() == kAEFTypeSet ? value->Subset() : nullptr;
}

void ActOnValueSet(const KovaValueSet& set) {
  if (GetWideStringValue(set, "Type") != L"Lumo") {
    SyncStatusChanged(true);
    return;
  }
  WriteLog(kLogDebug, "[Get Msg From RH Service]");
  if (GetWideStringValue(set, "Action") != L"Msg") return;
  const KovaValueSet* attributes = NestedSet(set, "Attributes");
  const KovaValueSet* msgInfo = attributes ? NestedSet(*attributes, "MsgInfo") : nullptr;
  if (!msgInfo || !msgInfo->Map()) return;
  bool found = false;
  int32_t code = 0;
  std::wstring text;
  for (const auto& [key, value] : msgInfo->Map()->entries) {
    if (!value || value->Type() != kAEFTypeSet || !value->Subset()) continue;
    const KovaValueSet& entry = *value->Subset();
    const AEFValue* type = entry.GetValue("Type");
    code = type ? type->AsInt32().value_or(0) : 0;
    text = GetWideStringValue(entry, "msgdata");
    found = true;
  }
  if (!found) return;
  const std::string narrow = WideToUtf8(text);
  switch (code) {
    case kMsgRescanEnd:
      WriteLogString(kLogDebug, "[Get Msg From RH Service] RESCANEND : " + narrow);
      AnswerRescanWait(text);
      break;
    case kMsgSetScriptName:
      WriteLogString(kLogDebug, "[Get Msg From RH Service] SET_SCRIPT_NAME : " + narrow);
      break;
    case kMsgLedChanges:
      WriteLogString(kLogDebug, "[Get Msg From RH Service] LED_CHANGES : " + narrow);
      break;
    case kMsgGetLightingMode:
      if (const auto requested = RegisteredPipeHandlers().lightingModeRequested) requested();
      break;
    default:
      break;
  }
}

void Dispatch(const VPAPHeader& header, const std::vector<uint8_t>& payload) {
  switch (header.command) {
    case 0:
      WriteLog(kLogWarning, "Unsupported command");
      return;
    case kVPAPCommandMessage:
      if (header.version == 1) {
        SyncStatusChanged(false);
      } else if (header.version == 2) {
        KovaValueSet set;
        int32_t length = static_cast<int32_t>(payload.size());
        if (set.ParseInto(payload.data(), length) == 0) {
          std::printf("Invalid data format.\r\n");
          std::fflush(stdout);
          WriteLog(kLogWarning, "[PipeClient] Value set from the control centre cannot be read; message dropped");
          return;
        }
        if (header.payloadType == 1) ActOnValueSet(set);
        set.Destroy();
      }
      return;
    case kVPAPCommandDeviceDataRequest:
      if (header.version == 0) return;
      if (const auto requested = RegisteredPipeHandlers().deviceDataRequested) requested(header.version);
      return;
    default:
      return;
  }
}

// One message from the pipe; false when the pipe broke.
bool ReadOneMessage(platform::SocketConnection& pipe) {
  uint8_t bytes[kVPAPHeaderBytes] = {};
  size_t got = 0;
  switch (ReadMessageBytes(pipe, bytes, sizeof bytes, true, got)) {
    case Read::kOk:
      break;
    case Read::kStalled:
      WriteLogString(kLogWarning,
                     "[PipeClient] Message header cut short (" + std::to_string(got) + " of 8 bytes); dropped");
      return true;
    case Read::kBroken:
      ReportBrokenPipe(pipe.LastError());
      return false;
  }
  const VPAPHeader header = VPAPHeader::Decode(bytes);
  switch (header.Check()) {
    case VPAPHeaderCheck::kOk:
      break;
    case VPAPHeaderCheck::kWrongSignature:
      WriteLog(kLogWarning, "[PipeClient] Wrong signature; 8 bytes dropped");
      platform::SleepMs(kFailedReadPauseMs);
      return true;
    case VPAPHeaderCheck::kTooLong:
      // Whatever follows belongs to a payload that is never taken: nothing on
      // this connection can be framed any more, so it is opened afresh.
      WriteLogString(kLogWarning, "[PipeClient] Message too long: " + std::to_string(header.length) +
                                      " payload bytes announced; the pipe is opened again");
      return false;
    case VPAPHeaderCheck::kUnsupportedVersion:
      WriteLog(kLogWarning, "Unsupport VPAP Version.");
      // Its payload is read and thrown away, so the next header is found again.
      switch (Discard(pipe, header.length)) {
        case Read::kBroken:
          ReportBrokenPipe(pipe.LastError());
          return false;
        case Read::kStalled:
          WriteLog(kLogWarning, "[PipeClient] Dropped message cut short");
          return true;
        default:
          return true;
      }
  }
  std::vector<uint8_t> payload(header.length);
  if (header.length != 0) {
    switch (ReadMessageBytes(pipe, payload.data(), payload.size(), false, got)) {
      case Read::kOk:
        break;
      case Read::kBroken:
        ReportBrokenPipe(pipe.LastError());
        return false;
      default:
        WriteLogString(kLogWarning, "[PipeClient] Message cut short (" + std::to_string(got) + " of " +
                                        std::to_string(header.length) + " payload bytes); dropped");
        return true;
    }
  }
  Dispatch(header, payload);
  return true;
}

}  // namespace

void StartPipeClient() {
  while (!IsRecoveryDone) platform::SleepMs(100);
  platform::SleepMs(500);
  WriteLog(kLogInfo, "Init PipeServer Start");
  ConnectControlCenterPipe();
}

void ConnectControlCenterPipe() {
  OpenControlCenterPipe();
  std::thread reader(&PipeReaderThread);
  reader.join();
}

void PipeReaderThread() {
  while (true) {
    try {
      std::shared_ptr<platform::SocketConnection> pipe = CurrentPipe();
      if (pipe && ReadOneMessage(*pipe)) continue;
      // The pipe broke: the same reader goes on with a new connection.
      PipeConnected = false;
      SetPipe(nullptr);
      OpenControlCenterPipe();
    } catch (const std::exception& e) {
      WriteLogString(kLogError, std::string("[PipeClient] Message dropped after an error: ") + e.what());
    } catch (...) {
      WriteLog(kLogError, "[PipeClient] Message dropped after an unknown error");
    }
  }
}

// ---- Writers ----

void WritePipeMessage(const uint8_t (&header)[kVPAPHeaderBytes], const uint8_t* payload, int32_t length) {
  std::lock_guard<std::mutex> hold(Pipe().lock);
  platform::SocketConnection* pipe = Pipe().connection.get();
  if (!pipe) return;
  bool whole = pipe->Send(header, sizeof header, kPipeSendTimeoutMs) == platform::SocketIo::Ok;
  if (whole && length > 0 && payload) {
    whole = pipe->Send(payload, static_cast<size_t>(length), kPipeSendTimeoutMs) == platform::SocketIo::Ok;
  }
  if (!whole) {
    // Part of the message may have gone: the other end's stream is out of
    // frame. The pipe is shut down, so the reader opens it afresh and both
    // ends start again at a message boundary.
    WriteLog(kLogWarning, "[PipeClient] A message could not be written whole; the pipe is opened again");
    pipe->Shutdown();
  }
}

void SendValueSetMessage(const KovaValueSet& set) {
  if (!CurrentPipe()) return;
  int32_t length = set.SerializedSize();
  if (length < 0) {
    WriteLog(kLogWarning, "[PipeClient] Value set cannot be written; not sent");
    return;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(length));
  if (length > 0 && set.Serialize(bytes.data(), length) == 0) {
    WriteLog(kLogWarning, "[PipeClient] Value set cannot be written; not sent");
    return;
  }
  uint8_t header[kVPAPHeaderBytes];
  VPAPHeader::ForPayload(kVPAPPayloadValueSet, static_cast<uint32_t>(length)).Encode(header);
  WritePipeMessage(header, bytes.data(), length);
}

void SendSerialisedMessage(uint8_t payloadType, VPAPMessage& message) {
  int32_t length = 0;
  const uint8_t* bytes = message.Serialise(length);
  if (length < 0) length = 0;
  uint8_t header[kVPAPHeaderBytes];
  VPAPHeader::ForPayload(payloadType, static_cast<uint32_t>(length)).Encode(header);
  WritePipeMessage(header, bytes, length);
}

void SendDeviceMessage(VPAPDeviceMessage& message) { SendSerialisedMessage(kVPAPPayloadDeviceMessage, message); }
