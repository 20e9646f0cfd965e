// The lighting editor's device list (what it can edit and keep current, with
// the versions of the content kits and HAL packages) and its version answer
// (lighting service, effect add-on, this service). Records are only read.
#include "service/answers/editor_answers.h"

#include <string>
#include <vector>

#include "platform/text.h"
#include "service/answers/answer_records.h"
#include "service/host/board_record.h"
#include "service/host/constants.h"
#include "service/records/installed_readings.h"

namespace {

// Serves both as the section name in the option records and as the entry key shown to the editor,
// so changing it changes the lookup too.
constexpr const wchar_t* kEffectAddOn = L"LUMO lighting effect add-on";

// Adds one device unless a test rules it out. The caller passes the same list of names for the
// whole walk, which is how a repeated shown name is noticed.
void AddEditorDevice(AnswerDocument& doc, const std::wstring& section, std::vector<std::wstring>& listed) {
  if (!IsPlugged(section)) return;
  const std::wstring lightingMode = DeviceRecord(section, L"LightingMode");
  if (lightingMode == L"NOSUPPORTLUMO" || lightingMode == L"NOLIGHTING") return;
  // On a desktop the mainboard is represented by the platform entry built from the NBDTHAL
  // section, so listing its device record would show it twice.
  if (section == MainboardSection && IsDesktopPlatform()) return;
  if (DeviceRecord(section, L"ContentCount") == L"0") return;
  const std::wstring name = ShownDeviceName(section);
  for (const std::wstring& earlier : listed) {
    if (earlier == name) return;
  }
  // A name is stored only once its record has passed the tests above. An unplugged record
  // therefore does not block a later plugged one with the same shown name.
  listed.push_back(name);
  tinyxml2::XMLElement* entry = doc.Entry(WideToUtf8(name), DeviceRecord(section, L"DeviceType"));
  doc.IndexedItem(entry, kLumoKitKind, DeviceRecord, section);
  doc.IndexedItem(entry, kHalKind, DeviceRecord, section);
}

}  // namespace

// The order of the entries follows three steps: matching version sections in file order, then the
// effect add-on, then the devices. The first two steps do not touch the list of names used for the
// devices.
std::string GetVidodezDeviceListXml() {
  AnswerDocument doc;
  for (const std::wstring& section : RecordSections(VersionInfoIniPath)) {
    const std::wstring type = VersionRecord(section, L"DeviceType");
    if (section == L"NBDTHAL") {
      // The versions come from the NBDTHAL section, but the shown name is stored under KBFW.
      tinyxml2::XMLElement* entry = doc.Entry(WideToUtf8(VersionRecord(L"KBFW", L"Name")), type);
      doc.IndexedItem(entry, kLumoKitKind, VersionRecord, section);
      doc.IndexedItem(entry, kHalKind, VersionRecord, section);
    } else if (section == L"LightingService" && VersionRecord(section, L"UpdateMode") == L"VPA") {
      doc.SingleItem(doc.Entry("LUMO Service", type), "Service", VersionRecord, section);
    }
  }
  // The add-on has its own record file, so it is looked up directly instead of during the walk
  // above. A missing UpdateMode reads "0" and leaves the entry out.
  if (OptionRecord(kEffectAddOn, L"UpdateMode") == L"VPA") {
    doc.SingleItem(doc.Entry(WideToUtf8(kEffectAddOn), L"none"), "Service", OptionRecord, kEffectAddOn);
  }
  std::vector<std::wstring> listed;
  for (const std::wstring& section : RecordSections(DeviceInfoIniPath)) AddEditorDevice(doc, section, listed);
  return doc.Print();
}

namespace {
// The agent's own installed version is the running agent's, by its
// registration, never a record an earlier run left.
std::wstring Answered(RecordReader read, const wchar_t* section, const wchar_t* key) {
  // The conversions to std::wstring make this compare characters; comparing the bare pointers
  // would compare addresses. The agent's ServerVersion still comes from the record.
  if (std::wstring(section) == L"VyxPulseAgent" && std::wstring(key) == L"LocalVersion") return ServiceOwnVersion();
  return read(section, key);
}
}  // namespace

// Works from a fixed table, without looking at UpdateMode, so the three entries appear even when a
// record is missing and its versions read "0".
std::string GetAppVersionXml() {
  struct VersionEntry {
    const char* key;
    RecordReader read;
    const wchar_t* section;
    // Each name is used twice, as the record key to read and as the element name to write, and the
    // order here is the order in the answer.
    std::vector<const wchar_t*> children;
  };
  const VersionEntry entries[] = {
      {"LightingService", VersionRecord, L"LightingService", {L"LocalVersion", L"ServerVersion"}},
      {"LUMO lighting effect add-on", OptionRecord, kEffectAddOn, {L"LocalVersion", L"LocalVersionX64", L"ServerVersion"}},
      {"VyxPulseAgent", VersionRecord, L"VyxPulseAgent", {L"LocalVersion", L"ServerVersion"}},
  };
  AnswerDocument doc;
  for (const VersionEntry& entry : entries) {
    tinyxml2::XMLElement* element = AddKeyedElement(doc.Document(), doc.Root(), "Name", entry.key, std::string());
    for (const wchar_t* child : entry.children) {
      doc.Leaf(element, WideToUtf8(child).c_str(), WideToUtf8(Answered(entry.read, entry.section, child)));
    }
  }
  return doc.Print();
}
