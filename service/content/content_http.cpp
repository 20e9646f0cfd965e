// The whole-request deadline of content-service requests: one watcher thread
// cancels each request whose deadline (program time) has passed.
#include "service/content/content_http.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "platform/immortal.h"

namespace content_http {

namespace {

// Requests under way, by deadline. An entry leaves when its request has read
// its last byte (or failed), or when the watcher cancels it.
class DeadlineWatcher {
 public:
  using Entry = std::multimap<uint64_t, pplx::cancellation_token_source>::iterator;

  DeadlineWatcher() { std::thread([this] { Watch(); }).detach(); }

  Entry Arm(uint64_t deadline, const pplx::cancellation_token_source& source) {
    std::lock_guard<std::mutex> hold(lock_);
    const Entry entry = armed_.emplace(deadline, source);
    wake_.notify_one();
    return entry;
  }

  // Leaves an entry that the watcher already took (its request was cancelled).
  void Disarm(Entry entry, const pplx::cancellation_token_source& source) {
    std::lock_guard<std::mutex> hold(lock_);
    if (source.get_token().is_canceled()) return;  // the watcher erased it
    armed_.erase(entry);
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
      // Cancelled under the lock, so that Disarm sees the cancellation and
      // leaves the erased entry alone. The REST library's cancellation handler
      // only closes the connection; the failure is reported on its own threads.
      const pplx::cancellation_token_source source = first->second;
      armed_.erase(first);
      source.cancel();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::multimap<uint64_t, pplx::cancellation_token_source> armed_;
};

DeadlineWatcher& Watcher() {
  static platform::detail::Immortal<DeadlineWatcher> watcher;
  return watcher.get();
}

// One request's deadline, armed while the object lives.
class ArmedDeadline {
 public:
  explicit ArmedDeadline(uint64_t deadlineMs) : entry_(Watcher().Arm(platform::TickMs() + deadlineMs, source_)) {}
  ~ArmedDeadline() { Watcher().Disarm(entry_, source_); }
  ArmedDeadline(const ArmedDeadline&) = delete;
  ArmedDeadline& operator=(const ArmedDeadline&) = delete;

  pplx::cancellation_token Token() const { return source_.get_token(); }

 private:
  pplx::cancellation_token_source source_;
  DeadlineWatcher::Entry entry_;
};

}  // namespace

pplx::task<web::http::http_response> Send(web::http::client::http_client& client, web::http::http_request request,
                                          uint64_t deadlineMs) {
  auto deadline = std::make_shared<ArmedDeadline>(deadlineMs);
  return client.request(request, deadline->Token())
      .then([deadline](pplx::task<web::http::http_response> sent) {
        web::http::http_response response;
        try {
          response = sent.get();
        } catch (const pplx::task_canceled&) {
          throw web::http::http_exception(std::make_error_code(std::errc::timed_out), "Request past its deadline");
        }
        // The deadline stays armed until the body's last byte is in.
        response.content_ready().then([deadline](pplx::task<web::http::http_response> read) {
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
