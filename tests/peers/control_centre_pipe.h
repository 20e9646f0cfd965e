// A test control centre: the server of the named pipe "\\.\pipe\LumoPipe1"
// (a Unix stream socket at run/pipe/LumoPipe1 under the system root). It
// records every message the agent writes (8-byte VPAP header, then the
// payload; docs/pipe-messages.md) and sends the bytes a test scripts.
// It also keeps the control centre's Plugin_Status.ini as the real one does:
// section "RAMPART HOUSE STATUS", key "status", "1" while the control centre
// handles device plug-ins itself and "0" when it does not. The real control
// centre is the maker's app; the Linux build has this stand-in only for the
// tests (docs/outside-world.md).
#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/ini.h"
#include "platform/local_socket.h"
#include "platform/paths.h"
#include "real_time.h"

namespace peers {

struct PipeFrame {
  uint8_t signature = 0, version = 0, command = 0, payloadType = 0;
  std::string payload;
};

class ControlCentrePipe {
 public:
  // The default limit of the waits that must succeed: 20 s of real time at
  // any time scale, so a loaded machine makes them slower, never fail.
  static uint64_t Patience() { return platform::ProgramMsFor(20000); }
  static std::filesystem::path Path() { return platform::MapWindowsPath(std::string_view("\\\\.\\pipe\\LumoPipe1")); }

  ControlCentrePipe() = default;
  ~ControlCentrePipe() { Stop(); }
  ControlCentrePipe(const ControlCentrePipe&) = delete;
  ControlCentrePipe& operator=(const ControlCentrePipe&) = delete;

  bool Start() {
    std::filesystem::create_directories(Path().parent_path());
    listener_ = std::make_unique<platform::LocalSocketListener>();
    if (listener_->Listen(Path(), 4, 0600) != 0) return false;
    acceptor_ = std::thread([this]() { AcceptLoop(); });
    return true;
  }
  // Stops listening and ends every connection: the agent sees a broken pipe.
  void Stop() {
    if (listener_) listener_->Shutdown();
    if (acceptor_.joinable()) acceptor_.join();
    DropClient();
    for (std::thread& reader : readers_) reader.join();
    readers_.clear();
    listener_.reset();
  }
  // Ends the current connection only; the listener stays.
  void DropClient() {
    std::lock_guard<std::mutex> hold(lock_);
    for (auto& connection : connections_) connection->Shutdown();
  }
  int Connections() const { return connectionCount_.load(); }
  // Connections that the agent's side ended (or Stop, DropClient).
  int Ended() const { return endedCount_.load(); }

  // Sends raw bytes to the latest connection.
  bool Send(const std::string& bytes) {
    std::shared_ptr<platform::SocketConnection> connection;
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (connections_.empty()) return false;
      connection = connections_.back();
    }
    return connection->Send(bytes.data(), bytes.size(), Patience()) == platform::SocketIo::Ok;
  }
  static std::string Header(uint8_t version, uint8_t command, uint8_t payloadType, uint32_t length) {
    std::string bytes{'\x23', static_cast<char>(version), static_cast<char>(command), static_cast<char>(payloadType)};
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
    return bytes;
  }

  // Plugin_Status.ini of the control centre.
  static std::filesystem::path PluginStatusPath() {
    return platform::MapWindowsPath(std::string_view("C:\\ProgramData\\Kova\\VyxLumo30\\Plugin_Status.ini"));
  }
  // Writes its status: true "1" (the control centre rescans on plug-ins
  // itself), false "0".
  static bool WritePluginStatus(bool handlesPlugIns) {
    return platform::ini::Write(PluginStatusPath(), L"RAMPART HOUSE STATUS", L"status", handlesPlugIns ? L"1" : L"0");
  }
  // No file at all, as on a machine where the control centre never ran.
  static void RemovePluginStatus() {
    std::error_code ec;
    std::filesystem::remove(PluginStatusPath(), ec);
  }

  std::vector<PipeFrame> Frames() const {
    std::lock_guard<std::mutex> hold(lock_);
    return frames_;
  }
  void ClearFrames() {
    std::lock_guard<std::mutex> hold(lock_);
    frames_.clear();
  }

 private:
  void AcceptLoop() {
    while (true) {
      auto connection = std::make_shared<platform::SocketConnection>(listener_->Accept());
      if (!connection->IsOpen()) return;
      {
        std::lock_guard<std::mutex> hold(lock_);
        connections_.push_back(connection);
      }
      ++connectionCount_;
      readers_.emplace_back([this, connection]() { ReadLoop(connection); });
    }
  }
  void ReadLoop(std::shared_ptr<platform::SocketConnection> connection) {
    ReadFrames(*connection);
    ++endedCount_;
  }
  void ReadFrames(platform::SocketConnection& connection) {
    while (true) {
      uint8_t header[8];
      if (connection.Receive(header, sizeof header) != platform::SocketIo::Ok) return;
      PipeFrame frame{header[0], header[1], header[2], header[3], {}};
      const uint32_t length = header[4] | header[5] << 8 | header[6] << 16 | static_cast<uint32_t>(header[7]) << 24;
      frame.payload.resize(length);
      if (length && connection.Receive(frame.payload.data(), length) != platform::SocketIo::Ok) return;
      std::lock_guard<std::mutex> hold(lock_);
      frames_.push_back(std::move(frame));
    }
  }

  std::unique_ptr<platform::LocalSocketListener> listener_;
  std::thread acceptor_;
  std::vector<std::thread> readers_;
  mutable std::mutex lock_;
  std::vector<std::shared_ptr<platform::SocketConnection>> connections_;
  std::vector<PipeFrame> frames_;
  std::atomic<int> connectionCount_{0};
  std::atomic<int> endedCount_{0};
};

}  // namespace peers
