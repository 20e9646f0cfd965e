// What is waiting to be updated, from the versions the last check stored: the
// lighting editor's pending count, the list of update items an "update all"
// runs, and whether the device kit (framework service and main SDK) is behind.
#include "service/answers/update_items.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/text.h"
#include "service/host/board_record.h"
#include "service/records/companion_readings.h"
#include "service/records/offered_entries.h"
#include "service/records/record_schema.h"
#include "service/host/constants.h"
#include "service/host/ini_records.h"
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

// The indexes of the kinds that have a newer server version, in walk order.
OfferedVersions IndexesBehind(RecordReader read, const std::wstring& file, const std::wstring& section,
                              const std::vector<const CompareKind*>& kinds) {
  OfferedVersions behind;
  for (const CompareKind* kind : kinds) {
    const int32_t n = WalkedCount(read(section, kind->countKey), "[" + WideToUtf8(section) + "] " + WideToUtf8(kind->countKey));
    for (int32_t i = 0; i < n; ++i) {
      const std::wstring serverKey = IndexedKey(kind->serverKey, i);
      const std::wstring localKey = IndexedKey(kind->localKey, i);
      const std::wstring offered = read(section, serverKey);
      if (!IsVersionBehind(offered, read(section, localKey))) continue;
      behind.push_back({file, section, localKey, serverKey, offered});
    }
  }
  return behind;
}

// One row of the item table: an item of a fixed name (the family's is
// [KBFW] Name) and the records it stands for.
struct TableRow {
  UpdateItemKind kind;
  const wchar_t* name;  // nullptr: the family's
  bool editorToo;       // the editor's list knows the name too
  bool listed;          // the list shows it as an item of its own
  const std::wstring* file;
  std::vector<const wchar_t*> sections;
};

// In the order a name is looked up: the lighting service before the family,
// the family before the other fixed names.
const TableRow kTable[] = {
    {UpdateItemKind::kLightingService, L"LUMO Service", true, true, &VersionInfoIniPath, {L"LightingService"}},
    {UpdateItemKind::kFamily, nullptr, true, true, &VersionInfoIniPath, {L"NBDTHAL"}},
    {UpdateItemKind::kOptionHal, L"KOVA HAL Central", false, true, &OptionInfoIniPath, {L"OptionHal"}},
    {UpdateItemKind::kEffectAddOn, L"LUMO lighting effect add-on", true, true, &OptionInfoIniPath,
     {L"LUMO lighting effect add-on"}},
    {UpdateItemKind::kFramework, L"KOVA framework service", false, false, &kFrameworkServiceRecord.file,
     {kFrameworkServiceRecord.section.c_str()}},
    {UpdateItemKind::kMainSdk, L"Device Main SDK", false, false, &kMainSdkRecord.file,
     {kMainSdkRecord.section.c_str()}},
    {UpdateItemKind::kDeviceKit, L"Device Kit", false, true, &VersionInfoIniPath,
     {kFrameworkServiceRecord.section.c_str(), kMainSdkRecord.section.c_str()}},
};

const TableRow& RowOf(UpdateItemKind kind) {
  for (const TableRow& row : kTable) {
    if (row.kind == kind) return row;
  }
  return kTable[0];  // every fixed kind has its row
}

bool InList(const TableRow& row, int32_t mode) { return mode == kControlCentreUpdateList || row.editorToo; }

std::wstring FamilyName() { return VersionRecord(L"KBFW", L"Name"); }
std::wstring NameOf(const TableRow& row) { return row.name != nullptr ? std::wstring(row.name) : FamilyName(); }

ItemRecords RecordsOf(const TableRow& row) {
  ItemRecords records;
  for (const wchar_t* section : row.sections) records.push_back({*row.file, section});
  return records;
}

// The listed row that shows the record in the list of `mode`, if any.
const TableRow* ListedRowOf(const std::wstring& file, const std::wstring& section, int32_t mode) {
  for (const TableRow& row : kTable) {
    if (!row.listed || !InList(row, mode) || *row.file != file) continue;
    for (const wchar_t* shown : row.sections) {
      if (section == shown) return &row;
    }
  }
  return nullptr;
}

