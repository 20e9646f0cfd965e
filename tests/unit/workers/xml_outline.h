// Parsed-XML comparison for the answers: a document as one line per element,
// indented by depth, with its attributes in document order and its text, e.g.
//   Name key="Mouse" type="Mouse"
//     item key="HAL" count="1"
//       LocalVersion = "1.0"
// Whitespace between elements does not matter; order, names, attributes and
// texts do. A document that does not parse gives "<not XML>".
#pragma once
#include <tinyxml2.h>

#include <string>

namespace answertest {

inline void OutlineElement(const tinyxml2::XMLElement* element, int depth, std::string& out) {
  out += std::string(static_cast<size_t>(depth) * 2, ' ') + element->Name();
  for (const tinyxml2::XMLAttribute* a = element->FirstAttribute(); a; a = a->Next()) {
    out += std::string(" ") + a->Name() + "=\"" + a->Value() + "\"";
  }
  const char* text = element->GetText();
  if (text && *text) out += std::string(" = \"") + text + "\"";
  out += "\n";
  for (const tinyxml2::XMLElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
    OutlineElement(child, depth + 1, out);
  }
}

// The outline of the elements under "root" (root itself not shown).
inline std::string Outline(const std::string& xml) {
  tinyxml2::XMLDocument doc;
  if (doc.Parse(xml.c_str(), xml.size()) != tinyxml2::XML_SUCCESS) return "<not XML>";
  const tinyxml2::XMLElement* root = doc.RootElement();
  if (!root || std::string(root->Name()) != "root" || root->NextSiblingElement()) return "<no single root>";
  std::string out;
  for (const tinyxml2::XMLElement* child = root->FirstChildElement(); child; child = child->NextSiblingElement()) {
    OutlineElement(child, 0, out);
  }
  return out;
}

}  // namespace answertest
