// The content-kit step of the family update: the per-series folder of
// keyboard-layout pictures and key tables, walked by WalkFamilyKits with the
// versions the record keeps and progress to the control-centre app.
#include <string>

#include "service/devices/family/nbdt_hal.h"
#include "service/devices/family/nbdt_kit_walk.h"
#include "service/devices/family/nbdt_update_steps.h"
#include "service/host/constants.h"
#include "service/host/files.h"
#include "service/host/state.h"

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

// A desktop's "ALL MB" row goes to its own folder, any other row to the series
// folder (a layout row's model, "<series>_<layout>", is never "ALL MB"). The
// temp folder goes after every row.
void InstallRow(KitFlow, const ContentItem& profile, const std::wstring& rowModel, const std::wstring& versionKey) {
  if (profile.package != L"null") {
    const std::wstring folder = rowModel == kMainboardModel ? kMainboardModel : Read(L"SeriesName");
    InstallKitPackage(FromProfile(profile, folder, versionKey));
  }
  DeleteFolder(TempFolderPath);
}

}  // namespace

void UpdateLayoutContentKit() {
  WalkFamilyKits(
      SeriesProfile().Get(),
      {.tag = kTag,
       .flowTag = "[Device][UpdateNBDT]",
       .kitRowsCount = " NBDT LumoKit count : ",
       .kitRowFailSetsCode = true,
       .installed = RecordedKitVersion,
       .installRow = InstallRow,
       .progress = [] { SendFamilyProgress("0.5"); },
       .singleKitNeedsPackage = false,
       .layoutJudgesRowVersion = false,
       .singleKitFailed = {}});
}

void RenameAndPatchLayoutFiles(std::vector<int> copyBackFolders) {
  RenameAndPatch(copyBackFolders, kTag, "");
}
