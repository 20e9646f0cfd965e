// The lighting editor's own update items of one device record: its newer
// content kits (installed into the device's DeviceContent folder and handed
// to the editor's folder by the file courier) and its newer HAL packages
// (installed, the changed device announced, the control centre's rescan
// awaited). Neither writes UpdateError itself; a failure that escapes drops
// the stored token (TokenStored) so the next item fetches a new one.
//
// Each item holds the content-state lock over its look-ups, downloads and
// record writes; the HAL update lets go of it for the notices and the rescan
// wait after each row.
#include <algorithm>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/text.h"
#include "service/content/check_bound.h"
#include "service/content/content_item.h"
#include "service/answers/pipe_notices.h"
#include "service/content/content_state.h"
#include "service/content/digest_check.h"
#include "service/content/package_download.h"
#include "service/content/package_fetch.h"
#include "service/content/profile_queries.h"
#include "service/content/unpack.h"
#include "service/devices/engine/device_update.h"
#include "service/devices/engine/device_update_run.h"
#include "service/devices/inventory/plug_rescan.h"
#include "service/host/board_record.h"
#include "service/host/kit_flow.h"
#include "service/host/constants.h"
#include "service/host/files.h"
#include "service/host/ini_records.h"
#include "service/host/log.h"
#include "service/host/process_launch.h"
#include "service/host/registry_helpers.h"
#include "service/host/state.h"
#include "service/host/versions.h"
#include "service/ipc/pipe_client.h"
#include "service/ipc/socket_server.h"
#include "service/ipc/ui_messages.h"
#include "service/ipc/vpap_message.h"
#include "service/lighting/lighting_kit.h"
#include "service/lighting/lighting_rescan.h"
#include "service/records/entry_readings.h"
#include "service/records/installed_readings.h"
#include "service/records/record_schema.h"
#include "service/records/update_counts.h"

using records::Kind;

using namespace device_update;

namespace {

constexpr uint64_t kProgressPauseMs = 100;
constexpr uint64_t kHalSettleMs = 1000;
constexpr uint64_t kPlugChangePauseMs = 1000;
constexpr uint64_t kRescanPauseMs = 100;
constexpr uint64_t kRescanSettleMs = 1000;

const std::string kContentTag = "[LumoVidodez_UpdateContent]";
const std::string kHalTag = "[LumoVidodez_UpdateHal]";

std::wstring Read(const std::wstring& section, const std::wstring& key) {
  return ReadIniString(section, key, DeviceInfoIniPath);
}

// The device's newest item by its PID, else by its section name and GUID;
// its id (0 when there is none).
int32_t LookUpDevice(const std::wstring& section, const std::wstring& pid, const std::string& pidFail,
                     const std::string& nameFail) {
  const auto noItem = [] { CurrentItem.With([](ContentItem& item) { item.id = 0; }); };
  if (pid != L"None" && pid != L"none") {
    content_http::LookUpWithRetries([&] { GetModelName(pid).get(); }, pidFail + " " + Narrow(pid), noItem);
  } else {
    const std::wstring guid = Read(section, L"GUID");
    content_http::LookUpWithRetries([&] { GetNewestIdbyModelname(section, L"parameters", guid).get(); },
                                    nameFail + " " + Narrow(section), noItem);
  }
  return CurrentItem.Get().id;
}

// The profile of `id`; true when a read succeeded.
bool LookUpProfile(int32_t id, const std::string& tag) {
  return content_http::LookUpWithRetries(
      [id] { GetProfileJson(id).get(); }, tag + "[GetProfileJson] Get Fail " + std::to_string(id),
      [] { CurrentItem.With([](ContentItem& item) { item.prerequisites = L"null"; }); });
}

void LookUpRowProfile(int32_t id, const std::string& tag) {
  content_http::LookUpWithRetries([id] { GetProfileJson(id).get(); },
                                  tag + "[GetProfileJson] Get Fail " + std::to_string(id),
                                  [] { CurrentItem.With([](ContentItem& item) { item.package = L"null"; }); });
}

void ReadDependencies(const std::wstring& prerequisites) {
  DependanceTable.Set(DependanceRows{});
  GetDependanceIdbyCategory(prerequisites + L"/", GetCategoryId(L"")).get();
}

// ---- Content ----

class EditorContentUpdate {
 public:
  EditorContentUpdate(std::wstring section, int32_t itemCount)
      : section_(std::move(section)), itemCount_(std::max(itemCount, 1)) {}

