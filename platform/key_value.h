// The one reader of "key=value" lines, for the small description and record
// files of the platform layer and the simulated machine: a blank line or a
// comment, a "[section]" header, or a pair split at its first '='.
#pragma once
#include <string_view>

namespace platform {

struct KeyValueSyntax {
  bool trim = true;                  // blanks around the line, names and values go
  bool sections = true;              // "[name]" is a section header (else an ordinary line)
  std::string_view comments = "#;";  // a line starting with one of these is a comment
};

struct KeyValueLine {
  enum Kind { kSkip, kSection, kPair } kind = kSkip;  // kSkip: blank, comment or no '='
  std::string_view name;   // section name (inside the brackets) or key
  std::string_view value;  // the pair's value
};

// Views into `line`. A trailing '\r' is always dropped.
KeyValueLine ParseKeyValueLine(std::string_view line, const KeyValueSyntax& syntax = {});

}  // namespace platform
