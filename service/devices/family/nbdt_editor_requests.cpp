// The lighting editor's two requests for the machine's own family: its content
// kit (then the copy request to the helper program) and its HAL packages. Both
// are narrow forms of the family update; neither writes ErrorCode.
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/text.h"
#include "service/content/check_bound.h"
#include "service/content/content_state.h"
#include "service/content/digest_check.h"
#include "service/content/package_download.h"
#include "service/content/package_fetch.h"
#include "service/content/profile_queries.h"
#include "service/content/unpack.h"
#include "service/devices/engine/device_update_run.h"
#include "service/devices/family/component_records.h"
#include "service/devices/family/nbdt_hal.h"
#include "service/devices/family/nbdt_kit_walk.h"
#include "service/devices/family/nbdt_update_steps.h"
#include "service/host/constants.h"
#include "service/host/files.h"
#include "service/host/ini_records.h"
#include "service/host/kit_flow.h"
#include "service/host/process_launch.h"
#include "service/host/state.h"
#include "service/host/versions.h"
#include "service/ipc/socket_server.h"
#include "service/ipc/ui_messages.h"
#include "service/records/entry_readings.h"
#include "service/records/installed_readings.h"
#include "service/records/record_schema.h"

using records::Kind;

namespace {

using namespace nbdt;

const std::string kContentTag = "[Device][LumoVidodez_UpdateNBDTContent]";
const std::string kFamilyTag = "[Device][NBDTHalUpdate]";
const std::string kHalTag = "[LumoVidodez_UpdateNBDTHal]";

// (100 / itemCount) * step, "100" shown as "90".
std::string EditorPercentage(int itemCount, int step) {
  // The integer division comes first, so three items give 33, 66 and 99 for steps 1 to 3, while
  // one item gives 100 and is sent as 90. A count of zero or less is taken as one, which avoids a
  // division by zero.
  const int pct = (100 / (itemCount > 0 ? itemCount : 1)) * step;
  const std::string text = std::to_string(pct);
  WriteLogString(kLogDebug, "[UpdatePercentage] " + (text == "100" ? std::string("90") : text));
  return text == "100" ? "90" : text;
}

// The kit walk and the choice of the copy target both ask here with the same series version, so
// the kits installed and the name sent for copying follow the same flow.
KitFlow SeriesKitFlow(const std::wstring& seriesVersion) {
  return KitFlowFor(seriesVersion, ProductLine.Get() == kNotebookLine);
}

// The family's kits as the editor's request takes them (WalkFamilyKits), by
// the versions the record keeps: the layout flow judges each row by its own
// version and carries the family update's lines; the kit-row flow's progress
// goes to the editor, the single kit's to the control centre.
void WalkKitsForEditor(const ContentItem& seriesProfile, int itemCount) {
  const KitFlow flow = SeriesKitFlow(seriesProfile.version);
  const bool layout = flow == KitFlow::kLayoutKits;
  // Lives in this frame and is captured by reference, so the callback must not be kept beyond the
  // WalkFamilyKits call. The post-increment makes the first report use step 1.
  int step = 1;
  std::function<void()> progress;
  if (flow == KitFlow::kKitRows) {
    // The editor hears the family's progress under the control centre's number.
    progress = [itemCount, &step] {
      SocketServer::GetInstance()->SendTextToVidodez(centre_message::kUpdateProgress,
                                                     "0.5," + EditorPercentage(itemCount, step++));
    };
  } else if (flow == KitFlow::kSingleKit) {
    // A single kit has just one step: with two items it reports "0.5,50", with one "0.5,90".
    progress = [itemCount] {
      SocketServer::GetInstance()->SendToControlCenter(centre_message::kUpdateProgress,
                                                       "0.5," + EditorPercentage(itemCount, 1));
    };
  }
  // In the layout flow, progress is still an empty function at this point, so neither app hears
  // from these callbacks.
  WalkFamilyKits(
      seriesProfile,
      {.tag = layout ? kFamilyTag : kContentTag,
       .flowTag = layout ? "[Device][UpdateNBDT]" : kContentTag,
       .kitRowsCount = " NB LumoKit count : ",
       .kitRowFailSetsCode = false,
       .installed = RecordedKitVersion,
       .installRow =
           [](KitFlow rowFlow, const ContentItem& profile, const std::wstring&, const std::wstring& versionKey) {
             // A package of "null" leaves nothing to download, so the row is passed over without
             // an error line.
             if (profile.package == L"null") return;
             if (rowFlow == KitFlow::kLayoutKits) {
               InstallKitPackage(SeriesKit(profile, versionKey, kFamilyTag, KeyboardDecorated()));
               return;
             }
             KitPackage kit = SeriesKit(profile, versionKey, kContentTag, KeyboardDecorated());
             kit.renameStartLine = "Rename and modify csv content start";
             // In line with kitRowFailSetsCode being false, a mismatch is only logged.
             if (NoMatchingPackage(InstallKitPackage(kit))) WriteLogString(kLogError, kContentTag + " MD5 Mismatch");
           },
       .progress = progress,
       .singleKitNeedsPackage = false,
       .layoutJudgesRowVersion = true,
       .singleKitFailed = kContentTag + " MD5 Mismatch"});
}

// The content operation up to its copy request; false when it returned early.
// `seriesVersion` receives the series profile's version.
bool UpdateContent(int itemCount, const std::wstring& series, std::wstring& seriesVersion) {
  // Old unpacked files and the previous item go first, so that the id and profile tested below
  // belong to this run.
  DeleteFolder(TempFolderPath);
  ResetContentItem();
  // The query fills CurrentItem, and the fallback stores a value that the test after it
  // recognises: id 0 here, prerequisites "null" in the next lookup. A lookup that fails for good
  // thus ends in an early false, with no exception needed.
  content_http::LookUpWithRetries([&series] { GetNewestIdbyModelname(series, L"parameters", NBDTHalGuid).wait(); },
                                  kContentTag + "[GetID] Get Fail", [] { SetItemId(0); });
  const int32_t id = CurrentItem.Get().id;
  if (id == 0) return false;
  content_http::LookUpWithRetries([id] { GetProfileJson(id).wait(); }, kContentTag + "[GetID] Get Fail",
                                  [] { SetItemPrerequisites(L"null"); });
  const ContentItem seriesProfile = CurrentItem.Get();
  if (seriesProfile.prerequisites == L"null" || seriesProfile.prerequisites.empty()) return false;
  // Filled only past the early returns, so the caller may rely on it only after a true result.
  seriesVersion = seriesProfile.version;

  const std::wstring url = seriesProfile.prerequisites + L"/";
  WriteLogString(kLogDebug, "[Device] NBDT _Prerequisites : " + WideToUtf8(url));
  // A fetch that answers puts UpdateError back as it was before that try.
  content_http::LookUp(
      [&] {
        // Saved inside the callback, so each try restores the value it found itself; a fetch that
        // fails leaves UpdateError as it then stands.
        const int32_t before = UpdateError.load();
        const bool fetched = FetchDependanceRows(url);
        if (fetched) UpdateError = before;
        return fetched;
      },
      [] {
        WriteLogString(kLogError, kContentTag + "[GetDep.] Get Fail");
        // Emptying the table keeps rows of an earlier or half-finished fetch from being taken for
        // this series. The walk below still runs and the function still returns true.
        DependanceTable = DependanceRows{};
      });

  WalkKitsForEditor(seriesProfile, itemCount);
  return true;
}

}  // namespace

