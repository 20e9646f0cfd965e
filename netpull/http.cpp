// The request layer: one libcurl easy handle per request, driven through a
// multi handle so that a stop or a stalled answer ends the request within
// ~100 ms; the size query, the server probe and one ranged part transfer.
#include "netpull/http.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "netpull/internal.h"
#include "netpull/log.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace netpull {

namespace {

constexpr uint64_t kConnectTimeoutMs = 60000;
// Used, like the connect limit, when timeoutMs is negative. It bounds the silence between bytes
// after connecting, not the length of the whole transfer.
constexpr uint64_t kStallTimeoutMs = 30000;
constexpr long kPollMs = 100;

CURL* Easy(void* p) { return static_cast<CURL*>(p); }

// The line goes in as an argument and not as the format, because a percent sign in it would
// otherwise be read as a conversion.
void LogLine(const std::string& line) { Log().writeLog("%s", line.c_str()); }

}  // namespace

std::string Narrow(const std::wstring& text) { return WideToUtf8(text); }

std::string HandleUrl(const std::wstring& host, const std::wstring& path) {
  std::string p = WideToUtf8(path);
  if (p.empty() || p.front() != '/') p.insert(p.begin(), '/');
  return "https://" + WideToUtf8(host) + ":443" + p;
}

// Prepares the transfer but starts nothing; Run does that. curl keeps plain pointers to this
// object, to the header list and to the post body, so the object must stay at one address, with
// options_ unchanged, until the request is over. If no easy handle can be made, easy_ stays null
// and Run returns Failed.
HttpRequest::HttpRequest(RequestOptions options) : options_(std::move(options)) {
  CURL* easy = curl_easy_init();
  if (easy == nullptr) {
    error_ = "curl_easy_init failed";
    return;
  }
  easy_ = easy;
  const uint64_t connectMs = platform::ScaledMs(options_.timeoutMs >= 0 ? static_cast<uint64_t>(options_.timeoutMs)
                                                                        : kConnectTimeoutMs);
  curl_easy_setopt(easy, CURLOPT_URL, options_.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, options_.allowPlainHttp ? "http,https" : "https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROXY, "");  // no proxy from the environment
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_USERAGENT, options_.userAgent);
  // curl reads 0 as its own default timeout, so a limit of 0 is passed as 1 ms.
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectMs == 0 ? 1 : connectMs));
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 512L * 1024L);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HttpRequest::HeaderCallback);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpRequest::WriteCallback);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  if (options_.ignoreCert) {
    Log().writeLog("ignore check");
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  curl_slist* list = nullptr;
  for (const std::string& h : options_.headers) list = curl_slist_append(list, h.c_str());
  // A header name without a value removes the header: curl would otherwise add Expect:
  // 100-continue to larger posts and wait for the server's go-ahead.
  list = curl_slist_append(list, "Expect:");
  headerList_ = list;
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
  if (options_.post) {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, options_.body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(options_.body.size()));
  }
}

HttpRequest::~HttpRequest() {
  // The easy handle goes first because it still refers to the header list.
  if (easy_ != nullptr) curl_easy_cleanup(Easy(easy_));
  if (headerList_ != nullptr) curl_slist_free_all(static_cast<curl_slist*>(headerList_));
}

// curl calls this once per complete header line. A new status line clears headersSeen_, so after
// an interim 100 answer the flag rises again only at the end of the next header block. A return
// value other than n would make curl abort.
size_t HttpRequest::HeaderCallback(char* data, size_t size, size_t count, void* self) {
  auto* r = static_cast<HttpRequest*>(self);
  const size_t n = size * count;
  r->bytesSeen_ += n;
  switch (TakeHeaderLine(std::string_view(data, n), r->headers_)) {
    case HeaderLine::kStatus:
      r->headersSeen_ = false;
      break;
    case HeaderLine::kEnd:
      r->headersSeen_ = true;
      break;
    case HeaderLine::kOther:
      break;
  }
  return n;
}

bool HttpRequest::deliverHeaders() {
  headersDelivered_ = true;
  if (onHeaders_ == nullptr || !*onHeaders_) return true;
  return (*onHeaders_)(headers_);
}

// The first body bytes trigger deliverHeaders, so the caller can judge the answer and open its
// file before any data reaches it. Returning 0 for a chunk with data makes curl abort, and
// declined_ tells Run that the refusal came from here.
size_t HttpRequest::WriteCallback(char* data, size_t size, size_t count, void* self) {
  auto* r = static_cast<HttpRequest*>(self);
  const size_t n = size * count;
  r->bytesSeen_ += n;
  r->headersSeen_ = true;
  if (!r->headersDelivered_ && !r->deliverHeaders()) {
    r->declined_ = true;
    return 0;
  }
  if (r->onBody_ != nullptr && *r->onBody_ && !(*r->onBody_)(data, n)) {
    r->declined_ = true;
    return 0;
  }
  return n;
}

