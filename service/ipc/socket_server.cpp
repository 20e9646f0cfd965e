// The UI socket server. The channel map's lock is held from the look-up of a
// channel until its whole message is written, so two messages for one app
// never interleave; a write that cannot finish within kSocketSendTimeoutMs
// counts as failed, so an app that stops reading cannot hold every sender.
// Connections are shared between the map and their session; a failed write
// shuts the connection down and its session, which then sees the end, erases
// the entry and lets the connection go.
#include "service/ipc/socket_server.h"

#include <atomic>
#include <cstdlib>
#include <system_error>
#include <exception>
#include <thread>

#include "platform/clock.h"
#include "platform/immortal.h"
#include "platform/text.h"
#include "platform/tcp_socket.h"
#include "service/host/log.h"
#include "service/host/state.h"
#include "service/ipc/request_handlers.h"
#include "service/ipc/ui_messages.h"
#include "service/lighting/lumo_service_helper.h"

namespace {

// Accepts app connections on one thread, gives each its own detached session thread, and routes
// framed messages between the apps and the handlers registered for their channels. Incoming bytes
// pass from the accept loop to a session, through the header and payload reads, to a handler;
// outgoing messages find their connection by channel number in the shared map. Sessions add and
// remove the map's entries, while senders and teardown only look them up and shut connections
// down, all under one lock. The stop flag is set before the listener is shut down, so the accept
// loop finds it when it next tests its condition.
std::atomic_ref<int32_t> Atomic(int32_t& value) { return std::atomic_ref<int32_t>(value); }

struct ChannelRegistry {
  std::mutex lock;
  std::map<uint8_t, SocketHandle> sockets;
};

// A function-local static is built once, at the first use, even when several threads arrive
// together, so the map and its lock exist before any caller can touch them.
ChannelRegistry& Registry() {
  static platform::detail::Immortal<ChannelRegistry> registry;
  return registry.get();
}

// Only shuts the connection down. Close is left to the session that owns the loop, because that
// thread may still be using the connection.
void CloseSocket(platform::SocketConnection& socket) { socket.Shutdown(); }

// The handler registered for a channel's messages; none for another channel.
UiMessageHandler ChannelHandler(uint8_t channel) {
  // Looked up anew for each message, so nothing about the handlers is cached in the session.
  const UiSocketHandlers& handlers = RegisteredUiSocketHandlers();
  switch (channel) {
    case kChannelLumoService:
      return handlers.lumoService;
    case kChannelLumoVidodez:
      return handlers.vidodez;
    case kChannelRampartHouse:
      return handlers.rampartHouse;
    default:
      return nullptr;
  }
}

// The error of the calling thread's last failed SendAll.
thread_local int lastSendError = 0;

// Receives exactly `size` bytes of a frame whose first byte has arrived.
// False, with the reason logged and the connection shut down, otherwise.
bool ReceiveFrameBytes(platform::SocketConnection& socket, void* data, size_t size, const char* what) {
  // Filled in by Receive, so the log lines can tell how much of the frame came, such as 3 of 8
  // header bytes.
  size_t got = 0;
  const platform::SocketIo result = socket.Receive(data, size, kSocketFrameTimeoutMs, &got);
  switch (result) {
    case platform::SocketIo::Ok:
      return true;
    case platform::SocketIo::Closed:
      WriteLogString(kLogWarning, std::string("[SocketServer] Connection ended inside a frame: ") + std::to_string(got) + " of " +
                            std::to_string(size) + " " + what + " bytes came; the frame is dropped");
      break;
    case platform::SocketIo::TimedOut:
      WriteLogString(kLogWarning, std::string("[SocketServer] Frame not completed in time: ") + std::to_string(got) + " of " +
                            std::to_string(size) + " " + what + " bytes came; the connection is closed");
      break;
    case platform::SocketIo::Failed:
      LogSocketError(std::string("[SocketServer] recv ") + (std::string(what) == "header" ? "header" : "data") +
                         " error: ",
                     socket.LastError());
      break;
  }
  // Each outcome but Ok ends here. Part of the frame may already be consumed, so the start of the
  // next one can no longer be found in the stream.
  CloseSocket(socket);
  return false;
}

}  // namespace

// Hands out the bare map; the caller must hold ChannelSocketsLock for as long as it uses the
// reference or an iterator from it.
std::map<uint8_t, SocketHandle>& ChannelSockets() { return Registry().sockets; }
std::mutex& ChannelSocketsLock() { return Registry().lock; }

