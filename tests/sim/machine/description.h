// The text form of a simulated machine (machine/machine.txt) and of the
// scenarios it is built from: sections "[kind argument]" holding "key = value"
// lines, comments on lines of their own. docs/simulated-machine.md has the
// format; this is only its reader.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

struct Entry {
  std::string key;    // lower case
  std::string value;  // trimmed, surrounding quotes removed
  int line = 0;
};

struct Section {
  std::string kind;      // lower case first word of the header
  std::string argument;  // the rest of the header, trimmed
  int line = 0;
  std::vector<Entry> entries;
  std::vector<std::string> lines;  // the section's own text lines, header included

  // The last value of `key`, if any.
  std::optional<std::string> Find(std::string_view key) const;
  std::string Get(std::string_view key, std::string_view fallback = {}) const;
  // Every value of a repeatable key, in order.
  std::vector<const Entry*> All(std::string_view key) const;
};

struct Description {
  std::string name;  // file name, for messages
  std::vector<Section> sections;
  std::vector<std::string> errors;

  const Section* Find(std::string_view kind, std::string_view argument = {}) const;
  std::vector<const Section*> OfKind(std::string_view kind) const;
};

Description ParseDescription(std::string_view text, std::string name);
Description ReadDescription(const std::string& path);

// "0x1F", "31", "16M", "64K" (K/M/G are powers of 1024).
bool ParseNumber(std::string_view text, uint64_t& value);
// "5F 53 4D 5F" or "5F534D5F"; blanks and commas separate.
bool ParseHexBytes(std::string_view text, std::vector<uint8_t>& bytes);
// "yes"/"no", "true"/"false", "on"/"off", "1"/"0".
bool ParseFlag(std::string_view text, bool& value);

// Copies the bytes of every "<prefix><offset> = hex bytes" line of the section
// into `image` at that offset. False, with `error` naming the line and `hint`
// after it, at the first line whose offset or bytes do not fit.
bool ApplyByteLines(const Section& section, std::string_view prefix, std::vector<uint8_t>& image, std::string& error,
                    std::string_view hint = {});

std::string Lower(std::string_view text);
std::string Trim(std::string_view text);

}  // namespace sim
