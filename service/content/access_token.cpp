// Token requests to the content service and their reuse window.
#include "service/content/access_token.h"

#include <cpprest/http_client.h>
#include <cpprest/json.h>

#include <cstdio>
#include <exception>
#include <string>

#include "platform/clock.h"
#include "platform/text.h"
#include "service/content/content_http.h"
#include "service/content/content_state.h"
#include "service/content/server_mode.h"
#include "service/host/log.h"
#include "service/host/state.h"

namespace {

int32_t ClockMs() { return static_cast<int32_t>(platform::TickMs()); }

}  // namespace

pplx::task<void> GetLimitedTimeToken() {
  using namespace web::http;
  EnsureContentSettings();
  auto client = content_http::MakeClient(WideToUtf8(TokenUrl.Get()));
  http_request request(methods::POST);
  request.headers().set_content_type("application/x-www-form-urlencoded");
  // set_body keeps the Content-Type set above; "text/plain" only fills an absent one.
  request.set_body(WideToUtf8(TokenFormBody.Get()), "text/plain");
  return client.request(request)
      .then([](http_response response) -> pplx::task<web::json::value> {
        if (response.status_code() == status_codes::OK) return response.extract_json();
        WriteLogString(4, "[GetLimitedTimeToken] status_code : " + std::to_string(response.status_code()));
        TokenValid = false;
        UpdateError = kContentQueryFailed;
        return pplx::task_from_result(web::json::value::null());
      })
      .then([](pplx::task<web::json::value> answer) {
        const web::json::value body = answer.get();
        JwtToken = Utf8ToWide(body.at("token").as_string());
        TokenValid = true;
      });
}

void GetLimitedToken(bool force) {
  WriteLog(2, "[GetLimitedToken]");
  if (!TokenNeverFetched) {
    // Unsigned difference: the millisecond count may wrap in a long-running process.
    const auto since = static_cast<int32_t>(static_cast<uint32_t>(ClockMs()) - static_cast<uint32_t>(TokenTime.load()));
    const float elapsed = static_cast<float>(since) / 1000.0f;
    if (elapsed <= kTokenReuseSeconds && !force) {
      char seconds[64];
      std::snprintf(seconds, sizeof seconds, "%f", static_cast<double>(elapsed));
      WriteLogString(2, std::string("[GetLimitedToken] Token is available : ") + seconds);
      return;
    }
  }
  WriteLog(2, "[GetLimitedToken] Get token");
  TokenNeverFetched = false;
  TokenTime = ClockMs();
  for (int attempt = 1;;) {
    try {
      GetLimitedTimeToken().wait();
      break;
    } catch (const std::exception&) {
      WriteLogString(5, "[GetLimitedToken] retry " + std::to_string(attempt));
      // The stored token is gone, so it is no longer valid either; only a token
      // stored during the pause (by another worker) ends the loop early.
      JwtToken = L"null";
      TokenValid = false;
      platform::SleepMs(1000);
      ++attempt;
      if (TokenValid || attempt > 3) break;
    }
  }
  if (TokenValid) {
    WriteLog(2, "[GetLimitedToken] GetLimitedTimeToken Success");
  } else {
    WriteLog(4, "[GetLimitedToken] GetLimitedTimeToken Fail");
  }
  WriteLog(2, "[GetLimitedToken] GetLimitedTimeToken End");
}
