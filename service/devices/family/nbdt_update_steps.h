// Steps shared by the family update of the machine's own HAL, its content-kit
// step and the lighting editor's narrow variants: the [NBDTHAL] record, the
// retried look-ups, the fresh temp folder of each item and the kit install
// with its renaming of the layout files. Callers hold the content-state lock.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "service/content/check_bound.h"
#include "service/content/content_item.h"
#include "service/content/package_fetch.h"
#include "service/devices/family/nbdt_hal.h"
#include "service/host/board_record.h"
#include "service/host/log.h"
#include "service/host/state.h"

namespace nbdt {

using content_http::kLookupAttempts;
inline const std::wstring& kMainboardModel = MainboardSection;
inline const std::string kNotebookLine = "Vyx_Laptop";

std::wstring Read(const std::wstring& key);
void Write(const std::wstring& key, const std::wstring& value);

// One request for the prerequisite rows at `url`, into a cleared
// DependanceTable with UpdateError reset to 0. True when it ended normally and
// left UpdateError at 0 (the client completes a refused or unreachable
// request with code 1). In a file of its own: the family check links it
// without the update's steps.
bool FetchDependanceRows(const std::wstring& url);
// Up to kLookupAttempts FetchDependanceRows of `url` (content_http::LookUp);
// a failed one logs `failLine` as an error and empties DependanceTable. After
// a success UpdateError is back at its value before the first try.
bool FetchDependanceRowsWithRetries(const std::wstring& url, const std::string& failLine);

// A row's profile into CurrentItem (its profile fields cleared before each
// try), up to three tries; a try that raises logs `failLine` as an error and
// sets the package to "null" (and UpdateError to 1 when `failSetsCode`).
ContentItem RowProfile(int32_t id, const std::string& failLine, bool failSetsCode);

void SetItemId(int32_t id);
void SetItemPackage(const std::wstring& package);
void SetItemPrerequisites(const std::wstring& prerequisites);
// Clears what a profile answer fills, so that an answer that fails without
// raising leaves package "null" instead of the previous item's package.
void ClearProfileFields();

// One content-kit package: download, digest, unpack, copy into the kit folder,
// record its version, then the renaming of the layout files when asked.
struct KitPackage {
  std::wstring package, md5, sha256, version;
  std::wstring folderName;       // DeviceContent\<folderName>
  std::wstring kitValueName;     // LumoKit value that receives the version
  std::wstring versionKey;       // [NBDTHAL] key that receives the value's reading
  std::string tag;               // "[Device][NBDTHalUpdate]" or the editor's
  bool rename = false;
  std::vector<int> copyBackFolders;
  std::string renameStartLine;   // empty: tag + " Rename and modify csv content start"
};
// The kit package a profile names (its package, digests and version) for the
// given folder, record keys and log tag; no renaming yet.
KitPackage ProfileKit(const ContentItem& profile, const std::wstring& folderName, const std::wstring& kitValueName,
                      const std::wstring& versionKey, const std::string& tag);
// The family kit of a profile for DeviceContent\<SeriesName>, recorded under
// the family's kit value and `versionKey`; its renaming (when `rename`)
// copies the key table back from the second unpacked level.
KitPackage SeriesKit(const ContentItem& profile, const std::wstring& versionKey, const std::string& tag, bool rename);
// True once the keyboard detection has decorated the record: [NBDTHAL] Name
// differs from [KBFW] Name.
bool KeyboardDecorated();
// How the kit's package came down: kUnpacked when the kit was installed and
// recorded; otherwise why it did not come down whole (a failed download or
// digest check, or a package that did not unpack whole: a log line), nothing
// installed or recorded. The temp folder is deleted afterwards in every case.
PackageFetch InstallKitPackage(const KitPackage& kit);

// Renames DeviceContent\<SeriesName>\'s series layout files to the generic
// names, copies the series key table back from the unpacked folders of the
// given types, and patches the generic key table for the LED list.
void RenameAndPatch(const std::vector<int>& copyBackFolders, const std::string& tag, const std::string& startLine);

// The family update's progress: total pending items and the step k. A value
// of the current run, as the series profile below.
struct FamilyProgress {
  int total = 1;
  int k = 1;
};
RunShared<FamilyProgress>& Progress();
// Sends "<weight>,<pct>" (type 95) to the control-centre app with
// pct = (50 / total) * k + 50, capped at 90; k grows by one.
void SendFamilyProgress(const char* weight);

// The series profile the family update looked up, kept for its kit step.
RunShared<ContentItem>& SeriesProfile();

}  // namespace nbdt