// Drives the transfer on the calling thread. An object serves one Run, since headersDelivered_ and
// declined_ are not reset. Each round moves data, then looks for the end, a stop and a stall in
// that order, so a transfer that has just finished is not reported as stopped.
HttpRequest::End HttpRequest::Run(const std::function<bool(const HeaderInfo&)>& onHeaders,
                                  const std::function<bool(const char*, size_t)>& onBody,
                                  const std::function<bool()>& stop) {
  if (easy_ == nullptr) return End::Failed;
  onHeaders_ = &onHeaders;
  onBody_ = &onBody;
  CURLM* multi = curl_multi_init();
  if (multi == nullptr) {
    error_ = "curl_multi_init failed";
    return End::Failed;
  }
  curl_multi_add_handle(multi, Easy(easy_));
  const uint64_t stallMs = options_.timeoutMs >= 0 ? static_cast<uint64_t>(options_.timeoutMs) : kStallTimeoutMs;
  End end = End::Complete;
  bool connected = false;
  uint64_t lastBytes = 0;
  uint64_t lastTick = platform::TickMs();
  for (;;) {
    int running = 0;
    const CURLMcode mc = curl_multi_perform(multi, &running);
    if (mc != CURLM_OK) {
      error_ = curl_multi_strerror(mc);
      end = End::Failed;
      break;
    }
    if (running == 0) {
      int left = 0;
      CURLcode result = CURLE_OK;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg == CURLMSG_DONE) result = msg->data.result;
      }
      // A refusal by a callback also shows up as a curl write error, so this test must come before
      // the one on result.
      if (declined_) {
        end = End::Declined;
      } else if (result != CURLE_OK) {
        error_ = curl_easy_strerror(result);
        end = result == CURLE_OPERATION_TIMEDOUT ? End::Stalled : End::Failed;
      }
      break;
    }
    if (stop && stop()) {
      end = End::Stopped;
      break;
    }
    // The stall clock runs once the request is on its way (connected, TLS done).
    if (!connected) {
      curl_off_t pre = 0;
      curl_easy_getinfo(Easy(easy_), CURLINFO_PRETRANSFER_TIME_T, &pre);
      if (pre > 0) {
        connected = true;
        lastTick = platform::TickMs();
        lastBytes = bytesSeen_;
      }
    } else if (bytesSeen_ != lastBytes) {
      // bytesSeen_ counts header bytes as well as body bytes. With a limit of 30000, a last change
      // noted at tick 5000 ends the request at the first check from tick 35000 on.
      lastBytes = bytesSeen_;
      lastTick = platform::TickMs();
    } else if (platform::TickMs() - lastTick >= stallMs) {
      error_ = "no progress";
      end = End::Stalled;
      break;
    }
    // Returns early when a socket has work and after kPollMs at the latest, so stop and the stall
    // clock are checked even on a silent connection.
    curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr);
  }
  // An answer without a body, such as that for an empty file, does not reach WriteCallback, so its
  // headers are handed over here.
  if (end == End::Complete && !headersDelivered_ && headersSeen_) {
    if (!deliverHeaders()) end = End::Declined;
  }
  curl_multi_remove_handle(multi, Easy(easy_));
  curl_multi_cleanup(multi);
  // Both pointers lead to Run's arguments, which may be gone once the call returns.
  onHeaders_ = nullptr;
  onBody_ = nullptr;
  return end;
}

namespace {

// Reads the download headers of an unranged GET of the handle's file without
// fetching its body. Returns a DownLoadResult; `info` is filled on 0.
int32_t HeaderQuery(const std::wstring& host, const std::wstring& path, bool ignoreCert, DownloadInfo& info,
                    const std::function<bool()>& stop) {
  RequestOptions options;
  options.url = HandleUrl(host, path);
  options.ignoreCert = ignoreCert;
  HttpRequest request(std::move(options));
  if (!request.ok()) return 9;
  int32_t result = 6;
  bool judged = false;
  auto onHeaders = [&](const HeaderInfo& answer) {
    // Returning false below makes Run end with Declined, which is the normal outcome here. So this
    // flag, not the way the request ended, tells whether an answer arrived.
    judged = true;
    result = EvaluateAnswer(answer, Expectation{}, info, LogLine);
    return false;  // the body is not wanted
  };
  const HttpRequest::End end = request.Run(onHeaders, {}, stop);
  Log().writeLogTime("network get result  %d", request.answered() ? 1 : 0);
  if (!judged) {
    if (end != HttpRequest::End::Stopped) Log().writeLog("request failed: %s", request.error().c_str());
    return end == HttpRequest::End::Stopped ? 12 : 6;
  }
  return result;
}

std::wstring ToWide(const std::string& s) { return Utf8ToWide(s); }

// What an answer told about the remote file, kept in the handle.
void RecordFileInfo(DownLoadFilesInfo& h, const DownloadInfo& info) {
  // The lock covers lastModified, a plain string. sizeKnown is set last, so code that reads the
  // atomics without the lock and sees it true finds the size and acceptRanges already stored.
  std::lock_guard lock(h.infoLock);
  h.lastModified = ToWide(info.lastModified);
  h.acceptRanges = info.acceptRanges ? 1 : 0;
  h.size = info.size;
  h.sizeKnown = true;
}

}  // namespace

