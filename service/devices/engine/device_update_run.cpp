// The shared steps of a device update run: look-ups with retries, progress
// reports, the overall percentage, the package fetch and the version
// write-back into the record and its sibling.
#include "service/devices/engine/device_update_run.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "platform/clock.h"
#include "platform/text.h"
#include "service/content/check_bound.h"
#include "service/content/digest_check.h"
#include "service/content/installers.h"
#include "service/content/package_download.h"
#include "service/content/package_fetch.h"
#include "service/content/unpack.h"
#include "service/ipc/ui_messages.h"
#include "service/records/record_schema.h"
#include "service/host/constants.h"
#include "service/host/files.h"
#include "service/host/ini_records.h"
#include "service/host/log.h"
#include "service/host/registry_helpers.h"
#include "service/host/state.h"
#include "service/host/text_helpers.h"
#include "service/ipc/socket_server.h"
#include "service/records/entry_readings.h"

namespace device_update {

namespace {

// ReportProgress sleeps this long on the calling thread after each message, so every report adds
// 100 ms to the run.
constexpr uint64_t kProgressPauseMs = 100;
// With one item the first step already works out at (50 / 1) * 1 + 50 = 100, which this cap turns
// into 90.
constexpr int kHighestProgress = 90;

}  // namespace

std::string Narrow(const std::wstring& text) { return WideToUtf8(text); }
void Debug(const std::string& text) { WriteLogString(kLogDebug, text); }
void Error(const std::string& text) { WriteLogString(kLogError, text); }
// The search covers the whole text. The placeholder "null" that SavedProfile starts with has no
// "https:", so a profile without a package gives false here.
bool HasHttps(const std::wstring& url) { return WideToUtf8(url).find("https:") != std::string::npos; }

UpdateRun::UpdateRun(std::wstring recordSection, bool editor) : section(std::move(recordSection)), fromEditor(editor) {}

std::wstring UpdateRun::Read(const std::wstring& key) const { return ReadIniString(section, key, DeviceInfoIniPath); }

void UpdateRun::Write(const std::wstring& key, const std::wstring& value) const {
  WriteIniString(section, key, value, DeviceInfoIniPath);
}

// UpdateError is shared and a later step may overwrite it, so the first non-zero code is copied
// into the run and kept. A zero leaves the stored code alone.
void UpdateRun::NoteError() {
  const int32_t code = UpdateError.load();
  if (firstError_ == 0 && code != 0) firstError_ = code;
}

// The fallback to the live value covers a code that was set after the last NoteError call.
int32_t UpdateRun::ReportedError() const { return firstError_ != 0 ? firstError_ : UpdateError.load(); }

// Both counters restart at 1, so calling this after ContinueProgress throws the carried progress
// away.
void UpdateRun::SetTotal(int32_t count) {
  // A record that changed after the count may still offer a row: never divide by 0.
  total_ = std::max(count, 1);
  k_ = 1;
  m_ = 1;
}

// The first error is left behind on purpose of scope: progress spans the records, while each run
// reports its own error.
void UpdateRun::ContinueProgress(const UpdateRun& earlier) {
  total_ = earlier.total_;
  k_ = earlier.k_;
  m_ = earlier.m_;
}

void SendUpdateProgress(const std::string& weight, int32_t total, int32_t step) {
  // The division is done in integers before the multiplication. With total 3, 50 / 3 is 16, so
  // steps 1, 2 and 3 give 66, 82 and 98, the last capped to 90. A total of 0 would divide by zero;
  // SetTotal rules that out for runs, and a direct caller must do so itself.
  const std::string text = std::to_string(std::min((50 / total) * step + 50, kHighestProgress));
  Debug("[UpdatePercentage] " + text);
  SocketServer::GetInstance()->SendToControlCenter(centre_message::kUpdateProgress, weight + text);
}

// The current step is sent before it is counted. With `advance` false the next report repeats the
// same step number, and so the same percentage.
void UpdateRun::ReportProgress(const std::string& weight, bool advance) {
  SendUpdateProgress(weight, total_, k_);
  if (advance) ++k_;
  platform::SleepMs(kProgressPauseMs);
}

void UpdateRun::AdvancePercentage(bool advance) {
  // With 3 rows, 100 / 3 is 33 and the rows give 32, 65 and 98; a single row gives 99. The - 1
  // keeps the value below 100 while m_ is within the total.
  UpdatePercentage = (100 / total_) * m_ - 1;
  if (advance) ++m_;
}

void InstallUnpackedHal(const std::string& tag, const std::wstring& guid) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    const std::wstring exe = FindUnpackedExe();
    if (Narrow(exe).find(".exe") != std::string::npos) {
      Install(exe, L" /quiet /norestart", L"HAL");
      return;
    }
    WriteLogString(kLogWarning, tag + " Get exepath fail");
    if (IsDeviceClsidRegistered(guid)) return;
  }
}

