// Reading one value of the simulated machine's machine.txt.
#include "scoutline/firmware/machinetext.h"

#include <cctype>
#include <fstream>

#include "platform/paths.h"

namespace {

// Looks up one value in the simulated machine's text file, which is read afresh on each call.
// Lines are trimmed, a bracketed line switches the wanted section on or off, and key lines count
// only while it is on. Reading goes on after a match, because a later line, even in a repeated
// section, may replace the value.
std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::optional<std::string> machineValue(std::string_view section, std::string_view key) {
  try {
    if (!platform::IsSimulatedMachine()) return std::nullopt;
    std::ifstream in(platform::MachineFolder() / "machine.txt");
    const std::string wantSection = lower(std::string(section));
    const std::string wantKey = lower(std::string(key));
    std::optional<std::string> found;
    bool inside = false;
    std::string line;
    while (std::getline(in, line)) {
      const std::string t = trim(line);
      if (t.empty() || t[0] == '#' || t[0] == ';') continue;
      if (t.front() == '[' && t.back() == ']') {
        inside = lower(trim(std::string_view(t).substr(1, t.size() - 2))) == wantSection;
        continue;
      }
      // The split is at the first '=', so the value itself may contain more of them.
      const size_t eq = t.find('=');
      if (!inside || eq == std::string::npos || lower(trim(std::string_view(t).substr(0, eq))) != wantKey) continue;
      std::string value = trim(std::string_view(t).substr(eq + 1));
      // Quotes preserve outer spaces, since the trimming is already done when the pair comes off.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      found = value;  // the last one counts
    }
    return found;
  } catch (...) {
    // An exception on the way reads as a value that was not given.
    return std::nullopt;
  }
}
