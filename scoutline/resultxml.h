// The result XML of a detection: one "device" element per record type under
// "root", written to C:\ProgramData\KOVA\Scoutline\scoutline.xml and handed to
// the caller as text. Each run builds a fresh document and overwrites the file.
#pragma once
#include <memory>
#include <string>

#include "scoutline/devicerecord.h"

class TiXmlDocument;
class TiXmlElement;

class XmlStore {
 public:
  XmlStore();
  ~XmlStore();
  XmlStore(const XmlStore&) = delete;
  XmlStore& operator=(const XmlStore&) = delete;

  // Starts a fresh document (declaration and "root") and saves it to `path`
  // (a Windows path text); false when it cannot be saved.
  bool open(const std::string& path);
  void close();
  TiXmlElement* rootElement() const { return root; }
  TiXmlDocument* doc() const { return document.get(); }

 private:
  std::unique_ptr<TiXmlDocument> document;
  TiXmlElement* root = nullptr;
};

// Child element by lower-cased name and "key" attribute (ASCII case-blind),
// made at the end of parent when missing. Null parent: null.
TiXmlElement* findOrCreateChild(TiXmlElement* parent, const std::string& name, const char* key);
TiXmlElement* findOrCreateTextChild(TiXmlElement* parent, const std::string& name);
bool setChildText(TiXmlElement* element, const std::string& name, const std::string& text);
bool setChildNumber(TiXmlElement* element, const std::string& name, int value);

// The Windows path text of the result file; its folders are created.
std::string resultXmlPath();
bool deleteResultXml();
// The document's text, one UTF-16 unit per UTF-8 byte; empty on failure.
std::u16string writeResultXml(DeviceRecordList records);
// One unit per byte, so that narrowing each unit to its low byte gives back
// the exact bytes.
std::u16string toWide(const std::string& text);
