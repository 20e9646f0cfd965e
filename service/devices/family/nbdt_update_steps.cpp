// Shared steps of the family update of the machine's own HAL and of the
// editor's variants: record access, retried look-ups, the kit install and the
// renaming of the layout files.
#include "service/devices/family/nbdt_update_steps.h"

#include <filesystem>
#include <system_error>

#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "service/content/content_state.h"
#include "service/content/digest_check.h"
#include "service/content/package_download.h"
#include "service/content/package_fetch.h"
#include "service/content/profile_queries.h"
#include "service/content/unpack.h"
#include "service/devices/family/component_records.h"
#include "service/devices/engine/device_update_run.h"
#include "service/devices/family/layout_led_list.h"
#include "service/devices/family/nbdt_hal.h"
#include "service/host/constants.h"
#include "service/host/files.h"
#include "service/host/ini_records.h"
#include "service/host/platform_probes.h"
#include "service/host/registry_helpers.h"
#include "service/host/state.h"
#include "service/host/text_helpers.h"

namespace nbdt {
namespace {

// Pause between the work on the csv files and the renaming of the png.
constexpr uint64_t kFileSettleMs = 100;

void DeleteFile(const std::wstring& path) {
  std::error_code ignored;
  std::filesystem::remove(platform::MapWindowsPath(path), ignored);
}
// A failed rename (a missing source, for instance) leaves both names as they were.
void RenameFile(const std::wstring& from, const std::wstring& to) {
  std::error_code ignored;
  std::filesystem::rename(platform::MapWindowsPath(from), platform::MapWindowsPath(to), ignored);
}
// Copies without replacing an existing target.
void CopyKeep(const std::wstring& from, const std::wstring& to) {
  std::error_code ignored;
  std::filesystem::copy_file(platform::MapWindowsPath(from), platform::MapWindowsPath(to),
                             std::filesystem::copy_options::none, ignored);
}

// Series name to generic name in `dir`. A name that is the same in both forms
// is the only copy of its file and stays.
void RenameToGeneric(const std::wstring& dir, const std::wstring& seriesName, const std::wstring& genericName,
                     const std::string& tag, const char* what) {
  // The generic file is deleted only when a series file is there to take its place; without one,
  // the generic file from an earlier install stays.
  if (seriesName != genericName && FileExists(dir + seriesName) && FileExists(dir + genericName))
    DeleteFile(dir + genericName);
  WriteLogString(kLogDebug, tag + " SeriesAllName_" + what + " : " + WideToUtf8(seriesName));
  WriteLogString(kLogDebug, tag + " AllName_" + what + " : " + WideToUtf8(genericName));
  if (seriesName != genericName) RenameFile(dir + seriesName, dir + genericName);
}

}  // namespace

std::wstring Read(const std::wstring& key) { return ReadIniString(NBDTHalSection, key, VersionInfoIniPath); }
void Write(const std::wstring& key, const std::wstring& value) {
  WriteIniString(NBDTHalSection, key, value, VersionInfoIniPath);
}

bool FetchDependanceRowsWithRetries(const std::wstring& url, const std::string& failLine) {
  // Each try resets UpdateError to 0, so a code set by an earlier step would be lost without this
  // copy.
  const int32_t before = UpdateError.load();
  const bool fetched = content_http::LookUp([&] { return FetchDependanceRows(url); }, [&] {
    WriteLogString(kLogError, failLine);
    DependanceTable = DependanceRows{};
  });
  // After a failure the code stays as the last try left it, so the caller can still see it.
  if (fetched) UpdateError = before;
  return fetched;
}

ContentItem RowProfile(int32_t id, const std::string& failLine, bool failSetsCode) {
  content_http::LookUpWithRetries(
      [id] {
        // Clearing before each try keeps the previous row's package and digests from being taken
        // for this row's.
        ClearProfileFields();
        GetProfileJson(id).wait();
      },
      failLine,
      [failSetsCode] {
        SetItemPackage(L"null");
        if (failSetsCode) UpdateError = 1;
      });
  // Returns a copy, so later changes to CurrentItem do not reach the caller's profile. After a
  // failed look-up its package is "null".
  return CurrentItem.Get();
}

// Leaves rename false and copyBackFolders empty; a caller that wants the layout files renamed sets
// both afterwards.
KitPackage ProfileKit(const ContentItem& profile, const std::wstring& folderName, const std::wstring& kitValueName,
                      const std::wstring& versionKey, const std::string& tag) {
  KitPackage kit;
  kit.package = profile.package;
  kit.md5 = profile.md5;
  kit.sha256 = profile.file_hash_sha256;
  kit.version = profile.version;
  kit.folderName = folderName;
  kit.kitValueName = kitValueName;
  kit.versionKey = versionKey;
  kit.tag = tag;
  return kit;
}

KitPackage SeriesKit(const ContentItem& profile, const std::wstring& versionKey, const std::string& tag, bool rename) {
  KitPackage kit = ProfileKit(profile, Read(L"SeriesName"), kFamilyKitValue, versionKey, tag);
  kit.rename = rename;
  // Has an effect only when rename is true, because InstallKitPackage passes the list on only
  // then.
  kit.copyBackFolders = {2};
  return kit;
}

// The same comparison by which CheckNBKBType decides whether to run: Name "X" against base "X"
// gives false, "X_US_ZONE" gives true.
bool KeyboardDecorated() { return ReadIniString(L"KBFW", L"Name", VersionInfoIniPath) != Read(L"Name"); }

void SetItemId(int32_t id) {
  CurrentItem.With([id](ContentItem& item) { item.id = id; });
}
void SetItemPackage(const std::wstring& package) {
  CurrentItem.With([&](ContentItem& item) { item.package = package; });
}
void SetItemPrerequisites(const std::wstring& prerequisites) {
  CurrentItem.With([&](ContentItem& item) { item.prerequisites = prerequisites; });
}
// The id and the prerequisites are not touched, so values set through SetItemId and
// SetItemPrerequisites outlast a new look-up.
void ClearProfileFields() {
  CurrentItem.With([](ContentItem& item) {
    item.model.clear();
    item.parameters.clear();
    item.advanced_param1.clear();
    item.version = L"0";
    item.package = L"null";
    item.md5.clear();
    item.file_hash_sha256 = L"null";
    item.modify_date = L"0";
  });
}

// Only kUnpacked reaches the copy and the records. The other results skip straight to the clean-up
// and are returned for the caller to judge, as SingleKitFlow does with NoMatchingPackage.
PackageFetch InstallKitPackage(const KitPackage& kit) {
  const PackageFetch fetched = DownloadAndUnpack(kit.package, kit.md5, kit.sha256);
  // A package that did not unpack whole installs nothing and records nothing.
  if (fetched == PackageFetch::kUnpackFailed) {
    WriteLogString(kLogError, kit.tag + "[LumoKit] kit not unpacked");
  } else if (fetched == PackageFetch::kUnpacked) {
    const std::wstring folder = DeviceContentPath + kit.folderName;
    CreateFolder(folder);
    // Both unpacked levels go into the one kit folder.
    CopyFolderFiles(GetUnpackedFolderPath(1), folder);
    CopyFolderFiles(GetUnpackedFolderPath(2), folder);
    // The kit value has to be set first: the next call is given only the place of that value, not
    // the version, and records what it reads there.
    SetLumoKitValue(kit.kitValueName, kit.version);
    RecordFamilyInstalled(kit.versionKey, installed::place::Kit(kit.kitValueName));
    WriteLogString(kLogDebug, kit.tag + " Download End");
    // Must run before the temp folder is deleted, because RenameAndPatch copies the series csv
    // back from the unpacked folders.
    if (kit.rename) RenameAndPatch(kit.copyBackFolders, kit.tag, kit.renameStartLine);
  }
  DeleteFolder(TempFolderPath);
  return fetched;
}

void RenameAndPatch(const std::vector<int>& copyBackFolders, const std::string& tag, const std::string& startLine) {
  WriteLogString(kLogDebug, startLine.empty() ? tag + " Rename and modify csv content start" : startLine);
  const std::wstring series = Read(L"SeriesName");
  const std::wstring name = Read(L"Name");
  const std::wstring contentName = Read(L"ContentName");
  const std::wstring dir = DeviceContentPath + series + L"\\";

  const std::wstring seriesCsv = ComposeLayoutFileName(name, series) + L".csv";
  const std::wstring genericCsv = name + L".csv";
  RenameToGeneric(dir, seriesCsv, genericCsv, tag, "csv");
  for (int type : copyBackFolders) {
    const std::wstring unpacked = GetUnpackedFolderPath(type) + seriesCsv;
    // The rename took the series csv away, so it is restored from the package. CopyKeep never
    // replaces a file, so with folders 1 and 2 the first one that holds the csv supplies it, and
    // the second changes nothing.
    if (seriesCsv != genericCsv && FileExists(unpacked)) CopyKeep(unpacked, dir + seriesCsv);
  }
  platform::SleepMs(kFileSettleMs);

  const std::wstring seriesPng = ComposeLayoutFileName(contentName, series) + L".png";
  const std::wstring genericPng = contentName + L".png";
  RenameToGeneric(dir, seriesPng, genericPng, tag, "png");

  const std::vector<std::string> fields = SplitString(WideToUtf8(contentName), "_");
  // A ContentName without a third field has no LED list, and the csv then keeps all its rows as
  // delivered.
  if (IsSupportedModel(series) && fields.size() >= 3) {
    WriteLogString(kLogDebug, tag + " LED List : " + fields[2]);
    // An empty list raises; the calling flow's handler ends it.
    ApplyLedListToLayoutCsv(WideToUtf8(dir + genericCsv), fields[2]);
  }
  WriteLogString(kLogDebug, tag + " Rename and modify csv content end");
}

// The one instance is created on the first call, and every caller gets a reference to it.
RunShared<FamilyProgress>& Progress() {
  static RunShared<FamilyProgress> progress;
  return progress;
}

void SendFamilyProgress(const char* weight) {
  // The copy takes k before it grows, and both happen inside one With call. With total 2 and k 1,
  // the first message carries k = 1, which is 50 / 2 * 1 + 50 = 75 percent; the second carries k =
  // 2, where 100 is capped at 90.
  const FamilyProgress step = Progress().With([](FamilyProgress& p) { return FamilyProgress{p.total, p.k++}; });
  device_update::SendUpdateProgress(std::string(weight) + ",", step.total, step.k);
}

// WalkFamilyKits receives this profile from the kit step, so the look-up has to have filled it
// before that step runs.
RunShared<ContentItem>& SeriesProfile() {
  static RunShared<ContentItem> profile;
  return profile;
}

}  // namespace nbdt
