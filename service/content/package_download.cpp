// Package download.
#include "service/content/package_download.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string_view>
#include <exception>
#include <mutex>

#include "platform/clock.h"
#include "platform/text.h"
#include "service/content/content_http.h"
#include "service/content/content_state.h"
#include "service/content/digest_check.h"
#include "service/content/netpull_binding.h"
#include "service/host/constants.h"
#include "service/host/files.h"
#include "service/host/log.h"
#include "service/host/registry_helpers.h"
#include "service/host/state.h"

namespace {

constexpr int32_t kParts = 5;
constexpr int32_t kRetryCount = 2;
constexpr int32_t kNetworkWaitMs = 30000;
constexpr int32_t kLastAttempt = 3;
constexpr uint64_t kAttemptPauseMs = 100;
// The whole download, every attempt included. The library gives up only a
// transfer that brings nothing for 30 s, so a server that trickles would keep
// one going for as long as it likes.
constexpr uint64_t kDownloadDeadlineMs = 30 * 60 * 1000;

// The handle whose transfer is under way, for the stop at the deadline, which
// comes on the deadline watcher's thread. The handle is only ever stopped
// under the lock, and leaves before it is freed.
class RunningTransfer {
 public:
  // False once the deadline has passed: the transfer is not to start.
  bool Start(DownLoadFilesInfo* handle) {
    std::lock_guard<std::mutex> hold(lock_);
    if (stopped_) return false;
    handle_ = handle;
    return true;
  }
  void Finish() {
    std::lock_guard<std::mutex> hold(lock_);
    handle_ = nullptr;
  }
  void Stop() {
    std::lock_guard<std::mutex> hold(lock_);
    stopped_ = true;
    if (handle_ != nullptr) NetpullApi.stopDownLoad(handle_);
  }
  bool Stopped() {
    std::lock_guard<std::mutex> hold(lock_);
    return stopped_;
  }

 private:
  std::mutex lock_;
  DownLoadFilesInfo* handle_ = nullptr;
  bool stopped_ = false;
};

// The library's status reports of one attempt: it tells when the download
// file could not be created or written, which no later attempt would mend.
void NoteLocalFileError(void* context, int32_t status) {
  if (status == STATUS_LOCAL_FILE_ERROR) static_cast<std::atomic<bool>*>(context)->store(true);
}

std::string Seconds(uint64_t ms) {
  char text[64];
  std::snprintf(text, sizeof text, "%f", static_cast<double>(ms) / 1000.0);
  return text;
}

}  // namespace

std::wstring StorageHostWord() {
  std::wstring word = GetPackageRegValue(L"StorageHostWord");
  if (word == L"0") word.clear();  // not set
  return word;
}

std::string MirrorUrl(const std::string& url, bool inRegion, const std::wstring& storageHostWord, bool& mirrored) {
  const std::string word = WideToUtf8(storageHostWord);
  mirrored = inRegion && (word.empty() || url.find(word) == std::string::npos);
  if (!mirrored) return url;
  // The host: after "//" and any user info, up to a port, path, query or fragment.
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  const size_t authority = scheme + 3;
  const size_t authorityEnd = std::min(url.find_first_of("/?#", authority), url.size());
  const size_t at = url.rfind('@', authorityEnd == 0 ? 0 : authorityEnd - 1);
  const size_t hostStart = (at != std::string::npos && at >= authority) ? at + 1 : authority;
  const size_t colon = url.find(':', hostStart);
  const size_t hostEnd = (colon != std::string::npos && colon < authorityEnd) ? colon : authorityEnd;
  const std::string host = url.substr(hostStart, hostEnd - hostStart);
  constexpr std::string_view kCom = ".com";
  if (host.size() < kCom.size() || host.compare(host.size() - kCom.size(), kCom.size(), kCom) != 0) return url;
  std::string result = url;
  result.insert(hostEnd, ".cn");
  return result;
}

