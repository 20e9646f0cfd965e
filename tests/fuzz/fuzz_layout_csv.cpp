// The layout csv patch: whatever the file holds, it keeps its lines (written
// back with CR LF), a row of fewer than ten fields stays as it was, and a
// longer row keeps every field but the switch (field 4), each followed by ",".
// The switch becomes "0" exactly on the rows of an LED the list says is
// absent (field 10 "LOGO" with a "0" first, field 10 holding "LIGHTBAR" with a
// "0" second) and is kept on every other row. An empty file is left alone;
// an empty list raises before the file is touched.
// Input: one byte for the list's length (0..2), the list, then the file.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/paths.h"
#include "service/devices/family/layout_led_list.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kCsv = "C:\\ProgramData\\Kova\\layout.csv";

std::string Bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> Fields(const std::string& row) {
  std::vector<std::string> fields(1);
  for (const char c : row) {
    if (c == ',') {
      fields.emplace_back();
    } else {
      fields.back().push_back(c);
    }
  }
  return fields;
}

// The lines of a text read in Windows text mode: split at LF, the CR ahead of
// each LF dropped, no line after a final LF.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t from = 0;
  while (from < text.size()) {
    const size_t end = text.find('\n', from);
    if (end == std::string::npos) {
      lines.push_back(text.substr(from));
      break;
    }
    std::string line = text.substr(from, end - from);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    from = end + 1;
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  const std::string list(input.Take(input.Byte() % 3));
  const std::string text(input.Rest());
  const fs::path file = platform::MapWindowsPath(std::string_view(kCsv));
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(text.data(), static_cast<std::streamsize>(text.size()));

  if (list.empty()) {
    bool raised = false;
    try {
      ApplyLedListToLayoutCsv(kCsv, list);
    } catch (const std::out_of_range&) {
      raised = true;
    }
    fuzz::Require(raised && Bytes(file) == text, "an empty list raises and leaves the file alone");
    return 0;
  }
  ApplyLedListToLayoutCsv(kCsv, list);
  const std::string written = Bytes(file);
  if (text.empty()) {
    fuzz::Require(written.empty(), "an empty file is left alone");
    return 0;
  }
  fuzz::Require(written.size() >= 2 && written.compare(written.size() - 2, 2, "\r\n") == 0,
                "every line is written with CR LF");
  // Every written line ends in CR LF: split at LF, exactly one CR goes.
  std::vector<std::string> after;
  for (size_t from = 0; from < written.size();) {
    const size_t end = written.find('\n', from);
    after.push_back(written.substr(from, end - 1 - from));
    from = end + 1;
  }
  const std::vector<std::string> before = Lines(text);
  fuzz::Require(after.size() == before.size(), "the file keeps its lines");
  const bool logoAbsent = list[0] == '0';
  const bool barAbsent = list.size() > 1 && list[1] == '0';
  for (size_t i = 0; i < before.size(); ++i) {
    const std::vector<std::string> was = Fields(before[i]);
    if (was.size() < 10) {
      fuzz::Require(after[i] == before[i], "a short row stays as it was");
      continue;
    }
    fuzz::Require(!after[i].empty() && after[i].back() == ',', "a long row's fields are each followed by a comma");
    const std::vector<std::string> now = Fields(after[i].substr(0, after[i].size() - 1));
    fuzz::Require(now.size() == was.size(), "a long row keeps its fields");
    for (size_t f = 0; f < was.size(); ++f) {
      if (f != 3) fuzz::Require(now[f] == was[f], "only the switch field may change");
    }
    const bool absent = (logoAbsent && was[9] == "LOGO") || (barAbsent && was[9].find("LIGHTBAR") != std::string::npos);
    fuzz::Require(now[3] == (absent ? std::string("0") : was[3]), "the switch is off exactly for an absent LED");
  }
  return 0;
}
