// Reading one value of the simulated machine's machine.txt.
#include "scoutline/firmware/machinetext.h"

#include <fstream>

#include "platform/key_value.h"
#include "platform/paths.h"
#include "platform/text.h"

std::optional<std::string> machineValue(std::string_view section, std::string_view key) {
  try {
    if (!platform::IsSimulatedMachine()) return std::nullopt;
    std::ifstream in(platform::MachineFolder() / "machine.txt");
    const std::string wantSection = platform::LowerAscii(section);
    const std::string wantKey = platform::LowerAscii(key);
    std::optional<std::string> found;
    bool inside = false;
    std::string line;
    while (std::getline(in, line)) {
      const platform::KeyValueLine entry = platform::ParseKeyValueLine(line);
      if (entry.kind == platform::KeyValueLine::kSection) {
        inside = platform::LowerAscii(entry.name) == wantSection;
        continue;
      }
      if (!inside || entry.kind != platform::KeyValueLine::kPair || platform::LowerAscii(entry.name) != wantKey) continue;
      std::string value(entry.value);
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      found = value;  // the last one counts
    }
    return found;
  } catch (...) {
    return std::nullopt;
  }
}