// The kit is updated and the copy arguments are prepared under the lock; the helper program starts
// after its release. An empty copyRequest means that no copy is due, which covers an early return
// as well as an exception.
void LumoVidodez_UpdateNBDTContent(int32_t itemCount) {
  std::vector<std::string> copyRequest;
  {
    // The content queries, the temp folder and the records are this flow's
    // until its last write; the copy request needs none of them.
    ContentStateGuard hold(ContentStateLock());
    const std::wstring series = Read(L"SeriesName");
    const std::wstring layoutTarget = series + L"_" + Read(L"NBKBLayout");
    try {
      std::wstring seriesVersion;
      if (UpdateContent(itemCount, series, seriesVersion)) {
        // With series "X1" and layout "US" the layout flow names "X1_US" as the target, the other
        // flows "X1".
        const std::string target =
            WideToUtf8(SeriesKitFlow(seriesVersion) == KitFlow::kLayoutKits ? layoutTarget : series);
        copyRequest = {target, target, "1"};
      }
    } catch (const std::exception& e) {
      WriteLogString(kLogError, kContentTag + "[Server] no response");
      WriteLogString(kLogDebug, kContentTag + " " + e.what());
    }
  }
  if (!copyRequest.empty()) StartFileCourier(copyRequest);
}

// Takes the family's HAL rows one by one: compare, download, install, read back. A row that cannot
// be fetched is skipped and the next one tried, while an exception ends the run and leaves the
// versions already recorded in place.
void LumoVidodez_UpdateNBDTHal() {
  ContentStateGuard hold(ContentStateLock());
  try {
    DeleteFolder(TempFolderPath);
    ResetContentItem();
    const std::wstring series = Read(L"SeriesName");
    content_http::LookUpWithRetries([&series] { GetNewestIdbyModelname(series, L"parameters", NBDTHalGuid).wait(); },
                                    "[Device][LumoVidodez_UpdateNBDTHal][GetId] Get Fail", [] { SetItemId(0); },
                                    kLogDebug);
    const int32_t id = CurrentItem.Get().id;
    if (id == 0) return;
    content_http::LookUpWithRetries([id] { GetProfileJson(id).wait(); },
                                    "[Device][LumoVidodez_UpdateNBDTHal][GetJson] Get Fail",
                                    [] { SetItemPrerequisites(L"null"); }, kLogDebug);
    const std::wstring prerequisites = CurrentItem.Get().prerequisites;
    if (prerequisites == L"null" || prerequisites.empty()) return;
    // Rows of an earlier query must be gone before this one fills the table, since the category
    // filter works on what the table holds.
    DependanceTable = DependanceRows{};
    GetDependanceIdbyCategory(prerequisites + L"/", GetCategoryId(L"")).wait();

    FilterDependanceByCategory(GetCategoryId(L"HAL"));
    const int rows = SelectionCount.load();
    WriteLogString(kLogDebug, kHalTag + " NBDTHAL count : " + std::to_string(rows));
    for (int i = 0; i < rows; ++i) {
      SelectDependance(i);
      const SelectedDependanceValues row = SelectedDependance.Get();
      // The row's position after filtering picks the record entry, so rows 0 and 1 go to different
      // local keys. Filtering again inside the loop would break that pairing.
      const std::wstring localKey = records::LocalKey(Kind::Hal, i);
      // Compares with what the machine shows for this row's registration, not with the version
      // recorded earlier, so a HAL that is already current is not fetched again.
      if (!IsVersionBehind(row.version, ReadFamilyInstalled(localKey, installed::place::Hal(row.parameters)))) {
        continue;
      }
      const ContentItem profile =
          RowProfile(row.id, kHalTag + "[GetProfileJson] Get Fail " + std::to_string(row.id), false);
      // This test also drops a package that is "null" or empty.
      if (profile.package.find(L"https:") == std::wstring::npos) continue;
      if (DownloadAndUnpack(profile.package, profile.md5, profile.file_hash_sha256) != PackageFetch::kUnpacked) {
        continue;
      }
      device_update::InstallUnpackedHal(kHalTag, profile.parameters);
      platform::SleepMs(1000);
      // The version is read back from the machine after the install and not copied from the offer,
      // so the record shows what is registered. The reading must therefore stay behind the
      // installer and the pause.
      RecordFamilyInstalled(localKey, installed::place::Hal(row.parameters, profile.parameters));
      // Clears this package's files before the next row unpacks its own.
      DeleteFolder(TempFolderPath);
    }
  } catch (const std::exception& e) {
    WriteLogString(kLogDebug, "[Server] no response");
    WriteLogString(kLogDebug, kHalTag + " " + e.what());
  }
}
