// The lighting helper's life (one shared, process-wide object) and its
// outgoing side: the effect profile, the sync-group document, the engine text
// and the scripts.
#include "service/lighting/lumo_service_helper.h"

#include <cstdio>
#include <exception>
#include <mutex>

#include <tinyxml2.h>

#include "platform/paths.h"
#include "platform/regular_file.h"
#include "platform/text.h"
#include "service/host/device_types.h"
#include "service/host/log.h"
#include "service/host/state.h"
#include "service/host/versions.h"
#include "service/lighting/lighting_document.h"
#include "service/lighting/vyx_lumo_service.h"

namespace {

// Making and forgetting the process-wide helper happen one at a time.
std::mutex& InstanceLock() {
  static std::mutex lock;
  return lock;
}

// The lighting service reads the engine's names with order 0.
bool IsSystemDevice(const std::string& name) {
  return name == "Desktop" || name == "NB_Keyboard" || name == "NB_Keyboard_LED";
}

std::string FormatFloat(float value) {
  char text[64];
  std::snprintf(text, sizeof text, "%f", static_cast<double>(value));
  return text;
}

// A document of the service's own calls: header "KOVA_LUMO", the format
// version and the function id.
class ServiceDocument : public LightingDocument {
 public:
  ServiceDocument(const char* version, const char* funcid) : LightingDocument("KOVA_LUMO", version, "funcid", funcid) {}
};

// An attribute "key" with an empty value is left out.
void SetKey(tinyxml2::XMLElement* element, const std::string& key) {
  if (!key.empty()) element->SetAttribute("key", key.c_str());
}

// The script of a script operation: the argument itself when it is an XML
// document, otherwise the file it names.
std::u16string ResolveScript(const std::string& script) {
  if (LumoServiceHelper::IsXmlText(script)) return WidenBytes(script);
  return platform::WideToUtf16(LumoServiceHelper::ReadScriptFile(script));
}

void LogSendFailure(bool sent, const char* operation) {
  if (!sent) {
    WriteLogString(kLogWarning, std::string("[LumoServiceHelper::") + operation + "] Fail to let LS set profile.");
  }
}

}  // namespace

std::u16string WidenBytes(const std::string& bytes) {
  std::u16string wide;
  wide.reserve(bytes.size());
  for (char byte : bytes) {
    wide.push_back(static_cast<char16_t>(static_cast<int16_t>(static_cast<signed char>(byte))));
  }
  return wide;
}

// ---- Life ----

LumoServiceHelper::Handle LumoServiceHelper::GetInstance() {
  std::lock_guard<std::mutex> hold(InstanceLock());
  Handle helper = lumoServiceHelperInstance.Get();
  if (helper) return helper;
  helper = std::make_shared<LumoServiceHelper>();
  {
    auto own = helper->Lock();
    helper->GetDeviceCap();
    helper->GetDeviceStatus();
  }
  lumoServiceHelperInstance.Set(helper);
  return helper;
}

void LumoServiceHelper::Release() {
  Handle forgotten;
  std::lock_guard<std::mutex> hold(InstanceLock());
  forgotten = lumoServiceHelperInstance.Get();
  if (!forgotten) return;
  VyxLumoService::Initialize();
  VyxLumoService::Dispose();
  lumoServiceHelperInstance.Set(nullptr);
  // `forgotten` lets go here; threads still holding a handle keep the object.
}

// ---- Outgoing ----

void LumoServiceHelper::SetMode(int32_t value) {
  auto own = Lock();
  mode = value;
}

std::string LumoServiceHelper::ProfileDocument() {
  auto own = Lock();
  ServiceDocument doc("1.1", "17");
  tinyxml2::XMLElement* device = doc.Parent(doc.Root(), "device");
  SetKey(device, "Group");
  doc.Leaf(device, "isenabled", "1");
  tinyxml2::XMLElement* scene = doc.Parent(device, "scene");
  doc.Leaf(scene, "state", "S0");
  tinyxml2::XMLElement* modeElement = doc.Parent(scene, "mode");
  SetKey(modeElement, std::to_string(mode));
  doc.Leaf(modeElement, "iscolorsynced", "0");
  doc.Leaf(modeElement, "singlecolor", "0");
  doc.Leaf(modeElement, "color_type", "Plain");
  doc.Leaf(modeElement, "start_end_color_cycle_start", "0.000000");
  doc.Leaf(modeElement, "start_end_color_cycle_end", "1.000000");
  doc.Leaf(modeElement, "start_end_color_cycle_range", "1.000000");
  doc.Leaf(modeElement, "start_to_end_or_end_to_start", "1");
  tinyxml2::XMLElement* order = doc.Parent(modeElement, "effect_path_order");
  int counter = 1;
  for (const auto& [name, inGroup] : deviceGroupStatus) {
    (void)inGroup;
    SetKey(doc.Leaf(order, "order", IsSystemDevice(name) ? "0" : std::to_string(counter)), name);
    ++counter;
  }
  doc.Leaf(modeElement, "effect_speed", std::to_string(effectSpeed));
  if (mode == 18) {
    doc.Leaf(modeElement, "thermal_threshold_one", std::to_string(thermalThresholdOne));
    doc.Leaf(modeElement, "thermal_threshold_two", std::to_string(thermalThresholdTwo));
    doc.Leaf(modeElement, "thermal_value_type", "Thermal");
  }
  for (const auto& [name, record] : deviceCaps) {
    (void)name;
    tinyxml2::XMLElement* led = doc.Parent(modeElement, "led");
    SetKey(led, record.name);
    doc.Leaf(led, "color", std::to_string(record.colour));
    doc.Leaf(led, "hue", FormatFloat(record.hue));
    doc.Leaf(led, "saturation", FormatFloat(record.saturation));
    doc.Leaf(led, "lightness", FormatFloat(record.lightness));
    // The record has no speed of its own: the saturation goes again.
    doc.Leaf(led, "speed", FormatFloat(record.saturation));
    doc.Leaf(led, "direction", std::to_string(record.direction));
    doc.Leaf(led, "hashue2", "0");
    doc.Leaf(led, "hue2", record.hue2 == 0.0f ? "0" : "1");
  }
  return doc.Print();
}

