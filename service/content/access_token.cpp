// Token requests to the content service and their reuse window.
#include "service/content/access_token.h"

#include <cpprest/http_client.h>
#include <cpprest/json.h>

#include <cstdio>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>

#include "platform/clock.h"
#include "platform/text.h"
#include "service/content/content_http.h"
#include "service/content/content_state.h"
#include "service/content/server_mode.h"
#include "service/host/log.h"
#include "service/host/state.h"

namespace {

// A fetch tries up to this many requests, this far apart.
constexpr int kTokenTries = 3;
constexpr uint64_t kTokenRetryMs = 1000;

// Guards JwtToken, TokenTime, TokenNeverFetched and TokenStored.
std::mutex tokenLock;

// Sends the token request; the task gives the token text. A status other
// than 200 is logged and sets UpdateError 1; every failure is raised at the
// task's end, and none of them touches the token state.
pplx::task<std::string> RequestToken() {
  using namespace web::http;
  EnsureContentSettings();
  const std::wstring url = TokenUrl.Get();
  if (url.empty()) {
    WriteLog(kLogWarning, "[GetLimitedTimeToken] The content service is not configured; no request is made");
    UpdateError = kContentQueryFailed;
    return pplx::task_from_exception<std::string>(std::runtime_error("content service not configured"));
  }
  auto client = content_http::MakeClient(WideToUtf8(url));
  http_request request(methods::POST);
  request.headers().set_content_type("application/x-www-form-urlencoded");
  // set_body keeps the Content-Type set above; "text/plain" only fills an absent one.
  request.set_body(WideToUtf8(TokenFormBody.Get()), "text/plain");
  // The status step runs on the REST library's thread, inside the caller's run.
  return content_http::Send(client, request)
      .then([run = CurrentRun()](http_response response) -> pplx::task<web::json::value> {
        const RunScope scope(run);
        if (response.status_code() == status_codes::OK) return response.extract_json();
        content_http::IsRefusedRedirect("GetLimitedTimeToken", response);
        WriteLogString(kLogWarning, "[GetLimitedTimeToken] status_code : " + std::to_string(response.status_code()));
        UpdateError = kContentQueryFailed;
        return pplx::task_from_result(web::json::value::null());
      })
      .then([](pplx::task<web::json::value> answer) { return answer.get().at("token").as_string(); });
}

}  // namespace

pplx::task<void> GetLimitedTimeToken() {
  // The storing step runs on the REST library's thread, inside the caller's run.
  return RequestToken().then([run = CurrentRun()](const std::string& token) {
    const RunScope scope(run);
    std::lock_guard<std::mutex> hold(tokenLock);
    JwtToken = Utf8ToWide(token);
    TokenStored = true;
    TokenValid = true;
  });
}

void GetLimitedToken(bool force) {
  WriteLog(kLogDebug, "[GetLimitedToken]");
  // Held for the whole fetch: a second caller waits and then finds the token
  // the first one stored.
  std::lock_guard<std::mutex> hold(tokenLock);
  if (!TokenNeverFetched && TokenStored && !force) {
    const uint64_t ageMs = platform::TickMs() - TokenTime.load();
    if (ageMs <= kTokenReuseMs) {
      char seconds[64];
      std::snprintf(seconds, sizeof seconds, "%f", static_cast<double>(ageMs) / 1000.0);
      WriteLogString(kLogDebug, std::string("[GetLimitedToken] Token is available : ") + seconds);
      TokenValid = true;
      return;
    }
  }
  WriteLog(kLogDebug, "[GetLimitedToken] Get token");
  TokenNeverFetched = false;
  TokenStored = false;
  // This run's outcome only: a run that holds a token keeps it while we fetch.
  TokenValid = false;
  for (int attempt = 1;;) {
    const uint64_t started = platform::TickMs();
    try {
      const std::string token = RequestToken().get();
      JwtToken = Utf8ToWide(token);
      TokenTime = started;
      TokenStored = true;
      TokenValid = true;
      break;
    } catch (const std::exception&) {
      WriteLogString(kLogError, "[GetLimitedToken] retry " + std::to_string(attempt));
      JwtToken = L"null";
      if (TokenUrl.Get().empty()) break;  // not configured: no further tries
      platform::SleepMs(kTokenRetryMs);
      if (++attempt > kTokenTries) break;
    }
  }
  if (TokenValid) {
    WriteLog(kLogDebug, "[GetLimitedToken] GetLimitedTimeToken Success");
  } else {
    WriteLog(kLogWarning, "[GetLimitedToken] GetLimitedTimeToken Fail");
  }
  WriteLog(kLogDebug, "[GetLimitedToken] GetLimitedTimeToken End");
}
