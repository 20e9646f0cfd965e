/*
 * Installs the lighting kits whose installed version is behind the offered one. WalkFamilyKits
 * filters the prerequisite table, reads the number of selected rows and hands over to one of three
 * flows. The two row flows select each row through the shared SelectedDependance, compare versions
 * and pass a row that is behind to TakeRow, which looks up its profile and calls the caller's
 * installer. The single-kit flow leaves the rows aside and installs the family package through
 * InstallKitPackage.
 */
#include "service/devices/family/nbdt_kit_walk.h"

#include "service/content/content_state.h"
#include "service/devices/family/nbdt_update_steps.h"
#include "service/host/files.h"
#include "service/host/ini_records.h"
#include "service/host/log.h"
#include "service/host/state.h"
#include "service/host/versions.h"
#include "service/records/record_schema.h"

namespace nbdt {
namespace {

using records::Kind;

// A row whose version test asked for it: progress, its profile, its install.
void TakeRow(const KitWalk& walk, KitFlow flow, const SelectedDependanceValues& row, bool failSetsCode,
             const std::wstring& versionKey) {
  if (walk.progress) walk.progress();
  // The installer is called even when the look-up failed; the profile then carries the package
  // "null", which the installer has to handle.
  walk.installRow(flow, RowProfile(row.id, walk.tag + "[GetJson] Get Fail", failSetsCode), row.model, versionKey);
}

void LayoutFlow(const KitWalk& walk, int rows) {
  WriteLogString(kLogDebug, walk.tag + " NB LumoKit count(Layout flow) : " + std::to_string(rows));
  WriteLogString(kLogDebug, walk.flowTag + "[LumoKit] New Layout flow");
  Write(records::KeysOf(Kind::Content).countKey, L"1");
  const std::wstring key = Read(L"SeriesName") + L"_" + Read(L"NBKBLayout");
  // i runs over all selected rows, j only over those of this layout. With rows S_US and S_UK and
  // the key S_UK, the row at i = 1 is judged as entry j = 0. A matching row uses up its entry even
  // when it is not installed.
  for (int i = 0, j = 0; i < rows; ++i) {
    SelectDependance(i);
    const SelectedDependanceValues row = SelectedDependance.Get();
    if (row.model != key) continue;
    const std::wstring local = walk.installed(KitFlow::kLayoutKits, j, row.model);
    const std::wstring offered = walk.layoutJudgesRowVersion ? row.version : Read(records::ServerKey(Kind::Content, j));
    ++j;
    if (row.id == 0 || !IsVersionBehind(offered, local)) continue;
    TakeRow(walk, KitFlow::kLayoutKits, row, true, records::KeysOf(Kind::Content).localKey);
  }
}

void KitRowsFlow(const KitWalk& walk, int rows) {
  WriteLogString(kLogDebug, walk.tag + walk.kitRowsCount + std::to_string(rows));
  WriteLogString(kLogDebug, walk.flowTag + "[LumoKit] New flow");
  Write(records::KeysOf(Kind::Content).countKey, std::to_wstring(rows));
  for (int i = 0; i < rows; ++i) {
    SelectDependance(i);
    const SelectedDependanceValues row = SelectedDependance.Get();
    // A row with id 0 is passed over before its installed version is asked for.
    if (row.id == 0 || !IsVersionBehind(row.version, walk.installed(KitFlow::kKitRows, i, row.model))) continue;
    // Each row's version goes back to the key its test reads.
    TakeRow(walk, KitFlow::kKitRows, row, walk.kitRowFailSetsCode, records::LocalKey(Kind::Content, i));
  }
}

void SingleKitFlow(const ContentItem& family, const KitWalk& walk) {
  WriteLogString(kLogDebug, walk.tag + "[LumoKit] Old flow");
  // The version test counts only when EnsureDeviceContentFolder returns true; otherwise the kit is
  // installed whatever version is recorded.
  if (EnsureDeviceContentFolder(Read(L"SeriesName")) &&
      !IsVersionBehind(Read(records::KeysOf(Kind::Content).serverKey), walk.installed(KitFlow::kSingleKit, 0, L"")))
    return;
  if (walk.progress) walk.progress();
  if (walk.singleKitNeedsPackage && family.package == L"null") return;
  if (NoMatchingPackage(InstallKitPackage(
          SeriesKit(family, records::KeysOf(Kind::Content).localKey, walk.tag, KeyboardDecorated()))) &&
      !walk.singleKitFailed.empty()) {
    WriteLogString(kLogWarning, walk.singleKitFailed);
  }
}

}  // namespace

// The flow and the row's model play no part: the index alone picks the record key.
std::wstring RecordedKitVersion(KitFlow, int i, const std::wstring&) {
  return Read(records::LocalKey(Kind::Content, i));
}

void WalkFamilyKits(const ContentItem& family, const KitWalk& walk) {
  FilterDependanceByCategory(GetCategoryId(L"Lumo Kit"));
  // Read after the filter, so that it counts the rows the filter has just selected.
  const int rows = SelectionCount.load();
  switch (KitFlowFor(family.version, ProductLine.Get() == kNotebookLine)) {
    case KitFlow::kLayoutKits:
      LayoutFlow(walk, rows);
      break;
    case KitFlow::kKitRows:
      KitRowsFlow(walk, rows);
      break;
    case KitFlow::kSingleKit:
      SingleKitFlow(family, walk);
      break;
  }
}

}  // namespace nbdt
