// Named locks shared between processes: flock on <root>/run/locks/<name>.
#include "platform/named_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace platform {

namespace {

// Program milliseconds between two tries of a timed wait.
constexpr uint64_t kPollStepMs = 10;

// "Global\Name" -> "Name"; bytes outside [A-Za-z0-9._-] become %XX so that
// distinct names stay distinct file names and none can leave the folder.
std::string LockFileName(std::wstring_view name) {
  for (std::wstring_view prefix : {std::wstring_view(L"Global\\"), std::wstring_view(L"Local\\")}) {
    if (name.size() >= prefix.size() && EqualsNoCase(name.substr(0, prefix.size()), prefix)) {
      name.remove_prefix(prefix.size());
      break;
    }
  }
  const std::string utf8 = WideToUtf8(name);
  std::string out;
  for (unsigned char c : utf8) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                      c == '_' || c == '-';
    if (safe) {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  if (out.empty() || out == "." || out == "..") out = "%" + out;  // never the folder itself
  return out;
}

bool TryLock(int fd) {
  while (true) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace

NamedLock::NamedLock(std::wstring_view name) {
  const auto file = RunFolder("locks") / LockFileName(name);
  fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
}

NamedLock::~NamedLock() {
  if (fd_ >= 0) ::close(fd_);  // closing drops the flock of a holder
}

bool NamedLock::TryTake() {
  const auto self = std::this_thread::get_id();
  std::lock_guard hold(guard_);
  if (depth_ > 0) {
    if (owner_ != self) return false;
    ++depth_;
    return true;
  }
  if (!TryLock(fd_)) return false;
  owner_ = self;
  depth_ = 1;
  return true;
}

bool NamedLock::Acquire(uint32_t timeoutMs) {
  if (fd_ < 0) return false;
  if (TryTake()) return true;
  // Elapsed time is the larger of the clock's tick and the time slept, so a
  // wait ends even under a test sleeper that returns at once.
  const uint64_t start = TickMs();
  uint64_t slept = 0;
  while (true) {
    const uint64_t elapsed = std::max(TickMs() - start, slept);
    if (timeoutMs != UINT32_MAX && elapsed >= timeoutMs) return false;
    const uint64_t step = timeoutMs == UINT32_MAX ? kPollStepMs : std::min<uint64_t>(kPollStepMs, timeoutMs - elapsed);
    SleepMs(step);
    slept += step;
    if (TryTake()) return true;
  }
}

void NamedLock::Release() {
  std::lock_guard hold(guard_);
  if (depth_ == 0 || owner_ != std::this_thread::get_id()) return;
  if (--depth_ == 0) {
    ::flock(fd_, LOCK_UN);
    owner_ = std::thread::id();
  }
}

bool NamedLock::IsHeld() const {
  std::lock_guard hold(guard_);
  return depth_ > 0 && owner_ == std::this_thread::get_id();
}

}  // namespace platform
