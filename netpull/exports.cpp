// The library's exported C functions and its three per-process objects (the
// log, the connectivity monitor and the download engine, made at load in that
// order). No export lets an exception escape.
#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

#include "netpull/internal.h"
#include "netpull/log.h"
#include "netpull/monitor.h"
#include "platform/text.h"

namespace netpull {

namespace {

// Ties libcurl's process-wide set-up to an object's lifetime. As the first member of Library it is
// built before the log, monitor and engine and destroyed after them, so no easy handle used by
// those may outlive the clean-up; moving the member would break that order.
struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
  ~CurlGlobal() { curl_global_cleanup(); }
};

// Made when the library loads, destroyed in the reverse order when it unloads.
struct Library {
  CurlGlobal curl;
  NetLog log;
  CNetworkMonitor monitor;
  CNetDownLoad engine;
};

// The one instance behind Log(), Engine() and Monitor(). C++ does not fix the start-up order
// between source files, so a global object elsewhere must not call these three from its
// constructor.
Library library;

// Reads a terminated UTF-16 text of at most kMaxText units; false when longer or null.
bool ReadText(const char16_t* text, std::wstring& out) {
  if (text == nullptr) return false;
  size_t length = 0;
  while (text[length] != u'\0') {
    // The count rises before the test, so a text of exactly kMaxText units still passes. With a
    // limit of 3, "abc" meets its terminator at length 3, while "abcd" reaches length 4 and is
    // refused without reading further.
    if (++length > kMaxText) return false;
  }
  out = platform::Utf16ToWide(std::u16string_view(text, length));
  return true;
}

int32_t LogicalProcessors() {
  const long n = static_cast<long>(std::thread::hardware_concurrency());  // 0 when unknown
  if (n <= 0) return 1;
  return static_cast<int32_t>(std::min<long>(n, 8));
}

// Checks the texts before anything is allocated and returns null on a refusal. On success the
// caller owns the raw pointer until freeDownLoadHandle deletes it.
DownLoadFilesInfo* MakeHandle(const std::wstring& host, const std::wstring& path, const std::wstring& localFile,
                              int32_t parts, int32_t retryCount, int32_t networkWaitMs) {
  if (!IsValidHost(host)) {
    Log().writeLog("host refused");
    return nullptr;
  }
  for (wchar_t c : path) {
    // The path goes into the request URL, where a space or control character would break the
    // request line, so such characters must arrive percent-encoded.
    if (c <= L' ' || c == 0x7f) {
      Log().writeLog("path refused");
      return nullptr;
    }
  }
  if (localFile.empty()) {
    Log().writeLog("local file refused");
    return nullptr;
  }
  auto h = std::make_unique<DownLoadFilesInfo>();
  CNetDownLoad& engine = library.engine;
  CNetworkMonitor* expected = nullptr;
  // The exchange stores the monitor only while the pointer is null, so later handles leave it as
  // it is. MonitorOf in the engine reads it from there.
  engine.monitor.compare_exchange_strong(expected, &library.monitor);
  h->engine = &engine;
  h->host = host;
  h->path = path.empty() || path.front() != L'/' ? L"/" + path : path;
  h->localFile = localFile;
  const int32_t clamped = ClampParts(parts);
  if (clamped != parts) Log().writeLog("parts %d clamped to %d", parts, clamped);
  h->parts = clamped;
  // partCapacity keeps the array's real length, while a run may change parts once the size is
  // known; ReportValueOf bounds its loop by both.
  h->partCapacity = clamped;
  h->partRecords = std::make_unique<DownLoadPart[]>(static_cast<size_t>(clamped));
  // The retry loops take -1 as no limit, so lower values are folded into it: -5 becomes -1. A
  // count of 0 stays 0 and allows the first try but no retry.
  h->retryCount = retryCount < -1 ? -1 : retryCount;
  h->networkWaitMs = networkWaitMs;
  // Zero turns off waiting for a lost network. Any other value, negative ones included, turns it
  // on and later becomes the argument of networkReadyEvent.Wait.
  h->waitNetwork = networkWaitMs != 0 ? 1 : 0;
  return h.release();
}

DownLoadFilesInfo* MakeHandleFromTexts(const char16_t* host, const char16_t* path, const char16_t* localFile,
                                       int32_t parts, int32_t retryCount, int32_t networkWaitMs) {
  std::wstring h, p, f;
  if (!ReadText(host, h) || !ReadText(path, p) || !ReadText(localFile, f)) {
    Log().writeLog("text refused: missing or longer than %d characters", static_cast<int>(kMaxText));
    return nullptr;
  }
  return MakeHandle(h, p, f, parts, retryCount, networkWaitMs);
}

DownLoadFilesInfo* MakeHandleFromUrl(const char16_t* url, const char16_t* localFile, int32_t parts,
                                     int32_t retryCount, int32_t networkWaitMs) {
  std::wstring u, f;
  if (!ReadText(url, u) || !ReadText(localFile, f)) {
    Log().writeLog("text refused: missing or longer than %d characters", static_cast<int>(kMaxText));
    return nullptr;
  }
  UrlParts parsed;
  if (!CrackUrl(u, parsed)) {
    Log().writeLog("WinHttpCrackUrl fail Error %lu", 12005UL);
    return nullptr;
  }
  // Scheme and port are not kept: every transfer of a handle is HTTPS to port 443.
  return MakeHandle(parsed.host, parsed.path, f, parts, retryCount, networkWaitMs);
}

// The retry-time setters: they act only before runDownLoad started.
int32_t SetRetryTime(DownLoadFilesInfo* handle, std::atomic<int32_t> DownLoadFilesInfo::*member, int32_t ms) {
  if (handle == nullptr) return 0;
  if (handle->inUse.load()) {
    Log().writeLog("file is already has used");
    return 0;
  }
  handle->*member = ms;
  return 1;
}

}  // namespace

