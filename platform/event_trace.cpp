// Event tracing: one line per event on standard error, and the same event in
// syslog when /dev/log exists.
#include "platform/event_trace.h"

#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cwctype>
#include <filesystem>
#include <mutex>

#include "platform/text.h"

namespace platform::trace {
namespace {

std::mutex& WriteLock() {
  static std::mutex lock;
  return lock;
}

bool IsBracedGuid(std::wstring_view id) {
  // The size is tested first, so front() and back() never see an empty view.
  if (id.size() != 38 || id.front() != L'{' || id.back() != L'}') return false;
  for (size_t i = 1; i < 37; ++i) {
    // Index 0 is the brace, so digit groups of 8, 4, 4, 4 and 12 put the dashes at 9, 14, 19 and
    // 24.
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? id[i] != L'-' : !std::iswxdigit(id[i])) return false;
  }
  return true;
}

int SyslogPriority(uint8_t level) {
  switch (level) {
    case 1: return LOG_CRIT;
    case 2: return LOG_ERR;
    case 3: return LOG_WARNING;
    case 4: return LOG_INFO;
    default: return LOG_DEBUG;
  }
}

}  // namespace

uint32_t Provider::Register(std::wstring_view providerId) {
  if (!IsBracedGuid(providerId)) return 87;
  // On a first registration the id is complete before the flag lets any writer in.
  id_ = WideToUtf8(providerId);
  registered_ = true;
  return 0;
}

// The id stays, so a writer already past its check can still print it.
void Provider::Unregister() { registered_ = false; }

void Provider::WriteString(uint8_t level, std::wstring_view message) const {
  if (!registered_) return;
  const std::string text = WideToUtf8(message);
  // One lock for all providers keeps this process's events in the same order on standard error and
  // in syslog.
  std::lock_guard<std::mutex> hold(WriteLock());
  std::fprintf(stderr, "%s [%u] %s\n", id_.c_str(), static_cast<unsigned>(level), text.c_str());
  std::fflush(stderr);
  std::error_code ec;
  if (std::filesystem::exists("/dev/log", ec)) {
    syslog(LOG_DAEMON | SyslogPriority(level), "%s %s", id_.c_str(), text.c_str());
  }
}

}  // namespace platform::trace