bool IsOneFileName(const std::wstring& name) {
  if (name.empty() || name == L"." || name == L"..") return false;
  // Windows accepts either slash as a separator, so both are refused: "a/b" fails, while "..b"
  // passes as an ordinary name.
  return name.find_first_of(L"\\/") == std::wstring::npos;
}

bool UpdateRun::LookUp(const std::function<void()>& query, const std::string& failText,
                       const std::function<void()>& onFail) {
  // The order in the failure handler matters: `onFail` runs before NoteError, so a code it sets is
  // noted too. A code noted for a failed attempt stays the run's first error even when a later
  // attempt succeeds.
  const bool found = content_http::LookUp(query, [&] {
    WriteLogString(kLogError, failText);
    if (onFail) onFail();
    NoteError();
  });
  // A query can end normally and still leave a code in UpdateError.
  if (found) NoteError();
  return found;
}

FetchResult UpdateRun::Fetch(const std::wstring& url, const std::wstring& md5, const std::wstring& sha256) {
  if (!HasHttps(url)) return FetchResult::NoPackage;
  // The download's code and the digest check's are the item's.
  const PackageFetch fetched = DownloadAndUnpack(url, md5, sha256, [this] { NoteError(); });
  // Picks up a code set after the callback ran. If one is already noted, this changes nothing.
  NoteError();
  if (fetched == PackageFetch::kUnpacked) return FetchResult::Unpacked;
  if (fetched == PackageFetch::kUnpackFailed) return FetchResult::UnpackFailed;
  return FetchResult::DigestFailed;
}

std::wstring UpdateRun::ReadInstalled(records::Kind kind, int32_t index, const installed::Place& where) const {
  return installed::ReadAt({DeviceInfoIniPath, section, records::LocalKey(kind, index)}, where);
}

std::wstring UpdateRun::ReadBack(records::Kind kind, int32_t index, const installed::Place& where,
                                 const std::wstring& server, bool withSibling) const {
  const std::wstring local = installed::ReadInto({DeviceInfoIniPath, section, records::LocalKey(kind, index)}, where);
  WriteOfferAndSibling(kind, index, where, server, withSibling);
  return local;
}

void UpdateRun::WriteOfferAndSibling(records::Kind kind, int32_t index, const installed::Place& where,
                                     const std::wstring& server, bool withSibling) const {
  const std::wstring localKey = records::LocalKey(kind, index);
  const std::wstring serverKey = records::ServerKey(kind, index);
  // The offer goes into this record in either case; only the sibling part depends on
  // `withSibling`.
  Write(serverKey, server);
  if (!withSibling) return;
  const std::wstring name = Read(L"Name");
  const std::wstring ownPid = Read(L"PID");
  for (const std::wstring& other : ReadIniSectionNames(DeviceInfoIniPath)) {
    if (other == section) continue;
    if (ReadIniString(other, L"Name", DeviceInfoIniPath) != name) continue;
    // A sibling has the same Name but another PID. The walk stops at the first one, so with PIDs
    // A, B and C under one Name, a run for A updates B alone if B comes first in the ini file.
    if (ReadIniString(other, L"PID", DeviceInfoIniPath) == ownPid) continue;
    // The sibling shows its entry where this record does: the place this
    // record kept, else the one it was read at.
    const std::optional<installed::Place> kept = installed::Place::FromText(Read(installed::PlaceKey(localKey)));
    installed::ReadInto({DeviceInfoIniPath, other, localKey}, kept.value_or(where));
    WriteIniString(other, serverKey, server, DeviceInfoIniPath);
    return;
  }
}

}  // namespace device_update
