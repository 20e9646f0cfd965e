// Stream sockets for the local channels: a listener on a Unix socket path and
// the connections it accepts or that a client makes. A listener replaces a
// socket file left behind by a dead process but never takes the path from a
// live one. Every wait is bounded in program time (VYX_TIME_SCALE applies),
// sends never raise SIGPIPE, and Shutdown() from any thread wakes a thread
// blocked in Accept, Receive or Send on the same object.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace platform {

inline constexpr uint64_t kWaitForever = UINT64_MAX;

enum class SocketIo {
  Ok,        // every byte moved / ready to read
  Closed,    // the peer ended the stream (or Shutdown was called) first
  TimedOut,  // the time-out passed first
  Failed,    // any other error (errno kept in LastError)
};

// One connected stream socket (Unix or TCP); owns its descriptor.
class SocketConnection {
 public:
  SocketConnection() = default;
  // Takes over a connected stream socket.
  explicit SocketConnection(int fd);
  ~SocketConnection();
  SocketConnection(SocketConnection&& other) noexcept;
  SocketConnection& operator=(SocketConnection&& other) noexcept;
  SocketConnection(const SocketConnection&) = delete;
  SocketConnection& operator=(const SocketConnection&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  int Descriptor() const { return fd_; }
  // The errno value of the last failed call on this connection, from any
  // thread: a sender and a receiver may meet the same end of the stream.
  int LastError() const { return lastError_.load(); }

  // Sends all `size` bytes within `timeoutMs` of program time.
  SocketIo Send(const void* data, size_t size, uint64_t timeoutMs = kWaitForever);
  // Receives exactly `size` bytes within `timeoutMs` of program time. On any
  // result but Ok, `*received` (when given) tells how many bytes did come.
  SocketIo Receive(void* data, size_t size, uint64_t timeoutMs = kWaitForever, size_t* received = nullptr);
  // Waits until bytes, or the end of the stream, can be read.
  SocketIo WaitReadable(uint64_t timeoutMs);
  // Waits until one byte can be read and leaves it in the stream: Ok when a
  // byte is there, Closed when the peer ended the stream in order (or Shutdown
  // was called), Failed on a reset or any other error (errno in LastError).
  SocketIo Peek(uint64_t timeoutMs = kWaitForever);

  // Ends both directions at once; the descriptor stays open (so no other
  // thread can meet a reused number) until Close or destruction.
  void Shutdown();
  void Close();

 private:
  int fd_ = -1;
  std::atomic<int> lastError_{0};
};

// Connects to the Unix stream socket at `path`. Not open on failure, with the
// errno value in *error.
SocketConnection ConnectLocalSocket(const std::filesystem::path& path, int* error = nullptr);

// A listening Unix stream socket at a file path.
class LocalSocketListener {
 public:
  LocalSocketListener() = default;
  // Shuts down and removes the socket file (when it is still the one made here).
  ~LocalSocketListener();
  LocalSocketListener(const LocalSocketListener&) = delete;
  LocalSocketListener& operator=(const LocalSocketListener&) = delete;

  // Binds `path` (its folder must exist), gives the socket file `mode` and
  // listens with `backlog`. A socket file that nobody listens on any more is
  // replaced; a path where a listener answers, or that is not a socket file,
  // is left alone. Returns 0 or the errno value (EADDRINUSE for a live
  // listener, ENAMETOOLONG for a path that a socket address cannot hold).
  int Listen(const std::filesystem::path& path, int backlog, mode_t mode);
  // Waits for the next client. Not open once Shutdown was called, or on an
  // error (errno in *error; 0 after Shutdown).
  SocketConnection Accept(int* error = nullptr);
  // Stops listening for good: wakes Accept, refuses new clients and removes
  // the socket file. Safe from any thread, and more than once.
  void Shutdown();

  bool IsListening() const { return fd_ >= 0 && !shutDown_.load(); }
  const std::filesystem::path& Path() const { return path_; }

 private:
  int fd_ = -1;
  std::atomic<bool> shutDown_{false};
  std::filesystem::path path_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

}  // namespace platform
