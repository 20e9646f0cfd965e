// The package kinds of a device update run: the lighting content kit (three
// flows by the shape of the device profile), the HAL packages, the HTML
// pages, the SDK modules and the firmware (the normal path and the path of a
// device whose profile is itself a firmware item).
#include <algorithm>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "service/content/access_token.h"
#include "service/content/content_item.h"
#include "service/content/content_state.h"
#include "service/content/digest_check.h"
#include "service/content/installers.h"
#include "service/content/package_download.h"
#include "service/content/package_fetch.h"
#include "service/content/profile_queries.h"
#include "service/content/unpack.h"
#include "service/devices/engine/device_update_run.h"
#include "service/devices/inventory/device_events.h"
#include "service/devices/inventory/firmware_rows.h"
#include "service/devices/inventory/present_usb.h"
#include "service/host/kit_flow.h"
#include "service/host/constants.h"
#include "service/host/device_types.h"
#include "service/host/files.h"
#include "service/host/ini_records.h"
#include "service/host/registry_helpers.h"
#include "service/host/state.h"
#include "service/host/text_helpers.h"
#include "service/host/versions.h"
#include "service/lighting/lumo_service_helper.h"
#include "service/records/entry_readings.h"
#include "service/records/installed_readings.h"
#include "service/records/record_schema.h"

using records::Kind;

