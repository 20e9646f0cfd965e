// The segmented download engine: size query, part threads with the retry
// policy in which one part probes the server for the others, restart when the
// remote file changes, progress and status reports, and the final rename into
// the target file. The parts write their ranges straight into one data file,
// localFile.dat0, so the end of a download copies nothing.

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "netpull/internal.h"
#include "netpull/log.h"
#include "netpull/monitor.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/raw_file.h"

namespace netpull {

// --- helpers -----------------------------------------------------------------

namespace {

std::filesystem::path LinuxPath(const std::wstring& windowsPath) {
  return platform::MapWindowsPath(std::wstring_view(windowsPath));
}

// Deletes a file that exists and is not a folder. False when it stays.
bool DeleteIfFile(const std::wstring& windowsPath) {
  return platform::RemoveFileOrLink(LinuxPath(windowsPath));
}

// localFile + ".dat<index>".
std::wstring PartFileName(const DownLoadFilesInfo& h, int32_t index) {
  wchar_t suffix[16];
  std::swprintf(suffix, 16, L".dat%d", index);
  return h.localFile + suffix;
}

// Only a stop or a local file error sets NetWorkSleepEvent, and both end the
// download for good, so the event is never reset: a part that starts a wait
// can never clear the end meant for another.
void InterruptibleWait(DownLoadFilesInfo& h, int64_t ms) {
  if (h.isClose.load()) return;
  h.NetWorkSleepEvent.Wait(ms);
}

void HandleListener(void* context, int32_t state) {
  auto* h = static_cast<DownLoadFilesInfo*>(context);
  if (h->isClose.load()) return;
  if (state == 2) {
    h->networkReadyEvent.Set();
    Log().writeLog("notify network connect result=%d", 1);
  } else {
    h->networkReadyEvent.Reset();
  }
}

CNetworkMonitor& MonitorOf(DownLoadFilesInfo& h) {
  CNetworkMonitor* m = h.engine != nullptr ? h.engine->monitor.load() : nullptr;
  return m != nullptr ? *m : Monitor();
}

bool Connected(DownLoadFilesInfo& h) { return MonitorOf(h).connected(); }

// Ends every wait of the download at once: the waits between probes, the
// pause after a failed transfer, the wait for a probe verdict and the wait for
// the network. The registration goes first: once its removal returned the
// monitor never calls the handle's listener again, so no late "disconnected"
// can reset networkReadyEvent after this set it.
void EndEveryWait(DownLoadFilesInfo& h) {
  {
    std::lock_guard lock(h.listenerLock);
    if (h.listener != nullptr) MonitorOf(h).removeNetWorkListener(&h.listener);
  }
  h.networkReadyEvent.Set();
  h.retryEvent.Set();
  h.NetWorkSleepEvent.Set();
}

// A local file that cannot be created or written fails the same way on every
// try: neither a wait for the network nor a retry can mend it.
bool IsLocalError(int32_t result) { return result == RESULT_CREATE_FILE || result == RESULT_WRITE_FILE; }

// The local file failed the download: the other parts' transfers end (they
// stop on `failed`) and no part waits any longer.
void FailOnLocalError(DownLoadFilesInfo& h, int32_t result) {
  int32_t none = 0;
  h.localError.compare_exchange_strong(none, result);
  h.failed = 1;
  EndEveryWait(h);
}

// The parts wrote their ranges into one data file (localFile.dat0): it
// becomes the target by one rename, which replaces an existing target in one
// step (a folder in the way fails).
bool MergeParts(DownLoadFilesInfo& h, int32_t parts) {
  for (int32_t i = 0; i < parts; ++i) {
    if (!h.partRecords[i].done.load()) {
      Log().writeLog("part %d did not finish its range", i + 1);
      return false;
    }
  }
  const auto data = LinuxPath(h.partRecords[0].file);
  const std::optional<uint64_t> size = platform::FileSizeOf(data);
  if (!size) {
    Log().writeLog("open file fail %d", errno);
    return false;
  }
  if (h.sizeKnown.load() && *size != h.size.load()) {
    Log().writeLog("joined file has a wrong length");
    return false;
  }
  const auto target = LinuxPath(h.localFile);
  if (!platform::RenameFile(data, target)) {
    Log().writeLog("MoveFile fail %d", errno);
    h.localError = RESULT_CREATE_FILE;
    return false;
  }
  return true;
}

enum class Verdict { ServerBack, NetworkLost, GiveUp };

// The primary part probes the server for the others until it answers, the
// network goes or the retries are used up; the parts waiting on retryEvent are
// released whatever the verdict, after a give-up has been marked as failed.
Verdict ProbeForAll(DownLoadFilesInfo& h, int64_t wait) {
  h.retryEvent.Reset();
  h.retryEventMade = true;
  const int32_t retryCount = h.retryCount.load();
  const Verdict verdict = [&] {
    for (int32_t attempt = 0;; ++attempt) {
      if (!Connected(h)) {
        Log().writeLogTime("retryStatus == RETRY_NETWORK_DISCONNECT");
        ChangeStatus(h, STATUS_NETWORK_DISCONNECT, false);
        return Verdict::NetworkLost;
      }
      if (h.isClose.load() || h.failed.load()) return Verdict::GiveUp;  // stopped, or another part gave up
      if (probeServer(h)) {
        Log().writeLogTime("retryStatus == RETRY_SUCESS");
        ChangeStatus(h, STATUS_NORMAL, false);
        return Verdict::ServerBack;
      }
      if (h.isClose.load()) return Verdict::GiveUp;
      Log().writeLogTime("retryDownLoad = %d waitTime=%" PRId64, attempt, wait);
      if (retryCount != -1 && attempt == retryCount) return Verdict::GiveUp;
      InterruptibleWait(h, wait);
    }
  }();
  if (verdict == Verdict::GiveUp) h.failed = 1;
  h.retryEvent.Set();
  return verdict;
}

// The retry loop of one part.
void onDwonloadRange(DownLoadPart& part) {
  DownLoadFilesInfo& h = *part.owner;
  const int32_t parts = h.parts.load();
  const int32_t retryCount = h.retryCount.load();
  int32_t c = 0;
  int32_t transferFailures = 0;  // failed transfers in a row that brought no byte
  int32_t result = CONNECT_OK;
  if (h.isClose.load()) return;
  bool giveUp = false;
  // Once the download has failed (another part gave up) there is nothing left to retry.
  while (!h.isClose.load() && !h.failed.load() && !giveUp) {
    const uint64_t before = part.current.load();
    result = downloadRange(part);
    Log().writeLogTime("onDwonloadRange result=%d number=%d", result, static_cast<int>(part.number));
    if (result == RESULT_FILE_CHANGED) {
      Log().writeLogTime("onDwonloadRange redownload");
      ChangeStatus(h, STATUS_REDOWNLOAD, false);
      h.isReDwonload = 1;
      return;
    }
    if (h.isReDwonload.load()) {
      Log().writeLogTime("pDownLoadFilesInfo->isReDwonload");
      return;
    }
    if (h.isClose.load()) {
      Log().writeLogTime("pDownLoadFilesInfo->isClose");
      break;
    }
    if (IsLocalError(result)) {
      Log().writeLogTime("local file error %d, no retry number=%d", result, static_cast<int>(part.number));
      FailOnLocalError(h, result);
      break;
    }
    if (result != CONNECT_OK && h.failed.load()) break;  // another part gave up: the download has failed
    if (result == CONNECT_OK) {
      part.done = 1;
      if (part.index == h.waitidx.load()) {
        for (int32_t i = parts - 1; i >= 1; --i) {
          if (!h.partRecords[i].done.load()) {
            h.waitidx = i;
            Log().writeLogTime("new waitidx %d", i);
          }
        }
      }
      return;
    }
    Log().writeLogTime("error_result != CONNECT_OK");
    InterruptibleWait(h, std::max(0, h.errorPauseMs.load()));  // a stop need not sit out the pause
    if (part.current.load() != before) transferFailures = 0;

    if (!Connected(h)) {
      ChangeStatus(h, STATUS_NETWORK_DISCONNECT, false);
      if (!h.waitNetwork.load()) break;
      Log().writeLogTime("wait network ready");
      if (!h.networkReadyEvent.Wait(h.networkWaitMs.load())) {
        Log().writeLogTime("WaitForSingleObject network Timeout");
        h.failed = 1;
        break;
      }
      if (h.isClose.load() || h.failed.load()) continue;  // stopped, or the local file failed
      ChangeStatus(h, STATUS_NETWORK_READY, false);
      Log().writeLogTime("network ready");
      continue;
    }

    // A failed transfer counts against retryCount like a failed probe.
    ++transferFailures;
    if (retryCount != -1 && transferFailures > retryCount) {
      Log().writeLogTime("transfer retries used up number=%d", static_cast<int>(part.number));
      break;
    }

    Log().writeLogTime("network connect server retry status");
    int64_t wait = 0;
    if (result == FILE_NOT_FOUND) {
      Log().writeLogTime("error_result == FILE_NOT_FOUND");
      ChangeStatus(h, STATUS_FILE_NOT_FOUND, false);
      wait = h.fileNotFoundWaitMs.load();
    } else {
      ChangeStatus(h, STATUS_SERVER_RETRY, false);
      wait = h.notConnectedWaitMs.load();
    }

    if (part.index != h.waitidx.load()) {
      if (h.retryEventMade.load()) {
        h.retryEvent.Wait(-1);
        if (h.failed.load() || h.isClose.load()) break;
        if (probeServer(h)) {
          c = 0;
          continue;
        }
      }
      Log().writeLogTime("retry %d", c);
      if (retryCount != -1 && c == retryCount) break;
      ++c;
      InterruptibleWait(h, 4000);
      continue;
    }

    // The primary part probes the server for the others.
    if (ProbeForAll(h, wait) == Verdict::GiveUp) giveUp = true;
    c = 0;
  }
  if (result != CONNECT_OK) {
    Log().writeLogTime("download fail");
    h.failed = 1;
  }
}

void PartWorker(DownLoadPart* part) {
  DownLoadFilesInfo& h = *part->owner;
  Log().writeLogTime("enter thread download");
  try {
    onDwonloadRange(*part);
  } catch (...) {
    Log().writeLog("part worker failed");
    h.failed = 1;
    h.retryEvent.Set();  // parts waiting for this one's probe verdict give up too
  }
  Log().writeLog("leave number : %d", static_cast<int>(part->number));
  h.runningParts.fetch_sub(1);
  // Wakes the report loop: it also ends when every part thread has ended.
  if (h.reportMade.load()) h.reportEvent.Set();
}

void DeletePartFiles(DownLoadFilesInfo& h, int32_t parts) {
  for (int32_t i = 0; i < parts; ++i) DeleteIfFile(PartFileName(h, i));
}

void JoinParts(DownLoadFilesInfo& h) {
  for (std::thread& t : h.partThreads) {
    if (t.joinable()) t.join();
  }
  h.partThreads.clear();
}

void ReportStatus(DownLoadFilesInfo& h, int32_t status) {
  h.reportedStatus = status;
  h.status.Call(status);
}

// Size query of runDownLoad; false when the download must end.
bool QuerySize(DownLoadFilesInfo& h) {
  const int32_t retryCount = h.retryCount.load();
  for (int32_t n = 0;;) {
    if (h.isClose.load()) return false;
    uint64_t size = 0;
    std::wstring lastModified;
    const int32_t result = queryFileInfo(h, &size, &lastModified);
    if (h.sizeKnown.load()) return true;
    if (Connected(h)) {
      int64_t wait;
      if (result == FILE_NOT_FOUND) {
        wait = h.fileNotFoundWaitMs.load();
        ChangeStatus(h, STATUS_FILE_NOT_FOUND, true);
      } else {
        wait = h.notConnectedWaitMs.load();
        ChangeStatus(h, STATUS_SERVER_RETRY, true);
      }
      if (retryCount != -1 && n == retryCount) return false;
      ++n;
      Log().writeLogTime("retry network %d", n);
      InterruptibleWait(h, wait);
      continue;
    }
    ChangeStatus(h, STATUS_NETWORK_DISCONNECT, true);
    if (!h.waitNetwork.load()) return false;
    Log().writeLog("WaitForSingleObject file size");
    if (!h.networkReadyEvent.Wait(h.networkWaitMs.load())) {
      Log().writeLog("WaitForSingleObject file size Timeout");
      return false;
    }
    Log().writeLog("get WaitForSingleObject file size");
    if (h.isClose.load()) return false;
    ChangeStatus(h, STATUS_NETWORK_READY, true);
  }
}

// One pass: parts set up, run, awaited. Returns false when the download failed.
bool RunPass(DownLoadFilesInfo& h, int32_t parts) {
  const uint64_t size = h.size.load();
  const bool sizeKnown = h.sizeKnown.load();
  const uint64_t block = parts > 1 ? size / static_cast<uint64_t>(parts) : 0;
  Log().writeLogTime("start download getsize after %" PRIu64, block);
  DownLoadPart* records = h.partRecords.get();
  for (int32_t i = 0; i < parts; ++i) {
    DownLoadPart& p = records[i];
    p.number = i + 1;
    p.index = i;
    p.downloaded = 0;
    p.done = 0;
    if (sizeKnown) {
      const ByteRange range = PartRange(size, parts, i);
      p.start = range.start;
      p.end = range.end;
      p.current = range.start;
    } else {
      p.start = 0;
      p.end = 0;
      p.current = 0;
    }
    p.owner = &h;
    p.file = PartFileName(h, 0);  // every part writes its range into the one data file
    // A stale part file from an earlier run goes before any part starts.
    if (!DeleteIfFile(PartFileName(h, i))) {
      Log().writeLogSysError("delete stale part fail");
      h.localError = RESULT_CREATE_FILE;
      return false;
    }
  }
  if (h.waitidx.load() >= parts) h.waitidx = 0;  // the pass has fewer parts than the last
  h.runningParts = parts;
  h.partThreads.clear();
  for (int32_t i = 0; i < parts; ++i) {
    try {
      h.partThreads.emplace_back(PartWorker, &records[i]);
    } catch (...) {
      Log().writeLog("part thread start fail");
      h.failed = 1;
      h.runningParts.fetch_sub(parts - i);
      h.retryEvent.Set();
      if (h.reportMade.load()) h.reportEvent.Set();
      break;
    }
  }

  bool result = true;
  if (h.reportMade.load()) {
    int32_t seen = h.lastStatus.load();
    int64_t previous = 0;
    for (;;) {
      h.reportEvent.Wait(-1);
      if (h.failed.load()) {
        result = false;
        break;
      }
      const int32_t status = h.lastStatus.load();
      if (h.status.IsSet() && status != seen) {
        ReportStatus(h, status);
        seen = status;
      }
      if (h.isReDwonload.load()) break;
      if (h.sizeKnown.load() && h.size.load() > 0) {
        const int64_t value = ReportValueOf(h);
        if (value != previous) {
          h.progress.Call(value);
          previous = value;
        }
        if (value == h.reportMax.load()) break;
      }
      if (h.runningParts.load() == 0) break;
    }
  }
  JoinParts(h);
  Log().writeLog("leave all thread");
  return result;
}

}  // namespace

void ChangeStatus(DownLoadFilesInfo& h, int32_t status, bool onRunThread) {
  if (!h.status.IsSet()) return;
  if (h.lastStatus.exchange(status) == status) return;
  if (onRunThread) {
    ReportStatus(h, status);
  } else if (h.reportMade.load()) {
    h.reportEvent.Set();
  }
}

int64_t ReportValueOf(DownLoadFilesInfo& h) {
  if (!h.inUse.load() || !h.sizeKnown.load()) return 0;
  const uint64_t size = h.size.load();
  if (size == 0) return 0;
  const int32_t parts = h.parts.load();
  uint64_t downloaded = 0;
  for (int32_t i = 0; i < parts && i < h.partCapacity; ++i) downloaded += h.partRecords[i].downloaded.load();
  return ReportValue(h.reportMin.load(), h.reportMax.load(), downloaded, size);
}

namespace {

// The whole of a run: the network registration, the size query and the
// passes (one more after each restart), then the rename into the target.
bool RunAllPasses(DownLoadFilesInfo& h) {
  int32_t parts = h.parts.load();
  if (h.progress.IsSet() || h.status.IsSet()) h.reportMade = true;
  if (h.waitNetwork.load()) {
    h.networkReadyMade = true;
    NetWorkListener* listener = MonitorOf(h).addNetWorkListener(&h, HandleListener);
    {
      std::lock_guard lock(h.listenerLock);
      h.listener = listener;
    }
    if (h.isClose.load()) {  // a stop that came in between must not leave the registration
      std::lock_guard lock(h.listenerLock);
      MonitorOf(h).removeNetWorkListener(&h.listener);
    }
    if (Connected(h)) {
      h.networkReadyEvent.Set();
    } else {
      ChangeStatus(h, STATUS_NETWORK_DISCONNECT, true);
    }
  }

  for (;;) {
    if (parts > 1) {
      if (!h.sizeKnown.load() && !QuerySize(h)) return false;
      ChangeStatus(h, STATUS_NORMAL, true);
    }
    if (h.sizeKnown.load()) {
      const int32_t effective = EffectiveParts(parts, h.size.load(), h.acceptRanges.load() != 0);
      if (effective != parts) {
        parts = effective;
        h.parts = parts;
      }
    }
    if (h.isClose.load()) return false;
    const bool passOk = RunPass(h, parts);
    if (h.failed.load() || h.isReDwonload.load() || h.isClose.load() || !passOk) DeletePartFiles(h, parts);
    if (h.isReDwonload.load() && !h.isClose.load() && !h.failed.load()) {
      // The caller learns of every restart, even when the report loop ended first.
      if (h.status.IsSet() && h.reportedStatus.load() != STATUS_REDOWNLOAD) {
        h.lastStatus = STATUS_REDOWNLOAD;
        ReportStatus(h, STATUS_REDOWNLOAD);
      }
      {
        std::lock_guard lock(h.infoLock);
        h.size = 0;
        h.sizeKnown = false;
        h.lastModified.clear();
      }
      h.isReDwonload = 0;
      h.reportEvent.Reset();
      continue;
    }
    if (h.failed.load() || h.isClose.load() || !passOk || h.isReDwonload.load()) return false;
    break;
  }
  if (!MergeParts(h, parts)) {
    DeletePartFiles(h, parts);
    return false;
  }
  return true;
}

}  // namespace

bool RunDownload(DownLoadFilesInfo& h) {
  if (h.inUse.exchange(1) == 1) {
    Log().writeLog("file is already has used");
    return false;
  }
  const bool ok = RunAllPasses(h);
  const int32_t localError = h.localError.load();
  if (!ok && localError != 0) {
    Log().writeLogTime("download ended by a local file error %d", localError);
    if (h.status.IsSet()) {
      h.lastStatus = STATUS_LOCAL_FILE_ERROR;
      ReportStatus(h, STATUS_LOCAL_FILE_ERROR);
    }
  }
  return ok;
}

void StopDownload(DownLoadFilesInfo& h) {
  h.isClose = 1;
  EndEveryWait(h);
}

}  // namespace netpull
