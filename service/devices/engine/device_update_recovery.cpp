// Device recovery: the recovery run's reinstall of one device's stale HAL or
// lighting-content kit. Up to four passes look the device up, read its
// dependency list and install what is stale; a pass that did not reach the
// list, or a HAL that still reads "0" after its install, is repeated. No
// progress and no UpdateError of its own.
//
// Each pass holds the content-state lock from its token request to its last
// record write; the pauses between passes are outside it.
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/text.h"
#include "service/answers/update_items.h"
#include "service/content/access_token.h"
#include "service/content/check_bound.h"
#include "service/content/content_item.h"
#include "service/content/content_state.h"
#include "service/content/digest_check.h"
#include "service/content/installers.h"
#include "service/content/package_download.h"
#include "service/content/package_fetch.h"
#include "service/content/profile_queries.h"
#include "service/content/unpack.h"
#include "service/devices/engine/device_update.h"
#include "service/devices/engine/device_update_run.h"
#include "service/host/board_record.h"
#include "service/host/kit_flow.h"
#include "service/host/constants.h"
#include "service/host/files.h"
#include "service/host/ini_records.h"
#include "service/host/log.h"
#include "service/host/registry_helpers.h"
#include "service/host/state.h"
#include "service/host/versions.h"
#include "service/records/entry_readings.h"
#include "service/records/installed_readings.h"
#include "service/records/record_schema.h"

using records::Kind;

using namespace device_update;

namespace {

constexpr int kLastPass = 3;  // passes 0..3
constexpr uint64_t kHalPassPauseMs = 1000;
constexpr uint64_t kContentPassPauseMs = 2000;
constexpr uint64_t kHalSettleMs = 1000;
const std::string kTagRecovery = "[ReocveryDeviceHalContent]";

class DeviceRecovery {
 public:
  explicit DeviceRecovery(std::wstring section) : section_(std::move(section)) {}

  std::wstring Read(const std::wstring& key) const { return ReadIniString(section_, key, DeviceInfoIniPath); }
  void Write(const std::wstring& key, const std::wstring& value) const {
    WriteIniString(section_, key, value, DeviceInfoIniPath);
  }

  // One pass: `done` turns true once it reached the dependency list (or found
  // none), and false again when a HAL it installed still reads "0". An
  // exception after the list leaves `done` set.
  void Pass(bool withHal, bool& done) {
    ResetDownloadState();
    const std::wstring pid = Read(L"PID");
    const auto noItem = [] { CurrentItem.With([](ContentItem& item) { item.id = 0; }); };
    if (pid != L"None" && pid != L"none") {
      content_http::LookUpWithRetries([&] { GetModelName(pid).get(); }, kTagRecovery + "[GetID] Get Fail", noItem);
    } else {
      const std::wstring guid = Read(L"GUID");
      content_http::LookUpWithRetries([&] { GetNewestIdbyModelname(section_, L"parameters", guid).get(); },
                                      kTagRecovery + "[GetID] Get Fail", noItem);
    }
    const int32_t id = CurrentItem.Get().id;
    Debug(kTagRecovery + " Pid " + Narrow(pid) + "-id : " + std::to_string(id));
    if (id == 0) return;
    LookUpProfile(id);
    const ContentItem profile = CurrentItem.Get();
    if (profile.package == L"null") return;
    saved_ = {profile.version, profile.package, profile.md5, profile.file_hash_sha256};
    Debug(kTagRecovery + " Prerequisites " + Narrow(profile.prerequisites));
    if (profile.prerequisites == L"null") {
      OldKitFlow();
      done = true;
      return;
    }
    DependanceTable.Set(DependanceRows{});
    GetDependanceIdbyCategory(profile.prerequisites + L"/", GetCategoryId(L"")).get();
    done = true;
    ResetContentItem();
    FilterDependanceByCategory(GetCategoryId(L"Lumo Kit"));
    if (KitFlowFor(saved_.version, false) == KitFlow::kKitRows) {
      NewKitFlow();
    } else {
      OldKitFlow();
    }
    if (withHal) HalRows(done);
  }

 private:
  void LookUpProfile(int32_t id) {
    content_http::LookUpWithRetries([id] { GetProfileJson(id).get(); }, kTagRecovery + "[GetJson] Get Fail",
                                    [] { CurrentItem.With([](ContentItem& item) { item.package = L"null"; }); });
  }

  void NewKitFlow() {
    const std::wstring name = Read(L"Name");
    const int32_t count = SelectionCount.load();
    Debug(kTagRecovery + " " + Narrow(name) + " LumoKit count : " + std::to_string(count));
    Debug(kTagRecovery + "[LumoKit] " + Narrow(name) + " New flow");
    Write(records::KeysOf(Kind::Content).countKey, std::to_wstring(count));
    for (int32_t i = 0; i < count; ++i) {
      SelectDependance(i);
      const SelectedDependanceValues row = SelectedDependance.Get();
      if (!IsVersionBehind(Read(records::ServerKey(Kind::Content, i)), Read(records::LocalKey(Kind::Content, i))))
        continue;
      LookUpProfile(row.id);
      const ContentItem item = CurrentItem.Get();
      if (!HasHttps(item.package)) continue;
      InstallKitPackage(kTagRecovery, section_, name, {item.version, item.package, item.md5, item.file_hash_sha256});
    }
  }