namespace device_update {

namespace {

namespace fs = std::filesystem;

const std::wstring kSdkRestartBelow = L"2.01.00";
constexpr uint64_t kHalSettleMs = 500;
constexpr uint64_t kHtmlSettleMs = 2000;
constexpr uint64_t kHtmlBetweenRunsMs = 500;
constexpr uint64_t kSdkSettleMs = 3000;
constexpr uint64_t kSdkBetweenRunsMs = 500;
constexpr uint64_t kGroupPauseMs = 100;
constexpr uint64_t kGroupSettleMs = 1000;
constexpr uint64_t kReprobePauseMs = 500;
// How long the read-back after a flash waits for the flashed devices to come
// back with the firmware offered.
constexpr uint64_t kFlashReturnLimitMs = 60000;
constexpr int kHalInstallTries = 2;
// The firmware's failed-exit code: a flash the tool did not accept, or whose
// device is not back at its offer after the flash.
constexpr int32_t kFirmwareNotAccepted = 18;

bool HasExe(const std::wstring& path) { return Narrow(path).find(".exe") != std::string::npos; }

// Selects the dependency rows of a package kind; their number.
int32_t SelectKind(const wchar_t* kind) {
  ResetContentItem();
  FilterDependanceByCategory(GetCategoryId(kind));
  return SelectionCount.load();
}

// Selects the rows of a kind whose count the record keeps ("HAL" ->
// HALCount), logs and records their number.
int32_t SelectCountedKind(UpdateRun& run, const wchar_t* kind) {
  const int32_t count = SelectKind(kind);
  Debug(kTag + " " + Narrow(run.displayName) + " " + Narrow(kind) + " count : " + std::to_string(count));
  run.Write(kind + std::wstring(L"Count"), std::to_wstring(count));
  return count;
}

// `setsError`: every failed attempt sets the look-up code. A row whose profile
// never gave a usable answer installs nothing and fails the item with that
// code in any case.
void LookUpRowProfile(UpdateRun& run, int32_t id, const std::string& failText, bool setsError) {
  const bool read = run.LookUp([id] { GetProfileJson(id).get(); }, failText, [setsError] {
    CurrentItem.With([](ContentItem& item) { item.package = L"null"; });
    if (setsError) UpdateError = kContentQueryFailed;
  });
  if (!read) {
    UpdateError = kContentQueryFailed;
    run.NoteError();
  }
}

// Looks up the row's profile and fetches its package; nothing (and the
// percentage moved on) when no package came, it failed its digest or it did
// not unpack whole.
std::optional<ContentItem> FetchRowPackage(UpdateRun& run, int32_t id, bool setsError) {
  LookUpRowProfile(run, id, kTag + "[GetJson] Get Fail", setsError);
  ContentItem item = CurrentItem.Get();
  if (run.Fetch(item.package, item.md5, item.file_hash_sha256) != FetchResult::Unpacked) {
    run.AdvancePercentage();
    return std::nullopt;
  }
  return item;
}

// ---- Kit ----

void KitFailed(UpdateRun& run) {
  UpdateError = kContentKitFailed;
  run.NoteError();
}

// Copies both levels of the unpacked kit into the kit folder. True when the
// package had its folder and every file of it is now in the kit folder.
bool CopyKitFiles(const std::wstring& kitFolder) {
  const std::wstring levels[] = {GetUnpackedFolderPath(1), GetUnpackedFolderPath(2)};
  std::error_code error;
  if (!fs::is_directory(platform::MapWindowsPath(levels[0]), error)) return false;
  std::map<std::wstring, uintmax_t> expected;  // file name -> size, the second level wins
  for (const std::wstring& level : levels) {
    CopyFolderFiles(level, kitFolder);
    for (fs::directory_iterator it(platform::MapWindowsPath(level), error), end; !error && it != end;
         it.increment(error)) {
      std::error_code entryError;
      if (!it->is_regular_file(entryError) || it->is_symlink(entryError)) continue;
      expected[it->path().filename().wstring()] = it->file_size(entryError);
    }
    error.clear();
  }
  const fs::path target = platform::MapWindowsPath(kitFolder);
  for (const auto& [name, size] : expected) {
    std::error_code fileError;
    if (!fs::is_regular_file(target / name, fileError) || fs::file_size(target / name, fileError) != size) {
      return false;
    }
  }
  return true;
}

// Installs one kit into DeviceContent\<display name> and records version v;
// the kit step fails with its own code otherwise.
void InstallKit(UpdateRun& run, const std::wstring& v, const std::wstring& url, const std::wstring& md5,
                const std::wstring& sha256) {
  if (InstallKitPackage(kTag, run.section, run.displayName, {v, url, md5, sha256})) {
    run.NoteError();
  } else {
    KitFailed(run);
  }
}

void NewKitFlow(UpdateRun& run) {
  const int32_t count = SelectionCount.load();
  Debug(kTag + " " + Narrow(run.displayName) + " LumoKit count : " + std::to_string(count));
  Debug(kTag + "[LumoKit] " + Narrow(run.displayName) + " New flow");
  run.Write(records::KeysOf(Kind::Content).countKey, std::to_wstring(count));
  for (int32_t i = 0; i < count; ++i) {
    SelectDependance(i);
    const SelectedDependanceValues row = SelectedDependance.Get();
    const std::wstring local = run.Read(records::LocalKey(Kind::Content, i));
    const std::wstring server = run.Read(records::ServerKey(Kind::Content, i));
    if (!IsVersionBehind(server, local)) continue;
    run.ReportProgress("0.5,");
    LookUpRowProfile(run, row.id, kTag + "[GetProfileJson] Get Fail", false);
    const ContentItem item = CurrentItem.Get();
    if (!HasHttps(item.package)) continue;
    InstallKit(run, item.version, item.package, item.md5, item.file_hash_sha256);
    run.AdvancePercentage();
  }
}

void OldKitFlow(UpdateRun& run) {
  Debug(kTag + "[LumoKit] " + Narrow(run.displayName) + " Old flow");
  if (!IsVersionBehind(run.Read(records::KeysOf(Kind::Content).serverKey),
                      run.Read(records::KeysOf(Kind::Content).localKey)))
    return;
  run.ReportProgress("0.5,");
  InstallKit(run, run.profile.version, run.profile.package, run.profile.md5, run.profile.sha256);
  run.AdvancePercentage();
}

// ---- Firmware ----

// Takes the device out of the lighting group for its flash.
void LeaveLightingGroup(UpdateRun& run) {
  run.Write(L"SyncStatus", L"false");
  const std::vector<std::string> list = {GetLightingTypeByCategory(Narrow(run.Read(L"DeviceType"))), "0"};
  platform::SleepMs(kGroupPauseMs);
  LumoServiceHelper::GetInstance()->IngroupDevice(list);
  platform::SleepMs(kGroupSettleMs);
}

struct FlashOutcome {
  FetchResult fetched = FetchResult::NoPackage;
  bool started = false;
  bool succeeded = false;
};

// Flashes the row whose profile is in CurrentItem.
FlashOutcome FlashRow(UpdateRun& run) {
  FlashOutcome outcome;
  const ContentItem item = CurrentItem.Get();
  if (!HasHttps(item.package)) return outcome;
  std::vector<std::wstring> codes;
  for (const std::string& code : SplitString(Narrow(item.advanced_param1), ",")) codes.push_back(Utf8ToWide(code));
  outcome.fetched = run.Fetch(item.package, item.md5, item.file_hash_sha256);
  if (outcome.fetched != FetchResult::Unpacked) return outcome;
  FwUpdateSucceeded = false;
  if (!HasExe(item.parameters)) {
    const std::wstring exe = FindUnpackedExe();
    if (HasExe(exe)) {
      Install_300sWithCodes(exe, item.parameters.empty() ? L"" : L" " + item.parameters, codes, L"DFW");
      outcome.started = true;
    }
  } else if (!IsOneFileName(item.parameters)) {
    // The tool must lie in the package's own folder.
    Error(kTag + "[FW] flash tool name refused : " + Narrow(item.parameters));
  } else {
    Install_300sWithCodes(GetUnpackedFolderPath(1) + item.parameters, L"", codes, L"DFW");
    outcome.started = true;
  }
  run.NoteError();
  outcome.succeeded = FwUpdateSucceeded.load();
  return outcome;
}

// The flashed device's USB notices are dropped while its firmware rows are
// fetched and flashed: its tool takes it off the bus and may bring it back
// before it exits, and neither is a plug of the user's. Dropped are the ids
// the device's profile names for its flash (FirmwareIdList, as the look-up
// left it: a boot loader's, say) and the device's own, which a profile need
// not name: the record's PID and, per flashed row, the id the row reads its
// firmware under (Add). The list is put back and SuppressDeviceEvents
// cleared on every way out of the firmware rows.
class SuppressedEvents {
 public:
  explicit SuppressedEvents(const std::wstring& recordPid) : profileIds_(FirmwareIdList.Get()) {
    Add(FlashedDeviceId({}, recordPid));
    SuppressDeviceEvents = true;
  }
  ~SuppressedEvents() {
    SuppressDeviceEvents = false;
    FirmwareIdList.Set(profileIds_);
  }
  // The notices of `vidPid` are dropped as well (nothing for an empty id).
  void Add(const std::wstring& vidPid) {
    if (vidPid.empty()) return;
    const std::string id = WideToUtf8(vidPid);
    FirmwareIdList.With([&id](std::vector<std::string>& ids) {
      if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    });
  }
  SuppressedEvents(const SuppressedEvents&) = delete;
  SuppressedEvents& operator=(const SuppressedEvents&) = delete;

