// The device update run's shared steps, used by the steps of each package
// kind (kit, HAL, HTML page, firmware, SDK): look-ups with retries, progress
// reports to the control-centre app, the overall percentage, the package
// fetch (download, digest check, unpack) and the write-back of a row's
// versions into the device record and its sibling record.
//
// One UpdateRun lives for one record of one call of DeviceUpdatebydevicename
// (a Name may have several plugged records), on the caller's thread, while it
// holds the content-state lock. Internal to the device update engines: the
// family flows use its name check.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "service/host/log.h"
#include "service/records/entry_readings.h"
#include "service/records/record_schema.h"

namespace device_update {

// The device profile's package fields, copied right after the profile look-up:
// later look-ups overwrite CurrentItem.
struct SavedProfile {
  std::wstring version = L"0";
  std::wstring modifyDate = L"0";
  std::wstring package = L"null";
  std::wstring md5 = L"null";
  std::wstring sha256 = L"null";
};

enum class FetchResult {
  NoPackage,     // no "https:" in the package URL: nothing fetched
  DigestFailed,  // downloaded, digest did not match; the temp folder is wiped
  Unpacked,      // unpacked into the temp folder
  UnpackFailed,  // the digest matched, the package did not unpack whole; the temp folder is wiped
};

class UpdateRun {
 public:
  UpdateRun(std::wstring recordSection, bool editor);

  const std::wstring section;  // the device record's section
  const bool fromEditor;
  std::wstring displayName;  // the record's Name
  std::wstring pid = L"none";
  std::wstring deviceType = L"none";
  SavedProfile profile;
  int32_t category = 0;
  bool kitInProfile = false;
  bool halUpdateNeeded = false;
  std::wstring keyboardHalBefore = L"0";

  std::wstring Read(const std::wstring& key) const;
  void Write(const std::wstring& key, const std::wstring& value) const;
  // What the machine shows for the record's entry `index` of `kind` at
  // `where` (installed::place), with the place kept in the record
  // (service/records/entry_readings.h).
  std::wstring ReadInstalled(records::Kind kind, int32_t index, const installed::Place& where) const;

  // Remembers the first non-zero UpdateError the run's steps leave; called
  // after every step that may set it.
  void NoteError();
  // The code the run reports: the first non-zero one, else UpdateError.
  int32_t ReportedError() const;

  // The count of update items (at least 1 is used as divisor).
  void SetTotal(int32_t count);
  // Goes on with the progress of the run of an earlier record of the same
  // device: one progress over all the records of its Name.
  void ContinueProgress(const UpdateRun& earlier);
  // One progress text ("0.5,", "1," or "2," and a percentage of at most 90)
  // to the control-centre app; `advance` counts the report.
  void ReportProgress(const std::string& weight, bool advance = true);
  // UpdatePercentage after a row; `advance` counts the row.
  void AdvancePercentage(bool advance = true);

  // Up to three attempts of `query`; a failed one (an exception) logs
  // `failText`, runs `onFail` and sleeps 1000 ms. True when an attempt ended
  // normally.
  bool LookUp(const std::function<void()>& query, const std::string& failText, const std::function<void()>& onFail);

  // Download, digest check and unpack of one package into a fresh temp
  // folder (DownloadAndUnpack), the download's and the digest check's codes
  // noted as the item's; nothing is fetched for a URL without "https:".
  FetchResult Fetch(const std::wstring& url, const std::wstring& md5, const std::wstring& sha256);

  // Writes row `index`'s two versions into the record and, `withSibling`,
  // into its sibling record: what the machine shows at `where`
  // (installed::ReadInto, the place kept in the record) and `server`; returns
  // the reading.
  std::wstring ReadBack(records::Kind kind, int32_t index, const installed::Place& where, const std::wstring& server,
                        bool withSibling) const;

 private:
  // ReadBack's offer and, `withSibling`, the sibling's entry read through the
  // one door (installed::ReadInto) at the place this record kept, and its offer.
  void WriteOfferAndSibling(records::Kind kind, int32_t index, const installed::Place& where,
                            const std::wstring& server, bool withSibling) const;

  int32_t total_ = 1;
  int32_t k_ = 1;
  int32_t m_ = 1;
  int32_t firstError_ = 0;
};

std::string Narrow(const std::wstring& text);
void Debug(const std::string& text);
void Error(const std::string& text);

// Sends "<weight><pct>" to the control-centre app as update progress, with
// pct = (50 / total) * step + 50, at most 90, after its "[UpdatePercentage]"
// debug line.
void SendUpdateProgress(const std::string& weight, int32_t total, int32_t step);

// Runs the unpacked HAL package's installer silently. A package without one
// logs "<tag> Get exepath fail" and is looked at once more, unless the HAL of
// `guid` is registered by then.
void InstallUnpackedHal(const std::string& tag, const std::wstring& guid);
// True when the name stays one entry of the folder it is joined to: not
// empty, not "." or "..", no separator. Names that come from the content
// service (a flash tool, a device folder) must pass it.
bool IsOneFileName(const std::wstring& name);
// True when the URL (as UTF-8) holds "https:".
bool HasHttps(const std::wstring& url);

inline const std::string kTag = "[DeviceUpdatebydevicename]";

// One lighting content kit: its version and package.
struct KitPackage {
  std::wstring version;
  std::wstring url;
  std::wstring md5;
  std::wstring sha256;
};
// Fetches the kit (DownloadAndUnpack) and copies both levels of
// its folder into DeviceContent\<folderName>; only then records the version
// (the LumoKit value named `section` and the record's ContentLocalVersion)
// and runs `beforeCleanup`. The temp folder is wiped afterwards. False when
// the kit was not installed (also for a folder name that is not one path
// component); `tag` starts the log lines.
bool InstallKitPackage(const std::string& tag, const std::wstring& section, const std::wstring& folderName,
                       const KitPackage& kit, const std::function<void()>& beforeCleanup = {});

// The kinds, in the order the run calls them.
void KitInProfileStep(UpdateRun& run);
void KitStep(UpdateRun& run);
void HalStep(UpdateRun& run);
void HtmlStep(UpdateRun& run);
// The normal firmware path; true when it started (its guards passed).
bool FirmwareStep(UpdateRun& run);
void FirmwareProfilePath(UpdateRun& run);
void SdkStep(UpdateRun& run);

}  // namespace device_update