// A device record the lists count: plugged in, and not the desktop's board,
// which the family stands for.
bool ListCounts(const std::wstring& section) {
  return IsPlugged(section) && !(section == MainboardSection && IsDesktopPlatform());
}

// The entries of one record whose recorded local version is behind its
// offer, of the kinds the list of `mode` counts, in walk order: the indexed
// kinds of the family and of a device (`firmware`: the lid display's and, in
// the control centre's list only, the devices'), a companion's LocalVersion
// pair (the add-on's two halves); an option with Count 0 has none. The record
// as written, not what the machine shows (record_codes.h's EntriesBehindMachine).
OfferedVersions RecordedEntriesBehindForList(const ItemRecord& record, int32_t mode, bool firmware) {
  const bool controlCentre = mode == kControlCentreUpdateList;
  const std::wstring& section = record.section;
  if (record.file == DeviceInfoIniPath) {
    if (!ListCounts(section)) return {};
    std::vector<const CompareKind*> kinds{&kContent, &kHal};
    if (controlCentre) kinds.insert(kinds.end(), {&kHtml, &kSdk});
    if (controlCentre && firmware) kinds.push_back(&kFirmware);
    return IndexesBehind(DeviceRecord, DeviceInfoIniPath, section, kinds);
  }
  if (record.file == VersionInfoIniPath && section == L"NBDTHAL") {
    std::vector<const CompareKind*> kinds{&kContent, &kHal};
    if (firmware) kinds.push_back(&kMosai);  // the lid display's firmware
    if (controlCentre) kinds.insert(kinds.end(), {&kHtml, &kSdk});
    return IndexesBehind(VersionRecord, VersionInfoIniPath, section, kinds);
  }
  if (record.file == OptionInfoIniPath) {
    const bool addOn = section == RowOf(UpdateItemKind::kEffectAddOn).sections[0];
    OfferedVersions behind = PairOffered(OptionInfoIniPath, section, addOn);
    if (OptionRecord(section, L"Count") == L"0") return {};
    return behind;
  }
  return PairOffered(record.file, section, false);
}

// Appends the entries `to` does not hold yet.
void AppendNew(OfferedVersions& to, const OfferedVersions& more) {
  for (const OfferedEntry& entry : more) {
    const bool noted = std::any_of(to.begin(), to.end(), [&entry](const OfferedEntry& other) {
      return other.file == entry.file && other.section == entry.section && other.localKey == entry.localKey;
    });
    if (!noted) to.push_back(entry);
  }
}

// Walks the three record files and names the items behind, in walk order.
// `firmware`: the firmware entries count (RecordedEntriesBehindForList); a run without
// firmware lists only what it installs.
class NeedUpdateListBuilder {
 public:
  NeedUpdateListBuilder(int32_t mode, bool firmware) : mode_(mode), firmware_(firmware) {}

  std::vector<std::wstring> Build() {
    for (const std::wstring& section : RecordSections(VersionInfoIniPath)) VersionSection(section);
    for (const std::wstring& section : RecordSections(OptionInfoIniPath)) RecordSection(OptionInfoIniPath, section);
    for (const std::wstring& section : RecordSections(DeviceInfoIniPath)) DeviceSection(section);
    return std::move(items_);
  }

 private:
  bool Listed(const std::wstring& name) const { return std::find(items_.begin(), items_.end(), name) != items_.end(); }
  bool Behind(const std::wstring& file, const std::wstring& section) const {
    return !RecordedEntriesBehindForList({file, section}, mode_, firmware_).empty();
  }
  // Adds the name when the pending kit rides on it; true when it did.
  bool TakeKit(const std::wstring& name) {
    if (!kitPending_) return false;
    items_.push_back(name);
    kitPending_ = false;
    return true;
  }
  // One of the kit's records behind: the kit's own item, or a pending kit
  // for the next carrier. `joinsKit`: the record joins a kit item already
  // listed (the main SDK's does, the framework's, walked first, starts one).
  void Kit(const std::wstring& name, bool joinsKit) {
    if (joinsKit && Listed(name)) return;
    if (UpdateItemCount.load() == 0) {
      items_.push_back(name);
    } else {
      kitPending_ = true;
    }
  }

