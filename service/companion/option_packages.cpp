// The optional packages: the option HAL of desktop machines (its check and
// install) and the lighting effect add-on. Both installs make up to four
// passes of up to three attempts and stop at the first pass whose install
// left a registered version; a pass that ends without one forces a new
// content-service token before the next. An install counts as done only when
// its installer exited in time with success and the registration then installs
// the offered version (IsVersionInstalled; for the add-on both halves where
// the machine has a 64-bit one registered, IsRegistered, as the record and
// the lists judge them); any other run fails the item with the item's
// own code, and the record keeps what is installed ("0" too), so the next
// check offers the package again.
//
// A pass that finds the offer installed already (the add-on's by both
// halves) removes and installs nothing. A download whose file cannot be
// created or written ends the install with the download's code, as no later
// download would mend that; a network or server failure keeps the passes and
// attempts.
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/clock.h"
#include "service/companion/companion.h"
#include "service/companion/companion_internal.h"
#include "service/content/access_token.h"
#include "service/content/check_bound.h"
#include "service/content/content_item.h"
#include "service/content/content_state.h"
#include "service/content/digest_check.h"
#include "service/content/installers.h"
#include "service/content/package_download.h"
#include "service/content/profile_queries.h"
#include "service/content/unpack.h"
#include "service/devices/family/component_records.h"
#include "service/host/board_record.h"
#include "service/host/files.h"
#include "service/host/log.h"
#include "service/host/registry_helpers.h"
#include "service/host/state.h"
#include "service/host/versions.h"
#include "service/records/record_schema.h"
#include "service/records/installed_readings.h"
#include "service/records/companion_readings.h"
#include "service/records/record_codes.h"

using namespace companion;

namespace {

const std::wstring kOptionHal = L"OptionHal";
const std::wstring kAddOn = L"LUMO lighting effect add-on";
constexpr int kPasses = 4;
constexpr int kInstallAttempts = 3;
// The option HAL's code for a look-up or profile that never gave a usable
// answer: it installed nothing, so the item is not reported as updated.
constexpr int32_t kUnusableAnswer = 2;

// How a pass of an install ended.
enum class PassEnd {
  kNotInstalled,  // the offer is not installed: a new token, then the next pass
  kInstalled,     // the offer is installed, also when it was before the pass
  // A package download could not create or write its file: no later download
  // would mend that, so no pass follows.
  kDownloadFileUnwritable,
};

// The passes of one install. `pass` sets `end` to kInstalled once the version
// it offers is installed by the one rule (also when it was before the pass),
// to kDownloadFileUnwritable after a download that could not write its file,
// and leaves it kNotInstalled otherwise; a pass that throws is logged as
// `noResponse` at `level`. A pass that leaves the offer not installed forces a
// new token before the next; an unwritable download file ends the passes with
// the download's code.
void InstallPasses(LogLevel level, const char* noResponse, const std::function<void(PassEnd&)>& pass) {
  for (int i = 0; i < kPasses; ++i) {
    PassEnd end = PassEnd::kNotInstalled;
    try {
      pass(end);
    } catch (...) {
      WriteLog(level, noResponse);
    }
    if (end == PassEnd::kInstalled) break;
    if (end == PassEnd::kDownloadFileUnwritable) {
      UpdateError = kDownloadFailed;
      break;
    }
    GetLimitedToken(true);
  }
}

// The attempts of one pass at `item`'s package, while the pass has not ended:
// each fetches the package (`downloaded` logged once it is down) and, when it
// was fetched and checked, runs `install`, which ends the pass once the offer
// is installed. A download whose file cannot be created or written ends it.
void InstallAttempts(const ContentItem& item, const char* downloaded, PassEnd& end,
                     const std::function<void()>& install) {
  for (int attempt = 0; attempt < kInstallAttempts && end == PassEnd::kNotInstalled; ++attempt) {
    const DownloadOutcome fetched = FetchPackage(item, [downloaded] { Debug(downloaded); });
    if (fetched == DownloadOutcome::kFailedByItsFile) end = PassEnd::kDownloadFileUnwritable;
    if (fetched != DownloadOutcome::kDone) continue;
    install();
  }
}

// Whether `offered` is installed by the one rule; for the add-on, by both
// halves where its 64-bit half is judged.
bool OfferInstalled(const std::wstring& offered, const std::wstring& installed,
                    const std::optional<std::wstring>& installed64 = {}) {
  return IsVersionInstalled(offered, installed) && (!installed64 || IsVersionInstalled(offered, *installed64));
}

// The add-on's 64-bit half as it is judged (IsRegistered, the record's rule
// too): where the machine had one registered before the install (`had64`) or
// shows one now.
std::optional<std::wstring> JudgedHalf64(bool had64, const std::wstring& installed64) {
  if (had64 || IsRegistered(installed64)) return installed64;
  return std::nullopt;
}

// The outcome of one install run: a log line and the item's own code over
// whatever the run left in UpdateError; a run that installed the offered
// version takes back the code an earlier failed run of the item left.
// `installed64`: the add-on's 64-bit half, where it is judged.
void SettleInstall(bool installerSucceeded, const std::wstring& installed, const std::wstring& offered,
                   int32_t failCode, const std::string& flow, const std::optional<std::wstring>& installed64 = {}) {
  if (installerSucceeded && OfferInstalled(offered, installed, installed64)) {
    if (UpdateError.load() == failCode) UpdateError = kUpdateSucceeded;
    return;
  }
  Error(flow + " Install Fail : exit " + (installerSucceeded ? "ok" : "failed") + ", installed " +
        Narrow(installed) + (installed64 ? ", installed x64 " + Narrow(*installed64) : std::string()) +
        ", offered " + Narrow(offered));
  UpdateError = failCode;
}

// A desktop board, or a machine without the notebook and desktop HAL family,
// that has no device record of the option HAL's name.
bool QualifiesForOptionHal() {
  if (ReadIniString(kOptionHal, L"ServerVersion", DeviceInfoIniPath) != L"0") return false;
  return ReadIniString(MainboardSection, L"DeviceType", DeviceInfoIniPath) == L"Motherboard" ||
         !IsRegistered(InstalledHalVersion(NBDTHalGuid));
}

}  // namespace