void LogSocketError(const std::string& text, int error) {
  WriteLogString(kLogInfo, text + platform::SocketErrorText(error));
}

// ---- SocketServer ----

SocketServer::SocketServer() : listener_(std::make_unique<platform::TcpListener>()) {
  platform::ListenStep step = platform::ListenStep::None;
  const int error = listener_->Listen(kSocketServerPort, 0, &step);
  if (error != 0) {
    switch (step) {
      case platform::ListenStep::Create:
        WriteLog(kLogError, "[SocketServer] Create socket fail");
        break;
      case platform::ListenStep::Listen:
        LogSocketError("[SocketServer] Listen socket fail: ", error);
        break;
      default:
        LogSocketError("[SocketServer] Bind socket fail: ", error);
        break;
    }
  }
}

SocketServer* SocketServer::GetInstance() {
  static platform::detail::Immortal<SocketServer> server;
  return &server.get();
}

bool SocketServer::IsListening() const { return listener_->IsListening(); }

// The lock makes the test and the start one step, so two callers cannot both start an accept
// thread.
void SocketServer::Start() {
  std::lock_guard<std::mutex> hold(threadLock_);
  if (acceptStarted_) return;
  // Clears an earlier stop request before the thread exists; clearing it later could wipe out a
  // stop meant for the new thread.
  Atomic(stopFlag_).exchange(0);
  WriteLog(kLogDebug, "[SocketServer] Start Socket Server");
  std::thread([this]() { AcceptLoop(); }).detach();
  // Set only after the thread was created: if std::thread throws, the flag stays false and a later
  // call tries again.
  acceptStarted_ = true;
}

// Each test of the stop flag also clears it, so one request ends the loop once. The outer catch is
// needed because an exception that leaves a detached thread's function would terminate the
// process.
void SocketServer::AcceptLoop() {
  try {
    // Catches a stop requested between Start and the first instruction of this thread, before it
    // waits in Accept.
    if (Atomic(stopFlag_).exchange(0) != 0) return;
    do {
      int error = 0;
      uint16_t peerPort = 0;
      auto accepted = std::make_shared<platform::SocketConnection>(listener_->Accept(&error, &peerPort));
      // At most one connection every 500 ms, whatever accept gave.
      platform::SleepMs(500);
      // In a do-while, continue jumps to the condition, so a failed accept still tests the stop
      // flag.
      if (!accepted->IsOpen()) continue;
      WriteLogString(kLogInfo, "[SocketServer] Connect Success ! @" + std::to_string(peerPort));
      try {
        // The lambda copies the shared pointer, so the connection outlives this pass of the loop.
        // If the thread cannot be created, the last copy goes away here and the loop carries on.
        std::thread([this, accepted]() { ClientSession(accepted); }).detach();
      } catch (const std::exception& e) {
        WriteLogString(kLogError, std::string("[SocketServer] Could not start a session: ") + e.what());
      }
    } while (Atomic(stopFlag_).exchange(0) == 0);
  } catch (...) {
    WriteLog(kLogError, "[SocketServer] Accept loop ended by an error");
  }
}

