// A test app on the UI socket (127.0.0.1:13030): sends framed requests, raw
// bytes when a test wants a broken frame, and collects the frames the agent
// sends. Frames follow docs/ui-socket-messages.md.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/tcp_socket.h"
#include "real_time.h"

namespace peers {

struct LumoFrame {
  uint8_t signature = 0;
  uint8_t version = 0;
  uint8_t channel = 0;
  uint8_t type = 0;
  std::string payload;
};

// UTF-16LE of an ASCII text: the editor's request texts after it has
// announced its version.
inline std::string Utf16(const std::string& ascii) {
  std::string bytes;
  for (char c : ascii) {
    bytes.push_back(c);
    bytes.push_back('\0');
  }
  return bytes;
}

// An app's update request and the frame types that answer it: the item told
// done, the item told failed, the run's end.
struct UpdateRequestKind {
  const char* name;
  uint8_t channel;
  uint8_t request;
  uint8_t done;
  uint8_t failed;
  uint8_t end;
};
inline constexpr UpdateRequestKind kControlCentreUpdateOne{"control centre, update one", 3, 87, 89, 90, 91};
inline constexpr UpdateRequestKind kControlCentreUpdateAll{"control centre, update all", 3, 85, 89, 90, 91};
inline constexpr UpdateRequestKind kControlCentreUpdateOneNoFirmware{"control centre, update one without firmware", 3,
                                                                     88, 89, 90, 91};
inline constexpr UpdateRequestKind kControlCentreUpdateAllNoFirmware{"control centre, update all without firmware", 3,
                                                                     86, 89, 90, 91};
inline constexpr UpdateRequestKind kEditorUpdateOne{"editor, update one", 2, 54, 55, 56, 57};
inline constexpr UpdateRequestKind kEditorUpdateAll{"editor, update all", 2, 53, 55, 56, 57};

class LumoAppClient {
 public:
  // The default limit of the waits that must succeed: 20 s of real time at
  // any time scale, so a loaded machine makes them slower, never fail.
  static uint64_t Patience() { return platform::ProgramMsFor(20000); }
  bool Connect(uint16_t port = 13030) {
    connection_ = platform::ConnectTcp(port);
    return connection_.IsOpen();
  }
  static std::string Frame(uint8_t channel, uint8_t type, const std::string& payload, uint8_t signature = 0xAC,
                           uint8_t version = 0x01) {
    std::string bytes{static_cast<char>(signature), static_cast<char>(version), static_cast<char>(channel),
                      static_cast<char>(type)};
    const uint32_t length = static_cast<uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
    return bytes + payload;
  }
  bool SendRaw(const std::string& bytes) {
    return connection_.Send(bytes.data(), bytes.size(), Patience()) == platform::SocketIo::Ok;
  }
  bool Send(uint8_t channel, uint8_t type, const std::string& payload = {}) {
    return SendRaw(Frame(channel, type, payload));
  }
  // The next whole frame within `timeoutMs` of program time.
  std::optional<LumoFrame> Receive(uint64_t timeoutMs = Patience()) {
    uint8_t header[8];
    if (connection_.Receive(header, sizeof header, timeoutMs) != platform::SocketIo::Ok) return std::nullopt;
    LumoFrame frame{header[0], header[1], header[2], header[3], {}};
    const uint32_t length = header[4] | header[5] << 8 | header[6] << 16 | static_cast<uint32_t>(header[7]) << 24;
    frame.payload.resize(length);
    if (length && connection_.Receive(frame.payload.data(), length, timeoutMs) != platform::SocketIo::Ok) {
      return std::nullopt;
    }
    return frame;
  }
  // Whether the agent ended the connection within `timeoutMs` (unread frames skipped).
  bool SeesEnd(uint64_t timeoutMs = Patience()) {
    // Drained in blocks: the end after many megabytes must not take a system
    // call per byte. A block cut short by the end reports Closed.
    std::vector<char> block(64 * 1024);
    while (true) {
      const platform::SocketIo io = connection_.Receive(block.data(), block.size(), timeoutMs);
      if (io == platform::SocketIo::Ok) continue;
      return io == platform::SocketIo::Closed;
    }
  }
  void Close() { connection_.Close(); }
  platform::SocketConnection& Connection() { return connection_; }

 private:
  platform::SocketConnection connection_;
};

// The control centre's version check (83) on `app`, up to its end (84); false
// when the end does not come.
inline bool RunCheck(LumoAppClient& app) {
  if (!app.Send(3, 83)) return false;
  while (const auto frame = app.Receive()) {
    if (frame->type == 84) return frame->payload == "[CHECKEND]\n";
  }
  return false;
}

// The ErrorCode that the control centre's update list (81, answered with 82)
// shows for the entry `name`; "" when it does not list it.
inline std::string ListedErrorCode(LumoAppClient& app, const std::string& name) {
  if (!app.Send(3, 81)) return "";
  std::optional<LumoFrame> answer;
  while ((answer = app.Receive()) && answer->type != 82) {
  }
  if (!answer) return "";
  const std::string& xml = answer->payload;
  const size_t entry = xml.find("<Name key=\"" + name + "\"");
  if (entry == std::string::npos) return "";
  const size_t at = xml.find("ErrorCode=\"", entry);
  if (at == std::string::npos || at > xml.find('>', entry)) return "";
  const size_t from = at + std::string("ErrorCode=\"").size();
  return xml.substr(from, xml.find('"', from) - from);
}

}  // namespace peers
