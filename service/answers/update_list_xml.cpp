// The control-centre app's update list: one entry per thing the service can
// update (lighting service, the platform HAL family, the device kit, optional
// packages, plugged devices), with their package kinds and stored versions.
// Built from the three record files alone; nothing is written.
#include "service/answers/update_list_xml.h"

#include <string>
#include <vector>

#include "platform/text.h"
#include "service/records/offered_entries.h"
#include "service/records/record_schema.h"
#include "service/host/board_record.h"
#include "service/host/constants.h"
#include "service/host/state.h"
#include "service/host/versions.h"
#include "service/answers/answer_records.h"
#include "service/answers/update_items.h"

namespace {

using tinyxml2::XMLElement;

// GetUpdateListXml runs one temporary builder, whose Build walks the sections of the version,
// option and device records in that order and collects entries in one XML document. Each section
// handler first decides whether its section yields an entry, then creates it through Entry and
// puts the package items under it. It passes the document helpers the matching record reader
// (VersionRecord, OptionRecord or DeviceRecord), so the same helpers serve all three files. The
// builder also remembers the device names it has listed, which keeps a later section with the same
// shown name from adding a second entry.
constexpr IndexedKind kMosai{"Mosai Matrix Firmware", records::Kind::Mosai};
constexpr IndexedKind kHtml{"HTML", records::Kind::Html};
constexpr IndexedKind kSdk{"Device SDK", records::Kind::Sdk};
constexpr IndexedKind kFirmware{"Device Firmware", records::Kind::Firmware};

std::string ItemName(UpdateItemKind kind) { return WideToUtf8(UpdateItemName(kind)); }

bool IsBehind(const std::wstring& section) {
  return IsVersionBehind(VersionRecord(section, L"ServerVersion"), VersionRecord(section, L"LocalVersion"));
}

// Good for one Build: the document and the listed names are never reset, so a second call would
// append to the first result.
class UpdateListBuilder {
 public:
  std::string Build() {
    for (const std::wstring& section : RecordSections(VersionInfoIniPath)) VersionSection(section);
    for (const std::wstring& section : RecordSections(OptionInfoIniPath)) OptionSection(section);
    for (const std::wstring& section : RecordSections(DeviceInfoIniPath)) DeviceSection(section);
    return doc_.Print();
  }

 private:
  // The returned element belongs to the tinyxml2 document inside doc_, so callers must not delete
  // it or keep it longer than the builder.
  XMLElement* Entry(const std::string& key, const std::wstring& type, const std::wstring& errorCode) {
    XMLElement* entry = doc_.Entry(key, type);
    entry->SetAttribute("ErrorCode", WideToUtf8(errorCode).c_str());
    return entry;
  }

  // The platform's application items: one per APPName[i], each carrying the APPCount text.
  void Applications(XMLElement* entry) {
    const std::wstring count = VersionRecord(L"NBDTHAL", L"APPCount");
    // The loop runs on the number WalkedCount makes of the text, while the items carry the text as
    // it was read.
    const int32_t n = WalkedCount(count, "[NBDTHAL] APPCount");
    for (int32_t i = 0; i < n; ++i) {
      const std::wstring name = VersionRecord(L"NBDTHAL", IndexedKey(L"APPName", i));
      // The first application's keys have no number and later ones end in their index: with the
      // name "Foo", index 0 reads "FooLocalVersion" and index 1 reads "FooLocalVersion1".
      const std::wstring suffix = i == 0 ? std::wstring() : std::to_wstring(i);
      XMLElement* item = doc_.Item(entry, WideToUtf8(VersionRecord(L"NBDTHAL", IndexedKey(L"itemname", i))), count);
      doc_.Triple(item, VersionRecord(L"NBDTHAL", name + L"LocalVersion" + suffix),
                  VersionRecord(L"NBDTHAL", name + L"ServerVersion" + suffix),
                  VersionRecord(L"NBDTHAL", name + L"ModifyDate" + suffix));
    }
  }

  // The kit's one triple: the framework's, or, while the kit is behind, that of
  // whichever of its two packages is behind (the framework first).
  void DeviceKitItem(XMLElement* entry) {
    const ItemRecord* source = &kFrameworkServiceRecord;
    if (NeedUpdateDeviceKit()) {
      // When both packages are behind, the framework's versions are shown; the SDK's appear only
      // once the framework is no longer behind.
      if (IsBehind(kFrameworkServiceRecord.section)) {
        source = &kFrameworkServiceRecord;
      } else if (IsBehind(kMainSdkRecord.section)) {
        source = &kMainSdkRecord;
      } else {
        return;  // the records changed between the two reads
      }
    }
    doc_.SingleItem(entry, "Device Kit", VersionRecord, source->section);
  }

