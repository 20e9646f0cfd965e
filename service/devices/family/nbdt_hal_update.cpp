// The update of the machine's own lighting family: for every item whose offered
// version is newer than the installed one (content kit, HAL, desktop HTML and
// SDK, notebook lid-display firmware, applications) the package is downloaded,
// checked, unpacked and installed silently, and the installed version read back
// into [NBDTHAL]. Progress goes to the control-centre app; ErrorCode ends as
// UpdateError. Also the removal of the HAL through its registered uninstaller.
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "service/content/content_state.h"
#include "service/content/digest_check.h"
#include "service/content/installers.h"
#include "service/content/package_download.h"
#include "service/content/package_fetch.h"
#include "service/content/profile_queries.h"
#include "service/content/unpack.h"
#include "service/devices/engine/device_update_run.h"
#include "service/devices/family/component_records.h"
#include "service/devices/family/nbdt_hal.h"
#include "service/devices/family/nbdt_update_steps.h"
#include "service/host/constants.h"
#include "service/host/flow_gate.h"
#include "service/host/files.h"
#include "service/host/ini_records.h"
#include "service/host/registry_helpers.h"
#include "service/host/state.h"
#include "service/host/text_helpers.h"
#include "service/host/versions.h"
#include "service/records/entry_readings.h"
#include "service/records/installed_readings.h"
#include "service/records/record_codes.h"
#include "service/records/record_schema.h"
#include "service/records/update_counts.h"