void CheckOptionHalVersion() {
  if (content_http::CheckTimeIsUp()) return;
  try {
    ContentStateGuard hold(ContentStateLock());
    ResetContentItem();
    const IniFile record = OptionRecord(kOptionHal);
    if (!QualifiesForOptionHal()) {
      record.Write(L"Count", L"0");
      return;
    }
    bool answered = false;
    LookUpNewest(L"model", kOptionHal, "[CheckOptionHalVersion][GetID] Get Fail", "", 0, &answered);
    if (!answered) {
      LogRecordKept("[CheckOptionHalVersion]", record.section);
      return;
    }
    const int32_t id = CurrentItem.Get().id;
    if (id == 0) {
      record.Write(L"Count", L"0");
      record.Write(L"ServerVersion", RecordInstalled(record));
      record.Write(L"ModifyDate", L"2020/10/01");
      return;
    }
    GetProfileJson(id).get();
    const ContentItem item = CurrentItem.Get();
    record.Write(L"Count", L"1");
    RecordInstalled(record);
    record.Write(L"ServerVersion", item.version);
    record.Write(L"ModifyDate", item.modify_date);
    ClearRecordErrorCode(record.path, record.section);
  } catch (...) {
    Error("[Server][CheckOptionHalVersion] no response");
  }
}

void InstallOptionHal() {
  ContentStateGuard hold(ContentStateLock());
  const IniFile record = OptionRecord(kOptionHal);
  InstallPasses(kLogDebug, "[Server][InstallOptionHal] no response", [&](PassEnd& end) {
    ResetContentItem();
    LookUpNewest(L"model", kOptionHal, "[InstallOptionHal][GetID] Get Fail", "", kUnusableAnswer);
    const ContentItem found = CurrentItem.Get();
    if (found.id != 0 && !NamesAskedItem("[InstallOptionHal][GetID]", L"model", kOptionHal, found)) {
      UpdateError = kUnusableAnswer;
    } else if (found.id != 0) {
      Debug("[InstallOptionHal] Install OptionHal");
      LoadProfile("[InstallOptionHal][GetJson] Get Fail", kUnusableAnswer);
      ContentItem item = CurrentItem.Get();
      if (item.package != L"null" &&
          !NamesAskedItem("[InstallOptionHal][GetJson]", L"model", kOptionHal, item, &found)) {
        UpdateError = kUnusableAnswer;
        item.package = L"null";
      }
      if (item.package != L"null" && !IsVersionBehind(item.version, RegisteredOptionHal())) {
        end = PassEnd::kInstalled;
      }
      if (item.package != L"null" && end != PassEnd::kInstalled) {
        InstallAttempts(item, "[InstallOptionHal] Download End", end, [&] {
          const std::wstring exe = FindUnpackedExe();
          bool installerSucceeded = false;
          if (exe.find(L".exe") != std::wstring::npos) installerSucceeded = Install(exe, L"", L"HAL");
          Debug("[InstallOptionHal] Update End");
          const std::wstring registered = RecordInstalled(record);
          record.Write(L"ServerVersion", item.version);
          SettleInstall(installerSucceeded, registered, item.version, kOptionHalNotInstalled, "[InstallOptionHal]");
          if (OfferInstalled(item.version, registered)) end = PassEnd::kInstalled;
          DeleteFolder(TempFolderPath);
        });
      }
    }
  });
  WriteFlowCode({record.path, record.section}, UpdateError.load(), PairOffered(record.path, record.section, false));
}