  void VersionSection(const std::wstring& section) {
    const std::wstring type = VersionRecord(section, L"DeviceType");
    if (section == L"NBDTHAL") {
      // The entry is named after [KBFW], while its type, error code and items come from [NBDTHAL].
      XMLElement* entry = Entry(WideToUtf8(VersionRecord(L"KBFW", L"Name")), type, VersionRecord(section, L"ErrorCode"));
      if (type == L"Desktop") DeviceKitItem(entry);
      doc_.IndexedItem(entry, kLumoKitKind, VersionRecord, section);
      doc_.IndexedItem(entry, kHalKind, VersionRecord, section);
      doc_.IndexedItem(entry, kMosai, VersionRecord, section);
      Applications(entry);
      doc_.IndexedItem(entry, kHtml, VersionRecord, section);
      doc_.IndexedItem(entry, kSdk, VersionRecord, section);
    } else if (section == L"LightingService") {
      // UpdateMode names the channel that owns the component. With any value but "VPA", such as
      // "OMAHA", the entry is left out.
      if (VersionRecord(section, L"UpdateMode") != L"VPA") return;
      XMLElement* entry = Entry(ItemName(UpdateItemKind::kLightingService), type, VersionRecord(section, L"ErrorCode"));
      doc_.SingleItem(entry, "Service", VersionRecord, section);
    } else if (section == kFrameworkServiceRecord.section) {
      // Only when no platform or device entry carries the kit.
      if (UpdateItemCount.load() != 0) return;
      XMLElement* entry =
          Entry(ItemName(UpdateItemKind::kDeviceKit), type, VersionRecord(kMainSdkRecord.section, L"ErrorCode"));
      // Here the two kit packages are separate items, unlike the single "Device Kit" item under
      // platform and device entries.
      doc_.SingleItem(entry, "KOVA Framework Service", VersionRecord, kFrameworkServiceRecord.section);
      doc_.SingleItem(entry, "KOVA Core SDK", VersionRecord, kMainSdkRecord.section);
    }
  }

  void OptionSection(const std::wstring& section) {
    if (section == L"detectdll" || section == L"vgadetectdll") return;
    // Only the exact text "0" drops the section; the value is not parsed as a number.
    if (OptionRecord(section, L"Count") == L"0") return;
    if (section == L"OptionHal") {
      XMLElement* entry = Entry(ItemName(UpdateItemKind::kOptionHal), L"none", OptionRecord(section, L"ErrorCode"));
      doc_.SingleItem(entry, "HAL", OptionRecord, section);
    } else if (section == L"LUMO lighting effect add-on" && OptionRecord(section, L"UpdateMode") == L"VPA") {
      XMLElement* entry = Entry(ItemName(UpdateItemKind::kEffectAddOn), L"none", OptionRecord(section, L"ErrorCode"));
      doc_.SingleItem(entry, "Service", OptionRecord, section);
    }
  }

  void DeviceSection(const std::wstring& section) {
    bool offersSomething = false;
    for (const wchar_t* key :
         {L"ContentServerVersion", L"ServerVersion", L"HTMLServerVersion", L"SDKServerVersion", L"FWServerVersion"}) {
      // One offered part is enough: with four keys at "0" and FWServerVersion at "1.02", the
      // device still qualifies.
      if (DeviceRecord(section, key) != L"0") offersSomething = true;
    }
    if (!offersSomething || !IsPlugged(section)) return;
    if (section == MainboardSection && IsDesktopPlatform()) return;  // the platform entry stands for the board
    const std::wstring name = ShownDeviceName(section);
    // Names are compared as shown to the user, so of several sections with the same shown name,
    // the first one that passes the checks above supplies the versions and error code.
    for (const std::wstring& listed : listed_) {
      if (listed == name) return;
    }
    listed_.push_back(name);
    XMLElement* entry = Entry(WideToUtf8(name), DeviceRecord(section, L"DeviceType"), DeviceRecord(section, L"ErrorCode"));
    DeviceKitItem(entry);
    // Firmware is offered only under device entries, and the Mosai kind only under the platform
    // entry.
    for (const IndexedKind* kind : {&kLumoKitKind, &kHalKind, &kHtml, &kSdk, &kFirmware}) {
      doc_.IndexedItem(entry, *kind, DeviceRecord, section);
    }
  }

  AnswerDocument doc_;
  std::vector<std::wstring> listed_;
};

}  // namespace

std::string GetUpdateListXml() { return UpdateListBuilder().Build(); }
