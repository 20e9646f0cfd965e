// The result XML over TinyXML.
#include "scoutline/resultxml.h"

#include <tinyxml.h>

#include <filesystem>

#include "platform/paths.h"
#include "platform/text.h"
#include "scoutline/folders.h"

namespace {

// Builds the detection result as a TinyXML document, saves it and returns its text. XmlStore owns
// the document and lends out a root pointer that is valid only until close. Elements are made
// through find-or-create helpers, so writing the same child twice updates one element.
// writeResultXml runs the sequence: open, fill, print, save, close.
std::string lowerAscii(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool sameKey(const char* key, const char* attribute) {
  // A missing key matches only a missing attribute, so a search without a key passes over keyed
  // siblings.
  if (key == nullptr || attribute == nullptr) return key == nullptr && attribute == nullptr;
  return lowerAscii(key) == lowerAscii(attribute);
}

std::string mapped(const std::string& windowsPath) { return platform::MapWindowsPath(windowsPath).string(); }

}  // namespace

XmlStore::XmlStore() = default;
XmlStore::~XmlStore() = default;

bool XmlStore::open(const std::string& path) {
  close();
  document = std::make_unique<TiXmlDocument>();
  document->InsertEndChild(TiXmlDeclaration("1.0", "UTF-8", "no"));
  document->InsertEndChild(TiXmlElement("root"));
  // This early save makes an unwritable path fail here, before any record is added.
  if (!document->SaveFile(mapped(path).c_str())) {
    close();
    return false;
  }
  // InsertEndChild stores copies, so the root has to be fetched from the document: the declaration
  // is the first child, the root element the second.
  TiXmlNode* first = document->FirstChild();
  TiXmlNode* next = first ? first->NextSibling() : nullptr;
  root = next ? next->ToElement() : nullptr;
  if (root == nullptr) {
    close();
    return false;
  }
  return true;
}

void XmlStore::close() {
  // The pointer leads into the document and must not outlive it.
  root = nullptr;
  document.reset();
}

TiXmlElement* findOrCreateChild(TiXmlElement* parent, const std::string& name, const char* key) {
  if (parent == nullptr) return nullptr;
  // An empty key counts as none, so no empty attribute is written.
  if (key != nullptr && *key == '\0') key = nullptr;
  // TinyXML matches names by case, so search and creation both use the lowered form: "LED_number"
  // is stored as "led_number".
  const std::string lower = lowerAscii(name);
  for (TiXmlElement* e = parent->FirstChildElement(lower.c_str()); e; e = e->NextSiblingElement(lower.c_str()))
    if (sameKey(key, e->Attribute("key"))) return e;
  TiXmlElement made(lower.c_str());
  if (key != nullptr) made.SetAttribute("key", key);
  TiXmlNode* added = parent->InsertEndChild(made);
  return added ? added->ToElement() : nullptr;
}

TiXmlElement* findOrCreateTextChild(TiXmlElement* parent, const std::string& name) {
  TiXmlElement* child = findOrCreateChild(parent, name, nullptr);
  if (child != nullptr && child->FirstChild() == nullptr) child->InsertEndChild(TiXmlText(""));
  return child;
}

bool setChildText(TiXmlElement* element, const std::string& name, const std::string& text) {
  if (element == nullptr) return false;
  TiXmlElement* child = findOrCreateTextChild(element, name);
  if (child == nullptr) return false;
  if (TiXmlNode* first = child->FirstChild()) {
    TiXmlText* node = first->ToText();
    // A child that begins with something other than text is left unchanged.
    if (node == nullptr) return false;
    node->SetValue(text.c_str());
    return true;
  }
  return child->InsertEndChild(TiXmlText(text.c_str())) != nullptr;
}

bool setChildNumber(TiXmlElement* element, const std::string& name, int value) {
  return setChildText(element, name, std::to_string(value));
}

std::string resultXmlPath() {
  std::wstring folder = commonAppDataFolder();
  std::error_code ec;
  std::filesystem::create_directories(platform::MapWindowsPath(folder), ec);
  // create_directory makes a single level, so the outer folder must come first. Errors stay in ec;
  // a folder that could not be made shows up when open fails to save.
  for (const wchar_t* part : {L"\\KOVA", L"\\Scoutline"}) {
    folder += part;
    std::filesystem::create_directory(platform::MapWindowsPath(folder), ec);
  }
  return WideToUtf8(folder) + "\\scoutline.xml";
}

bool deleteResultXml() {
  std::error_code ec;
  // Also false when there was no file to remove.
  return std::filesystem::remove(platform::MapWindowsPath(resultXmlPath()), ec);
}

std::u16string toWide(const std::string& text) {
  std::u16string wide;
  wide.reserve(text.size());
  // Bytes are widened, not decoded: C3 A9 becomes the two units 00C3 00A9. Reading them as
  // unsigned char keeps C3 from sign-extending to FFC3.
  for (unsigned char c : text) wide.push_back(static_cast<char16_t>(c));
  return wide;
}

std::u16string writeResultXml(DeviceRecordList records) {
  XmlStore store;
  const std::string path = resultXmlPath();
  if (!store.open(path)) return {};
  TiXmlElement* root = store.rootElement();
  for (const DeviceRecord* record : records) {
    if (record == nullptr) continue;
    // The type is the key, so a second "DRAM" record reuses the first one's element and overwrites
    // its name, GUID and count.
    TiXmlElement* device = findOrCreateChild(root, "device", record->type.c_str());
    setChildText(device, "LightingDeviceType", record->typeCode);
    setChildText(device, "Name", record->name);
    setChildText(device, "GUID", record->guid);
    setChildNumber(device, "count", record->count);
    if (record->headers != nullptr) {
      setChildNumber(device, "Gen2Support", record->headers->empty() ? 0 : 1);
      int number = 0;
      for (const auto& header : *record->headers) {
        // Numbering starts at 1, and the distinct keys keep the headers from merging into one
        // element.
        TiXmlElement* h = findOrCreateChild(device, "header", std::to_string(++number).c_str());
        setChildText(h, "device_type", header->type == 2 ? "Gen2 LED" : "Gen1 LED");
        setChildNumber(h, "LED_number", header->ledCount);
      }
    } else {
      setChildNumber(device, "Gen2Support", 0);
    }
  }
  TiXmlPrinter printer;
  printer.SetIndent("    ");
  store.doc()->Accept(&printer);
  const std::string text = printer.CStr();
  // Replaces the bare skeleton that open saved; the returned text comes from the printer, not from
  // this file.
  store.doc()->SaveFile(mapped(path).c_str());
  store.close();
  return toWide(text);
}