// The loop reads frames until something breaks it, then the second part undoes the registration.
// The handle is taken by value, so the connection stays alive here even after its map entries are
// erased.
void SocketServer::ClientSession(SocketHandle socket) {
  uint8_t channel = 0;  // the channel this session registered, 0 for none
  RunLoggingEscapes(kLogError, "[SocketServer] Session ended by", [&] {
    while (true) {
      // Peek leaves the byte in the stream for ReceiveHeader and takes no timeout, so an idle app
      // is not cut off; the frame timeout applies only once a frame has begun.
      const platform::SocketIo peek = socket->Peek();
      const std::string name = LumoClientName(channel);
      if (peek != platform::SocketIo::Ok) {
        if (peek == platform::SocketIo::Closed) {
          WriteLogString(kLogError, "[SocketServer] The connection has been gracefully closed: " + name + "\r");
        } else {
          LogSocketError("[SocketServer] peek socket fail: (" + name + ") ", socket->LastError());
        }
        break;
      }
      LumoSocketHeader header;
      if (!ReceiveHeader(*socket, header)) break;
      switch (header.Check()) {
        case LumoHeaderCheck::kOk:
          break;
        case LumoHeaderCheck::kWrongSignature:
          // A rejected header costs just its own bytes: no payload is read for it, and the next
          // pass takes up the stream right behind it.
          WriteLog(kLogWarning, "[SocketServer] Wrong Signature \r");
          continue;
        case LumoHeaderCheck::kUnsupportedVersion:
          WriteLog(kLogWarning, "[SocketServer] Unsupport LUMO Zuvizuz information\r");
          continue;
        case LumoHeaderCheck::kUnknownSender:
          WriteLog(kLogWarning, "Unknown Sender or Content \r");
          continue;
        case LumoHeaderCheck::kTooLong:
          // Its payload cannot be taken, so nothing after it can be framed.
          WriteLogString(kLogWarning, "[SocketServer] Frame too long: " + std::to_string(header.length) +
                                " payload bytes announced; the connection is closed");
          break;
      }
      // The break inside the switch leaves only the switch, so the check is repeated here to leave
      // the loop.
      if (header.Check() == LumoHeaderCheck::kTooLong) break;
      {
        std::lock_guard<std::mutex> hold(ChannelSocketsLock());
        // emplace changes nothing when the channel is taken: the first connection keeps it, and
        // this one's messages are still handled. `channel` holds the latest channel this session
        // won; after winning 2 and then 3 it is 3, with both entries in the map.
        if (ChannelSockets().emplace(header.channel, socket).second) channel = header.channel;
      }
      LumoMessagePtr message;
      // Read outside the lock, so a slow sender does not hold up messages to other apps.
      if (!ReceivePayload(*socket, header, message)) break;
      message->DecodePayload(message->Payload(), message->GetLength());
      if (const UiMessageHandler handler = ChannelHandler(header.channel)) handler(message);
      // The lighting service's connection is kept only while an editor is there.
      if (!IsLumoVidodezConnected && channel == kChannelLumoService) break;
    }
  });

  try {
    // Runs before the map is cleaned, so this session's entries are still there during the call.
    // It gets 0 when the session never won a channel.
    if (const auto ending = RegisteredUiSocketHandlers().sessionEnding) ending(channel);
    if (channel == kChannelRampartHouse) IsRampartHouseConnected = false;
    if (channel == kChannelLumoVidodez) IsLumoVidodezConnected = false;
    // Every channel this connection registered is freed, not only the last
    // one, so no entry is left pointing at a connection that has gone.
    std::vector<uint8_t> erased;
    {
      std::lock_guard<std::mutex> hold(ChannelSocketsLock());
      for (auto entry = ChannelSockets().begin(); entry != ChannelSockets().end();) {
        // Compares the connection objects, not the channel numbers, so an entry that belongs to
        // another session is left alone.
        if (entry->second == socket) {
          erased.push_back(entry->first);
          entry = ChannelSockets().erase(entry);
        } else {
          ++entry;
        }
      }
    }
    for (uint8_t freed : erased) {
      WriteLogString(kLogInfo, std::string("[SocketServer][RH] Erase Scoket : ") + LumoClientName(freed));
      if (freed == kChannelLumoService) {
        WriteLog(kLogError, "[SocketServer] Send LS_CONNECTION_CLOSE to LUMO Zuvizuz \r");
        // The text is a lone line break because SendTextToVidodez sends nothing for an empty one.
        GetInstance()->SendTextToVidodez(editor_message::kConnectionClose, "\n");
      }
    }
    socket->Shutdown();
    // Comes after the erase: senders write while holding the map's lock, so once the entries are
    // gone none of them can still be using this connection.
    socket->Close();
    // The next use of the lighting service connects afresh.
    LumoServiceHelper::GetInstance();
    LumoServiceHelper::Release();
  } catch (...) {
    WriteLog(kLogError, "[SocketServer] Session end failed");
  }
}

// ---- Sending ----

int32_t SendAll(platform::SocketConnection& socket, const void* bytes, int32_t count) {
  // Zero is not a failure, so a message without payload passes the sender's test for -1 with its
  // header alone.
  if (count <= 0) return 0;
  const platform::SocketIo result = socket.Send(bytes, static_cast<size_t>(count), kSocketSendTimeoutMs);
  if (result == platform::SocketIo::Ok) return count;
  // A timeout is recorded as its own error code instead of the socket's last error. The value is
  // per thread, so the caller must read it on the thread that made the call.
  lastSendError = result == platform::SocketIo::TimedOut ? static_cast<int>(std::errc::timed_out) : socket.LastError();
  return -1;
}