int32_t queryFileInfo(DownLoadFilesInfo& h, uint64_t* sizeOut, std::wstring* lastModifiedOut) {
  {
    std::lock_guard lock(h.infoLock);
    // The stored answer counts only if it has a date, so a server that sends none is asked again
    // on each call. The lock is released before the request, which may take long.
    if (h.sizeKnown.load() && !h.lastModified.empty()) {
      if (sizeOut != nullptr) *sizeOut = h.size.load();
      if (lastModifiedOut != nullptr) *lastModifiedOut = h.lastModified;
      return 0;
    }
  }
  if (lastModifiedOut == nullptr) return 8;
  if (sizeOut != nullptr) *sizeOut = 0;
  Log().writeLog("start download getsize isIgnoreCheck =%d ", h.ignoreCert.load());
  DownloadInfo info;
  const int32_t result =
      HeaderQuery(h.host, h.path, h.ignoreCert.load() != 0, info, [&h] { return h.isClose.load() != 0; });
  if (result == 0) {
    RecordFileInfo(h, info);
    if (sizeOut != nullptr) *sizeOut = info.size;
    *lastModifiedOut = ToWide(info.lastModified);
  }
  return result;
}

// Tells only whether the file can be had now. The size and date in the answer are dropped, so a
// changed file is noticed by the next downloadRange, which compares its answer with the stored
// values.
bool probeServer(DownLoadFilesInfo& h) {
  DownloadInfo info;
  return HeaderQuery(h.host, h.path, h.ignoreCert.load() != 0, info, [&h] { return h.isClose.load() != 0; }) == 0;
}

namespace {

// The download's data file, shared by all parts: each writes its own byte
// range at the range's offsets, so no join has to copy anything.
class PartFile {
 public:
  ~PartFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Open(const std::wstring& windowsPath, bool truncate) {
    const auto path = platform::MapWindowsPath(std::wstring_view(windowsPath));
    // Truncating in a ranged transfer would wipe what other parts have already written, so
    // downloadRange asks for it only when one transfer brings the whole file. Call Open once per
    // object: a second call would overwrite fd_ without closing it.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : 0), 0644);
    return fd_ >= 0;
  }
  bool Write(const char* data, size_t length, uint64_t offset) {
    while (length > 0) {
      // pwrite may take less than it was given. If it takes 60 of 100 bytes at offset 1000, the
      // next round writes the other 40 at offset 1060.
      const ssize_t n = ::pwrite(fd_, data, length, static_cast<off_t>(offset));
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      data += n;
      offset += static_cast<uint64_t>(n);
      length -= static_cast<size_t>(n);
    }
    return true;
  }

 private:
  int fd_ = -1;
};

}  // namespace

