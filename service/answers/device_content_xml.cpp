// The lighting editor's device-content list: the platform's lighting family and
// each plugged lighting device, with the content folder, the csv and png names
// chosen by keyboard layout, the sync status and the default-profile and LED
// flags. Built fresh from the records on every call; nothing is written.
#include "service/answers/device_content_xml.h"

#include <string>
#include <vector>

#include "platform/text.h"
#include "service/records/device_settings.h"
#include "service/host/constants.h"
#include "service/host/log.h"
#include "service/answers/answer_records.h"

namespace {

using tinyxml2::XMLElement;

// Same element as AnswerDocument::Entry makes, but with the key taken as wide text.
XMLElement* ContentEntry(AnswerDocument& doc, const std::wstring& key, const std::wstring& type) {
  XMLElement* entry = AddKeyedElement(doc.Document(), doc.Root(), "Name", WideToUtf8(key), std::string());
  entry->SetAttribute("type", WideToUtf8(type).c_str());
  return entry;
}

// Adds the platform's own entry. The file names are chosen in order: the no-keyboard series with
// no keyboard plugged, then a desktop, then the names stored in the platform record. The caller
// has already limited deviceType to Laptop or Desktop.
void AddFamily(AnswerDocument& doc, const std::wstring& deviceType) {
  auto platform = [](const wchar_t* key) { return VersionRecord(L"NBDTHAL", key); };
  const std::wstring series = platform(L"SeriesName");
  // Without a configured series no platform is the no-keyboard one.
  const std::wstring noKeyboardSeries = NoKeyboardSeriesName();
  // The empty test matters: without it, an empty stored series would equal an unconfigured one and
  // count as a match.
  const bool onNoKeyboardSeries = !noKeyboardSeries.empty() && series == noKeyboardSeries;
  std::wstring csvName;
  std::wstring pngName;
  // A missing Plugin key also reads "0", so such a platform of this series takes the no-keyboard
  // names too. For a series ABC both names become ABC_NOKEYBOARD.
  if (onNoKeyboardSeries && platform(L"Plugin") == L"0") {
    csvName = pngName = series + L"_NOKEYBOARD";
  } else if (deviceType == L"Desktop") {
    // On a desktop the two names differ: series ABC gives ABC_US_DESKTOP for the csv and plain ABC
    // for the png.
    csvName = series + L"_US_DESKTOP";
    pngName = series;
  } else {
    csvName = platform(L"Name");
    pngName = platform(L"ContentName");
  }
  // The entry is keyed by the name in the KBFW section, while the folder below comes from the
  // series.
  XMLElement* entry = ContentEntry(doc, VersionRecord(L"KBFW", L"Name"), deviceType);
  doc.Leaf(entry, "foldername", WideToUtf8(series));
  doc.Leaf(entry, "csvname", WideToUtf8(csvName));
  doc.Leaf(entry, "pngname", WideToUtf8(pngName));
  doc.Leaf(entry, "syncstatus", WideToUtf8(platform(L"SyncStatus")));
  doc.Leaf(entry, "ledcount", "0");
  // Depends on the series alone, so it is "1" for the no-keyboard series even when Plugin is not
  // "0".
  doc.Leaf(entry, "nbkbdefaultprofile", onNoKeyboardSeries ? "1" : "0");
}

void AddDevice(AnswerDocument& doc, const std::wstring& section) {
  auto device = [&section](const wchar_t* key) { return DeviceRecord(section, key); };
  const std::wstring name = device(L"Name");
  std::wstring type = device(L"DeviceType");
  // The answer carries this type without the space. The type tests further down see the changed
  // text as well.
  if (type == L"Headset Stand") type = L"HeadsetStand";
  const std::wstring layout = device(L"Layout");
  std::wstring fileName = name;
  // Only these three layouts have a suffix: name ABC with layout JP gives ABC_JP. Any other
  // layout, or a missing one, leaves the plain name.
  if (layout == L"US" || layout == L"EU" || layout == L"JP") fileName += L"_" + layout;
  // The key is the shown name but the folder and files use the stored Name. For the mainboard
  // record these come from different keys, DisplayName and Name.
  XMLElement* entry = ContentEntry(doc, ShownDeviceName(section), type);
  doc.Leaf(entry, "foldername", WideToUtf8(name));
  doc.Leaf(entry, "csvname", WideToUtf8(fileName));
  doc.Leaf(entry, "pngname", WideToUtf8(fileName));
  doc.Leaf(entry, "syncstatus", WideToUtf8(device(L"SyncStatus")));
  doc.Leaf(entry, "ledcount", "0");
  // This flag and LED_ON are always present, and read "0" for devices of another type, so each
  // device entry has the same set of children.
  doc.Leaf(entry, "kbdefaultprofile", type == L"Keyboard" ? WideToUtf8(device(L"KBDefaultProfile")) : "0");
  doc.Leaf(entry, "LED_ON", type == L"Headset" ? WideToUtf8(device(L"LED_ON")) : "0");
}

bool IsListedDevice(const std::wstring& section) {
  if (!IsPlugged(section)) return false;
  const std::wstring lightingMode = DeviceRecord(section, L"LightingMode");
  if (lightingMode == L"NOSUPPORTLUMO" || lightingMode == L"NOLIGHTING") return false;
  // Content is judged by the stored text, and a missing ContentCount reads "0", so a device
  // without that key is left out. A missing LightingMode also reads "0", which passes the test
  // above.
  return DeviceRecord(section, L"ContentCount") != L"0";
}

}  // namespace

std::string GetDeviceContentXml() {
  AnswerDocument doc;
  const std::wstring deviceType = VersionRecord(L"NBDTHAL", L"DeviceType");
  if (deviceType == L"Laptop" || deviceType == L"Desktop") AddFamily(doc, deviceType);
  // Shown names already used by devices. Of several listed records with the same shown name, the
  // first in file order is kept. The family entry is not in this list, so it takes no part in the
  // comparison.
  std::vector<std::wstring> keys;
  for (const std::wstring& section : RecordSections(DeviceInfoIniPath)) {
    if (!IsListedDevice(section)) continue;
    const std::wstring key = ShownDeviceName(section);
    bool repeated = false;
    for (const std::wstring& earlier : keys) repeated = repeated || earlier == key;
    if (repeated) continue;
    keys.push_back(key);
    AddDevice(doc, section);
  }
  const std::string text = doc.Print();
  WriteLogString(kLogDebug, "xmlList : " + text);
  return text;
}
