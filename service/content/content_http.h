// The REST client every content-service request is made with: a fresh client
// per request, certificates always verified, no redirect followed, and two
// bounds in program time: the library's 30 s time-out between reads (a stalled
// service) and the same 30 s for the whole request, from sending it to its
// last byte (a service that trickles). A redirect answer is a failed request:
// the token and the query go only to the host that was configured.
#pragma once
#include <cpprest/http_client.h>

#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <string>

#include "platform/clock.h"
#include "service/host/log.h"

namespace content_http {

// Both the time-out between reads and the deadline of a whole request.
inline constexpr uint64_t kRequestTimeoutMs = 30000;

namespace detail {
class DeadlineWatcher;
}

// A deadline in program time, armed while the object lives. One watcher thread
// keeps every armed deadline; once one has passed, the watcher cancels its
// Token() and then calls its `onDeadline` (when given) on the watcher's thread.
// That call must be short, and must neither arm nor disarm a deadline. The
// destructor disarms: it waits for a call under way, and once it has returned
// `onDeadline` is never called, so what the call touches may go after it.
class ArmedDeadline {
 public:
  explicit ArmedDeadline(uint64_t deadlineMs, std::function<void()> onDeadline = {});
  ~ArmedDeadline();
  ArmedDeadline(const ArmedDeadline&) = delete;
  ArmedDeadline& operator=(const ArmedDeadline&) = delete;

  pplx::cancellation_token Token() const { return source_.get_token(); }
  // True once the deadline has passed (its call made or under way).
  bool Passed() const { return source_.get_token().is_canceled(); }

 private:
  friend class detail::DeadlineWatcher;
  pplx::cancellation_token_source source_;
  std::function<void()> onDeadline_;
  std::multimap<uint64_t, ArmedDeadline*>::iterator entry_;
};

inline web::http::client::http_client MakeClient(const std::string& url) {
  web::http::client::http_client_config config;
  config.set_validate_certificates(true);
  config.set_max_redirects(0);
  config.set_timeout(std::chrono::milliseconds(platform::ScaledMs(kRequestTimeoutMs)));
  return web::http::client::http_client(web::uri(url), config);
}

// Sends `request` with its whole-request deadline armed. The deadline covers the
// answer's body too (the task gives the response once its headers are in; its
// body is read afterwards). A request past its deadline fails as a stalled one
// does: the task, or the body's extraction, raises web::http::http_exception.
// Inside a bound (a check's or an item's, check_bound.h) the deadline is at most
// what is left of the bound's time, and a request asked for once it is up is
// not sent and fails the same way. Downloads do not come here (their own
// deadline, package_download.cpp).
pplx::task<web::http::http_response> Send(web::http::client::http_client& client, web::http::http_request request,
                                          uint64_t deadlineMs = kRequestTimeoutMs);

// True for a 3xx answer, which is then logged under `name` with its status
// and the host its Location names ("none" when it names none).
inline bool IsRefusedRedirect(const std::string& name, const web::http::http_response& response) {
  const int status = response.status_code();
  if (status < 300 || status > 399) return false;
  std::string host = "none";
  const auto& headers = response.headers();
  const auto location = headers.find(web::http::header_names::location);
  if (location != headers.end()) {
    try {
      const web::uri target(location->second);
      host = target.host().empty() ? "none" : target.host();
    } catch (const std::exception&) {
      host = "unreadable";
    }
  }
  WriteLogString(kLogWarning,
                 "[" + name + "] Redirect not followed: status " + std::to_string(status) + ", host " + host);
  return true;
}

}  // namespace content_http
