// The recovery's reinstall of the machine's own lighting HAL family: the
// keyboard-layout content kit of the series and the HAL packages, both found
// through the family item of the content service. No app hears of it; its
// progress shows only in UpdatePercentage, UpdateError and the log. Up to four
// passes run while no HAL install has read back a registered version.
#include <exception>
#include <string>

#include "platform/clock.h"
#include "platform/text.h"
#include "service/companion/companion.h"
#include "service/content/access_token.h"
#include "service/content/content_item.h"
#include "service/content/content_state.h"
#include "service/content/digest_check.h"
#include "service/content/installers.h"
#include "service/content/package_download.h"
#include "service/content/package_fetch.h"
#include "service/content/profile_queries.h"
#include "service/content/unpack.h"
#include "service/devices/family/component_records.h"
#include "service/devices/family/nbdt_hal.h"
#include "service/devices/family/nbdt_kit_walk.h"
#include "service/devices/family/nbdt_update_steps.h"
#include "service/host/board_record.h"
#include "service/host/constants.h"
#include "service/host/files.h"
#include "service/host/ini_records.h"
#include "service/host/kit_flow.h"
#include "service/host/log.h"
#include "service/host/platform_probes.h"
#include "service/host/state.h"
#include "service/host/versions.h"
#include "service/records/entry_readings.h"
#include "service/records/installed_readings.h"
#include "service/records/record_schema.h"

