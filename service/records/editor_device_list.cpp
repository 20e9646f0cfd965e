/*
 * Builds the lighting editor's view of the records: a count of devices and a list of six-field,
 * comma-separated entries. Both walk the sections of deviceinfo.ini and take plugged-in devices
 * with content, and both add the computer itself from the NBDTHAL record, each by its own test.
 * Building an entry also sets the shared CurrentDeviceType, so making the list changes state while
 * counting does not.
 */
#include "service/records/editor_device_list.h"

#include <initializer_list>

#include "platform/text.h"
#include "service/host/constants.h"
#include "service/host/ini_records.h"
#include "service/host/log.h"
#include "service/host/state.h"
#include "service/records/device_settings.h"
#include "service/records/record_schema.h"

using records::Kind;

namespace {

constexpr const char* kListTag = "[ReturnVidodezDevice] ";

std::wstring Device(const std::wstring& section, const wchar_t* key) {
  return ReadIniString(section, key, DeviceInfoIniPath);
}
std::wstring Platform(const wchar_t* key) { return ReadIniString(L"NBDTHAL", key, VersionInfoIniPath); }

bool HasContent(const std::wstring& section) {
  // An absent count reads as "0", so a record without the key has no content.
  return Device(section, records::KeysOf(Kind::Content).countKey) != L"0";
}

// The no-keyboard series whose keyboard is not connected.
bool IsUnconnectedNoKeyboardSeries() {
  const std::wstring series = NoKeyboardSeriesName();
  // A missing Plugin key reads as "0" too and so counts as not connected. The empty test keeps the
  // rule off when no series is set.
  return !series.empty() && Platform(L"SeriesName") == series && Platform(L"Plugin") == L"0";
}

std::wstring JoinFields(std::initializer_list<std::wstring> fields) {
  std::wstring entry;
  // A flag and not entry.empty() decides on the comma, so an empty first field keeps its position:
  // "" and "a" give ",a".
  bool first = true;
  for (const std::wstring& field : fields) {
    if (!first) entry += L",";
    entry += field;
    first = false;
  }
  return entry;
}

std::wstring PlatformEntry(bool noKeyboard) {
  const std::wstring series = Platform(L"SeriesName");
  const std::wstring deviceType = Platform(L"DeviceType");
  std::wstring layoutName = Platform(L"Name");
  std::wstring contentName = Platform(L"ContentName");
  // For series "S" without a keyboard both names become "S_NOKEYBOARD"; for a desktop they become
  // "S_US_DESKTOP" and "S"; otherwise the record's own names stand.
  if (noKeyboard) {
    layoutName = contentName = series + L"_NOKEYBOARD";
  } else if (deviceType == L"Desktop") {
    layoutName = series + L"_US_DESKTOP";
    contentName = series;
  }
  CurrentDeviceType = deviceType;
  return JoinFields({ReadIniString(L"KBFW", L"Name", VersionInfoIniPath), series, layoutName, contentName,
                     deviceType, Platform(L"SyncStatus")});
}

std::wstring DeviceEntry(const std::wstring& section) {
  const std::wstring name = Device(section, L"Name");
  std::wstring deviceType = Device(section, L"DeviceType");
  if (deviceType == L"Headset Stand") deviceType = L"HeadsetStand";
  const std::wstring syncStatus = Device(section, L"SyncStatus");
  std::wstring contentName = name;
  if (deviceType == L"Keyboard") {
    const std::wstring layout = Device(section, L"Layout");
    // Only EU and JP layouts have content of their own: "K1" with EU gives "K1_EU" in the third
    // and fourth fields, while the first two keep "K1".
    if (layout == L"EU" || layout == L"JP") {
      WriteLogString(kLogDebug, kListTag + WideToUtf8(layout) + " Keyboard");
      contentName = name + L"_" + layout;
    } else {
      WriteLogString(kLogDebug, std::string(kListTag) + "US Keyboard");
    }
  }
  CurrentDeviceType = deviceType;
  return JoinFields({name, name, contentName, contentName, deviceType, syncStatus});
}

}  // namespace

int32_t CountVidodezDevices() {
  int32_t count = 0;
  for (const std::wstring& section : ReadIniSectionNames(DeviceInfoIniPath)) {
    if (Device(section, L"Plugin") == L"1" && HasContent(section)) ++count;
  }
  // This case needs Plugin "0" and the test below needs "1", so the computer is counted once at
  // most.
  if (IsUnconnectedNoKeyboardSeries()) return count + 1;
  const std::wstring deviceType = Platform(L"DeviceType");
  if ((deviceType == L"Laptop" || deviceType == L"Desktop") && ProductLine.Get() != "Ruk_Laptop" &&
      Platform(L"Plugin") == L"1") {
    return count + 1;
  }
  return count;
}

std::vector<std::wstring> ReturnVidodezDevice() {
  std::vector<std::wstring> entries;
  const std::string productLine = ProductLine.Get();
  if (IsUnconnectedNoKeyboardSeries()) {
    WriteLogString(kLogDebug, kListTag + WideToUtf8(NoKeyboardSeriesName()) + " no connectted KB");
    // The computer's entry goes in ahead of the devices. Unlike the count, the other branch looks
    // at the product line alone, not at DeviceType or Plugin.
    entries.push_back(PlatformEntry(true));
  } else if (productLine != "MB" && productLine != "Ruk_Laptop") {
    entries.push_back(PlatformEntry(false));
  }
  for (const std::wstring& section : ReadIniSectionNames(DeviceInfoIniPath)) {
    if (!HasContent(section)) continue;
    // Built before the Plugin test, so an unplugged device with content still sets
    // CurrentDeviceType and logs its layout; after the walk the variable holds the type of the
    // last record with content.
    std::wstring entry = DeviceEntry(section);
    if (Device(section, L"Plugin") == L"1") entries.push_back(std::move(entry));
  }
  return entries;
}

bool IsNBDTPlatform() {
  const std::wstring deviceType = Platform(L"DeviceType");
  return deviceType == L"Laptop" || deviceType == L"Desktop";
}
