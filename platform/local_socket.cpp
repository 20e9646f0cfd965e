// Stream sockets for the local channels. Waits are poll() calls on program
// time; every send and receive call is non-blocking (MSG_DONTWAIT) so that a
// time-out or a Shutdown() from another thread always ends it.
#include "platform/local_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/clock.h"

namespace platform {

namespace {

bool MakeAddress(const std::filesystem::path& path, sockaddr_un& address) {
  const std::string text = path.string();
  if (text.empty() || text.size() >= sizeof address.sun_path) return false;
  address = {};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

// Program time left until `deadline`, as the real milliseconds poll() takes;
// -1 waits for ever. 0 when the deadline has passed.
int PollTimeout(uint64_t deadline) {
  if (deadline == kWaitForever) return -1;
  const uint64_t now = TickMs();
  if (now >= deadline) return 0;
  const uint64_t real = ScaledMs(deadline - now);
  return real > INT32_MAX ? INT32_MAX : static_cast<int>(real);
}

uint64_t Deadline(uint64_t timeoutMs) {
  if (timeoutMs == kWaitForever) return kWaitForever;
  const uint64_t now = TickMs();
  return timeoutMs > kWaitForever - now - 1 ? kWaitForever - 1 : now + timeoutMs;
}

// Waits for `events` on `fd` until the deadline: 1 ready, 0 timed out, -1 error.
int WaitFor(int fd, short events, uint64_t deadline) {
  while (true) {
    pollfd entry{fd, events, 0};
    const int timeout = PollTimeout(deadline);
    const int r = ::poll(&entry, 1, timeout);
    if (r > 0) return 1;
    if (r == 0) {
      if (deadline == kWaitForever || TickMs() >= deadline) return 0;
      continue;  // poll rounded the wait down: go on to the deadline
    }
    if (errno != EINTR) return -1;
  }
}

bool IsGone(int error) { return error == EPIPE || error == ECONNRESET || error == ENOTCONN || error == ESHUTDOWN; }

// An advisory lock held while a listener checks, replaces and binds its path,
// so two processes starting at once cannot both take the same stale path.
class PathLock {
 public:
  explicit PathLock(const std::filesystem::path& socketPath) {
    const std::string lockPath = socketPath.string() + ".lock";
    fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // Without the lock file (a folder we may not write) the check still runs.
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~PathLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  PathLock(const PathLock&) = delete;
  PathLock& operator=(const PathLock&) = delete;

 private:
  int fd_ = -1;
};

// Whether something listens at `address`: a connection is made, or the queue
// is full. A refused connection means the socket file is left over.
bool Answers(const sockaddr_un& address) {
  const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (probe < 0) return true;  // cannot tell: treat the path as taken
  const int r = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int error = errno;
  ::close(probe);
  if (r == 0) return true;
  return !(error == ECONNREFUSED || error == ENOENT);
}

}  // namespace

// ---- SocketConnection ----

SocketConnection::SocketConnection(int fd) : fd_(fd) {}

SocketConnection::~SocketConnection() { Close(); }

SocketConnection::SocketConnection(SocketConnection&& other) noexcept
    : fd_(other.fd_), lastError_(other.LastError()) {
  other.fd_ = -1;
}

SocketConnection& SocketConnection::operator=(SocketConnection&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    lastError_ = other.LastError();
    other.fd_ = -1;
  }
  return *this;
}

SocketIo SocketConnection::Send(const void* data, size_t size, uint64_t timeoutMs) {
  if (fd_ < 0) return SocketIo::Failed;
  const auto* bytes = static_cast<const uint8_t*>(data);
  const uint64_t deadline = Deadline(timeoutMs);
  size_t sent = 0;
  while (sent < size) {
    const ssize_t n = ::send(fd_, bytes + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const int ready = WaitFor(fd_, POLLOUT, deadline);
      if (ready == 0) return SocketIo::TimedOut;
      if (ready < 0) {
        lastError_ = errno;
        return SocketIo::Failed;
      }
      continue;
    }
    const int error = n < 0 ? errno : EPIPE;
    lastError_ = error;
    return IsGone(error) ? SocketIo::Closed : SocketIo::Failed;
  }
  return SocketIo::Ok;
}

SocketIo SocketConnection::Receive(void* data, size_t size, uint64_t timeoutMs, size_t* received) {
  size_t got = 0;
  auto finish = [&](SocketIo result) {
    if (received) *received = got;
    return result;
  };
  if (fd_ < 0) return finish(SocketIo::Failed);
  auto* bytes = static_cast<uint8_t*>(data);
  const uint64_t deadline = Deadline(timeoutMs);
  while (got < size) {
    const int ready = WaitFor(fd_, POLLIN, deadline);
    if (ready == 0) return finish(SocketIo::TimedOut);
    if (ready < 0) {
      lastError_ = errno;
      return finish(SocketIo::Failed);
    }
    const ssize_t n = ::recv(fd_, bytes + got, size - got, MSG_DONTWAIT);
    if (n > 0) {
      got += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) return finish(SocketIo::Closed);
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    const int error = errno;
    lastError_ = error;
    return finish(IsGone(error) ? SocketIo::Closed : SocketIo::Failed);
  }
  return finish(SocketIo::Ok);
}

SocketIo SocketConnection::WaitReadable(uint64_t timeoutMs) {
  if (fd_ < 0) return SocketIo::Failed;
  const int ready = WaitFor(fd_, POLLIN, Deadline(timeoutMs));
  if (ready > 0) return SocketIo::Ok;
  if (ready == 0) return SocketIo::TimedOut;
  lastError_ = errno;
  return SocketIo::Failed;
}

SocketIo SocketConnection::Peek(uint64_t timeoutMs) {
  if (fd_ < 0) return SocketIo::Failed;
  const uint64_t deadline = Deadline(timeoutMs);
  while (true) {
    const int ready = WaitFor(fd_, POLLIN, deadline);
    if (ready == 0) return SocketIo::TimedOut;
    if (ready < 0) {
      lastError_ = errno;
      return SocketIo::Failed;
    }
    uint8_t byte = 0;
    const ssize_t n = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) return SocketIo::Ok;
    if (n == 0) return SocketIo::Closed;
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    lastError_ = errno;
    return SocketIo::Failed;
  }
}

void SocketConnection::Shutdown() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void SocketConnection::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

SocketConnection ConnectLocalSocket(const std::filesystem::path& path, int* error) {
  auto fail = [&](int code) {
    if (error) *error = code;
    return SocketConnection();
  };
  sockaddr_un address;
  if (!MakeAddress(path, address)) return fail(ENAMETOOLONG);
  SocketConnection connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!connection.IsOpen()) return fail(errno);
  if (::connect(connection.Descriptor(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINTR) return fail(errno);
    // An interrupted connect goes on by itself: wait for its outcome.
    if (WaitFor(connection.Descriptor(), POLLOUT, kWaitForever) < 0) return fail(errno);
    int pending = 0;
    socklen_t length = sizeof pending;
    if (::getsockopt(connection.Descriptor(), SOL_SOCKET, SO_ERROR, &pending, &length) != 0) return fail(errno);
    if (pending != 0) return fail(pending);
  }
  if (error) *error = 0;
  return connection;
}

// ---- LocalSocketListener ----

LocalSocketListener::~LocalSocketListener() {
  Shutdown();
  if (fd_ >= 0) ::close(fd_);
}

int LocalSocketListener::Listen(const std::filesystem::path& path, int backlog, mode_t mode) {
  if (fd_ >= 0) return EISCONN;
  sockaddr_un address;
  if (!MakeAddress(path, address)) return ENAMETOOLONG;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  auto fail = [fd](int code) {
    ::close(fd);
    return code;
  };

  const PathLock lock(path);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EADDRINUSE) return fail(errno);
    struct stat existing {};
    if (::lstat(address.sun_path, &existing) != 0) {
      if (errno != ENOENT) return fail(EADDRINUSE);
    } else {
      // Only a socket file whose listener has gone is ours to replace.
      if (!S_ISSOCK(existing.st_mode) || Answers(address)) return fail(EADDRINUSE);
      if (::unlink(address.sun_path) != 0 && errno != ENOENT) return fail(errno);
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return fail(errno);
  }
  struct stat made {};
  if (::stat(address.sun_path, &made) != 0 || ::chmod(address.sun_path, mode) != 0 || ::listen(fd, backlog) != 0) {
    const int code = errno;
    ::unlink(address.sun_path);
    return fail(code);
  }
  fd_ = fd;
  path_ = path;
  device_ = made.st_dev;
  inode_ = made.st_ino;
  shutDown_ = false;
  return 0;
}

SocketConnection LocalSocketListener::Accept(int* error) {
  while (true) {
    if (fd_ < 0 || shutDown_.load()) {
      if (error) *error = 0;
      return SocketConnection();
    }
    const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client >= 0) {
      if (error) *error = 0;
      return SocketConnection(client);
    }
    if (errno == EINTR || errno == ECONNABORTED) continue;
    const int code = errno;
    if (error) *error = shutDown_.load() ? 0 : code;
    return SocketConnection();
  }
}

void LocalSocketListener::Shutdown() {
  if (fd_ < 0 || shutDown_.exchange(true)) return;
  ::shutdown(fd_, SHUT_RDWR);
  // Remove the file only while it is still the socket made here: another
  // process may have taken the path since.
  struct stat now {};
  if (::lstat(path_.c_str(), &now) == 0 && now.st_dev == device_ && now.st_ino == inode_) ::unlink(path_.c_str());
}

}  // namespace platform
