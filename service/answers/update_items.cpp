// What is waiting to be updated, from the versions the last check stored: the
// lighting editor's pending count, the list of update items an "update all"
// runs, and whether the device kit (framework service and main SDK) is behind.
#include "service/answers/update_items.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/text.h"
#include "service/records/companion_readings.h"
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

bool Behind(RecordReader read, const std::wstring& section, const wchar_t* serverKey, const wchar_t* localKey) {
  return IsVersionBehind(read(section, serverKey), read(section, localKey));
}

// The indexes of the kinds that have a newer server version, in walk order:
// only the first one unless `all`.
OfferedVersions IndexesBehind(RecordReader read, const std::wstring& file, const std::wstring& section,
                              const std::vector<const CompareKind*>& kinds, bool all) {
  OfferedVersions behind;
  for (const CompareKind* kind : kinds) {
    const int32_t n = WalkedCount(read(section, kind->countKey), "[" + WideToUtf8(section) + "] " + WideToUtf8(kind->countKey));
    for (int32_t i = 0; i < n; ++i) {
      const std::wstring serverKey = IndexedKey(kind->serverKey, i);
      const std::wstring localKey = IndexedKey(kind->localKey, i);
      const std::wstring offered = read(section, serverKey);
      if (!IsVersionBehind(offered, read(section, localKey))) continue;
      behind.push_back({file, section, localKey, serverKey, offered});
      if (!all) return behind;
    }
  }
  return behind;
}

const std::wstring kEffectAddOn = L"LUMO lighting effect add-on";

void Append(OfferedVersions& to, const OfferedVersions& more) { to.insert(to.end(), more.begin(), more.end()); }

// One listed item: its name and the entries it stands for that are behind
// (only the first one of each record unless the builder collects them all).
struct ListedItem {
  std::wstring name;
  OfferedVersions behind;
};

// Walks the three record files and collects the items. `all`: every entry
// behind of each item, for the judgement of its outcome; otherwise the walk
// of a record stops at its first entry behind. `firmware`: the firmware
// entries count, the lid display's of the family and (in the control
// centre's list only) the devices'; a run without firmware lists only what
// it installs. `kitOnItsOwn`: the device kit rides on no item, and its two
// records are items of their own too (the framework service, the main SDK),
// so that every item stands for its own records' entries.
class NeedUpdateListBuilder {
 public:
  NeedUpdateListBuilder(int32_t mode, bool all, bool firmware, bool kitOnItsOwn = false)
      : controlCentre_(mode == kControlCentreUpdateList), all_(all), firmware_(firmware), kitOnItsOwn_(kitOnItsOwn) {}

  std::vector<ListedItem> Build() {
    for (const std::wstring& section : RecordSections(VersionInfoIniPath)) VersionSection(section);
    for (const std::wstring& section : RecordSections(OptionInfoIniPath)) OptionSection(section);
    for (const std::wstring& section : RecordSections(DeviceInfoIniPath)) DeviceSection(section);
    return std::move(items_);
  }

 private:
  ListedItem* Listed(const std::wstring& name) {
    const auto found =
        std::find_if(items_.begin(), items_.end(), [&name](const ListedItem& item) { return item.name == name; });
    return found == items_.end() ? nullptr : &*found;
  }
  void Add(const std::wstring& name, OfferedVersions behind) { items_.push_back({name, std::move(behind)}); }
  // Adds the name when the pending kit rides on it, with the kit's entries;
  // true when it did.
  bool TakeKit(const std::wstring& name) {
    if (!kitPending_) return false;
    Add(name, std::exchange(kitBehind_, {}));
    kitPending_ = false;
    return true;
  }
  // Adds the entries to the item of that name, listed now if it was not.
  void Collect(const std::wstring& name, const OfferedVersions& behind) {
    if (ListedItem* listed = Listed(name)) {
      Append(listed->behind, behind);
    } else {
      Add(name, behind);
    }
  }
  // One of the kit's records behind (`component` names its own item): the
  // kit's own item, or a pending kit for the next carrier. `joinsKit`: the
  // entries join a kit item already listed (the main SDK's do, the
  // framework's, walked first, start one).
  void Kit(const wchar_t* component, const OfferedVersions& behind, bool joinsKit) {
    if (kitOnItsOwn_) {
      Collect(L"Device Kit", behind);
      Collect(component, behind);
      return;
    }
    ListedItem* kit = joinsKit ? Listed(L"Device Kit") : nullptr;
    if (kit != nullptr) {
      Append(kit->behind, behind);
      return;
    }
    Append(kitBehind_, behind);
    if (UpdateItemCount.load() == 0) {
      Add(L"Device Kit", std::exchange(kitBehind_, {}));
    } else {
      kitPending_ = true;
    }
  }

