// Character references for the documents sent to the lighting service.
#include "service/host/xml_text.h"

// Two flags follow the markup in one pass. Quotes count only inside a tag, so a '"' in element
// text opens no value, and a '>' inside a value does not end the tag.
std::string WithCharacterReferences(const std::string& printed) {
  std::string out;
  out.reserve(printed.size());
  bool inTag = false;
  bool inValue = false;
  for (const char c : printed) {
    if (c == '\r') {
      out += "&#13;";
      continue;
    }
    if (inValue && (c == '\t' || c == '\n')) {
      out += c == '\t' ? "&#9;" : "&#10;";
      continue;
    }
    if (!inTag) {
      inTag = c == '<';
    } else if (c == '"') {
      inValue = !inValue;
    } else if (!inValue && c == '>') {
      inTag = false;
    }
    out += c;
  }
  return out;
}