void InstallLumoLEADDON() {
  ContentStateGuard hold(ContentStateLock());
  const IniFile record = OptionRecord(kAddOn);
  // A 64-bit half there before the install (an attempt's uninstall removes
  // it) must be there, new enough, after it; one that names no version is
  // there, and behind.
  const bool had64 = IsRegistered(EffectAddOn64Version());
  InstallPasses(kLogError, "[Server][InstallLumoLEADDON] no response", [&](PassEnd& end) {
    ResetContentItem();
    content_http::LookUp(
        [] {
          GetNewestIdbykey2(L"model", kAddOn, L"category__id__exact", L"13").get();
          const ContentItem listed = CurrentItem.Get();
          if (listed.id != 0 && !NamesAskedItem("[InstallLumoLEADDON][GetID]", L"model", kAddOn, listed)) {
            throw std::runtime_error("the list answer names another item");
          }
        },
        [] {
          Error("[InstallLumoLEADDON][GetID] Get Fail");
          UpdateError = 1;
          CurrentItem.With([](ContentItem& item) { item.id = 0; });
        });
    const ContentItem listed = CurrentItem.Get();
    const int32_t id = listed.id;
    if (id != 0) {
      Debug("[InstallLumoLEADDON] Install LUMO lighting effect add-on");
      content_http::LookUp(
          [&] {
            GetProfileJson(id).get();
            if (!NamesAskedItem("[InstallLumoLEADDON][GetJson]", L"model", kAddOn, CurrentItem.Get(), &listed)) {
              CurrentItem = listed;  // nothing of the other item's answer stays
              throw std::runtime_error("the profile answer names another item");
            }
          },
          [] {
            Error("[InstallLumoLEADDON][GetID] Get Fail");
            // An unusable profile answer fails the item like its look-up.
            UpdateError = 1;
            CurrentItem.With([](ContentItem& item) { item.package = L"null"; });
          });
      const ContentItem item = CurrentItem.Get();
      // Both halves showing the offer already: the installed copy is not
      // removed, nor installed again.
      if (item.package != L"null" &&
          OfferInstalled(item.version, EffectAddOn32Version(), JudgedHalf64(had64, EffectAddOn64Version()))) {
        end = PassEnd::kInstalled;
      }
      if (item.package != L"null" && end != PassEnd::kInstalled) {
        InstallAttempts(item, "[InstallLumoLEADDON] Download End", end, [&] {
          const std::wstring folder = GetUnpackedFolderPath(1);
          if (IsRegistered(EffectAddOn64Version())) {
            // The installed copy goes only when the package can replace it;
            // otherwise the attempt ends as after a failed unpack.
            if (!PackageHoldsProgram(folder + L"install.bat")) {
              DeleteFolder(TempFolderPath);
              return;
            }
            Install(folder + L"uninstall.bat", L"", L"");
          }
          const bool installerSucceeded = Install(folder + L"install.bat", L"", L"");
          platform::SleepMs(500);
          const std::wstring installed64 = RecordInstalled(record, L"LocalVersionX64");
          const std::wstring installed32 = RecordInstalled(record);
          const std::optional<std::wstring> judged64 = JudgedHalf64(had64, installed64);
          SettleInstall(installerSucceeded, installed32, item.version, kAddOnNotInstalled, "[InstallLumoLEADDON]",
                        judged64);
          if (OfferInstalled(item.version, installed32, judged64)) end = PassEnd::kInstalled;
          Debug("[InstallLumoLEADDON] Update End");
          DeleteFolder(TempFolderPath);
        });
      }
    }
    platform::SleepMs(200);
  });
  WriteFlowCode({record.path, record.section}, UpdateError.load(), PairOffered(record.path, record.section, true));
}
