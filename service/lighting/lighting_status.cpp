// The lighting helper's incoming side: the capability and status answers read
// into its maps, and what is derived from them (the platform's lighting system
// name, the keyboard's extra values, the colours a rescan carries over, and the
// SyncStatus keys of the records).
#include <algorithm>
#include <climits>
#include <mutex>

#include <tinyxml2.h>

#include "platform/text.h"
#include "service/host/constants.h"
#include "service/host/device_types.h"
#include "service/host/ini_records.h"
#include "service/host/log.h"
#include "service/host/state.h"
#include "service/host/text_helpers.h"
#include "service/lighting/lumo_service_helper.h"
#include "service/lighting/vyx_lumo_service.h"

namespace {

// Asks the lighting service for its capability and status answers, narrows them to bytes and walks
// the parsed trees recursively into the helper's maps. The capability records feed the colour
// methods, which work by position in map order. The group map feeds the system name and the
// SyncStatus keys, so a status query has to succeed before those mean anything. Methods that touch
// the maps hold the helper's recursive lock, which lets them nest. The extra keyboard values live
// in a separate process-wide list with its own mutex.
constexpr const char* kCapFail = "[LumoServiceHelper::GetDeviceCap] Get status from LS fail.";
constexpr const char* kStatusFail = "[LumoServiceHelper::GetDeviceStatus] Get status from LS fail.";

// The answer as the XML reader gets it: the low byte of each unit, up to the
// first unit whose low byte is 0.
std::string NarrowAnswer(const std::u16string& answer) {
  std::string bytes;
  bytes.reserve(answer.size());
  for (char16_t unit : answer) {
    // Only the low byte counts: unit 0x0141 becomes 0x41, and 0x0100 ends the text just as a zero
    // unit does.
    const char byte = static_cast<char>(unit & 0xFF);
    if (byte == 0) break;
    bytes.push_back(byte);
  }
  return bytes;
}

// atoi: blanks, a sign, the digits up to the first other character; 0 when
// there are none. Beyond 32 bits it holds at the nearest limit.
int32_t AtoI(const char* text) {
  // Callers pass attribute and element texts straight from tinyxml2, which returns null when there
  // is none.
  if (text == nullptr) return 0;
  const std::optional<int64_t> value = LeadingInteger(Utf8ToWide(text));
  if (!value) return 0;
  // The clamp has to come before the cast, which would otherwise wrap: 4294967297 would turn into
  // 1 instead of 2147483647.
  return static_cast<int32_t>(std::clamp<int64_t>(*value, INT32_MIN, INT32_MAX));
}

// Upper case code unit by code unit, as the C library's toupper does it.
std::wstring UpperAscii(std::wstring text) {
  for (wchar_t& c : text) {
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - 32);
  }
  return text;
}

template <class Visit>
void ForEachChild(const tinyxml2::XMLElement* element, Visit visit) {
  for (const tinyxml2::XMLElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
    visit(child);
  }
}

// The process-wide list of the last successful GetOtherInfofromCap.
struct OtherInfo {
  std::mutex lock;
  std::vector<OtherInfoItem> list;
};
OtherInfo& OtherInfoList() {
  static OtherInfo info;
  return info;
}

// The position is the meaning: info_num1 to info_num3 take these names in order, so the value of
// info_num2 is stored as kblayout.
constexpr const wchar_t* kOtherInfoNames[] = {L"kbdefaultporfile", L"kblayout", L"Nation"};

// Takes no lock itself; the caller holds the list's mutex. Results are appended, so clearing the
// list first is the caller's choice.
void CollectOtherInfo(const tinyxml2::XMLElement* element, std::vector<OtherInfoItem>& list) {
  const char* key = element->Attribute("key");
  const bool keyboard = std::string_view(element->Name()) == "device" && key && std::string_view(key) == "Keyboard";
  if (keyboard || std::string_view(element->Name()) == "led") {
    for (int n = 1; n <= 3; ++n) {
      const tinyxml2::XMLElement* other = element->FirstChildElement("other");
      const tinyxml2::XMLElement* count = other ? other->FirstChildElement("count") : nullptr;
      const std::string infoName = "info_num" + std::to_string(n);
      const tinyxml2::XMLElement* info = count ? count->FirstChildElement(infoName.c_str()) : nullptr;
      // A non-null info implies a non-null count, which is why count can be used here. The key
      // attribute only has to exist; its value is not read.
      if (!info || !count->Attribute("key") || !info->GetText()) continue;
      const std::optional<int64_t> value = LeadingInteger(Utf8ToWide(info->GetText()));
      // A value beyond 32 bits is dropped here, not held at the limit as AtoI does.
      if (!value || *value < INT32_MIN || *value > INT32_MAX) continue;
      list.emplace_back(kOtherInfoNames[n - 1], std::to_wstring(*value));
    }
  }
  // The walk goes on below a matching element too, so a led inside a Keyboard device adds its own
  // entries after those of the device.
  ForEachChild(element, [&](const tinyxml2::XMLElement* child) { CollectOtherInfo(child, list); });
}

}  // namespace

