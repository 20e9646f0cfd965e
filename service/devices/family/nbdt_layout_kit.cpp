// The content-kit step of the family update: the per-series folder of
// keyboard-layout pictures and key tables. Which rows are installed depends on
// the series profile's version: above 20200229 on the family's notebooks only
// the row of the keyboard's layout, above 20191231 every kit row, otherwise the
// series package itself.
#include <string>

#include "platform/text.h"
#include "service/content/content_state.h"
#include "service/content/profile_queries.h"
#include "service/devices/family/nbdt_hal.h"
#include "service/devices/family/nbdt_update_steps.h"
#include "service/host/constants.h"
#include "service/host/files.h"
#include "service/host/ini_records.h"
#include "service/host/kit_flow.h"
#include "service/host/state.h"
#include "service/host/versions.h"
#include "service/records/record_schema.h"

using records::Kind;

namespace {

using namespace nbdt;

const std::string kTag = "[Device][NBDTHalUpdate]";

KitPackage FromProfile(const ContentItem& profile, const std::wstring& folder, const std::wstring& versionKey) {
  KitPackage kit =
      ProfileKit(profile, folder, folder == kMainboardModel ? kMainboardModel : kFamilyKitValue, versionKey, kTag);
  kit.rename = ProductLine.Get() == kNotebookLine;
  kit.copyBackFolders = {1, 2};
  return kit;
}

void LayoutFlow(int rows) {
  WriteLogString(kLogDebug, kTag + " NB LumoKit count(Layout flow) : " + std::to_string(rows));
  WriteLogString(kLogDebug, "[Device][UpdateNBDT][LumoKit] New Layout flow");
  Write(records::KeysOf(Kind::Content).countKey, L"1");
  const std::wstring series = Read(L"SeriesName");
  const std::wstring key = series + L"_" + Read(L"NBKBLayout");
  for (int i = 0, j = 0; i < rows; ++i) {
    SelectDependance(i);
    const SelectedDependanceValues row = SelectedDependance.Get();
    if (row.model != key) continue;
    const std::wstring local = Read(records::LocalKey(Kind::Content, j));
    const std::wstring server = Read(records::ServerKey(Kind::Content, j));
    ++j;
    if (row.id == 0 || !IsVersionBehind(server, local)) continue;
    SendFamilyProgress("0.5");
    const ContentItem profile = RowProfile(row.id, kTag + "[GetJson] Get Fail", true);
    if (profile.package != L"null")
      InstallKitPackage(FromProfile(profile, series, records::KeysOf(Kind::Content).localKey));
    DeleteFolder(TempFolderPath);
  }
}

void NewFlow(int rows) {
  WriteLogString(kLogDebug, kTag + " NBDT LumoKit count : " + std::to_string(rows));
  WriteLogString(kLogDebug, "[Device][UpdateNBDT][LumoKit] New flow");
  Write(records::KeysOf(Kind::Content).countKey, std::to_wstring(rows));
  for (int i = 0; i < rows; ++i) {
    SelectDependance(i);
    const SelectedDependanceValues row = SelectedDependance.Get();
    if (row.id == 0 || !IsVersionBehind(row.version, Read(records::LocalKey(Kind::Content, i)))) continue;
    SendFamilyProgress("0.5");
    const ContentItem profile = RowProfile(row.id, kTag + "[GetJson] Get Fail", true);
    if (profile.package != L"null") {
      const std::wstring folder = row.model == kMainboardModel ? kMainboardModel : Read(L"SeriesName");
      InstallKitPackage(FromProfile(profile, folder, records::LocalKey(Kind::Content, i)));
    }
    DeleteFolder(TempFolderPath);
  }
}

void OldFlow() {
  WriteLogString(kLogDebug, kTag + "[LumoKit] Old flow");
  const std::wstring series = Read(L"SeriesName");
  if (EnsureDeviceContentFolder(series) &&
      !IsVersionBehind(Read(records::KeysOf(Kind::Content).serverKey), Read(records::KeysOf(Kind::Content).localKey)))
    return;
  SendFamilyProgress("0.5");
  InstallKitPackage(
      SeriesKit(SeriesProfile().Get(), records::KeysOf(Kind::Content).localKey, kTag, KeyboardDecorated()));
}

}  // namespace

void UpdateLayoutContentKit() {
  FilterDependanceByCategory(GetCategoryId(L"Lumo Kit"));
  const int rows = SelectionCount.load();
  switch (KitFlowFor(SeriesProfile().Get().version, ProductLine.Get() == kNotebookLine)) {
    case KitFlow::kLayoutKits:
      LayoutFlow(rows);
      break;
    case KitFlow::kKitRows:
      NewFlow(rows);
      break;
    case KitFlow::kSingleKit:
      OldFlow();
      break;
  }
}

void RenameAndPatchLayoutFiles(std::vector<int> copyBackFolders) {
  RenameAndPatch(copyBackFolders, kTag, "");
}
