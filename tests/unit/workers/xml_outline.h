// Parsed-XML comparison for the answers: a document as one line per element,
// indented by depth, with its attributes in document order and its text, e.g.
//   Name key="Mouse" type="Mouse"
//     item key="HAL" count="1"
//       LocalVersion = "1.0"
// Whitespace between elements does not matter; order, names, attributes and
// texts do. A document that does not parse gives "<not XML>".
#pragma once
#include <tinyxml2.h>

#include <cstdint>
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

// True when `text` is UTF-8 holding only characters XML 1.0 allows (Char of
// the XML 1.0 grammar), as a strict reader demands.
inline bool OnlyXmlChars(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    uint32_t c = 0;
    size_t extra = 0;
    if (lead < 0x80) {
      c = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      c = lead & 0x1F, extra = 1;
    } else if ((lead & 0xF0) == 0xE0) {
      c = lead & 0x0F, extra = 2;
    } else if ((lead & 0xF8) == 0xF0) {
      c = lead & 0x07, extra = 3;
    } else {
      return false;
    }
    if (i + extra >= text.size()) return false;  // cut short
    for (size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      c = c << 6 | (next & 0x3F);
    }
    static constexpr uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
    if (c < kSmallest[extra]) return false;  // an overlong form
    const bool allowed = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
                         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
    if (!allowed) return false;
    i += 1 + extra;
  }
  return true;
}

}  // namespace answertest