 private:
  const std::vector<std::string> profileIds_;
};

// The content-query state of the run, kept over the USB re-probe: a device
// that the re-probe identifies would otherwise leave its own rows behind.
class SavedContentState {
 public:
  SavedContentState()
      : item_(CurrentItem.Get()),
        dependencies_(DependanceTable.Get()),
        selection_(SelectionTable.Get()),
        candidates_(KeyboardCandidateTable.Get()),
        selected_(SelectedDependance.Get()),
        count_(SelectionCount.load()) {}
  ~SavedContentState() {
    CurrentItem.Set(item_);
    DependanceTable.Set(dependencies_);
    SelectionTable.Set(selection_);
    KeyboardCandidateTable.Set(candidates_);
    SelectedDependance.Set(selected_);
    SelectionCount = count_;
  }
  SavedContentState(const SavedContentState&) = delete;
  SavedContentState& operator=(const SavedContentState&) = delete;

 private:
  ContentItem item_;
  DependanceRows dependencies_, selection_, candidates_;
  SelectedDependanceValues selected_;
  int32_t count_;
};

// After the flash, in place of the notices it dropped: the maker's devices
// present without a record are identified (a device back under another id),
// and each record's plug state is put in step with what is present. A device
// whose arrival is queued is left to its own plug flow, which the gate runs
// after this run: a plug does not run inside another's item.
void ReprobeUsbDevices() {
  const SavedContentState saved;
  std::vector<std::wstring> unrecorded = UnrecordedMakerDevices();
  const std::vector<std::wstring> queued = QueuedArrivals();
  std::erase_if(unrecorded, [&queued](const std::wstring& id) {
    return std::find(queued.begin(), queued.end(), id) != queued.end();
  });
  IdentifyPresentUSBDevices(unrecorded, nullptr);
  CheckUSBdevicePlugStatus();
}

int32_t SelectFirmwareRows(UpdateRun& run) {
  // Rows of another device must not be taken for this one's.
  KeyboardCandidateTable.Set(DependanceRows{});
  SelectKind(L"Firmware");
  const int32_t count = CountFirmwareForLayout(run.Read(L"DeviceType"), run.Read(L"Layout"));
  run.Write(records::KeysOf(Kind::Firmware).countKey, std::to_wstring(SelectionCount.load()));
  Debug(kTag + " " + Narrow(run.displayName) + " FW count : " + std::to_string(count));
  return count;
}

// The record's firmware versions of row i into CurrentFWLocalVersion and
// CurrentFWServerVersion; true when the server's is newer.
bool FirmwareRowIsNewer(UpdateRun& run, int32_t i) {
  CurrentFWLocalVersion = run.Read(records::LocalKey(Kind::Firmware, i));
  CurrentFWServerVersion = run.Read(records::ServerKey(Kind::Firmware, i));
  return IsVersionBehind(CurrentFWServerVersion.Get(), CurrentFWLocalVersion.Get());
}

// Where a flashed device stands: back (present on USB again) or not, and the
// firmware it shows.
struct FlashReturn {
  bool back = false;
  std::wstring shown;
  bool AtOffer(const FlashedFirmwareRow& flash) const { return back && IsVersionInstalled(flash.offered, shown); }
};

// A device not on USB, or a listing that failed, is not taken for gone.
bool FlashedDeviceBack(const UpdateRun& run, const FlashedFirmwareRow& flash) {
  const std::wstring id = FlashedDeviceId(flash, run.Read(L"PID"));
  return id.empty() || IsUsbDevicePresent(id).value_or(true);
}

FlashReturn LookAtFlashedDevice(UpdateRun& run, const FlashedFirmwareRow& flash) {
  FlashReturn seen;
  seen.back = FlashedDeviceBack(run, flash);
  if (seen.back) seen.shown = ReadFirmwareFor(run.section, flash.index, flash.row);
  return seen;
}

// After the flash, until every flashed device is back and shows at least the
// firmware offered, or kFlashReturnLimitMs: a device commonly takes seconds
// to come back after its flash. The wait wakes on each USB arrival notice,
// not at a poll, and makes no content-service request.
void WaitForFlashedDevices(UpdateRun& run, const std::vector<FlashedFirmwareRow>& flashed) {
  if (flashed.empty()) return;
  Debug(kTag + "[FW] Waiting up to " + std::to_string(kFlashReturnLimitMs / 1000) + " s for " +
        Narrow(run.displayName) + " to come back after its flash");
  const uint64_t limit = platform::TickMs() + kFlashReturnLimitMs;
  for (;;) {
    // Read before the look, so that an arrival during the look wakes the wait.
    const uint64_t arrivals = UsbArrivalsSeen();
    const bool allAtOffer = std::all_of(flashed.begin(), flashed.end(), [&run](const FlashedFirmwareRow& flash) {
      return LookAtFlashedDevice(run, flash).AtOffer(flash);
    });
    const uint64_t now = platform::TickMs();
    if (allAtOffer || now >= limit) return;
    WaitForUsbArrival(arrivals, limit - now);
  }
}

// Each flashed row is judged by what its device shows after the wait: back
// with at least the offered firmware, or it fails the firmware step. What a
// device that is back shows goes into its record beside the version offered;
// the tool's "done" is not taken for the version. A row that fell short fails
// the item with the firmware's code, which the record keeps with the place of
// each firmware entry: the device's next plug-in reads them there
// (WriteFirmwareOnPlugIn), in this process or after a restart.
void ReadBackFlashedRows(UpdateRun& run, const std::vector<FlashedFirmwareRow>& flashed) {
  for (const FlashedFirmwareRow& flash : flashed) {
    FlashReturn seen;
    seen.back = FlashedDeviceBack(run, flash);
    if (seen.back) {
      seen.shown = run.ReadBack(Kind::Firmware, flash.index, FirmwarePlace(flash.row), flash.offered, true);
    } else {
      KeepFirmwarePlace(run.section, flash.index, flash.row);
    }
    const std::string line =
        kTag + "[FW] " + Narrow(run.displayName) +
        (seen.back ? " reads " + Narrow(seen.shown) + " after the flash, offered " + Narrow(flash.offered)
                   : std::string(" is not back after its flash"));
    if (seen.AtOffer(flash)) {
      Debug(line);
      continue;
    }
    Error(line);
    UpdateError = kFirmwareNotAccepted;
    run.NoteError();
  }
}

}  // namespace

bool InstallKitPackage(const std::string& tag, const std::wstring& section, const std::wstring& folderName,
                       const KitPackage& kit, const std::function<void()>& beforeCleanup) {
  if (!IsOneFileName(folderName)) {
    Error(tag + "[LumoKit] device folder name refused : " + Narrow(folderName));
    return false;
  }
  const PackageFetch fetched = DownloadAndUnpack(kit.url, kit.md5, kit.sha256);
  if (fetched == PackageFetch::kUnpackFailed) Error(tag + "[LumoKit] " + Narrow(folderName) + " kit not unpacked");
  if (fetched != PackageFetch::kUnpacked) return false;
  const std::wstring kitFolder = DeviceContentPath + folderName;
  CreateFolder(DeviceContentPath);
  CreateFolder(kitFolder);
  const bool installed = CopyKitFiles(kitFolder);
  if (!installed) Error(tag + "[LumoKit] " + Narrow(folderName) + " kit not copied");
  if (installed) {
    SetLumoKitValue(section, kit.version);
    // What the kit value shows now, not the version it was set to.
    installed::ReadInto({DeviceInfoIniPath, section, records::KeysOf(Kind::Content).localKey},
                        installed::place::Kit(section));
    if (beforeCleanup) beforeCleanup();
  }
  DeleteFolder(TempFolderPath);
  return installed;
}

// ---- Kit ----

void KitInProfileStep(UpdateRun& run) {
  Debug(kTag + "[LumoKit] " + Narrow(run.displayName) + "Only LumoKit old flow");
  if (!IsVersionBehind(run.Read(records::KeysOf(Kind::Content).serverKey),
                      run.Read(records::KeysOf(Kind::Content).localKey)))
    return;
  run.ReportProgress("0.5,", false);
  InstallKit(run, run.profile.version, run.profile.package, run.profile.md5, run.profile.sha256);
  run.AdvancePercentage(false);
}

void KitStep(UpdateRun& run) {
  SelectKind(L"Lumo Kit");
  if (KitFlowFor(run.profile.version, false) == KitFlow::kKitRows) {
    NewKitFlow(run);
  } else {
    OldKitFlow(run);
  }
}

// ---- HAL ----

void HalStep(UpdateRun& run) {
  if (run.Read(L"DeviceType") == L"Keyboard") run.keyboardHalBefore = run.Read(records::KeysOf(Kind::Hal).localKey);
  const int32_t count = SelectCountedKind(run, L"HAL");
  for (int32_t i = 0; i < count; ++i) {
    SelectDependance(i);
    const SelectedDependanceValues row = SelectedDependance.Get();
    const installed::Place rowPlace = installed::place::Hal(row.parameters);
    const std::wstring installed = run.ReadInstalled(Kind::Hal, i, rowPlace);
    if (!IsVersionBehind(row.version, installed)) {
      run.ReadBack(Kind::Hal, i, rowPlace, row.version, false);
      continue;
    }
    run.halUpdateNeeded = true;
    run.ReportProgress("0.5,");
    const std::optional<ContentItem> fetched = FetchRowPackage(run, row.id, true);
    if (!fetched) continue;
    const ContentItem& item = *fetched;
    // The package may register under a CLSID of its own: the entry shows the
    // newest of the row's and the package's.
    const installed::Place where = installed::place::Hal(row.parameters, item.parameters);
    const auto installedHal = [&run, i, &where] { return run.ReadInstalled(Kind::Hal, i, where); };
    // Tried again while the offer is not installed by the version rule: a
    // registration of another version is no install of this one.
    for (int tries = 0; tries < kHalInstallTries;) {
      const std::wstring exe = FindUnpackedExe();
      if (!HasExe(exe)) break;
      Install(exe, L" /quiet /norestart", L"HAL");
      run.NoteError();
      NeedRestartLightingService = true;
      ++tries;
      if (IsVersionInstalled(item.version, installedHal())) break;
    }
    platform::SleepMs(kHalSettleMs);
    run.ReadBack(Kind::Hal, i, where, item.version, true);
    DeleteFolder(TempFolderPath);
    run.AdvancePercentage();
  }
}

// ---- HTML pages ----

namespace {

// The installed page version: by the record's GUID for a non-USB device, else
// by the product id of its VIDPID or of the row's own id.
installed::Place PagePlace(const UpdateRun& run, const SelectedDependanceValues& row) {
  return installed::place::Page(DevicePageKey(run.Read(L"PID"), row.advanced_param1, run.Read(L"GUID")));
}

}  // namespace

void HtmlStep(UpdateRun& run) {
  const int32_t count = SelectCountedKind(run, L"HTML");
  for (int32_t i = 0; i < count; ++i) {
    if (UpdateError != 0) {
      Debug(kTag + "[HTML][ERROR] " + std::to_string(UpdateError.load()));
      continue;
    }
    SelectDependance(i);
    const SelectedDependanceValues row = SelectedDependance.Get();
    Debug(kTag + " HTML MS version " + Narrow(InstalledProgramVersion(row.parameters)));
    const std::wstring installed = run.ReadInstalled(Kind::Html, i, PagePlace(run, row));
    if (!IsVersionBehind(row.version, installed)) {
      Debug(kTag + " Update version : " + Narrow(installed));
      run.ReadBack(Kind::Html, i, PagePlace(run, row), row.version, false);
      continue;
    }
    run.ReportProgress("0.5,");
    LookUpRowProfile(run, row.id, kTag + "[GetJson] Get Fail", true);
    const ContentItem item = CurrentItem.Get();
    if (!HasHttps(item.package)) continue;
    if (run.Fetch(item.package, item.md5, item.file_hash_sha256) != FetchResult::Unpacked) {
      run.AdvancePercentage();
      NeedStartFramework = true;
      continue;
    }
    const std::wstring exe = FindUnpackedExe();
    if (HasExe(exe)) {
      if (IsRegistered(InstalledProgramVersion(item.parameters))) {
        Install(exe, L" -uninstall -s", L"HTML");
        run.NoteError();
      }
      platform::SleepMs(kHtmlBetweenRunsMs);
      Debug(kTag + " HTML Install");
      Install(exe, L" -s", L"HTML");
      run.NoteError();
      Debug(kTag + " HTML Install End");
    }
    platform::SleepMs(kHtmlSettleMs);
    Debug(kTag + " HTML MS version " + Narrow(InstalledProgramVersion(item.parameters)));
    const std::wstring newVersion = run.ReadBack(Kind::Html, i, PagePlace(run, row), row.version, true);
    Debug(kTag + " Update version : " + Narrow(newVersion));
    if (!IsVersionInstalled(row.version, newVersion)) {
      UpdateError = 14;
      run.NoteError();
    }
    DeleteFolder(TempFolderPath);
    run.AdvancePercentage();
    NeedStartFramework = true;
  }
}

// ---- SDK ----

void SdkStep(UpdateRun& run) {
  const int32_t count = SelectCountedKind(run, L"SDK");
  for (int32_t i = 0; i < count; ++i) {
    SelectDependance(i);
    const SelectedDependanceValues row = SelectedDependance.Get();
    Debug(kTag + " Udpdate SDK : " + Narrow(row.model));
    const installed::Place rowPlace = installed::place::Sdk(row.model);
    const std::wstring installed = run.ReadInstalled(Kind::Sdk, i, rowPlace);
    if (!IsVersionBehind(row.version, installed)) {
      run.ReadBack(Kind::Sdk, i, rowPlace, row.version, false);
      continue;
    }
    run.ReportProgress("1,");
    const std::optional<ContentItem> fetched = FetchRowPackage(run, row.id, false);
    if (!fetched) continue;
    const ContentItem& item = *fetched;
    // The installed SDK goes only when the package can replace it; otherwise
    // the row ends as after a failed unpack.
    if (!SdkPackageReplacesInstalled(row.model)) {
      DeleteFolder(TempFolderPath);
      run.AdvancePercentage();
      continue;
    }
    if (HasExe(GetSdkSetupPath())) {
      const std::wstring uninstaller = GetRampartSdkUninstall(row.model);
      if (uninstaller != L"0") {
        Install_300s(uninstaller, L" -uninstall -s", L"SDK");
        run.NoteError();
        platform::SleepMs(kSdkBetweenRunsMs);
      }
      Install_300s(GetSdkSetupPath(), L" -s", L"SDK");
      run.NoteError();
    }
    platform::SleepMs(kSdkSettleMs);
    const std::wstring newVersion =
        run.ReadBack(Kind::Sdk, i, installed::place::Sdk(row.model, item.model), item.version, true);
    Debug(kTag + " Update version : " + Narrow(newVersion));
    if (IsVersionBelow(newVersion, kSdkRestartBelow)) RestartNeeded = true;
    DeleteFolder(TempFolderPath);
    NeedStartFramework = true;
    run.AdvancePercentage();
  }
}

// ---- Firmware ----

// Calls `flash(i, row)` for each firmware row newer than the device's.
template <class Flash>
void ForEachNewerFirmwareRow(UpdateRun& run, Flash&& flash) {
  const int32_t count = SelectFirmwareRows(run);
  for (int32_t i = 0; i < count; ++i) {
    SelectFirmwareDependance(i);
    const SelectedDependanceValues row = SelectedDependance.Get();
    if (FirmwareRowIsNewer(run, i)) flash(i, row);
  }
}

bool FirmwareStep(UpdateRun& run) {
  if (!AllowFirmwareUpdate) return false;
  if (run.Read(records::KeysOf(Kind::Firmware).localKey) == L"0") return false;
  if (run.Read(L"DeviceType") == L"Keyboard") {
    const std::wstring layout = run.Read(L"Layout");
    if (layout != L"US" && layout != L"EU" && layout != L"JP") return false;
  }
  bool flashRan = false;
  std::vector<FlashedFirmwareRow> flashed;
  {
    SuppressedEvents suppressed(run.Read(L"PID"));
    ForEachNewerFirmwareRow(run, [&](int32_t i, const SelectedDependanceValues& row) {
      suppressed.Add(FlashedDeviceId({i, row, L""}, run.Read(L"PID")));
      LeaveLightingGroup(run);
      run.ReportProgress("2,");
      LookUpRowProfile(run, row.id, kTag + "[GetJson] Get Fail", true);
      const FlashOutcome outcome = FlashRow(run);
      if (outcome.fetched != FetchResult::Unpacked) {
        run.AdvancePercentage();
        return;
      }
      if (outcome.started) flashRan = true;
      if (outcome.succeeded) {
        flashed.push_back({i, row, CurrentItem.Get().version});
      } else {
        UpdateError = kFirmwareNotAccepted;
        run.NoteError();
      }
      DeleteFolder(TempFolderPath);
      run.AdvancePercentage();
    });
  }
  if (flashRan) {
    WaitForFlashedDevices(run, flashed);
    GetLimitedToken(false);
    ReprobeUsbDevices();
    platform::SleepMs(kReprobePauseMs);
  }
  ReadBackFlashedRows(run, flashed);
  return true;
}

void FirmwareProfilePath(UpdateRun& run) {
  // The apps' consent is asked for every flash, this path included.
  if (!AllowFirmwareUpdate) {
    Debug(kTag + "[FW] firmware update not allowed");
    return;
  }
  CurrentFWLocalVersion = run.Read(records::KeysOf(Kind::Firmware).localKey);
  CurrentFWServerVersion = run.Read(records::KeysOf(Kind::Firmware).serverKey);
  if (!IsVersionBehind(CurrentFWServerVersion.Get(), CurrentFWLocalVersion.Get())) return;
  LeaveLightingGroup(run);
  run.ReportProgress("2,");
  std::vector<FlashedFirmwareRow> flashed;
  {
    SuppressedEvents suppressed(run.Read(L"PID"));
    ForEachNewerFirmwareRow(run, [&](int32_t i, const SelectedDependanceValues& row) {
      suppressed.Add(FlashedDeviceId({i, row, L""}, run.Read(L"PID")));
      LookUpRowProfile(run, row.id, kTag + "[GetJson] Get Fail", false);
      const FlashOutcome outcome = FlashRow(run);
      if (outcome.fetched != FetchResult::Unpacked) return;
      if (outcome.succeeded) flashed.push_back({i, row, CurrentFWServerVersion.Get()});
      DeleteFolder(TempFolderPath);
    });
  }
  // As after the firmware step: a device that arrives during the wait is
  // queued for its plug-in, whose flow runs after this run (the wait counts
  // the arrival all the same, and the re-probe leaves the device to that flow).
  WaitForFlashedDevices(run, flashed);
  ReprobeUsbDevices();
  UpdatePercentage = 99;
  ReadBackFlashedRows(run, flashed);
}

}  // namespace device_update