bool LumoServiceHelper::SendXmlToService() {
  auto own = Lock();
  const bool sent = VyxLumoService::Initialize().SetProfile(u"1", WidenBytes(ProfileDocument()));
  LogSendFailure(sent, "SendXmlToService");
  return sent;
}

bool LumoServiceHelper::IngroupDevice(const std::vector<std::string>& list) {
  auto own = Lock();
  ServiceDocument doc("1.2", "7");
  tinyxml2::XMLElement* devices = doc.Parent(doc.Root(), "devicelist");
  // Pairs of (category, in-group text); an unpaired last element is ignored.
  for (size_t b = 0; b + 1 < list.size(); b += 2) {
    WriteLogString(kLogDebug, "[ModifyGroup] " + list[b] + " " + list[b + 1]);
    tinyxml2::XMLElement* device = doc.Parent(devices, "device");
    device->SetAttribute("key", GetLightingTypeByCategory(list[b]).c_str());
    doc.Leaf(device, "ingroup", list[b + 1]);
  }
  const bool sent = VyxLumoService::Initialize().SetProfile(u"1", WidenBytes(doc.Print()));
  LogSendFailure(sent, "IngroupDevice");
  return sent;
}

bool LumoServiceHelper::setEngine(const std::wstring& engine) {
  auto own = Lock();
  const bool sent = VyxLumoService::Initialize().SetEngine(platform::WideToUtf16(engine));
  LogSendFailure(sent, "setEngine");
  return sent;
}

bool LumoServiceHelper::SendLuaToService(const std::string& script, int64_t value) {
  auto own = Lock();
  const bool sent = VyxLumoService::Initialize().SetScript(ResolveScript(script), static_cast<int32_t>(value));
  LogSendFailure(sent, "SendLuaToService");
  return sent;
}

bool LumoServiceHelper::StartPreview(const std::string& script, int64_t value) {
  auto own = Lock();
  const bool sent = VyxLumoService::Initialize().StartEngine(ResolveScript(script), 1, static_cast<int32_t>(value));
  LogSendFailure(sent, "StartPreview");
  return sent;
}

bool LumoServiceHelper::EndPreview(const std::string& script, int64_t value) {
  auto own = Lock();
  const bool sent = VyxLumoService::Initialize().StartEngine(ResolveScript(script), 0, static_cast<int32_t>(value));
  LogSendFailure(sent, "EndPreview");
  return sent;
}

bool LumoServiceHelper::IsXmlText(const std::string& text) {
  tinyxml2::XMLDocument doc;
  return doc.Parse(text.c_str(), text.size()) == tinyxml2::XML_SUCCESS;
}

std::wstring LumoServiceHelper::ReadScriptFile(const std::string& path) {
  // Only a regular file is read: a FIFO or a device would hold the thread.
  std::string bytes;
  const bool read = platform::ReadRegularFile(platform::MapWindowsPath(std::string_view(path)), bytes);
  if (IsVersionAbove(VidodezPreviewVersion.Get(), L"1.3.5")) {
    if (!read) return {};
    try {
      size_t from = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
      // The conversion stops at the first NUL byte.
      const size_t end = bytes.find('\0', from);
      return Utf8ToWide(std::string_view(bytes).substr(from, end == std::string::npos ? std::string::npos : end - from));
    } catch (const std::exception& error) {
      WriteLogString(kLogDebug, std::string("Fail to open file and convert to wide string: ") + error.what());
      return {};
    }
  }
  // Read as text: CR LF arrives as LF, and a leading byte-order mark is dropped.
  if (!read) return {};
  try {
    std::wstring text = Utf8ToWide(bytes);
    std::wstring lines;
    lines.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') continue;
      lines.push_back(text[i]);
    }
    if (!lines.empty() && (lines.front() == 0xFEFF || lines.front() == 0xFFFE)) lines.erase(0, 1);
    return lines;
  } catch (...) {
    return {};
  }
}
