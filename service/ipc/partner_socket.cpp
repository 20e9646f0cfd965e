// The partner socket's listener thread and its notices.
#include "service/ipc/partner_socket.h"

#include <exception>

#include "platform/clock.h"
#include "platform/immortal.h"
#include "platform/tcp_socket.h"
#include "service/host/log.h"
#include "service/host/state.h"

namespace SocketToUI {

namespace {
// Serves local partner connections one after another on a listener thread: it accepts, reads a
// short request and sends fixed 8-byte notices. The sockets_ mutex guards the shared listener and
// connection pointers, sendLock_ keeps notices from overlapping, and lock_ keeps Start and
// ClosePartner apart. Shutting the listener makes the accept fail, which ends the loop.
constexpr PartnerNotice kCheckAnswer = {0x82, 0x01, 0x02, 0x00, 0, 0, 0, 0};
constexpr PartnerNotice kDownloadNotice = {0x82, 0x01, 0x04, 0x02, 0, 0, 0, 0};
constexpr PartnerNotice kClosingNotice = {0x82, 0x01, 0x07, 0x00, 0, 0, 0, 0};
constexpr size_t kRequestBytes = 4;
}  // namespace

bool LLock::Lock() {
  mutex_.lock();
  return true;
}

bool LLock::Unlock() {
  mutex_.unlock();
  return true;
}

// Polls and yields instead of sleeping, so a waiting thread stays busy. Time is checked only after
// a failed try, so even `ms` 0 tries twice.
bool LLock::TimedLock(uint32_t ms) {
  if (mutex_.try_lock()) return true;
  const uint64_t start = platform::TickMs();
  while (true) {
    std::this_thread::yield();
    if (mutex_.try_lock()) return true;
    if (platform::TickMs() - start >= ms) return false;
  }
}

bool CreateStartEvent(std::unique_ptr<StartEvent>& event) {
  event = std::make_unique<StartEvent>();
  return true;
}

bool CBaseSocket::SendNotice(const PartnerNotice& notice) {
  // The parameter is a reference to an array, so sizeof gives 8 and not the size of a pointer.
  return socket_.Send(notice, sizeof notice, kPartnerWaitMs) == platform::SocketIo::Ok;
}

void RunnableThreadProc(Runnable* runnable, StartEvent* started) {
  // Set before the body, which may run for as long as the listener does, while Start is waiting.
  started->Set();
  RunLoggingEscapes(kLogError, "[Socket4Uwp] Listener ended by", [runnable] { runnable->Run(); });
}

Socket4Uwp::Socket4Uwp() {
  CreateStartEvent(started_);
  CreateStartEvent(bound_);
}

Socket4Uwp::~Socket4Uwp() {
  {
    std::lock_guard<std::mutex> hold(sockets_);
    if (listener_) listener_->Shutdown();
    if (client_) client_->Shutdown();
  }
  // Joined after sockets_ is released, because Listen takes that mutex and could otherwise never
  // finish.
  if (thread_.joinable()) thread_.join();
}

void Socket4Uwp::Start() {
  lock_.Lock();
  try {
    // A listener thread from an earlier start runs on by itself until its
    // listener is closed.
    if (thread_.joinable()) thread_.detach();
    // Both events are manual-reset and still set from an earlier start. They are reset before the
    // thread exists, or its signal could be wiped out.
    started_->Reset();
    bound_->Reset();
    thread_ = std::thread(&RunnableThreadProc, this, started_.get());
    started_->Wait();
    // Back only once the listener is bound or has failed, so that a
    // ClosePartner right after this finds it.
    bound_->Wait();
  } catch (const std::exception& e) {
    WriteLogString(kLogError, std::string("[Socket4Uwp] Could not start the listener: ") + e.what());
  }
  lock_.Unlock();
}

void Socket4Uwp::ClosePartner() {
  lock_.Lock();
  std::shared_ptr<platform::TcpListener> listener;
  std::shared_ptr<platform::SocketConnection> client;
  {
    std::lock_guard<std::mutex> hold(sockets_);
    // Moving the pointers out makes Port return 0 and a second call do nothing, and the send below
    // runs without holding sockets_.
    listener = std::move(listener_);
    client = std::move(client_);
  }
  if (listener && listener->IsListening()) {
    if (client) {
      Notify(client, kClosingNotice);
      client->Shutdown();
    }
    listener->Shutdown();
    // The listener thread ends once its accept fails; it is waited for, so no
    // listener is left open when this returns.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  }
  lock_.Unlock();
}

uint16_t Socket4Uwp::Port() const {
  std::lock_guard<std::mutex> hold(sockets_);
  return listener_ && listener_->IsListening() ? listener_->Port() : 0;
}

std::shared_ptr<platform::SocketConnection> Socket4Uwp::Client() const {
  std::lock_guard<std::mutex> hold(sockets_);
  return client_;
}

bool Socket4Uwp::Notify(const std::shared_ptr<platform::SocketConnection>& client, const PartnerNotice& notice) {
  if (!client) return false;
  std::lock_guard<std::mutex> hold(sendLock_);
  return CBaseSocket(*client).SendNotice(notice);
}

int Socket4Uwp::Listen() {
  auto listener = std::make_shared<platform::TcpListener>();
  int error = listener->Listen(kPartnerPort, 1);
  if (error != 0) error = listener->Listen(kPartnerFallbackPort, 1);
  if (error != 0) {
    // Signalled on failure too, or Start would wait forever.
    bound_->Set();
    return error;
  }
  {
    std::lock_guard<std::mutex> hold(sockets_);
    // Published before bound_ is set, so the listener is in place when Start returns.
    listener_ = listener;
  }
  bound_->Set();
  while (true) {
    auto client = std::make_shared<platform::SocketConnection>(listener->Accept(&error));
    if (!client->IsOpen()) return error;
    {
      // The partner before this one is let go: its connection is closed.
      std::lock_guard<std::mutex> hold(sockets_);
      client_ = client;
    }
    WriteLog(kLogDebug, "HandlePartnerCheckSocket");
    uint8_t request[kRequestBytes];
    size_t got = 0;
    // Collects a request that arrives in pieces: a timeout that brought 2 bytes leads to another
    // read for the other 2, while one that brought none gives up.
    while (got < kRequestBytes) {
      size_t n = 0;
      const platform::SocketIo io = client->Receive(request + got, kRequestBytes - got, kPartnerWaitMs, &n);
      got += n;
      if (io == platform::SocketIo::Ok) break;
      if (io != platform::SocketIo::TimedOut || n == 0) break;
    }
    // A short request only loses the check answer; the download notice is still tried.
    if (got == kRequestBytes) Notify(client, kCheckAnswer);
    platform::SleepMs(1000);
    // The connection stays in client_ while the loop accepts again, so ClosePartner can still send
    // it the closing notice.
    if (SuppressPartnerDownloadNotice) continue;
    Notify(client, kDownloadNotice);
    WriteLog(kLogDebug, "HandlePartnerDowloadSocket");
  }
}

}  // namespace SocketToUI

namespace {
SocketToUI::Socket4Uwp& MakePartnerSocket() {
  static platform::detail::Immortal<SocketToUI::Socket4Uwp> partner;
  return partner.get();
}
}  // namespace

// Bound during static initialisation, so initialisers in other source files must not rely on it.
// No thread runs until Start.
SocketToUI::Socket4Uwp& PartnerSocket = MakePartnerSocket();