bool LumoServiceHelper::GetDeviceCap() {
  auto own = Lock();
  std::u16string answer;
  if (!VyxLumoService::Initialize().QueryAllDeviceCap(answer) || answer.empty()) {
    WriteLog(kLogWarning, kCapFail);
    return false;
  }
  tinyxml2::XMLDocument doc;
  // The narrowed text is a temporary that ends with this statement; tinyxml2 parses a copy of its
  // own.
  doc.Parse(NarrowAnswer(answer).c_str());
  if (const tinyxml2::XMLElement* root = doc.FirstChildElement()) ParseDeviceCap(root);
  // True means that the service answered, not that any record was found in the answer.
  return true;
}

void LumoServiceHelper::ParseDeviceCap(const tinyxml2::XMLElement* element) {
  auto own = Lock();
  if (std::string_view(element->Name()) == "led") {
    const char* key = element->Attribute("key");
    const std::string name = key ? key : "";
    const tinyxml2::XMLElement* location = element->FirstChildElement("locationname");
    const char* locationText = location ? location->GetText() : nullptr;
    // The first record of a name stays.
    deviceCaps.try_emplace(name, name, locationText ? locationText : "");
  }
  ForEachChild(element, [this](const tinyxml2::XMLElement* child) { ParseDeviceCap(child); });
}

bool LumoServiceHelper::GetDeviceStatus() {
  auto own = Lock();
  // The previous answer goes out; the new one comes back in its place.
  if (!VyxLumoService::Initialize().QueryAllDeviceStatus(statusText) || statusText.empty()) {
    WriteLog(kLogWarning, kStatusFail);
    return false;
  }
  try {
    tinyxml2::XMLDocument doc;
    doc.Parse(NarrowAnswer(statusText).c_str());
    if (const tinyxml2::XMLElement* root = doc.FirstChildElement()) ParseDeviceStatus(root);
    return true;
  } catch (...) {
    // Whatever was read before the exception stays in the maps and fields.
    return false;
  }
}

void LumoServiceHelper::ParseDeviceStatus(const tinyxml2::XMLElement* element) {
  auto own = Lock();
  const std::string_view name = element->Name();
  const char* key = element->Attribute("key");
  if (name == "connecteddevice" || name == "ingroupdevice") {
    // A device listed twice takes its last status, unlike the capability records, where the first
    // one stays.
    if (key && *key) deviceGroupStatus[key] = name == "ingroupdevice";
  } else if (name == "mode") {
    mode = AtoI(key);
  } else if (name == "thermal_threshold_one") {
    thermalThresholdOne = AtoI(element->GetText());
  } else if (name == "thermal_threshold_two") {
    thermalThresholdTwo = AtoI(element->GetText());
  }
  ForEachChild(element, [this](const tinyxml2::XMLElement* child) { ParseDeviceStatus(child); });
}

std::string LumoServiceHelper::GetKovaSYS() {
  auto own = Lock();
  for (const auto& [name, inGroup] : deviceGroupStatus) {
    (void)inGroup;
    // Being listed is enough; whether the device is in the group plays no part.
    if (name == "NB_Keyboard" || name == "NB_Keyboard_LED" || name == "Desktop") {
      WriteLog(kLogDebug, "[InitializeService] GetKovaSYS");
      return name;
    }
  }
  WriteLog(kLogDebug, "[InitializeService] GetKovaSYS - none");
  return "none";
}

std::vector<OtherInfoItem> LumoServiceHelper::ParseOtherInfo(const tinyxml2::XMLElement* element) {
  OtherInfo& info = OtherInfoList();
  std::lock_guard<std::mutex> hold(info.lock);
  // Adds to what the list already holds and returns the whole of it, earlier entries included.
  CollectOtherInfo(element, info.list);
  return info.list;
}

