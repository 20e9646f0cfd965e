// One HTTP request over libcurl, one easy handle per request. Time-outs follow
// the defaults the library was designed around: connecting may take 60 s, and
// an answer that makes no progress for 30 s fails (so a stalled server never
// hangs a part); a request-specific time-out replaces both. All are program
// time, scaled by the platform clock.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "netpull/logic.h"

namespace netpull {

struct RequestOptions {
  std::string url;                   // full URL, https unless allowPlainHttp
  bool allowPlainHttp = false;
  bool ignoreCert = false;
  int32_t timeoutMs = -1;            // -1: the defaults above
  std::vector<std::string> headers;  // extra header lines
  const char* userAgent = "Mozilla/5.0 (Windows NT 10.0; WOW64; Trident/7.0; rv:11.0)";
  bool post = false;
  std::string body;
};

class HttpRequest {
 public:
  enum class End { Complete, Declined, Stopped, Stalled, Failed };

  explicit HttpRequest(RequestOptions options);
  ~HttpRequest();
  HttpRequest(const HttpRequest&) = delete;
  HttpRequest& operator=(const HttpRequest&) = delete;

  bool ok() const { return easy_ != nullptr; }

  // Runs the request. `onHeaders` sees the final answer's headers before its
  // first body byte (or at the end of an empty body); false declines the body.
  // `onBody` gets each block; false stops the transfer. `stop` is asked often.
  End Run(const std::function<bool(const HeaderInfo&)>& onHeaders,
          const std::function<bool(const char*, size_t)>& onBody, const std::function<bool()>& stop);

  // True once the headers of an answer arrived.
  bool answered() const { return headersSeen_; }
  const std::string& error() const { return error_; }

 private:
  static size_t HeaderCallback(char* data, size_t size, size_t count, void* self);
  static size_t WriteCallback(char* data, size_t size, size_t count, void* self);
  bool deliverHeaders();

  RequestOptions options_;
  void* easy_ = nullptr;
  void* headerList_ = nullptr;
  HeaderInfo headers_;
  bool headersSeen_ = false;
  bool headersDelivered_ = false;
  bool declined_ = false;
  uint64_t bytesSeen_ = 0;
  std::string error_;
  const std::function<bool(const HeaderInfo&)>* onHeaders_ = nullptr;
  const std::function<bool(const char*, size_t)>* onBody_ = nullptr;
};

// https://host:443 + path: the URL of every transfer of a download handle.
std::string HandleUrl(const std::wstring& host, const std::wstring& path);

}  // namespace netpull