namespace {

using namespace nbdt;

const std::string kTag = "[RecoveryNBDTHal]";
const std::wstring kInstallArgs = L" /quiet /norestart";
constexpr int kPasses = 4;
constexpr int kHalAttempts = 3;

// What lives for the whole call: the family item's profile and whether the
// last HAL install read back the version its row offers.
struct Recovery {
  std::wstring board;
  ContentItem family;
  bool halInstalled = false;
};

void Debug(const std::string& text) { WriteLogString(kLogDebug, text); }

// Family look-up, profile and dependency list; false when the kit and HAL
// steps have nothing to work on.
bool LookUpFamily(Recovery& call, bool& found) {
  SetItemId(0);
  content_http::LookUpWithRetries([&call] { GetNewestIdbyModelname(call.board, L"parameters", NBDTHalGuid).wait(); },
                                  kTag + "[GetID] Get Fail", [] { SetItemId(0); });
  const int32_t id = CurrentItem.Get().id;
  found = id != 0;
  if (!found) return false;

  const bool gotProfile = content_http::LookUpWithRetries(
      [id] {
        ClearProfileFields();
        SetItemPrerequisites(L"null");
        GetProfileJson(id).wait();
      },
      kTag + "[GetID] Get Fail", [] { SetItemPrerequisites(L"null"); });
  if (!gotProfile) return false;
  call.family = CurrentItem.Get();
  const ContentItem& family = call.family;

  const std::wstring prerequisites = family.prerequisites.empty() ? L"null" : family.prerequisites;
  if (prerequisites == L"null") {
    Debug(kTag + "[GetDep.] _Prerequisites = null");
    // Rows of an earlier query belong to another item.
    DependanceTable = DependanceRows{};
    return true;
  }
  const std::wstring url = prerequisites + L"/";
  Debug(kTag + " Prerequisites : " + WideToUtf8(url));
  return FetchDependanceRowsWithRetries(url, kTag + "[GetDep.] Get Fail");
}

// The family's kit entry `i` as the machine shows it, read where the family's
// check reads it: a desktop's "ALL MB" row under its own value, any other
// under the family's.
std::wstring KitShown(int i, const std::wstring& rowModel) {
  const bool desktop = Read(L"DeviceType") != L"Laptop";
  const std::wstring kit = desktop && rowModel == MainboardSection ? MainboardSection : kFamilyKitValue;
  return ReadFamilyInstalled(records::Kind::Content, i, installed::place::Kit(kit));
}

// A row's kit into the series folder, renamed in the layout flow and, in the
// kit-row flow, once the keyboard detection has decorated the record.
void InstallRow(KitFlow flow, const ContentItem& profile, const std::wstring&, const std::wstring& versionKey) {
  if (profile.package == L"null") {
    DeleteFolder(TempFolderPath);
    return;
  }
  InstallKitPackage(SeriesKit(profile, versionKey, kTag, flow == KitFlow::kLayoutKits || KeyboardDecorated()));
}

void KitContent(const Recovery& call) {
  WalkFamilyKits(call.family, {.tag = kTag,
                               .flowTag = kTag,
                               .kitRowsCount = " NB LumoKit count : ",
                               .kitRowFailSetsCode = false,
                               // The layout's one kit is the family's first entry.
                               .installed =
                                   [](KitFlow flow, int i, const std::wstring& rowModel) {
                                     return KitShown(flow == KitFlow::kLayoutKits ? 0 : i, rowModel);
                                   },
                               .installRow = InstallRow,
                               .progress = nullptr,
                               .singleKitNeedsPackage = true,
                               .layoutJudgesRowVersion = false,
                               .singleKitFailed = {}});
}

void HalItems(Recovery& call) {
  FilterDependanceByCategory(GetCategoryId(L"HAL"));
  const int rows = SelectionCount.load();
  Debug(kTag + " NB Hal count : " + std::to_string(rows));
  for (int j = 0; j < rows; ++j) {
    SelectDependance(j);
    const SelectedDependanceValues row = SelectedDependance.Get();
    // The row's HAL as the machine shows it, by the row's GUID.
    const std::wstring installed =
        ReadFamilyInstalled(IndexedKey(L"LocalVersion", j), installed::place::Hal(row.parameters));
    if (row.id == 0 || !IsVersionBehind(row.version, installed)) continue;
    const ContentItem profile = RowProfile(row.id, kTag + "[GetJson] Get Fail", false);
    if (profile.package == L"null") continue;
    // Further attempts only while the last install did not read back the
    // version its row offers.
    for (int attempt = 0; attempt < kHalAttempts && (attempt == 0 || !call.halInstalled); ++attempt) {
      const PackageFetch fetched = DownloadAndUnpack(profile.package, profile.md5, profile.file_hash_sha256, [] {
        UpdatePercentage = 50;
        Debug(kTag + " Download End");
      });
      if (fetched != PackageFetch::kUnpacked) continue;
      const std::wstring exe = FindUnpackedExe();
      if (exe.find(L".exe") == std::wstring::npos) {
        Debug(kTag + " Hal package holds no installer");
        DeleteFolder(TempFolderPath);
        break;
      }
      Install(exe, kInstallArgs, L"HAL");
      // Read where every HAL writer reads it: the row's CLSID and the one the
      // package registers under, kept in the record for the next read.
      const std::wstring halVersion = RecordFamilyInstalled(IndexedKey(L"LocalVersion", j),
                                                            installed::place::Hal(row.parameters, profile.parameters));
      call.halInstalled = IsVersionInstalled(row.version, halVersion);
      if (!call.halInstalled) UpdateError = 12;
      Write(IndexedKey(L"ModifyDate", j), profile.modify_date);
      DeleteFolder(TempFolderPath);
      UpdatePercentage = 90;
      Debug(kTag + " Update End");
      NBDTHalUpdated = true;
    }
  }
}

void Pass(Recovery& call) {
  bool found = false;
  if (LookUpFamily(call, found)) {
    KitContent(call);
    HalItems(call);
  }
  if (found) Debug(kTag + " Complete");
}

}  // namespace

void RecoveryNBDTHal() {
  // From the reset to the last record write no other flow may use the
  // current item, the dependency tables or the temp folder.
  ContentStateGuard hold(ContentStateLock());
  Recovery call;
  ResetDownloadState();
  call.board = GetBaseBoardProduct();
  GetLimitedToken(false);
  for (int pass = 0; pass < kPasses; ++pass) {
    try {
      Pass(call);
    } catch (...) {
      Debug("[Server][RecoveryNBDTHal] no response");
      DeleteFolder(TempFolderPath);
    }
    if (call.halInstalled) break;
  }
}