bool IsHttpsUrl(const std::string& url) {
  constexpr std::string_view kScheme = "https://";
  return url.size() > kScheme.size() && platform::EqualsNoCase(std::string_view(url).substr(0, kScheme.size()), kScheme);
}

DownLoadFilesInfo* getSetupHandle(const std::wstring& url) {
  if (NetpullModule.load() == nullptr) return nullptr;  // nothing bound yet: no handle
  try {
    const std::u16string wideUrl = platform::WideToUtf16(url);
    const std::u16string file = platform::WideToUtf16(DownloadZipPath);
    return NetpullApi.getDownLoadFullHandleByUrl(wideUrl.c_str(), file.c_str(), kParts, kRetryCount,
                                                 kNetworkWaitMs);
  } catch (const std::exception&) {
    WriteLog(kLogError, "[getSetupHandle] Get Handle Fail");
    return nullptr;
  }
}

DownloadOutcome Download(const std::wstring& url, const std::wstring& target) {
  (void)target;  // the package always lands in the download file
  ForgetVerifiedPackage();
  DownloadAttempt = 0;
  bool mirrored = false;
  const std::string narrow = MirrorUrl(WideToUtf8(url), IsChinaRegion.load(), StorageHostWord(), mirrored);
  const std::wstring source = Utf8ToWide(narrow);
  WriteLogString(kLogDebug, (mirrored ? "[Download] CN Path : " : "[Download] Path : ") + narrow);
  CreateFolder(TempFolderPath);
  if (!IsHttpsUrl(narrow)) {
    WriteLogString(kLogDebug, "[Download] path : " + narrow);
    UpdateError = kDownloadFailed;
    return DownloadOutcome::kFailed;
  }
  bool gotHandle = false;
  bool succeeded = false;
  bool endedByItsFile = false;
  std::atomic<bool> localFileError{false};
  RunningTransfer transfer;
  const content_http::ArmedDeadline deadline(kDownloadDeadlineMs, [&transfer] { transfer.Stop(); });
  while (DownloadAttempt <= kLastAttempt && !transfer.Stopped()) {
    DownLoadFilesInfo* handle = getSetupHandle(source);
    if (handle != nullptr) {
      gotHandle = true;
      NetpullApi.setDownLoadInterruptReport(handle, &localFileError, &NoteLocalFileError);
      if (transfer.Start(handle)) {
        const uint64_t start = platform::TickMs();
        const bool ok = NetpullApi.runDownLoad(handle);
        transfer.Finish();
        const std::string seconds = Seconds(platform::TickMs() - start);
        if (ok) {
          WriteLogString(kLogDebug, "[Download Success] Download Times : " + seconds);
          DownloadAttempt = kLastAttempt + 1;
          UpdateError = kUpdateSucceeded;
          succeeded = true;
        } else {
          WriteLogString(kLogDebug, "[Download Fail] Download Times : " + seconds);
          UpdateError = kDownloadFailed;
          if (localFileError.load()) {
            WriteLogString(kLogError, "[Download] The download file cannot be created or written, not tried again: " +
                                          WideToUtf8(DownloadZipPath));
            DownloadAttempt = kLastAttempt + 1;
            endedByItsFile = true;
          }
        }
      }
    } else {
      WriteLog(kLogDebug, "[Download] HANDLE Fail");
    }
    if (NetpullModule.load() != nullptr) NetpullApi.freeDownLoadHandle(&handle);
    ++DownloadAttempt;
    if (!transfer.Stopped()) platform::SleepMs(kAttemptPauseMs);
  }
  if (!succeeded && transfer.Stopped()) {
    WriteLogString(kLogError, "[Download] Not ended within its deadline of " +
                                  std::to_string(kDownloadDeadlineMs / 60000) + " min, given up: " + narrow);
    UpdateError = kDownloadFailed;
  } else if (!gotHandle) {
    UpdateError = kDownloadFailed;  // nothing could even be tried
  }
  if (succeeded) return DownloadOutcome::kDone;
  return endedByItsFile ? DownloadOutcome::kFailedByItsFile : DownloadOutcome::kFailed;
}