int32_t downloadRange(DownLoadPart& part) {
  DownLoadFilesInfo& h = *part.owner;
  Log().writeLog("enter1");
  const bool acceptRanges = h.acceptRanges.load() != 0;
  const bool sizeKnown = h.sizeKnown.load();
  const uint64_t size = h.size.load();
  const bool ranged = acceptRanges && sizeKnown && size > 0;
  if (!ranged) {  // the whole file from its first byte
    part.current = 0;
    part.downloaded = 0;
  }
  // end is the last byte of the range, not the one after it: a part for bytes 0 to 99 is complete
  // at current 100, where a request would ask for 100-99.
  if (ranged && part.current.load() == part.end.load() + 1) return 0;  // the range is already complete

  RequestOptions options;
  options.url = HandleUrl(h.host, h.path);
  options.ignoreCert = h.ignoreCert.load() != 0;
  const uint64_t first = part.current.load();
  const uint64_t last = part.end.load();
  if (ranged) {
    char header[96];
    // Both ends are inclusive: the part for bytes 0 to 99, resumed at 40, asks for bytes=40-99,
    // which is 60 bytes.
    std::snprintf(header, sizeof header, "Range:bytes=%" PRIu64 "-%" PRIu64, first, last);
    options.headers.emplace_back(header);
  }
  HttpRequest request(std::move(options));
  if (!request.ok()) return 9;

  int32_t result = 0;
  bool judged = false;
  bool overran = false;
  PartFile file;
  uint64_t limit = ranged ? last + 1 : size;  // offset after the last byte this answer may write

  auto onHeaders = [&](const HeaderInfo& answer) {
    judged = true;
    Log().writeLog("getWinHttpResponse =%d", 1);
    if (part.start.load() == 0 && h.status.IsSet() && h.lastStatus.load() != 0) {
      h.lastStatus = 0;
      if (h.reportMade.load()) h.reportEvent.Set();
    }
    DownloadInfo info;
    if (sizeKnown) {
      Expectation asked;
      asked.ranged = ranged;
      asked.first = first;
      asked.last = last;
      asked.total = size;
      asked.lastModified = Narrow(h.lastModifiedCopy());
      result = EvaluateAnswer(answer, asked, info, LogLine);
      Log().writeLog("parseDownLoadInfo fail length %" PRIu64 " ,result=%d", size, result);
      if (result != 0) return false;
      if (!ranged && info.size != size) {  // same date, other length: not the file we measured
        Log().writeLog("length changed %" PRIu64, info.size);
        result = 15;
        return false;
      }
    } else {
      result = EvaluateAnswer(answer, Expectation{}, info, LogLine);
      Log().writeLog("parseDownLoadInfo file length 0 ,result=%d", result);
      if (result != 0) return false;
      // With a single part the engine skips the size query, so this first answer supplies the
      // size, the limit and the end of the part. A size of 0 leaves end at 0, because 0 - 1 would
      // wrap to the largest unsigned value.
      RecordFileInfo(h, info);
      limit = info.size;
      part.end = info.size == 0 ? 0 : info.size - 1;
    }
    // The file is opened only after the answer has been accepted, so an error answer neither
    // creates nor empties it.
    if (!file.Open(part.file, !ranged)) {
      Log().writeLogSysError("createfile fail %s", Narrow(part.file).c_str());
      result = 10;
      return false;
    }
    Log().writeLog("start create file %" PRIu64, h.size.load());
    return true;
  };

  auto onBody = [&](const char* data, size_t length) {
    // One round of curl can deliver several chunks before Run calls its stop function again.
    if (h.isClose.load() != 0) {
      result = 12;
      return false;
    }
    const uint64_t current = part.current.load();
    // The comparison keeps the unsigned subtraction from wrapping. With limit 100 and current 90,
    // a chunk of 16 bytes exceeds the room of 10 and is refused whole.
    const uint64_t room = limit > current ? limit - current : 0;
    if (length > room) {
      Log().writeLog("body runs past its range number=%d", static_cast<int>(part.number));
      overran = true;
      result = 7;
      return false;
    }
    if (!file.Write(data, length, current)) {
      Log().writeLogSysError("WriteFile fail 0x%x", errno);
      result = 11;
      return false;
    }
    // Both counters move only after the write has succeeded. downloaded feeds the progress sum in
    // ReportValueOf, and current is the offset of the next write and of a resumed request.
    part.downloaded += length;
    part.current += length;
    if (h.reportMade.load()) h.reportEvent.Set();
    return true;
  };

  // A stop, another part's failure or a restart ends the transfer.
  const HttpRequest::End end =
      request.Run(onHeaders, onBody, [&h] { return h.isClose.load() || h.failed.load() || h.isReDwonload.load(); });
  Log().writeLogTime("network get result  %d", request.answered() ? 1 : 0);
  switch (end) {
    case HttpRequest::End::Complete:
      if (!judged) {
        result = 6;
      } else if (result == 0) {
        // A part succeeds only when it has written exactly its range.
        const uint64_t have = part.current.load();
        const uint64_t need = limit;
        if (have != need) {
          Log().writeLog("part short number=%d have=%" PRIu64 " want=%" PRIu64, static_cast<int>(part.number), have,
                         need);
          result = 7;
        }
      }
      break;
    case HttpRequest::End::Declined:
      break;  // result says why
    case HttpRequest::End::Stopped:
      // Also the result when another part failed or a restart is due, so onDwonloadRange reads the
      // handle's flags to tell these cases apart.
      result = 12;
      break;
    case HttpRequest::End::Stalled:
    case HttpRequest::End::Failed:
      Log().writeLog("transfer failed number=%d: %s", static_cast<int>(part.number), request.error().c_str());
      result = judged ? 7 : 6;
      break;
  }
  if (!judged && end != HttpRequest::End::Stopped) Log().writeLog("getWinHttpResponse =%d", 0);
  if (overran) {
    // The answer was not what it claimed to be: what it wrote is fetched again.
    const uint64_t written = part.current.load() - first;
    // An attempt that began at 40 and stands at 70 goes back to 40, and downloaded loses 30, so
    // bytes from earlier attempts stay counted. In a ranged transfer the caller then finds current
    // unmoved and does not reset its count of failed transfers.
    part.current = first;
    part.downloaded -= written;
  }
  return result;
}

}  // namespace netpull
