// The UI socket server on 127.0.0.1:13030: one process-wide object with its
// accept thread, one session thread per connection, and the channel map
// ChannelSockets through which every flow sends a LumoMessage to an app.
//
// A session reads frames one after the other, checks each header, registers
// its connection under the first free channel it names and hands each message
// to the handler registered for that channel (request_handlers.h). A frame
// that is cut short, stalls half-way or announces more than
// kLumoMaxPayloadBytes ends the connection with a log line; a header with a
// wrong signature, version or sender is logged and skipped.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "service/ipc/lumo_message.h"

namespace platform {
class SocketConnection;
class TcpListener;
namespace detail {
template <class T>
class Immortal;
}
}  // namespace platform

inline constexpr uint16_t kSocketServerPort = 13030;
// How long a frame may take to arrive once its first byte is there, and how
// long one message may take to be written to an app (program time).
inline constexpr uint64_t kSocketFrameTimeoutMs = 10000;
inline constexpr uint64_t kSocketSendTimeoutMs = 10000;

using SocketHandle = std::shared_ptr<platform::SocketConnection>;

class SocketServer {
 public:
  // The one server; the first call creates it and opens its listener.
  static SocketServer* GetInstance();
  // Starts the accept thread unless it runs already.
  void Start();

  // Channel 2 (the lighting editor).
  bool SendToVidodez(const LumoMessagePtr& message);
  // {channel 2, type, text}; an empty text sends nothing and gives false.
  bool SendTextToVidodez(uint8_t type, const std::string& text);
  // {channel 3, type, text}; an empty text sends nothing and gives false.
  bool SendToControlCenter(uint8_t type, const std::string& text);
  // The text as type 5 to channel 2; an empty text sends nothing and gives false.
  bool SendDeviceListText(const std::string& text);
  // A device name as type 12 to channel 2, as UTF-16LE units.
  void SendNeedUpdateNotice(const std::wstring& name);

  // Whether the listener is open (false when the port could not be taken).
  bool IsListening() const;

 private:
  friend void DestroySocketServer();
  friend class platform::detail::Immortal<SocketServer>;
  SocketServer();
  void AcceptLoop();
  void ClientSession(SocketHandle socket);

  std::unique_ptr<platform::TcpListener> listener_;
  std::mutex threadLock_;
  bool acceptStarted_ = false;
  int32_t stopFlag_ = 0;  // read and written by atomic exchanges
};

// The application registered for each channel, and the lock held for every
// look-up, change and whole message written.
std::map<uint8_t, SocketHandle>& ChannelSockets();
std::mutex& ChannelSocketsLock();

// Writes `count` bytes: the count written, or -1 when a write failed or timed out.
int32_t SendAll(platform::SocketConnection& socket, const void* bytes, int32_t count);
// Reads the next 8-byte header; false (connection shut down, reason logged)
// when it could not be read whole.
bool ReceiveHeader(platform::SocketConnection& socket, LumoSocketHeader& header);
// Reads the header's payload into a new message; false as for ReceiveHeader.
bool ReceivePayload(platform::SocketConnection& socket, const LumoSocketHeader& header, LumoMessagePtr& message);
// Writes one message to the app registered for `channel`; false when none is
// registered or the write failed (that connection is then shut down).
bool SocketCentor(uint8_t channel, const LumoMessagePtr& message);
// Logs the text followed by the system's text for `error`, at level 3.
void LogSocketError(const std::string& text, int error);
// Run at process exit: stops accepting and shuts every registered connection.
void DestroySocketServer();
