// Shared pieces of the companion flows: the installed-version sources, the
// record files, the log helpers and the look-up retries.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "service/content/check_bound.h"
#include "service/content/content_item.h"
#include "service/content/package_download.h"
#include "service/host/constants.h"
#include "service/host/ini_records.h"
#include "service/records/installed_readings.h"

namespace companion {

void Debug(const std::string& text);
void Error(const std::string& text);
std::string Narrow(const std::wstring& text);

// The installed version of each detection library ("0" when missing); the
// other companion components' are read in service/records/installed_readings.h.
std::wstring DetectionLibraryVersion();
std::wstring GraphicsAdapterLibraryVersion();

// The installed version that the check and the update read for the content
// list's `value`: its component's reading (installed::ComponentForListValue),
// a detection library's by loading it.
std::wstring LocalVersionFor(const std::wstring& value);

using content_http::kLookupAttempts;

// Up to kLookupAttempts tries of the newest-item query `key` = `value`; each
// try first logs `beforeTry` (when given), a failed one logs `failText` as an
// error and clears the item id. True when an id was found. When every try
// failed and `failCode` is not 0, UpdateError takes it; `answered` (when
// given) tells whether a try was answered.
bool LookUpNewest(const std::wstring& key, const std::wstring& value, const std::string& failText,
                  const std::string& beforeTry = "", int32_t failCode = 0, bool* answered = nullptr);
// Up to kLookupAttempts tries of the profile of the current item's id; a
// failed one logs `failText` as an error and sets the package to "null". True
// when there is a package. When every try failed and `failCode` is not 0,
// UpdateError takes it.
bool LoadProfile(const std::string& failText, int32_t failCode = 0);

// Whether `answer`, taken as the item asked for as `key` = `value`, names that
// item: an asked model is its model exactly, an asked parameters text (a
// product GUID) the same GUID as its parameters, braces and letter case aside. A profile also names the
// model and package of the list entry (`listed`) it was asked for. An answer
// for another item is logged under `tag` as unusable.
bool NamesAskedItem(const std::string& tag, const std::wstring& key, const std::wstring& value,
                    const ContentItem& answer, const ContentItem* listed = nullptr);

// Downloads `item`'s package into an emptied download folder (so no earlier
// package's files can be taken for this one's), checks its digest and unpacks
// it. `downloaded` runs between the download and the check. kDone once the
// package matched its digest and unpacked whole; otherwise the folder is gone
// again, and the outcome is the download's, a package that does not match its
// digest or does not unpack whole counting as failed by the server (kFailed).
DownloadOutcome FetchPackage(const ContentItem& item, const std::function<void()>& downloaded = {});

struct IniFile {
  std::wstring path;
  std::wstring section;
  std::wstring Read(const std::wstring& key) const { return ReadIniString(section, key, path); }
  void Write(const std::wstring& key, const std::wstring& value) const { WriteIniString(section, key, value, path); }
};
inline IniFile VersionRecord(const std::wstring& section) { return {VersionInfoIniPath, section}; }
inline IniFile OptionRecord(const std::wstring& section) { return {OptionInfoIniPath, section}; }

// What the machine shows for the record's `key` (its component's reading, a
// detection library's by loading it), written there through the one writer of
// an installed version (installed::ReadInto). Returns the reading.
std::wstring RecordInstalled(const IniFile& record, const std::wstring& key = L"LocalVersion");

}  // namespace companion
