// The XML documents the lighting service and its engine read: a root with a
// header word, the format version and the function id, then the call's own
// elements. Every element without a text of its own gets an empty one, which
// keeps tinyxml2 printing it with a separate closing tag, as the service has
// always received it.
#pragma once
#include <string>

#include <tinyxml2.h>

class LightingDocument {
 public:
  // <root><header>header</header><version>version</version><idName>id</idName>...
  LightingDocument(const char* header, const char* version, const char* idName, const std::string& id);
  LightingDocument(const LightingDocument&) = delete;
  LightingDocument& operator=(const LightingDocument&) = delete;

  tinyxml2::XMLElement* Root() { return root_; }
  // An element that holds children.
  tinyxml2::XMLElement* Parent(tinyxml2::XMLElement* parent, const char* name);
  // An element that holds a text.
  tinyxml2::XMLElement* Leaf(tinyxml2::XMLElement* parent, const char* name, const std::string& text);
  // The text sent: what the service reads from it is what was set (characters
  // the printer would alter go as character references).
  std::string Print();

 private:
  tinyxml2::XMLDocument doc_;
  tinyxml2::XMLElement* root_ = nullptr;
};