// Header and payload go out as two writes under one hold of the lock. If either fails, the app may
// have part of a frame, so the connection is shut down instead of being used for another message.
// The map entry stays until the session erases it.
bool SocketCentor(uint8_t channel, const LumoMessagePtr& message) {
  if (!message) return false;
  std::lock_guard<std::mutex> hold(ChannelSocketsLock());
  auto entry = ChannelSockets().find(channel);
  if (entry == ChannelSockets().end()) return false;
  platform::SocketConnection& socket = *entry->second;
  uint8_t header[kLumoHeaderBytes];
  message->Header().Encode(header);
  if (SendAll(socket, header, sizeof header) == -1) {
    LogSocketError("[SocketCentor] Send LumoMsg header fail: ", lastSendError);
    CloseSocket(socket);
    return false;
  }
  if (SendAll(socket, message->Payload(), message->GetLength()) == -1) {
    LogSocketError("[SocketCentor] Send LumoMsg data fail: ", lastSendError);
    CloseSocket(socket);
    return false;
  }
  return true;
}

bool SocketServer::SendToVidodez(const LumoMessagePtr& message) { return SocketCentor(kChannelLumoVidodez, message); }

bool SocketServer::SendTextToVidodez(uint8_t type, const std::string& text) {
  if (text.empty()) return false;
  return SendToVidodez(MakeLumoMessage(kChannelLumoVidodez, type, text.data(), static_cast<int32_t>(text.size())));
}

bool SocketServer::SendToControlCenter(uint8_t type, const std::string& text) {
  if (text.empty()) return false;
  return SocketCentor(kChannelRampartHouse,
                      MakeLumoMessage(kChannelRampartHouse, type, text.data(), static_cast<int32_t>(text.size())));
}

bool SocketServer::SendDeviceListText(const std::string& text) { return SendTextToVidodez(editor_message::kDeviceList, text); }

// The length is in bytes, two for each UTF-16 unit: a name of 3 units gives a payload of 6. Unlike
// the text senders, an empty name is still sent, with no payload.
void SocketServer::SendNeedUpdateNotice(const std::wstring& name) {
  const std::u16string units = platform::WideToUtf16(name);
  SendToVidodez(MakeLumoMessage(kChannelLumoVidodez, editor_message::kNeedUpdate, units.data(),
                                static_cast<int32_t>(units.size() * sizeof(char16_t))));
}

// ---- Receiving ----

bool ReceiveHeader(platform::SocketConnection& socket, LumoSocketHeader& header) {
  uint8_t bytes[kLumoHeaderBytes] = {};
  // `header` is assigned only after all its bytes came, so on false it keeps what the caller put
  // in.
  if (!ReceiveFrameBytes(socket, bytes, sizeof bytes, "header")) return false;
  header = LumoSocketHeader::Decode(bytes);
  return true;
}

// Length 0 gives an empty message and true without touching the socket. A length above the limit
// also gives an empty message, but false, and no buffer is allocated for it. ClientSession has
// already turned such headers away by then.
bool ReceivePayload(platform::SocketConnection& socket, const LumoSocketHeader& header, LumoMessagePtr& message) {
  if (header.length == 0 || header.length > kLumoMaxPayloadBytes) {
    message = MakeLumoMessage(header.channel, header.type, nullptr, 0);
    return header.length == 0;
  }
  std::vector<uint8_t> buffer(header.length, 0);
  if (!ReceiveFrameBytes(socket, buffer.data(), buffer.size(), "payload")) return false;
  message = MakeLumoMessage(header.channel, header.type, buffer.data(), static_cast<int32_t>(buffer.size()));
  return true;
}

// ---- Teardown ----

void DestroySocketServer() {
  SocketServer* server = SocketServer::GetInstance();
  // Set before the listener is shut down, so an accept that returns because of the shutdown finds
  // the flag already 1 at the loop's condition.
  Atomic(server->stopFlag_).exchange(1);
  {
    std::lock_guard<std::mutex> hold(ChannelSocketsLock());
    // Entries are shut down but not erased, since erasing them is each session's own job; the lock
    // keeps the sessions from changing the map during the walk.
    for (auto& [channel, socket] : ChannelSockets()) socket->Shutdown();
  }
  server->listener_->Shutdown();
}