  void Run() {
    ResetDownloadState();
    ResetContentItem();
    name_ = Read(section_, L"Name");
    const int32_t id = LookUpDevice(section_, Read(section_, L"PID"), kContentTag + "[GetNewestIdbyPID] Get Fail",
                                    kContentTag + "[GetNewestIdbyParameters] Get Fail");
    if (id == 0) return;
    const bool read = LookUpProfile(id, kContentTag);
    const ContentItem profile = CurrentItem.Get();
    const bool kitInProfile = read && profile.prerequisites == L"null";
    saved_ = {profile.version, profile.package, profile.md5, profile.file_hash_sha256};
    Debug(kContentTag + "[_Prerequisites] " + Narrow(profile.prerequisites));
    if (profile.prerequisites == L"null") {
      if (kitInProfile) SavedKitFlow(false);
      return;
    }
    ReadDependencies(profile.prerequisites);
    ResetContentItem();
    FilterDependanceByCategory(GetCategoryId(L"Lumo Kit"));
    if (KitFlowFor(saved_.version, false) == KitFlow::kKitRows) {
      NewFlow();
    } else {
      SavedKitFlow(true);
    }
  }

 private:
  void Report(int32_t pct) {
    // A run with more newer kits than items would pass 100: held at 90 as 100 is.
    const std::string text = pct >= 100 ? "90" : std::to_string(pct);
    Debug("[UpdatePercentage] " + text);
    SocketServer::GetInstance()->SendToControlCenter(centre_message::kUpdateProgress, "0.5," + text);
  }

  void Courier() {
    const std::string name = Narrow(Read(section_, L"Name"));
    Debug("[VidodezUpdate] Copy DeviceContent to app folder : " + name);
    StartFileCourier({name, name, "1"});
  }

  void NewFlow() {
    const int32_t count = SelectionCount.load();
    Debug(kContentTag + " " + Narrow(name_) + " LumoKit count : " + std::to_string(count));
    Debug(kContentTag + "[LumoKit] " + Narrow(name_) + " New flow");
    WriteIniString(section_, records::KeysOf(Kind::Content).countKey, std::to_wstring(count), DeviceInfoIniPath);
    int32_t k = 1;
    for (int32_t i = 0; i < count; ++i) {
      SelectDependance(i);
      const SelectedDependanceValues row = SelectedDependance.Get();
      const std::wstring local = Read(section_, records::LocalKey(Kind::Content, i));
      const std::wstring server = Read(section_, records::ServerKey(Kind::Content, i));
      if (!IsVersionBehind(server, local)) continue;
      Report((100 / itemCount_) * k);
      ++k;
      LookUpRowProfile(row.id, kContentTag);
      const ContentItem item = CurrentItem.Get();
      if (!HasHttps(item.package)) continue;
      InstallKitPackage(kContentTag, section_, name_, {item.version, item.package, item.md5, item.file_hash_sha256});
    }
    Courier();
  }

  // The old flow (`withCourier`: the courier runs whatever happened) and the
  // flow of a profile that is the kit itself (the courier runs only after an
  // install).
  void SavedKitFlow(bool oldFlow) {
    Debug(kContentTag + "[LumoKit] " + Narrow(name_) + " Old flow");
    if (!IsVersionBehind(Read(section_, records::KeysOf(Kind::Content).serverKey),
                        Read(section_, records::KeysOf(Kind::Content).localKey))) {
      if (oldFlow) Courier();
      return;
    }
    Report(100 / itemCount_);
    platform::SleepMs(kProgressPauseMs);
    if (oldFlow) {
      InstallKitPackage(kContentTag, section_, name_, saved_);
      Courier();
    } else {
      InstallKitPackage(kContentTag, section_, name_, saved_, [this] { Courier(); });
    }
  }

