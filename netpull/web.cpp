// Small web contents: a GET (optionally with extra header lines) or a
// multipart form POST whose whole answer body comes back as one terminated
// narrow text in a malloc'd buffer, freed by onFreeWebContent.
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "netpull/http.h"
#include "netpull/internal.h"
#include "netpull/log.h"
#include "platform/text.h"

namespace netpull {

namespace {

constexpr const char* kPostAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/70.0.3538.110 "
    "Safari/537.36";

// A terminated UTF-16 text of any length (web texts are not bound to 259 units).
bool ReadWide(const char16_t* text, std::wstring& out) {
  if (text == nullptr) return false;
  size_t n = 0;
  while (text[n] != u'\0') ++n;
  out = platform::Utf16ToWide(std::u16string_view(text, n));
  return true;
}

std::string Utf8(const char16_t* text) {
  std::wstring wide;
  return ReadWide(text, wide) ? WideToUtf8(wide) : std::string();
}

// Runs the request and hands back the body (null when no answer came).
char* Fetch(RequestOptions options, int32_t* complete) {
  HttpRequest request(std::move(options));
  if (!request.ok()) return nullptr;
  std::string body;
  const auto end = request.Run([](const HeaderInfo&) { return true; },
                               [&body](const char* data, size_t length) {
                                 body.append(data, length);
                                 return true;
                               },
                               {});
  Log().writeLogTime("network get result  %d", request.answered() ? 1 : 0);
  if (!request.answered()) {
    Log().writeLog("request failed: %s", request.error().c_str());
    return nullptr;
  }
  if (end != HttpRequest::End::Complete) {
    Log().writeLog("Error %s in WinHttpReadData.", request.error().c_str());
  }
  char* text = static_cast<char*>(std::malloc(body.size() + 1));
  if (text == nullptr) {
    Log().writeLog("Out of memory");
    return nullptr;
  }
  std::memcpy(text, body.data(), body.size());
  text[body.size()] = '\0';
  // Only what was really read is returned; complete only when read to its end.
  if (complete != nullptr && end == HttpRequest::End::Complete) *complete = 1;
  return text;
}

// Splits the caller's URL; false (logged) when it cannot be split.
bool SplitUrl(const char16_t* url, UrlParts& parts) {
  std::wstring wideUrl;
  if (ReadWide(url, wideUrl) && CrackUrl(wideUrl, parts)) return true;
  Log().writeLog("WinHttpCrackUrl fail Error %lu", 12005UL);
  return false;
}

// The options shared by the GETs and the POST: the URL's host and port with
// the given scheme, the certificate check, the time-out and the extra headers.
RequestOptions OptionsFor(const UrlParts& parts, bool https, int32_t ignoreCert, int32_t timeoutMs) {
  RequestOptions options;
  options.url = std::string(https ? "https://" : "http://") + WideToUtf8(parts.host) + ":" +
                std::to_string(parts.port) + WideToUtf8(parts.path);
  options.allowPlainHttp = !https;
  options.ignoreCert = ignoreCert != 0;
  options.timeoutMs = timeoutMs < 0 ? -1 : timeoutMs;
  return options;
}

void AddHeaderLines(RequestOptions& options, const char16_t* extraHeaders) {
  if (extraHeaders == nullptr) return;
  for (std::string& line : SplitHeaderLines(Utf8(extraHeaders))) options.headers.push_back(std::move(line));
}

char* GetContent(const char16_t* url, const char16_t* extraHeaders, int32_t ignoreCert, int32_t timeoutMs,
                 int32_t* complete) {
  if (complete != nullptr) *complete = 0;
  UrlParts parts;
  if (!SplitUrl(url, parts)) return nullptr;
  // Always TLS, on the URL's port (its scheme's default when it names none).
  RequestOptions options = OptionsFor(parts, true, ignoreCert, timeoutMs);
  AddHeaderLines(options, extraHeaders);
  return Fetch(std::move(options), complete);
}

char* PostContent(const char16_t* url, const WebPostForm& form, int32_t ignoreCert, int32_t timeoutMs,
                  int32_t* complete) {
  if (complete != nullptr) *complete = 0;
  UrlParts parts;
  if (!SplitUrl(url, parts)) return nullptr;
  MultipartForm body;
  body.name = Utf8(form.name);
  body.fileName = Utf8(form.fileName);
  body.kind = form.kind;
  for (int32_t i = 0; form.values != nullptr && i < form.valueCount; ++i) body.values.push_back(Utf8(form.values[i]));
  std::random_device random;
  const std::string boundary = MakeBoundary([&random] { return static_cast<uint32_t>(random()); });

  const bool https = form.https != 0;
  Log().writeLog(https ? "HTTPS" : "HTTP");
  RequestOptions options = OptionsFor(parts, https, ignoreCert, timeoutMs);
  options.userAgent = kPostAgent;
  options.headers.push_back("Content-Type: " + MultipartContentType(boundary));
  AddHeaderLines(options, form.extraHeaders);
  options.post = true;
  options.body = BuildMultipartBody(body, boundary);  // grows as needed
  return Fetch(std::move(options), complete);
}

}  // namespace

}  // namespace netpull

using namespace netpull;

extern "C" {

NETPULL_API char* onGetWebContent(const char16_t* url, int32_t ignoreCert, int32_t timeoutMs, int32_t* complete) {
  return Guard<char*>(nullptr, [&] { return GetContent(url, nullptr, ignoreCert, timeoutMs, complete); });
}

NETPULL_API char* onGetWebContentSecurityCheck(const char16_t* url, const char16_t* extraHeaders,
                                               int32_t ignoreCert, int32_t timeoutMs, int32_t* complete) {
  return Guard<char*>(nullptr, [&] { return GetContent(url, extraHeaders, ignoreCert, timeoutMs, complete); });
}

NETPULL_API char* onPostWebContent(const char16_t* url, WebPostForm form, int32_t ignoreCert, int32_t timeoutMs,
                                   int32_t* complete) {
  return Guard<char*>(nullptr, [&] { return PostContent(url, form, ignoreCert, timeoutMs, complete); });
}

NETPULL_API void onFreeWebContent(char* text) { std::free(text); }

}  // extern "C"