void LogInternalFailure() { Log().writeLog("internal failure"); }

NetLog& Log() { return library.log; }
CNetDownLoad& Engine() { return library.engine; }
CNetworkMonitor& Monitor() { return library.monitor; }

}  // namespace netpull

using namespace netpull;

extern "C" {

NETPULL_API DownLoadFilesInfo* getDownLoadFullHandle(const char16_t* host, const char16_t* path,
                                                     const char16_t* localFile, int32_t parts,
                                                     int32_t retryCount, int32_t networkWaitMs) {
  return Guard<DownLoadFilesInfo*>(nullptr, [&] {
    return MakeHandleFromTexts(host, path, localFile, parts, retryCount, networkWaitMs);
  });
}

NETPULL_API DownLoadFilesInfo* getDownLoadFullHandleByUrl(const char16_t* url, const char16_t* localFile,
                                                          int32_t parts, int32_t retryCount,
                                                          int32_t networkWaitMs) {
  return Guard<DownLoadFilesInfo*>(nullptr, [&] {
    return MakeHandleFromUrl(url, localFile, parts, retryCount, networkWaitMs);
  });
}

NETPULL_API DownLoadFilesInfo* getDownLoadHandleByUrl(const char16_t* url, const char16_t* localFile) {
  return Guard<DownLoadFilesInfo*>(nullptr, [&] {
    return MakeHandleFromUrl(url, localFile, LogicalProcessors(), -1, -1);
  });
}

NETPULL_API DownLoadFilesInfo* getDownLoadHandle(const char16_t* host, const char16_t* path,
                                                 const char16_t* localFile) {
  return Guard<DownLoadFilesInfo*>(nullptr, [&] {
    return MakeHandleFromTexts(host, path, localFile, LogicalProcessors(), -1, 1);
  });
}

NETPULL_API int32_t getDownLoadFileInfo(DownLoadFilesInfo* handle, uint64_t* size, char16_t* lastModified) {
  if (handle == nullptr) return RESULT_OPEN;
  return Guard<int32_t>(RESULT_OPEN, [&] {
    std::wstring text;
    // With a null lastModified, queryFileInfo answers only from what the handle already stores; if
    // nothing is stored it returns an error code instead of asking the server.
    const int32_t result = queryFileInfo(*handle, size, lastModified != nullptr ? &text : nullptr);
    if (result == 0 && lastModified != nullptr) {
      const std::u16string wide = platform::WideToUtf16(text);
      // The caller's buffer must have room for kMaxText + 1 units, since a longer text is cut to
      // kMaxText and the terminator follows it.
      const size_t n = std::min(wide.size(), kMaxText);
      std::copy_n(wide.data(), n, lastModified);
      lastModified[n] = u'\0';
    }
    return result;
  });
}

// Every request reads this flag when it is set up, so a call during a run affects the requests
// that start after it.
NETPULL_API void setIgnoreCertCheck(DownLoadFilesInfo* handle) {
  if (handle != nullptr) handle->ignoreCert = 1;
}

NETPULL_API void setDownLoadInterruptReport(DownLoadFilesInfo* handle, void* context,
                                            DownLoadInterruptCallBack callback) {
  if (handle != nullptr) handle->status.SetUnless(handle->inUse, callback, context);
}

NETPULL_API int32_t setReportContextCallBack(DownLoadFilesInfo* handle, void* context,
                                             ReportContextCallBack callback) {
  if (handle != nullptr) handle->progress.Set(callback, context);
  return 1;
}

NETPULL_API void changeReportMinMax(DownLoadFilesInfo* handle, int64_t min, int64_t max) {
  // The range must hold still during a run: the report loop in RunPass ends when the reported
  // value equals reportMax, so a moved maximum would change when it ends.
  if (handle == nullptr || handle->inUse.load()) return;
  handle->reportMin = min;
  handle->reportMax = max;
}

NETPULL_API int32_t setServiceFileNotFoundRetryTime(DownLoadFilesInfo* handle, int32_t ms) {
  return SetRetryTime(handle, &DownLoadFilesInfo::fileNotFoundWaitMs, ms);
}

NETPULL_API int32_t setServiceNotConnectRetryTime(DownLoadFilesInfo* handle, int32_t ms) {
  return SetRetryTime(handle, &DownLoadFilesInfo::notConnectedWaitMs, ms);
}

NETPULL_API int64_t getDownLoadReportValue(DownLoadFilesInfo* handle) {
  if (handle == nullptr) return 0;
  return ReportValueOf(*handle);
}

// Blocks the calling thread until the run is over. A handle serves one run: RunDownload leaves
// inUse set, so a second call returns false.
NETPULL_API bool runDownLoad(DownLoadFilesInfo* handle) {
  if (handle == nullptr) return false;
  return Guard<bool>(false, [&] { return RunDownload(*handle); });
}

// Signals the end without waiting for it: the part threads are not joined here, so runDownLoad may
// return some time after this call.
NETPULL_API void stopDownLoad(DownLoadFilesInfo* handle) {
  if (handle == nullptr) return;
  Guard<int>(0, [&] {
    StopDownload(*handle);
    return 0;
  });
}

NETPULL_API void freeDownLoadHandle(DownLoadFilesInfo** handle) {
  if (handle == nullptr || *handle == nullptr) return;
  Guard<int>(0, [&] {
    // The stop must come before the join below: a part sleeping in a retry or network wait would
    // otherwise hold up the join until that wait ran out.
    StopDownload(**handle);
    (*handle)->status.Set(nullptr, nullptr);
    // After a finished run JoinParts has already emptied this list. A thread still in it must end
    // first, because it works on the handle that is deleted next.
    for (std::thread& t : (*handle)->partThreads) {
      if (t.joinable()) t.join();
    }
    delete *handle;
    *handle = nullptr;
    return 0;
  });
}

NETPULL_API int32_t isNetWorkConnect() {
  return Guard<int32_t>(0, [] {
    library.monitor.startDetect();
    return library.monitor.state() == 2 ? 1 : 0;
  });
}

NETPULL_API NetWorkListener* registerNetWorkListen(void* context, NetWorkListenCallBack callback) {
  return Guard<NetWorkListener*>(nullptr, [&] { return library.monitor.addNetWorkListener(context, callback); });
}

NETPULL_API void unRegisterNetWorkListen(NetWorkListener** listener) {
  Guard<int>(0, [&] {
    library.monitor.removeNetWorkListener(listener);
    return 0;
  });
}

NETPULL_API void onDetachLeave() {
  Guard<int>(0, [] {
    library.monitor.onDetachLeave();
    return 0;
  });
}

}  // extern "C"
