// TCP on the loopback address for the local channels that Windows serves over
// 127.0.0.1: a listener bound to 127.0.0.1:<port> (SO_REUSEADDR, so a port in
// TIME_WAIT is taken again at once, while a live listener still refuses it)
// and the client side. Connections are SocketConnection (local_socket.h): the
// same bounded waits, no SIGPIPE, Shutdown() to wake a blocked thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "platform/local_socket.h"

namespace platform {

// The step of TcpListener::Listen that failed.
enum class ListenStep { None, Create, Bind, Listen };

class TcpListener {
 public:
  TcpListener() = default;
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  // Binds 127.0.0.1:port and listens with `backlog` (0 = the system's largest).
  // 0, or the errno value of the step that failed (EADDRINUSE when the port is
  // taken); *step (when given) names that step, ListenStep::None on success.
  int Listen(uint16_t port, int backlog, ListenStep* step = nullptr);
  // Waits for the next client. Not open once Shutdown was called, or on an
  // error (errno in *error; 0 after Shutdown). *peerPort gets the client's port.
  SocketConnection Accept(int* error = nullptr, uint16_t* peerPort = nullptr);
  // Stops listening for good and wakes Accept. Safe from any thread, and more
  // than once; the descriptor is closed by the destructor.
  void Shutdown();

  bool IsListening() const { return fd_ >= 0 && !shutDown_.load(); }
  uint16_t Port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> shutDown_{false};
};

// Connects to 127.0.0.1:port. Not open on failure, with the errno value in *error.
SocketConnection ConnectTcp(uint16_t port, int* error = nullptr);

// The system's text for an error number.
std::string SocketErrorText(int error);

}  // namespace platform
