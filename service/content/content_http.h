// The REST client every content-service request is made with: a fresh client
// per request, certificates always verified, and the library's 30 s request
// time-out counted in program time so that a stalled service is given up.
#pragma once
#include <cpprest/http_client.h>

#include <chrono>
#include <string>

#include "platform/clock.h"

namespace content_http {

inline constexpr uint64_t kRequestTimeoutMs = 30000;

inline web::http::client::http_client MakeClient(const std::string& url) {
  web::http::client::http_client_config config;
  config.set_validate_certificates(true);
  config.set_timeout(std::chrono::milliseconds(platform::ScaledMs(kRequestTimeoutMs)));
  return web::http::client::http_client(web::uri(url), config);
}

}  // namespace content_http
