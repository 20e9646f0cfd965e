// The entries of the value sets sent to the control centre. The device entry
// copies the device's versions and lighting mode from the record files.
#include "service/answers/pipe_entries.h"

#include "service/host/constants.h"
#include "service/host/ini_records.h"
#include "service/records/offered_entries.h"

namespace {
// May return null, so each builder tests the result before adding further values.
KovaValueSet* NewEntry(KovaValueSet& set, std::string_view key, int32_t type) {
  KovaValueSet* entry = set.AddSubset(key);
  if (entry) SetIntValue(*entry, "Type", type);
  return entry;
}
}  // namespace

// Fills one device entry in stages: identity, then copied versions, then the optional PIDMode and
// page values. A caller without pages passes "none" as mainPage.
void AddDeviceInfoEntry(KovaValueSet& set, std::string_view key, int32_t type, const std::wstring& name,
                        const std::wstring& id, bool supportVidodez, const std::wstring& mainPage,
                        const std::wstring& subPage, const std::wstring& deviceSection) {
  KovaValueSet* entry = NewEntry(set, key, type);
  if (!entry) return;
  SetWideStringValue(*entry, "Name", name);
  SetWideStringValue(*entry, "Id", id);
  // Sent as the text "true" or "false", not as a flag value like IsAvailable.
  SetWideStringValue(*entry, "SupportVidodez", supportVidodez ? L"true" : L"false");
  // The platform entry ends here with Type, Name, Id and SupportVidodez. NBDTHAL is a section of
  // the version records, while the values below are read from the device's own section in the
  // device file.
  if (deviceSection == L"NBDTHAL") return;
  struct Copied {
    const char* key;
    const ItemRecord* record;  // null: the device's own section of deviceinfo.ini
    const wchar_t* iniKey;
  };
  // Pairs the name sent with the place it is read from. Rows with a record give the same framework
  // and main SDK versions for each device; rows with null depend on deviceSection.
  static const Copied kCopied[] = {
      {"LocalFrameworkVersion", &kFrameworkServiceRecord, L"LocalVersion"},
      {"ServerFrameworkVersion", &kFrameworkServiceRecord, L"ServerVersion"},
      {"LocalMainSDKVersion", &kMainSdkRecord, L"LocalVersion"},
      {"ServerMainSDKVersion", &kMainSdkRecord, L"ServerVersion"},
      {"LocalHtmlVersion", nullptr, L"HTMLLocalVersion"},
      {"ServerHtmlVersion", nullptr, L"HTMLServerVersion"},
      {"LocalSDKVersion", nullptr, L"SDKLocalVersion"},
      {"ServerSDKVersion", nullptr, L"SDKServerVersion"},
      {"LightingMode", nullptr, L"LightingMode"},
  };
  for (const Copied& copied : kCopied) {
    // For LocalMainSDKVersion this reads LocalVersion from the section and file of the main SDK
    // record; for LocalHtmlVersion it reads HTMLLocalVersion from the device's section.
    const std::wstring value = copied.record ? ReadIniString(copied.record->section, copied.iniKey, copied.record->file)
                                             : ReadIniString(deviceSection, copied.iniKey, DeviceInfoIniPath);
    SetWideStringValue(*entry, copied.key, value);
  }
  // The test is for the exact text "none". A missing LightingMode reads "0", so PIDMode is then
  // still added.
  if (ReadIniString(deviceSection, L"LightingMode", DeviceInfoIniPath) != L"none") {
    SetWideStringValue(*entry, "PIDMode", ReadIniString(deviceSection, L"PIDMode", DeviceInfoIniPath));
  }
  // The two pages go together: "none" leaves both out, and otherwise SubPage is sent even when it
  // is empty.
  if (mainPage != L"none") {
    SetWideStringValue(*entry, "MainPage", mainPage);
    SetWideStringValue(*entry, "SubPage", subPage);
  }
}

void AddHtmlVersionEntry(KovaValueSet& set, std::string_view key, int32_t type, const std::wstring& name,
                         const std::wstring& id, const std::wstring& localHtml, const std::wstring& serverHtml) {
  KovaValueSet* entry = NewEntry(set, key, type);
  if (!entry) return;
  SetWideStringValue(*entry, "Name", name);
  SetWideStringValue(*entry, "Id", id);
  // An empty version means the key is left out of the entry, not sent as empty text. The local and
  // server versions are decided separately.
  if (!localHtml.empty()) SetWideStringValue(*entry, "LocalHtmlVersion", localHtml);
  if (!serverHtml.empty()) SetWideStringValue(*entry, "ServerHtmlVersion", serverHtml);
}

// The device-SDK notice passes 0 here when an update is needed and 1 when none is.
void AddAvailabilityEntry(KovaValueSet& set, std::string_view key, int32_t type, uint8_t isAvailable) {
  KovaValueSet* entry = NewEntry(set, key, type);
  if (entry) entry->SetValue("IsAvailable", AEFValue::MakeFlag(isAvailable));
}

void AddMsgInfoEntry(KovaValueSet& set, std::string_view key, int32_t code, const std::wstring& msgdata) {
  KovaValueSet* entry = NewEntry(set, key, code);
  // The message code has already been stored as "Type" by NewEntry, so only the text is left to
  // add.
  if (entry) SetWideStringValue(*entry, "msgdata", msgdata);
}
