// What is waiting to be updated, from the versions the last check stored: the
// lighting editor's pending count, the list of update items an "update all"
// runs, and whether the device kit (framework service and main SDK) is behind.
#include "service/answers/update_items.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/text.h"
#include "service/records/record_reading.h"
#include "service/records/record_schema.h"
#include "service/host/constants.h"
#include "service/host/log.h"
#include "service/host/state.h"
#include "service/host/versions.h"
#include "service/answers/answer_records.h"

namespace {

// One indexed component kind as the item list compares it.
using CompareKind = records::KindKeys;
constexpr const CompareKind& kContent = records::KeysOf(records::Kind::Content);
constexpr const CompareKind& kHal = records::KeysOf(records::Kind::Hal);
constexpr const CompareKind& kMosai = records::KeysOf(records::Kind::Mosai);
constexpr const CompareKind& kHtml = records::KeysOf(records::Kind::Html);
constexpr const CompareKind& kSdk = records::KeysOf(records::Kind::Sdk);
constexpr const CompareKind& kFirmware = records::KeysOf(records::Kind::Firmware);

constexpr int32_t kControlCentreMode = 0;

bool Behind(RecordReader read, const std::wstring& section, const wchar_t* serverKey, const wchar_t* localKey) {
  return IsNewerVersion(read(section, serverKey), read(section, localKey));
}

// True when some index of one of the kinds has a newer server version.
bool AnyIndexBehind(RecordReader read, const std::wstring& section, const std::vector<const CompareKind*>& kinds) {
  for (const CompareKind* kind : kinds) {
    const int32_t n = WalkedCount(read(section, kind->countKey), "[" + WideToUtf8(section) + "] " + WideToUtf8(kind->countKey));
    for (int32_t i = 0; i < n; ++i) {
      if (IsNewerVersion(read(section, IndexedKey(kind->serverKey, i)), read(section, IndexedKey(kind->localKey, i)))) {
        return true;
      }
    }
  }
  return false;
}

bool Lists(const std::vector<std::wstring>& items, const std::wstring& name) {
  return std::find(items.begin(), items.end(), name) != items.end();
}

// Walks the three record files and collects the item names.
class NeedUpdateListBuilder {
 public:
  explicit NeedUpdateListBuilder(int32_t mode) : controlCentre_(mode == kControlCentreMode) {}

  std::vector<std::wstring> Build() {
    for (const std::wstring& section : RecordSections(VersionInfoIniPath)) VersionSection(section);
    for (const std::wstring& section : RecordSections(OptionInfoIniPath)) OptionSection(section);
    for (const std::wstring& section : RecordSections(DeviceInfoIniPath)) DeviceSection(section);
    return std::move(items_);
  }

 private:
  // Adds the name when the pending kit rides on it; true when it did.
  bool TakeKit(const std::wstring& name) {
    if (!kitPending_) return false;
    items_.push_back(name);
    kitPending_ = false;
    return true;
  }
  // The kit's own item, or a pending kit for the next carrier.
  void Kit() {
    if (UpdateItemCount.load() == 0) {
      items_.push_back(L"Device Kit");
    } else {
      kitPending_ = true;
    }
  }

  void VersionSection(const std::wstring& section) {
    if (section == L"NBDTHAL") {
      const std::wstring name = VersionRecord(L"KBFW", L"Name");
      bool added = false;
      if (IsDesktopPlatform()) added = TakeKit(name);
      if (added) return;
      std::vector<const CompareKind*> kinds{&kContent, &kHal, &kMosai};
      if (controlCentre_) kinds.insert(kinds.end(), {&kHtml, &kSdk});
      if (AnyIndexBehind(VersionRecord, section, kinds)) items_.push_back(name);
      return;
    }
    if (section == L"KBFW" || section == L"RampartHouseService" || section == L"VyxPulseAgent") return;
    if (!Behind(VersionRecord, section, L"ServerVersion", L"LocalVersion")) return;
    if (section == L"LightingService") {
      items_.push_back(L"LUMO Service");
    } else if (section == L"FrameworkServiceSetup" && controlCentre_) {
      Kit();
    } else if (section == L"MainSDK" && controlCentre_) {
      if (!Lists(items_, L"Device Kit")) Kit();
    }
  }

  void OptionSection(const std::wstring& section) {
    if (!Behind(OptionRecord, section, L"ServerVersion", L"LocalVersion")) return;
    if (OptionRecord(section, L"Count") == L"0") return;
    if (section == L"OptionHal" && controlCentre_) {
      items_.push_back(L"KOVA HAL Central");
    } else if (section == L"LUMO lighting effect add-on") {
      items_.push_back(L"LUMO lighting effect add-on");
    }
  }

  void DeviceSection(const std::wstring& section) {
    if (!IsPlugged(section)) return;
    if (Lists(items_, section)) return;
    const std::wstring name = DeviceRecord(section, L"Name");
    if (section == L"ALL MB" && IsDesktopPlatform()) return;
    if (TakeKit(name)) return;
    std::vector<const CompareKind*> kinds{&kContent, &kHal};
    if (controlCentre_) kinds.insert(kinds.end(), {&kHtml, &kSdk, &kFirmware});
    if (AnyIndexBehind(DeviceRecord, section, kinds)) items_.push_back(name);
  }

  const bool controlCentre_;
  bool kitPending_ = false;
  std::vector<std::wstring> items_;
};

}  // namespace

std::vector<std::wstring> GetNeedUpdateList(int32_t mode) { return NeedUpdateListBuilder(mode).Build(); }

std::wstring GetNeedUpdateCount() {
  int32_t count = 0;
  // Index 0 of the HAL and of the content kit of one record.
  auto countRecord = [&count](RecordReader read, const std::wstring& section) {
    if (read(section, L"HALCount") != L"0" && Behind(read, section, L"ServerVersion", L"LocalVersion")) ++count;
    if (read(section, L"ContentCount") != L"0" && Behind(read, section, L"ContentServerVersion", L"ContentLocalVersion")) {
      ++count;
    }
  };
  for (const std::wstring& section : RecordSections(DeviceInfoIniPath)) {
    if (IsPlugged(section)) countRecord(DeviceRecord, section);
  }
  countRecord(VersionRecord, L"NBDTHAL");
  if (Behind(VersionRecord, L"LightingService", L"ServerVersion", L"LocalVersion")) ++count;
  return std::to_wstring(count);
}

bool NeedUpdateDeviceKit() {
  if (Behind(VersionRecord, L"MainSDK", L"ServerVersion", L"LocalVersion") ||
      Behind(VersionRecord, L"FrameworkServiceSetup", L"ServerVersion", L"LocalVersion")) {
    WriteLog(kLogDebug, "[NeedUpdateDeviceKit] Need update");
    return true;
  }
  WriteLog(kLogDebug, "[NeedUpdateDeviceKit] up to date");
  return false;
}