  void OldKitFlow() {
    const std::wstring name = Read(L"Name");
    Debug(kTagRecovery + "[LumoKit] " + Narrow(name) + " Old flow");
    if (!IsVersionBehind(Read(records::KeysOf(Kind::Content).serverKey), Read(records::KeysOf(Kind::Content).localKey)))
      return;
    InstallKitPackage(kTagRecovery, section_, name, saved_);
  }

  // Clears `done` when an installed HAL does not read back the version its
  // row offers.
  void HalRows(bool& done) {
    const std::wstring name = Read(L"Name");
    FilterDependanceByCategory(GetCategoryId(L"HAL"));
    const int32_t count = SelectionCount.load();
    Write(records::KeysOf(Kind::Hal).countKey, std::to_wstring(count));
    Debug(kTagRecovery + " " + Narrow(name) + " HAL count : " + std::to_string(count));
    for (int32_t i = 0; i < count; ++i) {
      SelectDependance(i);
      const SelectedDependanceValues row = SelectedDependance.Get();
      Debug(kTagRecovery + " " + Narrow(row.model) + "-id " + std::to_string(row.id));
      const installed::Entry entry{DeviceInfoIniPath, section_, records::LocalKey(Kind::Hal, i)};
      const std::wstring installed = installed::ReadInto(entry, installed::place::Hal(row.parameters));
      Debug(kTagRecovery + " Server Version : " + Narrow(row.version));
      if (!IsVersionBehind(row.version, installed)) {
        Write(records::ServerKey(Kind::Hal, i), row.version);
        continue;
      }
      GetProfileJson(row.id).get();
      const ContentItem item = CurrentItem.Get();
      if (DownloadAndUnpack(item.package, item.md5, item.file_hash_sha256) != PackageFetch::kUnpacked) continue;
      const installed::Place where = installed::place::Hal(row.parameters, item.parameters);
      const auto installedHal = [&entry, &where] { return installed::ReadAt(entry, where); };
      // Tried again while the offer is not installed by the version rule.
      for (int attempt = 0; attempt < 2; ++attempt) {
        const std::wstring exe = FindUnpackedExe();
        if (Narrow(exe).find(".exe") == std::string::npos) break;
        Install(exe, L" /quiet /norestart", L"HAL");
        if (IsVersionInstalled(row.version, installedHal())) break;
      }
      platform::SleepMs(kHalSettleMs);
      const std::wstring now = installed::ReadInto(entry, where);
      Write(records::ServerKey(Kind::Hal, i), row.version);
      Debug(kTagRecovery + " Update to : " + Narrow(now));
      if (!IsVersionInstalled(row.version, now)) done = false;
      DeleteFolder(TempFolderPath);
    }
  }

  const std::wstring section_;
  KitPackage saved_;
};

// The sections the recovery of `name` reinstalls: the records its item
// stands for (DeviceItemRecords: every plugged record of that Name, in file
// order, as a Name stands for all of them); with none plugged, its first USB
// record; without one, the board's record for the board's names, otherwise
// the section called `name`.
std::vector<std::wstring> ResolveSections(const std::wstring& name) {
  const ContentStateGuard hold(ContentStateLock());
  ResetDownloadState();
  std::vector<std::wstring> plugged;
  for (const ItemRecord& record : DeviceItemRecords(name)) plugged.push_back(record.section);
  if (!plugged.empty()) return plugged;
  for (const std::wstring& section : ReadIniSectionNames(DeviceInfoIniPath)) {
    const std::wstring pid = ReadIniString(section, L"PID", DeviceInfoIniPath);
    if (pid != L"none" && ReadIniString(section, L"Name", DeviceInfoIniPath) == name) return {name + L"_" + pid};
  }
  return {MainboardRecordName(name)};
}

void RecoverSection(const std::wstring& section) {
  Debug(kTagRecovery + " Name : " + Narrow(section));
  DeviceRecovery device(section);
  const bool halStale = records::Behind(section, Kind::Hal, 0, DeviceInfoIniPath);
  if (!halStale && !IsVersionBehind(device.Read(records::KeysOf(Kind::Content).serverKey),
                                   device.Read(records::KeysOf(Kind::Content).localKey))) {
    Debug(kTagRecovery + " Skip update");
    return;
  }
  bool done = false;
  for (int pass = 0; !done;) {
    const int saved = pass;
    {
      ContentStateGuard hold(ContentStateLock());
      GetLimitedToken(false);
      try {
        if (halStale || TokenValid) device.Pass(halStale, done);
      } catch (...) {
        Error("[Server]" + kTagRecovery + " no response");
        if (halStale) TokenStored = false;  // the next pass fetches a new token
      }
    }
    ++pass;
    if (!done) {
      if (halStale) {
        Error("[Server]" + kTagRecovery + " Retry : " + std::to_string(pass));
        platform::SleepMs(kHalPassPauseMs);
      } else {
        platform::SleepMs(kContentPassPauseMs);
        GetLimitedToken(true);
      }
    }
    if (saved >= kLastPass) break;
  }
  Debug(kTagRecovery + " Device Update End");
}

}  // namespace

void ReocveryDeviceHalContent(std::wstring name) {
  for (const std::wstring& section : ResolveSections(name)) RecoverSection(section);
}