  const std::wstring section_;
  const int32_t itemCount_;
  std::wstring name_;
  KitPackage saved_;
};

// ---- HAL ----

bool LightingServiceInstalled() {
  return IsRegistered(InstalledProgramVersion(LightingServiceGuid));
}

// The HAL rows of the device, read under the content-state lock; empty when
// the device, its profile or its dependency list is not found.
std::vector<SelectedDependanceValues> HalRows(const std::wstring& section) {
  const ContentStateGuard hold(ContentStateLock());
  ResetContentItem();
  const int32_t id = LookUpDevice(section, Read(section, L"PID"), kHalTag + "[GetModelNamebyPID] Get Fail",
                                  kHalTag + "[GetNewestIdbyModelname] Get Fail");
  if (id == 0) return {};
  LookUpProfile(id, kHalTag);
  const std::wstring prerequisites = CurrentItem.Get().prerequisites;
  if (prerequisites == L"null") return {};
  ReadDependencies(prerequisites);
  FilterDependanceByCategory(GetCategoryId(L"HAL"));
  const int32_t count = SelectionCount.load();
  Debug(kHalTag + " " + Narrow(section) + " HAL count : " + std::to_string(count));
  std::vector<SelectedDependanceValues> rows;
  for (int32_t i = 0; i < count; ++i) {
    SelectDependance(i);
    rows.push_back(SelectedDependance.Get());
  }
  return rows;
}

// Installs row `index` when it is newer than the registered HAL. False when
// nothing was installed: the row is current, has no package, or its package
// did not come down whole (a failed download, digest check or unpack).
bool InstallHalRow(const std::wstring& section, int32_t index, const SelectedDependanceValues& row) {
  const ContentStateGuard hold(ContentStateLock());
  const installed::Entry entry{DeviceInfoIniPath, section, records::LocalKey(Kind::Hal, index)};
  if (!IsVersionBehind(row.version, installed::ReadAt(entry, installed::place::Hal(row.parameters)))) return false;
  LookUpRowProfile(row.id, kHalTag);
  const ContentItem item = CurrentItem.Get();
  if (!HasHttps(item.package)) return false;
  if (DownloadAndUnpack(item.package, item.md5, item.file_hash_sha256) != PackageFetch::kUnpacked) return false;
  InstallUnpackedHal(kHalTag, item.parameters);
  platform::SleepMs(kHalSettleMs);
  installed::ReadInto(entry, installed::place::Hal(row.parameters, item.parameters));
  DeleteFolder(TempFolderPath);
  return true;
}

void AnnounceChangedDevice(const std::wstring& section) {
  const std::wstring name = Read(section, L"Name");
  if (PipeConnected) {
    SendDeviceSDKInfo(section);
    if (!ControlCenterProtocolV2) {
      VPAPDeviceMessage message(1);
      message.AddDevice(DeviceTypeCode(Read(section, L"DeviceType")), section, Read(section, L"PID"));
      SendDeviceMessage(message);
    }
    return;
  }
  if (!LightingServiceInstalled() || IsRegistered(ControlCentreServiceVersion())) {
    return;
  }
  platform::SleepMs(kRescanPauseMs);
  Debug(kHalTag + " Send Msg to LS <rescan>");
  LightingService();
  platform::SleepMs(kRescanSettleMs);
  RefreshDeviceSyncStatus(section);
  if (DeviceNeedsUpdate(section)) {
    SocketServer::GetInstance()->SendDeviceListText("[PlugIn]" + Narrow(name) + ",true\n");
    Debug(kHalTag + " Send Message To LumoVidodez : " + Narrow(name) + ",true");
  } else {
    SocketServer::GetInstance()->SendDeviceListText("[PlugIn] \n");
    Debug(kHalTag + " Send Message To LumoVidodez");
  }
}

}  // namespace

void LumoVidodez_UpdateContent(std::wstring name, int32_t itemCount) {
  const ContentStateGuard hold(ContentStateLock());
  try {
    name = MainboardRecordName(name);
    EditorContentUpdate(name, itemCount).Run();
  } catch (...) {
    Error(kContentTag + "[Server] no response");
    TokenStored = false;
  }
}

void LumoVidodez_UpdateHal(std::wstring name) {
  try {
    name = MainboardRecordName(name);
    const std::vector<SelectedDependanceValues> rows = HalRows(name);
    for (size_t i = 0; i < rows.size(); ++i) {
      if (!InstallHalRow(name, static_cast<int32_t>(i), rows[i])) continue;
      DevicePlugChanged = true;
      platform::SleepMs(kPlugChangePauseMs);
      AnnounceChangedDevice(name);
      WaitForControlCentreRescan();
      DeviceRescanPending = false;
      if (LightingServiceInstalled()) {
        RefreshDeviceSyncStatus(name);
        UpdateKeyboardLayout(name);
      }
    }
  } catch (...) {
    WriteLogString(kLogDebug, "[Server]" + kHalTag + " no response");
    TokenStored = false;
  }
}
