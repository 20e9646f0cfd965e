// A client of the agent's local RPC endpoint, for tests: it speaks the frames
// of docs/rpc-framing.md with its own encoder (nothing shared with the
// server), and can also send raw bytes to see how the server takes bad input.
#pragma once
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace rpcpeer {

// b72ad5f0-e6ce-403a-a6d5-a61ec66a74e8 as the bytes of its text.
inline std::string AgentInterface() {
  const uint8_t bytes[16] = {0xb7, 0x2a, 0xd5, 0xf0, 0xe6, 0xce, 0x40, 0x3a,
                             0xa6, 0xd5, 0xa6, 0x1e, 0xc6, 0x6a, 0x74, 0xe8};
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

using Blob = std::optional<std::string>;  // nullopt: a null pointer

inline std::string U16(uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
inline std::string U32(uint32_t v) { return U16(static_cast<uint16_t>(v & 0xFFFF)) + U16(static_cast<uint16_t>(v >> 16)); }
inline std::string U64(uint64_t v) { return U32(static_cast<uint32_t>(v)) + U32(static_cast<uint32_t>(v >> 32)); }
inline uint32_t ToU32(const std::string& b, size_t at = 0) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[at + i]);
  return v;
}
inline uint64_t ToU64(const std::string& b) { return ToU32(b, 0) | (static_cast<uint64_t>(ToU32(b, 4)) << 32); }
// UTF-16LE of an ASCII text.
inline std::string Utf16(const std::string& ascii) {
  std::string out;
  for (char c : ascii) out += U16(static_cast<uint8_t>(c));
  return out;
}

// The request body (without its length).
inline std::string RequestBody(uint16_t procedure, const std::vector<Blob>& args, const std::string& iface,
                               uint16_t major = 1, uint16_t minor = 0) {
  std::string body = iface + U16(major) + U16(minor) + U16(procedure) + U16(static_cast<uint16_t>(args.size()));
  for (const Blob& arg : args) body += arg ? U32(static_cast<uint32_t>(arg->size())) + *arg : U32(0xFFFFFFFFu);
  return body;
}
inline std::string Frame(const std::string& body) { return U32(static_cast<uint32_t>(body.size())) + body; }

struct Reply {
  uint32_t status = 0;
  std::vector<Blob> outputs;
};

class Client {
 public:
  explicit Client(const std::filesystem::path& socketPath) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = socketPath.string();
    if (text.size() >= sizeof address.sun_path) return;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) Close();
  }
  ~Client() { Close(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool Connected() const { return fd_ >= 0; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Ends the sending direction: the server reads the end of the stream.
  void FinishSending() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
  }

  bool SendRaw(const std::string& bytes) {
    size_t sent = 0;
    while (fd_ >= 0 && sent < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return fd_ >= 0;
  }

  // Reads exactly `size` bytes within `timeoutMs` (real time); false when the
  // stream ends or the time passes first.
  bool ReadExact(std::string& out, size_t size, int timeoutMs) {
    out.clear();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.size() < size) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd entry{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) return false;
      char buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, std::min(sizeof buffer, size - out.size()), 0);
      if (n <= 0) return false;
      out.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }

  // One response frame, decoded; nullopt when none comes.
  std::optional<Reply> ReadReply(int timeoutMs = 10000) {
    std::string head, body;
    if (!ReadExact(head, 4, timeoutMs) || !ReadExact(body, ToU32(head), timeoutMs) || body.size() < 6) {
      return std::nullopt;
    }
    Reply reply;
    reply.status = ToU32(body);
    const size_t count = static_cast<uint8_t>(body[4]) | (static_cast<uint8_t>(body[5]) << 8);
    size_t at = 6;
    for (size_t i = 0; i < count; ++i) {
      if (body.size() - at < 4) return std::nullopt;
      const uint32_t length = ToU32(body, at);
      at += 4;
      if (length == 0xFFFFFFFFu) {
        reply.outputs.emplace_back(std::nullopt);
        continue;
      }
      if (body.size() - at < length) return std::nullopt;
      reply.outputs.emplace_back(body.substr(at, length));
      at += length;
    }
    if (at != body.size()) return std::nullopt;
    return reply;
  }

  std::optional<Reply> Call(uint16_t procedure, const std::vector<Blob>& args, const std::string& iface = AgentInterface(),
                            uint16_t major = 1, uint16_t minor = 0) {
    if (!SendRaw(Frame(RequestBody(procedure, args, iface, major, minor)))) return std::nullopt;
    return ReadReply();
  }

  // The status of a call; kNoReply when no response came.
  static constexpr uint32_t kNoReply = 0xFFFFFFFFu;
  uint32_t CallStatus(uint16_t procedure, const std::vector<Blob>& args) {
    const auto reply = Call(procedure, args);
    return reply ? reply->status : kNoReply;
  }

  // A new session's handle id; 0 when the call failed.
  uint64_t OpenSession() {
    const auto reply = Call(0, {});
    if (!reply || reply->status != 0 || reply->outputs.size() != 1 || !reply->outputs[0] ||
        reply->outputs[0]->size() != 8) {
      return 0;
    }
    return ToU64(*reply->outputs[0]);
  }

  // Whether the server ends the connection within `timeoutMs` without
  // sending anything more.
  bool EndedByServer(int timeoutMs) {
    pollfd entry{fd_, POLLIN, 0};
    if (::poll(&entry, 1, timeoutMs) <= 0) return false;
    char byte;
    const ssize_t n = ::recv(fd_, &byte, 1, 0);
    // A server that leaves unread bytes behind resets the stream.
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }

 private:
  int fd_ = -1;
};

}  // namespace rpcpeer
