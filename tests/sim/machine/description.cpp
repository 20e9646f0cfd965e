// Reader of the simulated machine's text form.
#include "description.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace sim {

std::string Lower(std::string_view text) {
  std::string out(text);
  // The cast matters because tolower is undefined for negative values, which a plain char above
  // 127 can have.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string Trim(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  return std::string(text.substr(b, e - b));
}

std::optional<std::string> Section::Find(std::string_view key) const {
  // Searches from the end so that a repeated key yields its last value. The comparison is exact
  // and stored keys are in lower case, so the key must be passed in lower case.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it)
    if (it->key == key) return it->value;
  return std::nullopt;
}

std::string Section::Get(std::string_view key, std::string_view fallback) const {
  auto v = Find(key);
  return v ? *v : std::string(fallback);
}

// The pointers refer into this section's entries, so they are good only while the section exists
// and its entries are not changed.
std::vector<const Entry*> Section::All(std::string_view key) const {
  std::vector<const Entry*> out;
  for (const auto& e : entries)
    if (e.key == key) out.push_back(&e);
  return out;
}

// Returns the first match in file order. An empty argument matches any section of the kind;
// arguments are compared without regard to case, but the kind must be given in lower case.
const Section* Description::Find(std::string_view kind, std::string_view argument) const {
  for (const auto& s : sections)
    if (s.kind == kind && (argument.empty() || Lower(s.argument) == Lower(argument))) return &s;
  return nullptr;
}

std::vector<const Section*> Description::OfKind(std::string_view kind) const {
  std::vector<const Section*> out;
  for (const auto& s : sections)
    if (s.kind == kind) out.push_back(&s);
  return out;
}

// Problems are collected in errors with their line number and parsing goes on, so one pass reports
// them all and still returns what could be read.
Description ParseDescription(std::string_view text, std::string name) {
  Description d;
  d.name = std::move(name);
  std::istringstream in{std::string(text)};
  std::string raw;
  int number = 0;
  while (std::getline(in, raw)) {
    ++number;
    // Lines are split at the newline only, so text with CRLF endings would otherwise keep a
    // carriage return in the stored lines.
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    const std::string line = Trim(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') {
      // Comments and blank lines are kept as part of the section they follow; those before the
      // first header have no section and are dropped.
      if (!d.sections.empty()) d.sections.back().lines.push_back(raw);
      continue;
    }
    if (line[0] == '[') {
      if (line.back() != ']') {
        d.errors.push_back(d.name + ":" + std::to_string(number) + ": section header without ']'");
        continue;
      }
      const std::string inner = Trim(std::string_view(line).substr(1, line.size() - 2));
      const size_t blank = inner.find_first_of(" \t");
      // For "[gpu helpers]" the blank is at 3, giving kind "gpu" and argument "helpers". Without a
      // blank, the whole text is the kind and the argument stays empty.
      Section s;
      s.kind = Lower(inner.substr(0, blank));
      s.argument = blank == std::string::npos ? std::string() : Trim(std::string_view(inner).substr(blank));
      s.line = number;
      s.lines.push_back(raw);
      // The section is still added after the error, so the keys below it do not end up in the
      // section before.
      if (s.kind.empty()) d.errors.push_back(d.name + ":" + std::to_string(number) + ": empty section header");
      d.sections.push_back(std::move(s));
      continue;
    }
    // Splits at the first equals sign, so a value may contain more of them.
    const size_t eq = line.find('=');
    if (eq == std::string::npos || d.sections.empty()) {
      d.errors.push_back(d.name + ":" + std::to_string(number) + ": expected 'key = value' inside a section");
      continue;
    }
    Entry e;
    e.key = Lower(Trim(std::string_view(line).substr(0, eq)));
    e.value = Trim(std::string_view(line).substr(eq + 1));
    // Runs after trimming, so blanks inside the quotes survive. The size check keeps a lone quote
    // from counting as both the opening and the closing one.
    if (e.value.size() >= 2 && e.value.front() == '"' && e.value.back() == '"')
      e.value = e.value.substr(1, e.value.size() - 2);
    e.line = number;
    d.sections.back().entries.push_back(std::move(e));
    d.sections.back().lines.push_back(raw);
  }
  return d;
}

Description ReadDescription(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // An unreadable file gives a description with one error and no sections, so a caller that only
  // looks for sections sees an empty machine.
  if (!in) {
    Description d;
    d.name = path;
    d.errors.push_back(path + ": cannot be read");
    return d;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  return ParseDescription(ss.str(), path);
}

// The value is written only on success, so on false the caller keeps what it had.
bool ParseNumber(std::string_view text, uint64_t& value) {
  std::string t = Lower(Trim(text));
  if (t.empty()) return false;
  uint64_t scale = 1;
  // The suffix is removed before the digits are read: "64K" leaves 64 with scale 1024 and gives
  // 65536. A suffix with no digits before it is refused below.
  if (t.back() == 'k' || (t.back() == 'm' && t.rfind("0x", 0) != 0) || t.back() == 'g') {
    scale = t.back() == 'k' ? 1024ull : t.back() == 'm' ? 1024ull * 1024 : 1024ull * 1024 * 1024;
    t.pop_back();
  }
  int base = 10;
  if (t.rfind("0x", 0) == 0) {
    base = 16;
    t = t.substr(2);
  }
  if (t.empty()) return false;
  uint64_t v = 0;
  for (char c : t) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else return false;
    // Tests before multiplying, as unsigned arithmetic would wrap silently. The division is
    // rearranged from v * base + digit <= UINT64_MAX.
    if (v > (UINT64_MAX - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base)) return false;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
  }
  if (scale != 1 && v > UINT64_MAX / scale) return false;
  value = v * scale;
  return true;
}

// Bytes are converted only after the whole text has been checked, so a failure adds nothing. On
// success they are appended to what the vector already holds.
bool ParseHexBytes(std::string_view text, std::vector<uint8_t>& bytes) {
  std::string digits;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c)) || c == ',') {
      // The running total is enough to check each group, because every earlier group has already
      // been found even.
      if (digits.size() % 2 != 0) return false;  // "5 F" is a mistake, not 0x5F
      continue;
    }
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    digits.push_back(c);
  }
  if (digits.size() % 2 != 0) return false;
  for (size_t i = 0; i < digits.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return true;
}

bool ParseFlag(std::string_view text, bool& value) {
  const std::string t = Lower(Trim(text));
  // The comma operator stores the flag and then returns true; for an unknown word the flag is left
  // unchanged.
  if (t == "yes" || t == "true" || t == "on" || t == "1") return value = true, true;
  if (t == "no" || t == "false" || t == "off" || t == "0") return value = false, true;
  return false;
}

// Lines are applied in order, so a later one overwrites an overlapping earlier one. Those before a
// bad line have already changed the image when false is returned.
bool ApplyByteLines(const Section& section, std::string_view prefix, std::vector<uint8_t>& image, std::string& error,
                    std::string_view hint) {
  for (const auto& e : section.entries) {
    if (e.key.rfind(prefix, 0) != 0) continue;
    uint64_t at = 0;
    std::vector<uint8_t> bytes;
    // The offset is compared with the size before it is subtracted, so the subtraction cannot
    // wrap. In a 16-byte image, offset 14 takes two bytes but not three.
    if (!ParseNumber(std::string_view(e.key).substr(prefix.size()), at) || !ParseHexBytes(e.value, bytes) ||
        at > image.size() || bytes.size() > image.size() - at) {
      error = "bad '" + e.key + "' line" + std::string(hint);
      return false;
    }
    std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<long>(at));
  }
  return true;
}

}  // namespace sim
