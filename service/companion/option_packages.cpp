// The optional packages: the option HAL of desktop machines (its check and
// install) and the lighting effect add-on. Both installs make up to four
// passes of up to three attempts and stop at the first pass whose install
// left a registered version; a pass that ends without one forces a new
// content-service token before the next. An install counts as done only when
// its installer exited in time with success and the registration then installs
// the offered version (IsVersionInstalled; for the add-on both halves where
// the machine has a 64-bit one); any other run fails the item with the item's
// own code, and the record keeps what is installed ("0" too), so the next
// check offers the package again.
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
#include "service/host/files.h"
#include "service/host/log.h"
#include "service/host/registry_helpers.h"
#include "service/host/state.h"
#include "service/host/versions.h"
#include "service/records/device_records.h"
#include "service/records/installed_readings.h"

using namespace companion;

namespace {

const std::wstring kOptionHal = L"OptionHal";
const std::wstring kAddOn = L"LUMO lighting effect add-on";
constexpr int kPasses = 4;
constexpr int kInstallAttempts = 3;
// The option HAL's code for a look-up or profile that never gave a usable
// answer: it installed nothing, so the item is not reported as updated.
constexpr int32_t kUnusableAnswer = 2;

// The passes of one install. `pass` sets `installed` once the version it
// offers is installed by the one rule (also when it was before the pass) and
// leaves it false otherwise; a pass that throws is logged as `noResponse` at
// `level`. A pass that leaves the offer not installed forces a new token
// before the next.
void InstallPasses(LogLevel level, const char* noResponse, const std::function<void(bool&)>& pass) {
  for (int i = 0; i < kPasses; ++i) {
    bool installed = false;
    try {
      pass(installed);
    } catch (...) {
      WriteLog(level, noResponse);
    }
    if (installed) break;
    GetLimitedToken(true);
  }
}

// Whether `offered` is installed by the one rule; for the add-on, by both
// halves where its 64-bit half is judged.
bool OfferInstalled(const std::wstring& offered, const std::wstring& installed,
                    const std::optional<std::wstring>& installed64 = {}) {
  return IsVersionInstalled(offered, installed) && (!installed64 || IsVersionInstalled(offered, *installed64));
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
  return ReadIniString(L"ALL MB", L"DeviceType", DeviceInfoIniPath) == L"Motherboard" ||
         InstalledHalVersion(NBDTHalGuid) == L"0";
}

}  // namespace

void CheckOptionHalVersion() {
  if (content_http::CheckTimeIsUp()) return;
  RememberInstalledReadings();
  try {
    ContentStateGuard hold(ContentStateLock());
    ResetContentItem();
    const IniFile record = OptionRecord(kOptionHal);
    if (!QualifiesForOptionHal()) {
      record.Write(L"Count", L"0");
      return;
    }
    LookUpNewest(L"model", kOptionHal, "[CheckOptionHalVersion][GetID] Get Fail");
    const std::wstring registered = RegisteredOptionHal();
    const int32_t id = CurrentItem.Get().id;
    if (id == 0) {
      record.Write(L"Count", L"0");
      record.Write(L"LocalVersion", registered);
      record.Write(L"ServerVersion", registered);
      record.Write(L"ModifyDate", L"2020/10/01");
      return;
    }
    GetProfileJson(id).get();
    const ContentItem item = CurrentItem.Get();
    record.Write(L"Count", L"1");
    record.Write(L"LocalVersion", registered);
    record.Write(L"ServerVersion", item.version);
    record.Write(L"ModifyDate", item.modify_date);
    ClearErrorCodeWhenInstalled(record);
  } catch (...) {
    Error("[Server][CheckOptionHalVersion] no response");
  }
}

void InstallOptionHal() {
  RememberInstalledReadings();
  ContentStateGuard hold(ContentStateLock());
  const IniFile record = OptionRecord(kOptionHal);
  InstallPasses(kLogDebug, "[Server][InstallOptionHal] no response", [&](bool& installed) {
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
      if (item.package != L"null") installed = !IsVersionBehind(item.version, RegisteredOptionHal());
      if (item.package != L"null" && !installed) {
        for (int attempt = 0; attempt < kInstallAttempts && !installed; ++attempt) {
          if (!FetchPackage(item, [] { Debug("[InstallOptionHal] Download End"); })) continue;
          const std::wstring exe = FindUnpackedExe();
          bool installerSucceeded = false;
          if (exe.find(L".exe") != std::wstring::npos) installerSucceeded = Install(exe, L"", L"HAL");
          Debug("[InstallOptionHal] Update End");
          const std::wstring registered = RegisteredOptionHal();
          record.Write(L"LocalVersion", registered);
          record.Write(L"ServerVersion", item.version);
          SettleInstall(installerSucceeded, registered, item.version, kOptionHalNotInstalled, "[InstallOptionHal]");
          installed = OfferInstalled(item.version, registered);
          DeleteFolder(TempFolderPath);
        }
      }
    }
  });
  record.Write(L"ErrorCode", std::to_wstring(UpdateError.load()));
}

void InstallLumoLEADDON() {
  RememberInstalledReadings();
  ContentStateGuard hold(ContentStateLock());
  const IniFile record = OptionRecord(kAddOn);
  // A 64-bit half there before the install (an attempt's uninstall removes
  // it) must be there, new enough, after it.
  const bool had64 = HoldsInstalledVersion(EffectAddOn64Version());
  InstallPasses(kLogError, "[Server][InstallLumoLEADDON] no response", [&](bool& installed) {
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
      if (item.package != L"null") {
        for (int attempt = 0; attempt < kInstallAttempts && !installed; ++attempt) {
          if (!FetchPackage(item, [] { Debug("[InstallLumoLEADDON] Download End"); })) continue;
          const std::wstring folder = GetUnpackedFolderPath(1);
          if (EffectAddOn64Version() != L"0") Install(folder + L"uninstall.bat", L"", L"");
          const bool installerSucceeded = Install(folder + L"install.bat", L"", L"");
          platform::SleepMs(500);
          const std::wstring installed64 = EffectAddOn64Version();
          record.Write(L"LocalVersionX64", installed64);
          const std::wstring installed32 = EffectAddOn32Version();
          record.Write(L"LocalVersion", installed32);
          std::optional<std::wstring> judged64;
          if (had64 || HoldsInstalledVersion(installed64)) judged64 = installed64;
          SettleInstall(installerSucceeded, installed32, item.version, kAddOnNotInstalled, "[InstallLumoLEADDON]",
                        judged64);
          installed = OfferInstalled(item.version, installed32, judged64);
          Debug("[InstallLumoLEADDON] Update End");
          DeleteFolder(TempFolderPath);
        }
      }
    }
    platform::SleepMs(200);
  });
  record.Write(L"ErrorCode", std::to_wstring(UpdateError.load()));
}