std::vector<CapabilityPair> GetOtherInfofromCap(const LumoServiceHelper::Handle& helper) {
  // Declared outside the condition so that the lock lasts to the end of the function. Without a
  // helper the query runs unlocked.
  std::unique_lock<std::recursive_mutex> own;
  if (helper) own = helper->Lock();
  std::u16string answer;
  if (!VyxLumoService::Initialize().QueryAllDeviceCap(answer) || answer.empty()) {
    WriteLog(kLogWarning, kCapFail);
    VyxLumoService::Initialize();
    VyxLumoService::Dispose();
    // The shared list still holds the last successful result; only this caller gets an empty one.
    return {};
  }
  tinyxml2::XMLDocument doc;
  doc.Parse(NarrowAnswer(answer).c_str());
  tinyxml2::XMLPrinter printer;
  doc.Print(&printer);
  WriteLogString(kLogDebug, std::string("GetOtherInfofromCap : ") + printer.CStr());

  OtherInfo& info = OtherInfoList();
  // Taken after the helper's lock, and the order should stay that way. The mutex is not recursive,
  // so calling ParseOtherInfo from here would deadlock; CollectOtherInfo is used directly.
  std::lock_guard<std::mutex> hold(info.lock);
  info.list.clear();
  if (const tinyxml2::XMLElement* root = doc.FirstChildElement()) CollectOtherInfo(root, info.list);
  return info.list;
}

std::vector<int32_t> LumoServiceHelper::CollectDeviceValues() {
  auto own = Lock();
  std::vector<int32_t> colours;
  for (const auto& [name, record] : deviceCaps) {
    (void)name;
    colours.push_back(record.colour);
  }
  return colours;
}

void LumoServiceHelper::RestoreDeviceValues(const std::vector<float>& hues, const std::vector<float>& saturations,
                                            const std::vector<float>& lightnesses) {
  auto own = Lock();
  if (hues.empty() || saturations.empty() || lightnesses.empty()) return;
  // The shortest list sets the limit: with 3 hues, 2 saturations and 3 lightnesses, last is 1, and
  // the third record onwards reuses index 1. The empty test above keeps the subtraction from
  // wrapping below zero.
  const size_t last = std::min({hues.size(), saturations.size(), lightnesses.size()}) - 1;
  size_t i = 0;
  for (auto& [name, record] : deviceCaps) {
    (void)name;
    const size_t at = std::min(i++, last);
    record.hue = hues[at];
    record.saturation = saturations[at];
    record.lightness = lightnesses[at];
  }
}

void LumoServiceHelper::WriteSyncStatus() {
  auto own = Lock();
  for (const auto& [name, inGroup] : deviceGroupStatus) {
    // Both sides of the comparison go through UpperAscii, so the case of a stored DeviceType does
    // not matter. When several names share a category, the last in map order decides.
    const std::wstring category = UpperAscii(GetCategoryByLightingType(Utf8ToWide(name)));
    const wchar_t* value = inGroup ? L"true" : L"false";
    const char* word = inGroup ? "True" : "false";
    if (UpperAscii(ReadIniString(L"NBDTHAL", L"DeviceType", VersionInfoIniPath)) == category) {
      WriteIniString(L"NBDTHAL", L"SyncStatus", value, VersionInfoIniPath);
      WriteLogString(kLogDebug, std::string("[SYNCSTATUS] NBDT ") + word);
    }
    // Every section is visited, however long the list of names grows.
    for (const std::wstring& section : ReadIniSectionNames(DeviceInfoIniPath)) {
      if (UpperAscii(ReadIniString(section, L"DeviceType", DeviceInfoIniPath)) != category) continue;
      WriteIniString(section, L"SyncStatus", value, DeviceInfoIniPath);
      WriteLogString(kLogDebug, "[SYNCSTATUS] " + WideToUtf8(section) + " " + word);
    }
  }
}

void LumoServiceHelper::WriteIngroupSyncStatus(const std::wstring& section) {
  auto own = Lock();
  for (const auto& [name, inGroup] : deviceGroupStatus) {
    const std::wstring category = GetCategoryByLightingType(Utf8ToWide(name));
    const std::wstring deviceType = ReadIniString(section, L"DeviceType", DeviceInfoIniPath);
    // Set whether or not the category matches, but left as it was when the group map is empty.
    CurrentDeviceType = deviceType;
    // This comparison is exact, case included, unlike the one in WriteSyncStatus.
    if (deviceType == category) WriteIniString(section, L"SyncStatus", inGroup ? L"true" : L"false", DeviceInfoIniPath);
  }
}