namespace {

using namespace nbdt;

const std::string kTag = "[Device][NBDTHalUpdate]";
const std::wstring kHalReinstallBelow = L"2.3.0";
const std::wstring kInstallArgs = L" /quiet /norestart";
const std::wstring kUninstallArgs = L" /quiet /uninstall /norestart";
constexpr int kMaxHalPasses = 2;

bool HasExe(const std::wstring& path) { return path.find(L".exe") != std::wstring::npos; }

// One kind of item of the family.
struct Kind {
  const wchar_t* category;
  const char* countLine;
  const char* weight;
  LogLevel failLevel;
  bool failSetsCode;
  bool tracksPercentage;  // UpdatePercentage 50 / 90 around the item
  bool marksHalUpdated;   // NBDTHalUpdated after the item
  // "Mosai FW" rows only; others are passed over and not counted.
  const wchar_t* onlyModel;
  // The installed version of the row; j counts the rows taken so far.
  std::function<std::wstring(const SelectedDependanceValues&, int i, int j)> installed;
  // Installs the unpacked package, reads back and writes; false ends the kind.
  std::function<bool(const SelectedDependanceValues&, const ContentItem&, int i, int j)> install;
  // Whether the unpacked package holds what the install runs after removing
  // the installed copy: otherwise neither runs. Null: it removes nothing first.
  std::function<bool(const SelectedDependanceValues&, const ContentItem&)> replacesInstalled;
};

// The rows of one kind, in order.
void RunKind(const Kind& kind) {
  FilterDependanceByCategory(GetCategoryId(kind.category));
  const int rows = SelectionCount.load();
  WriteLogString(kLogDebug, kTag + " " + kind.countLine + std::to_string(rows));
  for (int i = 0, j = 0; i < rows; ++i) {
    SelectDependance(i);
    const SelectedDependanceValues row = SelectedDependance.Get();
    if (kind.onlyModel != nullptr && row.model != kind.onlyModel) continue;
    const int index = j++;
    const std::wstring installed = kind.installed(row, i, index);
    if (row.id == 0 || !IsVersionBehind(row.version, installed)) continue;
    SendFamilyProgress(kind.weight);
    const bool app = std::wstring(kind.category) == L"APP";
    const bool read = content_http::LookUpWithRetries(
        [&row, app] {
          ClearProfileFields();
          GetProfileJson(row.id).wait();
          if (app) CurrentItem.With([](ContentItem& item) { item.parameters = L"{" + item.parameters + L"}"; });
        },
        kTag + "[GetJson] Get Fail",
        [&kind] {
          SetItemPackage(L"null");
          if (kind.failSetsCode) UpdateError = 1;
        },
        kind.failLevel);
    // A row whose profile never gave a usable answer installs nothing: the
    // item is not reported as updated.
    if (!read) UpdateError = 1;
    const ContentItem profile = CurrentItem.Get();
    if (profile.package == L"null") continue;
    const PackageFetch fetched = DownloadAndUnpack(profile.package, profile.md5, profile.file_hash_sha256, [&kind] {
      if (kind.tracksPercentage) {
        UpdatePercentage = 50;
        WriteLogString(kLogDebug, kTag + " Download End");
      }
    });
    if (fetched != PackageFetch::kUnpacked || (kind.replacesInstalled && !kind.replacesInstalled(row, profile))) {
      DeleteFolder(TempFolderPath);
      continue;
    }
    if (!kind.install(row, profile, i, index)) return;
    DeleteFolder(TempFolderPath);
    if (kind.tracksPercentage) {
      UpdatePercentage = 90;
      WriteLogString(kLogDebug, kTag + " Update End");
    }
    if (kind.marksHalUpdated) NBDTHalUpdated = true;
  }
}

// Below 2.3.0 (or none) the HAL is installed, removed and installed again.
void ReinstallPairIfOld(const std::wstring& exe) {
  if (IsVersionAtLeast(Read(records::KeysOf(records::Kind::Hal).localKey), kHalReinstallBelow)) return;
  Install(exe, kInstallArgs, L"HAL");
  platform::SleepMs(500);
  Install(exe, kUninstallArgs, L"HAL");
  platform::SleepMs(500);
}

// A registration read back after an install that does not install the
// offered version fails the item with the kind's code: one that names no
// version whatever the installer's exit, an older one unless the install
// already left a code of its own (a time-out's, say).
void JudgeReadBack(const std::wstring& offered, const std::wstring& version, int32_t code) {
  if (!HoldsInstalledVersion(version) || (UpdateError.load() == 0 && !IsVersionInstalled(offered, version))) {
    UpdateError = code;
  }
}

Kind HalKind(bool notebook) {
  Kind kind{L"HAL", notebook ? "NB Hal count : " : "DT Hal count : ", "0.5", notebook ? kLogError : kLogDebug,
            false, true, true, nullptr, {}, {}, {}};
  kind.installed = [](const SelectedDependanceValues& row, int i, int) {
    return ReadFamilyInstalled(records::Kind::Hal, i, installed::place::Hal(row.parameters));
  };
  kind.install = [notebook](const SelectedDependanceValues& row, const ContentItem& profile, int i, int) {
    // The package may register under a CLSID of its own: read where both show it.
    const installed::Place where = installed::place::Hal(row.parameters, profile.parameters);
    if (notebook) {
      for (int pass = 0; pass < kMaxHalPasses; ++pass) {
        const std::wstring exe = FindUnpackedExe();
        if (!HasExe(exe)) break;
        ReinstallPairIfOld(exe);
        Install(exe, kInstallArgs, L"HAL");
        NeedRestartLightingService = true;
        // Passes go on while the offer is not installed by the version rule.
        if (IsVersionInstalled(row.version, ReadFamilyInstalled(records::Kind::Hal, i, where))) break;
      }
    } else {
      const std::wstring exe = FindUnpackedExe();
      if (!HasExe(exe)) {
        WriteLogString(kLogDebug, kTag + " DT Hal package holds no installer");
        return false;
      }
      ReinstallPairIfOld(exe);
      Install(exe, kInstallArgs, L"HAL");
    }
    const std::wstring version = RecordFamilyInstalled(records::Kind::Hal, i, where);
    JudgeReadBack(row.version, version, 12);
    if (!notebook) Write(records::ServerKey(records::Kind::Hal, i), row.version);
    Write(records::DateKey(records::Kind::Hal, i), profile.modify_date);
    return true;
  };
  return kind;
}

// The mainboard's device record follows the HTML and SDK keys.
void MainboardFollows(const std::wstring& key, const std::wstring& value) {
  if (ReadIniString(kMainboardModel, L"Name", DeviceInfoIniPath) == kMainboardModel)
    WriteIniString(kMainboardModel, key, value, DeviceInfoIniPath);
}

// An installed HTML or SDK entry `i`: its reading at `where`, written into the
// family's record by its door (RecordFamilyInstalled) and judged against
// `offered` (`code` when it fails), and the offer, both followed by the
// mainboard's record.
void RecordInstalledWithMainboard(records::Kind kind, int i, const installed::Place& where,
                                  const std::wstring& offered, int32_t code) {
  const std::wstring version = RecordFamilyInstalled(kind, i, where);
  JudgeReadBack(offered, version, code);
  MainboardFollows(records::LocalKey(kind, i), version);
  Write(records::ServerKey(kind, i), offered);
  MainboardFollows(records::ServerKey(kind, i), offered);
}

Kind HtmlKind() {
  Kind kind{L"HTML", "DT HTML count : ", "0.5", kLogDebug, false, false, false, nullptr, {}, {}, {}};
  kind.installed = [](const SelectedDependanceValues&, int i, int) {
    return ReadFamilyInstalled(records::Kind::Html, i, installed::place::Page(FamilyPageKey));
  };
  kind.install = [](const SelectedDependanceValues& row, const ContentItem& profile, int i, int) {
    const std::wstring exe = FindUnpackedExe();
    if (HasExe(exe)) {
      if (IsRegistered(InstalledProgramVersion(profile.parameters))) Install(exe, L" -uninstall -s", L"HTML");
      platform::SleepMs(500);
      WriteLogString(kLogDebug, kTag + " HTML Install");
      Install(exe, L" -s", L"HTML");
      WriteLogString(kLogDebug, kTag + " HTML Install End");
    }
    platform::SleepMs(1000);
    WriteLogString(kLogDebug,
                   "[NBDTHalUpdate] HTML MS version " + WideToUtf8(InstalledProgramVersion(profile.parameters)));
    RecordInstalledWithMainboard(records::Kind::Html, i, installed::place::Page(FamilyPageKey), row.version, 14);
    return true;
  };
  return kind;
}

Kind SdkKind() {
  Kind kind{L"SDK", "DT SDK count : ", "2", kLogDebug, true, false, false, nullptr, {}, {}, {}};
  kind.installed = [](const SelectedDependanceValues& row, int i, int) {
    WriteLogString(kLogDebug, kTag + " Udpdate SDK : " + WideToUtf8(row.model));
    return ReadFamilyInstalled(records::Kind::Sdk, i, installed::place::Sdk(row.model));
  };
  kind.install = [](const SelectedDependanceValues& row, const ContentItem& profile, int i, int) {
    const std::wstring setup = GetSdkSetupPath();
    if (HasExe(setup)) {
      const std::wstring uninstall = GetRampartSdkUninstall(row.model);
      if (uninstall != L"0") {
        Install_300s(uninstall, L" -uninstall -s", L"SDK");
        platform::SleepMs(500);
      }
      Install_300s(setup, L" -s", L"SDK");
      NeedStartFramework = true;
    }
    platform::SleepMs(3000);
    RecordInstalledWithMainboard(records::Kind::Sdk, i, installed::place::Sdk(row.model, profile.model),
                                 profile.version, 16);
    return true;
  };
  kind.replacesInstalled = [](const SelectedDependanceValues& row, const ContentItem&) {
    return SdkPackageReplacesInstalled(row.model);
  };
  return kind;
}

Kind FirmwareKind() {
  Kind kind{L"EC", "NB EC count : ", "3", kLogError, false, true, true, L"Mosai FW", {}, {}, {}};
  kind.installed = [](const SelectedDependanceValues&, int, int j) {
    return ReadFamilyInstalled(records::Kind::Mosai, j, installed::place::LidFirmware());
  };
  kind.install = [](const SelectedDependanceValues& row, const ContentItem& profile, int, int j) {
    // The tool must name one file of the unpacked package, never a path out of it.
    if (!device_update::IsOneFileName(row.parameters) || !HasExe(row.parameters)) {
      WriteLogString(kLogWarning, kTag + " Mosai FW tool refused : " + WideToUtf8(row.parameters));
      UpdateError = 18;
      return false;
    }
    Install_300s(GetUnpackedFolderPath(1) + row.parameters, row.advanced_param1, L"FW");
    const std::wstring version = RecordFamilyInstalled(records::Kind::Mosai, j, installed::place::LidFirmware());
    JudgeReadBack(row.version, version, 18);
    Write(records::DateKey(records::Kind::Mosai, j), profile.modify_date);
    return true;
  };
  return kind;
}

// The family record's key of row `i`'s application.
std::wstring AppLocalKey(const SelectedDependanceValues& row, int i) { return IndexedKey(row.model + L"LocalVersion", i); }

// The application entry of row `i`, by its product GUID.
std::wstring ReadApp(const SelectedDependanceValues& row, int i, const std::wstring& guid) {
  return ReadFamilyInstalled(AppLocalKey(row, i), installed::place::Program(guid));
}

// The application's product GUID: the profile's parameters, braced by now.
std::wstring AppGuid(const ContentItem& profile) {
  const std::wstring& guid = profile.parameters;
  return guid.size() >= 2 ? guid.substr(1, guid.size() - 2) : guid;
}

Kind AppKind() {
  Kind kind{L"APP", "NB APP count : ", "3", kLogError, false, true, false, nullptr, {}, {}, {}};
  kind.installed = [](const SelectedDependanceValues& row, int i, int) { return ReadApp(row, i, row.parameters); };
  kind.replacesInstalled = [](const SelectedDependanceValues&, const ContentItem& profile) {
    return !IsRegistered(InstalledProgramVersion(AppGuid(profile))) ||
           PackageHoldsProgram(GetUnpackedFolderPath(1) + L"install.bat");
  };
  kind.install = [](const SelectedDependanceValues& row, const ContentItem& profile, int i, int) {
    const std::wstring guid = AppGuid(profile);
    const std::wstring folder = GetUnpackedFolderPath(1);
    if (IsRegistered(InstalledProgramVersion(guid))) Install(folder + L"uninstall.bat", L"", L"");
    Install(folder + L"install.bat", L"", L"");
    const std::wstring version = RecordFamilyInstalled(AppLocalKey(row, i), installed::place::Program(guid));
    JudgeReadBack(row.version, version, 21);
    Write(IndexedKey(row.model + L"ModifyDate", i), profile.modify_date);
    return true;
  };
  return kind;
}

// Series look-up, profile and dependency list; false when the flow goes
// straight to its end (`complete` tells whether "Update Complete" is logged).
bool LookUpFamily(const std::wstring& series, bool& complete) {
  complete = false;
  content_http::LookUpWithRetries([&series] { GetNewestIdbyModelname(series, L"parameters", NBDTHalGuid).wait(); },
                                  kTag + "[GetID] Get Fail",
                                  [] {
                                    SetItemId(0);
                                    UpdateError = 1;
                                  });
  const int32_t id = CurrentItem.Get().id;
  if (id == 0) return false;

  complete = true;
  const bool gotProfile =
      content_http::LookUpWithRetries([id] { GetProfileJson(id).wait(); }, kTag + "[GetID] Get Fail",
                                      [] {
                                        SetItemPrerequisites(L"null");
                                        UpdateError = 1;
                                      });
  const ContentItem profile = CurrentItem.Get();
  SeriesProfile() = profile;

  std::wstring prerequisites = profile.prerequisites;
  if (prerequisites.empty()) prerequisites = L"null";
  if (prerequisites != L"null") {
    const std::wstring url = prerequisites + L"/";
    WriteLogString(kLogDebug, kTag + " Prerequisites : " + WideToUtf8(url));
    if (FetchDependanceRowsWithRetries(url, kTag + "[GetDep.] Get Fail")) return true;
    UpdateError = 1;  // no usable dependency list: nothing is installed
    return false;
  }
  WriteLogString(kLogDebug, kTag + "[GetDep.] _Prerequisites = null");
  // No row of an earlier query may be taken for this family.
  DependanceTable = DependanceRows{};
  return gotProfile;
}

}  // namespace

