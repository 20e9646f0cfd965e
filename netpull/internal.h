// Shared records of the download library: events, the download handle with its
// part records, the engine, and the request layer's entry points.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "netpull/logic.h"
#include "netpull/netpull.h"
#include "platform/event.h"

namespace netpull {

class CNetworkMonitor;

// Windows-style events of the platform layer; waits are in program
// milliseconds, -1 waits without limit.
using platform::Event;

// A caller's callback with its context: the pair changes and is read as one,
// and the call itself runs outside the lock.
template <typename Callback>
class CallbackSlot {
 public:
  void Set(Callback callback, void* context) {
    std::lock_guard lock(mutex_);
    callback_ = callback;
    context_ = context;
  }
  // Sets the pair unless `refused` is set; the flag is read under the slot's
  // lock, so a setter racing with the start of a download is either in before
  // the start looks at the slot or refused.
  bool SetUnless(const std::atomic<int32_t>& refused, Callback callback, void* context) {
    std::lock_guard lock(mutex_);
    if (refused.load() != 0) return false;
    callback_ = callback;
    context_ = context;
    return true;
  }
  bool IsSet() {
    std::lock_guard lock(mutex_);
    return callback_ != nullptr;
  }
  template <typename Value>
  void Call(Value value) {
    Callback callback;
    void* context;
    {
      std::lock_guard lock(mutex_);
      callback = callback_;
      context = context_;
    }
    if (callback != nullptr) callback(context, value);
  }

 private:
  std::mutex mutex_;
  Callback callback_ = nullptr;
  void* context_ = nullptr;
};

// Runs an export's body; an exception never leaves the library.
void LogInternalFailure();
template <typename R, typename F>
R Guard(R failure, F&& body) {
  try {
    return body();
  } catch (...) {
    LogInternalFailure();
    return failure;
  }
}

class CNetDownLoad {
 public:
  virtual ~CNetDownLoad() = default;
  std::atomic<CNetworkMonitor*> monitor{nullptr};
};

}  // namespace netpull

struct NetWorkListener {
  void* context = nullptr;
  NetWorkListenCallBack callback = nullptr;
};

struct DownLoadPart {
  std::atomic<uint64_t> start{0};
  std::atomic<uint64_t> end{0};
  std::atomic<uint64_t> current{0};
  std::atomic<uint64_t> downloaded{0};
  int64_t number = 0;
  std::wstring file;  // Windows path: localFile + ".dat<index>"
  DownLoadFilesInfo* owner = nullptr;
  std::atomic<int32_t> done{0};
  int32_t index = 0;
};

struct DownLoadFilesInfo {
  netpull::CNetDownLoad* engine = nullptr;
  std::vector<std::thread> partThreads;
  netpull::Event networkReadyEvent{platform::Event::kManualReset};
  std::atomic<bool> networkReadyMade{false};
  netpull::Event retryEvent{platform::Event::kManualReset};
  std::atomic<bool> retryEventMade{false};
  std::mutex listenerLock;
  NetWorkListener* listener = nullptr;  // guarded by listenerLock
  netpull::Event NetWorkSleepEvent{platform::Event::kManualReset};

  std::wstring host;
  std::wstring path;
  std::wstring localFile;
  std::mutex infoLock;       // guards lastModified
  std::wstring lastModified;

  std::atomic<int32_t> isClose{0};
  std::atomic<int32_t> failed{0};
  std::atomic<int32_t> isReDwonload{0};
  std::atomic<int32_t> waitNetwork{0};
  std::atomic<int32_t> inUse{0};
  std::atomic<int32_t> acceptRanges{0};
  std::atomic<int32_t> ignoreCert{0};
  std::atomic<int32_t> parts{1};
  std::atomic<int32_t> retryCount{-1};
  std::atomic<int64_t> reportMin{0};
  std::atomic<int64_t> reportMax{100};
  std::atomic<uint64_t> size{0};
  std::atomic<bool> sizeKnown{false};  // an empty remote file has a known size of 0
  std::atomic<int32_t> waitidx{0};

  netpull::CallbackSlot<ReportContextCallBack> progress;
  netpull::CallbackSlot<DownLoadInterruptCallBack> status;

  std::unique_ptr<DownLoadPart[]> partRecords;
  int32_t partCapacity = 0;
  netpull::Event reportEvent{platform::Event::kAutoReset};
  std::atomic<bool> reportMade{false};
  std::atomic<int32_t> lastStatus{0};
  std::atomic<int32_t> reportedStatus{0};  // the last status handed to statusCallback
  std::atomic<int32_t> fileNotFoundWaitMs{5000};
  std::atomic<int32_t> notConnectedWaitMs{5000};
  std::atomic<int32_t> networkWaitMs{-1};
  std::atomic<int32_t> errorPauseMs{1000};
  std::atomic<int32_t> runningParts{0};
  // RESULT_CREATE_FILE or RESULT_WRITE_FILE once the local file failed the
  // download (the first such result); 0 otherwise.
  std::atomic<int32_t> localError{0};

  std::wstring lastModifiedCopy() {
    std::lock_guard lock(infoLock);
    return lastModified;
  }
};

namespace netpull {

// The process-wide objects.
CNetDownLoad& Engine();
CNetworkMonitor& Monitor();

// Request layer.
int32_t queryFileInfo(DownLoadFilesInfo& handle, uint64_t* size, std::wstring* lastModified);
bool probeServer(DownLoadFilesInfo& handle);
int32_t downloadRange(DownLoadPart& part);

// Engine.
bool RunDownload(DownLoadFilesInfo& handle);
void StopDownload(DownLoadFilesInfo& handle);
int64_t ReportValueOf(DownLoadFilesInfo& handle);
// A status change to `status`; on the runDownLoad thread the callback runs at
// once, on a part thread the report loop makes the call.
void ChangeStatus(DownLoadFilesInfo& handle, int32_t status, bool onRunThread);

// Narrow and UTF-16 conversions at the export boundary.
std::string Narrow(const std::wstring& text);

}  // namespace netpull
