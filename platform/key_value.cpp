// ParseKeyValueLine.
#include "platform/key_value.h"

#include "platform/text.h"

namespace platform {

// Strips the line end and outer blanks first, then tests for comment, section and pair in that
// order; whatever matches none stays kSkip.
KeyValueLine ParseKeyValueLine(std::string_view line, const KeyValueSyntax& syntax) {
  // Dropped even when trim is off, since a '\r' left at the end would hide a closing ']'.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (syntax.trim) line = TrimAscii(line);
  KeyValueLine out;
  if (line.empty() || syntax.comments.find(line.front()) != std::string_view::npos) return out;
  if (syntax.sections && line.front() == '[' && line.back() == ']' && line.size() >= 2) {
    out.kind = KeyValueLine::kSection;
    out.name = line.substr(1, line.size() - 2);
    if (syntax.trim) out.name = TrimAscii(out.name);
    return out;
  }
  // "a=b=c" gives "a" and "b=c"; "=x" is still a pair, with an empty name.
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) return out;
  out.kind = KeyValueLine::kPair;
  out.name = line.substr(0, eq);
  out.value = line.substr(eq + 1);
  if (syntax.trim) {
    out.name = TrimAscii(out.name);
    out.value = TrimAscii(out.value);
  }
  return out;
}

}  // namespace platform