void NBDTHalUpdate(bool includeHtmlAndSdk, bool skipFirmwareAndApps) {
  if (!WaitForRunningCheck([] { WriteLogString(kLogDebug, kTag + " wait check end"); })) {
    WriteLogString(kLogError, kTag + " a version check is still running, the family update is not started");
    UpdateError = kContentQueryFailed;
    return;
  }
  // From the reset of the download state to the ErrorCode write no other flow
  // may use the current item, the dependency tables or the temp folder.
  ContentStateGuard hold(ContentStateLock());
  const int32_t pending = CountNBDTHalUpdates();
  Progress() = FamilyProgress{pending == 0 ? 1 : pending, 1};
  ResetDownloadState();
  ResetContentItem();
  const std::wstring series = Read(L"SeriesName");
  try {
    bool complete = false;
    if (LookUpFamily(series, complete)) {
      UpdateLayoutContentKit();
      if (Read(L"DeviceType") == L"Laptop") {
        RunKind(HalKind(true));
        if (!skipFirmwareAndApps) {
          if (AllowFirmwareUpdate.load()) RunKind(FirmwareKind());
          RunKind(AppKind());
        }
      } else {
        RunKind(HalKind(false));
        if (includeHtmlAndSdk) {
          RunKind(HtmlKind());
          RunKind(SdkKind());
        }
        if (!skipFirmwareAndApps) RunKind(AppKind());
      }
    }
    if (complete) {
      UpdatePercentage = 99;
      platform::SleepMs(200);
      WriteLogString(kLogDebug, kTag + " Update Complete");
    }
  } catch (const std::exception& e) {
    WriteLogString(kLogError, kTag + "[Server] no response");
    WriteLogString(kLogDebug, kTag + " " + e.what());
    UpdateError = 1;
  }
  // Written for the entries behind of what this run installs: the layout's
  // kit and the HAL, the laptop's lid firmware with the consent, the page and
  // SDK where asked, the applications unless skipped.
  std::vector<records::Kind> kinds{records::Kind::Content, records::Kind::Hal};
  const bool laptop = Read(L"DeviceType") == L"Laptop";
  if (laptop && !skipFirmwareAndApps && AllowFirmwareUpdate.load()) kinds.push_back(records::Kind::Mosai);
  if (!laptop && includeHtmlAndSdk) kinds.insert(kinds.end(), {records::Kind::Html, records::Kind::Sdk});
  const ItemRecord record{VersionInfoIniPath, NBDTHalSection};
  WriteFlowCode(record, UpdateError.load(),
                installed::EntriesOfKinds(EntriesBehindMachine(record), kinds, !skipFirmwareAndApps));
}

void ReadHalUninstallString() {
  namespace reg = platform::registry;
  const reg::Key key = reg::Key::Open(reg::Hive::ClassesRoot, HalInstanceKey + L"{" + NBDTHalGuid + L"}");
  std::wstring text = L"none";
  if (key.IsOpen()) QueryRegString(key, L"UninstallString", text, L"none");
  if (text == L"none") return;
  const std::vector<std::string> fields = SplitString(WideToUtf8(text), "\"");
  if (fields.size() < 3 || fields[0] == "0") return;
  Install(Utf8ToWide(fields[1]), Utf8ToWide(fields[2] + " /norestart"), L"HAL");
}
