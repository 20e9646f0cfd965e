// Deadlines in program time: one watcher thread fires each armed deadline
// that has passed. Content-service requests are cancelled at theirs, and the
// requests of a bounded check or item are held to its bound.
#include "service/content/content_http.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/clock.h"
#include "platform/immortal.h"
#include "service/content/check_bound.h"

namespace content_http {

namespace detail {

// Armed deadlines, by deadline. An entry leaves when its owner disarms it (a
// request has read its last byte, or failed), or when the watcher fires it.
class DeadlineWatcher {
 public:
  using Entry = std::multimap<uint64_t, ArmedDeadline*>::iterator;

  DeadlineWatcher() { std::thread([this] { Watch(); }).detach(); }

  Entry Arm(uint64_t deadline, ArmedDeadline* armed) {
    std::lock_guard<std::mutex> hold(lock_);
    const Entry entry = armed_.emplace(deadline, armed);
    wake_.notify_one();
    return entry;
  }

  // Takes the lock, so it waits for a firing under way; leaves an entry that
  // the watcher already took (the deadline has passed).
  void Disarm(ArmedDeadline& armed) {
    std::lock_guard<std::mutex> hold(lock_);
    if (armed.Passed()) return;  // the watcher erased it
    armed_.erase(armed.entry_);
  }

 private:
  void Watch() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      if (armed_.empty()) {
        wake_.wait(hold);
        continue;
      }
      const uint64_t now = platform::TickMs();
      const auto first = armed_.begin();
      if (first->first > now) {
        wake_.wait_for(hold, std::chrono::milliseconds(platform::ScaledMs(first->first - now)));
        continue;
      }
      // Fired under the lock, so that Disarm sees the cancellation, leaves the
      // erased entry alone and waits for the call. The call comes first: the
      // REST library's cancellation handler closes the connection and the
      // failure is reported on its own threads, which may end the request's
      // item at once and read what the call notes.
      ArmedDeadline* armed = first->second;
      armed_.erase(first);
      if (armed->onDeadline_) {
        try {
          armed->onDeadline_();
        } catch (...) {
          WriteLog(kLogError, "[Deadline] The call at a deadline failed");
        }
      }
      armed->source_.cancel();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::multimap<uint64_t, ArmedDeadline*> armed_;
};

namespace {

DeadlineWatcher& Watcher() {
  static platform::detail::Immortal<DeadlineWatcher> watcher;
  return watcher.get();
}

}  // namespace

}  // namespace detail

ArmedDeadline::ArmedDeadline(uint64_t deadlineMs, std::function<void()> onDeadline)
    : onDeadline_(std::move(onDeadline)),
      entry_(detail::Watcher().Arm(platform::TickMs() + deadlineMs, this)) {}

ArmedDeadline::~ArmedDeadline() { detail::Watcher().Disarm(*this); }

pplx::task<web::http::http_response> Send(web::http::client::http_client& client, web::http::http_request request,
                                          uint64_t deadlineMs) {
  // The run's bound, when the bound and not the request's own deadline ends it.
  std::shared_ptr<detail::BoundState> cutBy;
  if (const std::optional<uint64_t> left = LeftOfBound()) {
    if (CheckTimeIsUp()) {
      return pplx::task_from_exception<web::http::http_response>(
          web::http::http_exception(std::make_error_code(std::errc::timed_out), NoteRequestNotSent()));
    }
    if (*left < deadlineMs) {
      deadlineMs = *left;
      cutBy = BoundOfRun();
    }
  }
  // The run's item bounds are charged from here to the answer's last byte (or
  // the request's failure).
  auto charged = std::make_shared<RequestTime>();
  auto deadline = std::make_shared<ArmedDeadline>(deadlineMs, [cutBy] {
    if (cutBy) StopOnDeadline(cutBy);
  });
  return client.request(request, deadline->Token())
      .then([deadline, charged](pplx::task<web::http::http_response> sent) {
        web::http::http_response response;
        try {
          response = sent.get();
        } catch (const pplx::task_canceled&) {
          charged->End();
          throw web::http::http_exception(std::make_error_code(std::errc::timed_out), "Request past its deadline");
        } catch (...) {
          charged->End();
          throw;
        }
        // The deadline stays armed, and the request charged, until the body's
        // last byte is in.
        response.content_ready().then([deadline, charged](pplx::task<web::http::http_response> read) {
          charged->End();
          try {
            read.wait();
          } catch (...) {
            // The body's failure is raised where the body is extracted.
          }
        });
        return response;
      });
}

}  // namespace content_http