  void VersionSection(const std::wstring& section) {
    if (section == RowOf(UpdateItemKind::kFamily).sections[0]) {
      const std::wstring name = FamilyName();
      if (IsDesktopPlatform() && TakeKit(name)) return;
      if (Behind(VersionInfoIniPath, section)) items_.push_back(name);
      return;
    }
    RecordSection(VersionInfoIniPath, section);
  }

  // A companion's record behind, shown under the item whose row it is in.
  void RecordSection(const std::wstring& file, const std::wstring& section) {
    const TableRow* row = ListedRowOf(file, section, mode_);
    if (row == nullptr || !Behind(file, section)) return;
    if (row->kind == UpdateItemKind::kDeviceKit) {
      Kit(row->name, section != row->sections[0]);
    } else {
      items_.push_back(row->name);
    }
  }

  // A Name stands for every plugged record that bears it: listed once.
  void DeviceSection(const std::wstring& section) {
    if (!ListCounts(section)) return;
    const std::wstring name = DeviceRecord(section, L"Name");
    if (TakeKit(name) || Listed(name)) return;
    if (Behind(DeviceInfoIniPath, section)) items_.push_back(name);
  }

  const int32_t mode_;
  const bool firmware_;
  bool kitPending_ = false;
  std::vector<std::wstring> items_;
};

}  // namespace

const wchar_t* UpdateItemName(UpdateItemKind kind) { return RowOf(kind).name; }

UpdateItem UpdateItemOf(const std::wstring& item, int32_t mode) {
  for (const TableRow& row : kTable) {
    if (InList(row, mode) && item == NameOf(row)) return {row.kind, RecordsOf(row)};
  }
  return {UpdateItemKind::kDevice, DeviceItemRecords(item)};
}

ItemRecords DeviceItemRecords(const std::wstring& item) {
  const std::wstring name = MainboardRecordName(item);
  ItemRecords records;
  for (const std::wstring& section : ReadIniSectionNames(DeviceInfoIniPath)) {
    if (IsPlugged(section) && (section == name || DeviceRecord(section, L"Name") == name)) {
      records.push_back({DeviceInfoIniPath, section});
    }
  }
  return records;
}

std::vector<std::wstring> GetNeedUpdateList(int32_t mode, bool withFirmware) {
  return NeedUpdateListBuilder(mode, withFirmware).Build();
}

OfferedVersions OfferedVersionsOf(const std::wstring& item, int32_t mode, bool withFirmware, bool withDeviceKit) {
  // The kit's entries first: its step runs first in the item's flow.
  OfferedVersions offered;
  if (withDeviceKit) {
    for (const ItemRecord& record : RecordsOf(RowOf(UpdateItemKind::kDeviceKit))) {
      AppendNew(offered, RecordedEntriesBehindForList(record, mode, withFirmware));
    }
  }
  for (const ItemRecord& record : UpdateItemOf(item, mode).records) {
    AppendNew(offered, RecordedEntriesBehindForList(record, mode, withFirmware));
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

bool DeviceKitBehindInItsRecords() {
  return Behind(VersionRecord, kMainSdkRecord.section, L"ServerVersion", L"LocalVersion") ||
         Behind(VersionRecord, kFrameworkServiceRecord.section, L"ServerVersion", L"LocalVersion");
}

bool NeedUpdateDeviceKit() {
  if (DeviceKitBehindInItsRecords()) {
    WriteLog(kLogDebug, "[NeedUpdateDeviceKit] Need update");
    return true;
  }
  WriteLog(kLogDebug, "[NeedUpdateDeviceKit] up to date");
  return false;
}