  void VersionSection(const std::wstring& section) {
    const std::wstring& file = VersionInfoIniPath;
    if (section == L"NBDTHAL") {
      const std::wstring name = VersionRecord(L"KBFW", L"Name");
      std::vector<const CompareKind*> kinds{&kContent, &kHal};
      if (firmware_) kinds.push_back(&kMosai);  // the lid display's firmware
      if (controlCentre_) kinds.insert(kinds.end(), {&kHtml, &kSdk});
      if (IsDesktopPlatform() && TakeKit(name)) {
        if (all_) Append(items_.back().behind, IndexesBehind(VersionRecord, file, section, kinds, true));
        return;
      }
      OfferedVersions behind = IndexesBehind(VersionRecord, file, section, kinds, all_);
      if (!behind.empty()) Add(name, std::move(behind));
      return;
    }
    if (section == L"KBFW" || section == L"RampartHouseService" || section == L"VyxPulseAgent") return;
    OfferedVersions behind = PairOffered(file, section, false);
    if (behind.empty()) return;
    if (section == L"LightingService") {
      Add(L"LUMO Service", std::move(behind));
    } else if (section == L"FrameworkServiceSetup" && controlCentre_) {
      Kit(L"KOVA framework service", behind, false);
    } else if (section == L"MainSDK" && controlCentre_) {
      Kit(L"Device Main SDK", behind, true);
    }
  }

  void OptionSection(const std::wstring& section) {
    // The add-on is behind when either of its halves is, and stands for both.
    const bool addOn = section == kEffectAddOn;
    OfferedVersions behind = PairOffered(OptionInfoIniPath, section, addOn);
    if (behind.empty()) return;
    if (OptionRecord(section, L"Count") == L"0") return;
    if (section == L"OptionHal" && controlCentre_) {
      Add(L"KOVA HAL Central", std::move(behind));
    } else if (addOn) {
      Add(kEffectAddOn, std::move(behind));
    }
  }

  // A Name stands for every plugged record that bears it: listed once, with
  // the entries of all of them.
  void DeviceSection(const std::wstring& section) {
    if (!IsPlugged(section)) return;
    const std::wstring name = DeviceRecord(section, L"Name");
    if (section == L"ALL MB" && IsDesktopPlatform()) return;
    std::vector<const CompareKind*> kinds{&kContent, &kHal};
    if (controlCentre_) kinds.insert(kinds.end(), {&kHtml, &kSdk});
    if (controlCentre_ && firmware_) kinds.push_back(&kFirmware);
    if (TakeKit(name)) {
      if (all_) Append(items_.back().behind, IndexesBehind(DeviceRecord, DeviceInfoIniPath, section, kinds, true));
      return;
    }
    OfferedVersions behind = IndexesBehind(DeviceRecord, DeviceInfoIniPath, section, kinds, all_);
    if (behind.empty()) return;
    if (ListedItem* listed = Listed(name)) {
      if (all_) Append(listed->behind, behind);
      return;
    }
    Add(name, std::move(behind));
  }

  const bool controlCentre_;
  const bool all_;
  const bool firmware_;
  const bool kitOnItsOwn_;
  bool kitPending_ = false;
  OfferedVersions kitBehind_;
  std::vector<ListedItem> items_;
};

}  // namespace

std::vector<std::wstring> GetNeedUpdateList(int32_t mode, bool withFirmware) {
  std::vector<std::wstring> names;
  for (ListedItem& item : NeedUpdateListBuilder(mode, false, withFirmware).Build()) names.push_back(std::move(item.name));
  return names;
}

OfferedVersions OfferedVersionsOf(const std::wstring& item, int32_t mode, bool withFirmware) {
  // The entries the list shows under the item (a carrier's with the kit's),
  // then its own records' entries wherever the list shows them.
  OfferedVersions offered;
  for (const bool kitOnItsOwn : {false, true}) {
    for (const ListedItem& listed : NeedUpdateListBuilder(mode, true, withFirmware, kitOnItsOwn).Build()) {
      if (listed.name != item) continue;
      for (const OfferedEntry& entry : listed.behind) {
        const bool noted = std::any_of(offered.begin(), offered.end(), [&entry](const OfferedEntry& other) {
          return other.file == entry.file && other.section == entry.section && other.localKey == entry.localKey;
        });
        if (!noted) offered.push_back(entry);
      }
    }
  }
  return offered;
}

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
