// netpull: the download library. It downloads one remote file over HTTPS into
// a local file in parallel byte-range parts behind an opaque handle, reports
// progress and retry status through callbacks, watches network connectivity,
// and fetches or posts small web contents.
//
// Plain C exports. Wide texts are UTF-16 (char16_t), terminated, at most 259
// units; local file names are Windows paths ("C:\...") under the system root.
// Every transfer of a download handle is HTTPS to port 443 of its host.
#pragma once
#include <cstdint>

#if defined(NETPULL_BUILDING)
#define NETPULL_API __attribute__((visibility("default")))
#else
#define NETPULL_API
#endif

extern "C" {

// Opaque handles.
struct DownLoadFilesInfo;
struct NetWorkListener;

// Download status given to DownLoadInterruptCallBack.
enum DownLoadInterruptStatus : int32_t {
  STATUS_NORMAL = 0,
  STATUS_SERVER_RETRY = 1,
  STATUS_NETWORK_READY = 2,
  STATUS_NETWORK_DISCONNECT = 3,
  STATUS_FILE_NOT_FOUND = 4,
  STATUS_REDOWNLOAD = 5,
  // The local file could not be created or written: the download has ended at
  // once, without a retry, and runDownLoad returns false. Given once, on the
  // runDownLoad thread, before it returns.
  STATUS_LOCAL_FILE_ERROR = 6,
};

// Result of one request or one part transfer; getDownLoadFileInfo returns it.
enum DownLoadResult : int32_t {
  CONNECT_OK = 0,
  RESULT_NO_LENGTH = 1,         // no numeric Content-Length
  RESULT_NO_LAST_MODIFIED = 2,  // no (or an over-long) Last-Modified
  RESULT_BAD_STATUS = 3,        // no status, or a status/range that cannot be file data
  RESULT_NO_RANGES = 4,         // kept for the table; a missing Accept-Ranges means "none"
  RESULT_RANGE_HEADER = 5,      // adding the Range header failed
  RESULT_NO_ANSWER = 6,         // sending failed or no answer came
  RESULT_READ_BODY = 7,         // reading the body failed, stalled, was short or overran
  RESULT_NO_BUFFER = 8,         // getDownLoadFileInfo was given no Last-Modified buffer
  RESULT_OPEN = 9,              // the request could not be made
  RESULT_CREATE_FILE = 10,     // the local file could not be created (or a stale one removed, or renamed)
  RESULT_WRITE_FILE = 11,      // the local file could not be written (no space, a read-only disk)
  RESULT_STOPPED = 12,
  RESULT_NO_MEMORY = 13,
  RESULT_FILE_CHANGED = 15,     // Last-Modified differs from the recorded one
  FILE_NOT_FOUND = 16,          // HTTP 404
  RESULT_RANGE_NOT_SATISFIABLE = 17,  // HTTP 416
};

// Connectivity states given to NetWorkListenCallBack.
enum NetWorkState : int32_t { NETWORK_DISCONNECTED = 1, NETWORK_CONNECTED = 2 };

typedef void (*DownLoadInterruptCallBack)(void* context, int32_t status);
typedef void (*ReportContextCallBack)(void* context, int64_t value);
typedef void (*NetWorkListenCallBack)(void* context, int32_t state);

// The form of onPostWebContent, passed by value. One multipart part per value.
// kind 0: form field, 1: file part (fileName used), other: no Content-Disposition.
// https 0 sends plain HTTP. boundary is chosen by the library (ignored on input).
struct WebPostForm {
  const char16_t* extraHeaders;    // further header lines ("A: b\r\nC: d"), or null
  const char16_t* const* values;   // valueCount texts, in order
  int32_t valueCount;
  const char16_t* name;
  const char16_t* fileName;
  const char* boundary;
  int32_t https;
  int32_t kind;
};

// Download handles.
NETPULL_API DownLoadFilesInfo* getDownLoadFullHandle(const char16_t* host, const char16_t* path,
                                                     const char16_t* localFile, int32_t parts,
                                                     int32_t retryCount, int32_t networkWaitMs);
NETPULL_API DownLoadFilesInfo* getDownLoadFullHandleByUrl(const char16_t* url, const char16_t* localFile,
                                                          int32_t parts, int32_t retryCount,
                                                          int32_t networkWaitMs);
NETPULL_API DownLoadFilesInfo* getDownLoadHandleByUrl(const char16_t* url, const char16_t* localFile);
NETPULL_API DownLoadFilesInfo* getDownLoadHandle(const char16_t* host, const char16_t* path,
                                                 const char16_t* localFile);
// lastModified has room for 260 units.
NETPULL_API int32_t getDownLoadFileInfo(DownLoadFilesInfo* handle, uint64_t* size, char16_t* lastModified);
NETPULL_API void setIgnoreCertCheck(DownLoadFilesInfo* handle);
NETPULL_API void setDownLoadInterruptReport(DownLoadFilesInfo* handle, void* context,
                                            DownLoadInterruptCallBack callback);
NETPULL_API int32_t setReportContextCallBack(DownLoadFilesInfo* handle, void* context,
                                             ReportContextCallBack callback);
NETPULL_API void changeReportMinMax(DownLoadFilesInfo* handle, int64_t min, int64_t max);
NETPULL_API int32_t setServiceFileNotFoundRetryTime(DownLoadFilesInfo* handle, int32_t ms);
NETPULL_API int32_t setServiceNotConnectRetryTime(DownLoadFilesInfo* handle, int32_t ms);
NETPULL_API int64_t getDownLoadReportValue(DownLoadFilesInfo* handle);
NETPULL_API bool runDownLoad(DownLoadFilesInfo* handle);
NETPULL_API void stopDownLoad(DownLoadFilesInfo* handle);
NETPULL_API void freeDownLoadHandle(DownLoadFilesInfo** handle);

// Connectivity.
NETPULL_API int32_t isNetWorkConnect();
NETPULL_API NetWorkListener* registerNetWorkListen(void* context, NetWorkListenCallBack callback);
NETPULL_API void unRegisterNetWorkListen(NetWorkListener** listener);
NETPULL_API void onDetachLeave();

// Small web contents: the whole body as a terminated narrow text (free it with
// onFreeWebContent), or null. *complete is 1 only when the body was read to its end.
NETPULL_API char* onGetWebContent(const char16_t* url, int32_t ignoreCert, int32_t timeoutMs,
                                  int32_t* complete);
NETPULL_API char* onGetWebContentSecurityCheck(const char16_t* url, const char16_t* extraHeaders,
                                               int32_t ignoreCert, int32_t timeoutMs, int32_t* complete);
NETPULL_API char* onPostWebContent(const char16_t* url, WebPostForm form, int32_t ignoreCert,
                                   int32_t timeoutMs, int32_t* complete);
NETPULL_API void onFreeWebContent(char* text);

}  // extern "C"
