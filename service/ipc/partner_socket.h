// The partner socket: a small listener on 127.0.0.1:13011 (13012 when 13011
// is taken) through which a partner store app learns that the service is
// downloading. The app sends 4 bytes and gets the 8-byte check answer
// 82 01 02 00 00 00 00 00, about a second later the download notice
// 82 01 04 02 00 00 00 00 (unless SuppressPartnerDownloadNotice is set), and
// the closing notice 82 01 07 00 00 00 00 00 when the service closes the
// listener at the end of a recovery or unattended update.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/event.h"

namespace platform {
class SocketConnection;
class TcpListener;
}  // namespace platform

namespace SocketToUI {

inline constexpr uint16_t kPartnerPort = 13011;
inline constexpr uint16_t kPartnerFallbackPort = 13012;
inline constexpr uint64_t kPartnerWaitMs = 3000;

using PartnerNotice = uint8_t[8];

// A thread body.
class Runnable {
 public:
  virtual ~Runnable() = default;
  virtual void Run() = 0;
};

class Lockable {
 public:
  virtual ~Lockable() = default;
  virtual bool Lock() = 0;
  virtual bool Unlock() = 0;
};

// A recursive lock.
class LLock : public Lockable {
 public:
  bool Lock() override;
  bool Unlock() override;
  // Tries until it holds the lock or `ms` of program time have passed.
  bool TimedLock(uint32_t ms);

 private:
  std::recursive_mutex mutex_;
};

// A manual-reset event: the listener thread signals it once it runs.
class StartEvent : public platform::Event {
 public:
  StartEvent() : Event(kManualReset) {}
};
bool CreateStartEvent(std::unique_ptr<StartEvent>& event);

// One send of a notice on a connection.
class CBaseSocket {
 public:
  explicit CBaseSocket(platform::SocketConnection& socket) : socket_(socket) {}
  virtual ~CBaseSocket() = default;
  // All 8 bytes within kPartnerWaitMs, or false.
  bool SendNotice(const PartnerNotice& notice);

 private:
  platform::SocketConnection& socket_;
};

// Sets the start event, then runs the body.
void RunnableThreadProc(Runnable* runnable, StartEvent* started);

class Socket4Uwp : public Runnable {
 public:
  Socket4Uwp();
  ~Socket4Uwp() override;
  Socket4Uwp(const Socket4Uwp&) = delete;
  Socket4Uwp& operator=(const Socket4Uwp&) = delete;

  // Starts a listener thread and waits until its listener is bound (or has
  // failed to bind).
  void Start();
  // Sends the closing notice to the partner in hand, stops listening and waits
  // for the listener thread to end. Nothing when no listener is open.
  void ClosePartner();
  // The listener loop; returns the error that ended it (0 after ClosePartner).
  int Listen();
  void Run() override { Listen(); }

  // The port the current listener took, 0 while none listens.
  uint16_t Port() const;

 private:
  std::shared_ptr<platform::SocketConnection> Client() const;
  bool Notify(const std::shared_ptr<platform::SocketConnection>& client, const PartnerNotice& notice);

  mutable std::mutex sockets_;  // guards client_ and listener_
  std::shared_ptr<platform::SocketConnection> client_;
  std::shared_ptr<platform::TcpListener> listener_;
  std::mutex sendLock_;  // one notice at a time on the wire
  std::thread thread_;
  std::unique_ptr<StartEvent> started_;
  std::unique_ptr<StartEvent> bound_;  // set once Listen has bound or failed
  LLock lock_;
};

}  // namespace SocketToUI

// The service's one partner socket.
extern SocketToUI::Socket4Uwp& PartnerSocket;
