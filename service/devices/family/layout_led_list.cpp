/*
 * Switches off the layout csv rows of LEDs that the machine's LED list marks as absent. The list
 * becomes two flags, the whole csv is read into memory and patched row by row, and the result goes
 * to a temporary file that takes the original's place by a rename. Nothing is written until at
 * least one line has been read.
 */
#include "service/devices/family/layout_led_list.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "platform/paths.h"
#include "service/host/log.h"
#include "service/host/text_helpers.h"

namespace {

constexpr const char* kTag = "[ApplyLedListToLayoutCsv] ";
constexpr size_t kLedNameField = 9;  // field 10
constexpr size_t kSwitchField = 3;   // field 4
constexpr size_t kRowFields = 10;

// The lines of the file as Windows text mode gives them: a CR that ends a line
// belongs to the line break, not to the last field.
bool ReadLines(const std::filesystem::path& file, std::vector<std::string>& lines) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    // A last line without a line break stops at end of file, so a CR there is data and stays.
    if (!in.eof() && !line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
  }
  return true;
}

// With logoOff, the row 1,2,3,1,5,6,7,8,9,LOGO has index 3 set to 0 and comes back as
// 1,2,3,0,5,6,7,8,9,LOGO and a closing comma.
std::string PatchRow(const std::string& line, bool logoOff, bool barOff) {
  std::vector<std::string> fields = SplitString(line, ",");
  if (fields.size() < kRowFields) return line;
  const std::string& ledName = fields[kLedNameField];
  if (logoOff && ledName == "LOGO") {
    fields[kSwitchField] = "0";
  } else if (barOff && ledName.find("LIGHTBAR") != std::string::npos) {
    fields[kSwitchField] = "0";
  }
  std::string row;
  for (const std::string& field : fields) row += field + ",";
  return row;
}

bool ReplaceFile(const std::filesystem::path& file, const std::vector<std::string>& lines) {
  std::filesystem::path temporary = file;
  temporary += ".vpa-tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    for (const std::string& line : lines) out << line << "\r\n";
    out.flush();
    // The flush has brought buffered write errors into the stream state, so a full disk is caught
    // here, before the rename could put a cut-off file over the csv.
    if (!out) {
      out.close();
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      return false;
    }
  }
  std::error_code error;
  std::filesystem::rename(temporary, file, error);
  if (error) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return false;
  }
  return true;
}

}  // namespace

void ApplyLedListToLayoutCsv(const std::string& csvPath, const std::string& ledList) {
  // An empty list is the caller's mistake; say so before anything is touched.
  const bool logoOff = ledList.at(0) == '0';
  // A one-character list leaves the light bar rows alone; "10" switches off only those rows, "01"
  // only the logo rows.
  const bool barOff = ledList.size() > 1 && ledList[1] == '0';

  const std::filesystem::path file = platform::MapWindowsPath(std::string_view(csvPath));
  std::vector<std::string> lines;
  if (!ReadLines(file, lines)) {
    WriteLogString(kLogWarning, kTag + csvPath + " cannot be read");
    return;
  }
  if (lines.empty()) {
    WriteLogString(kLogWarning, kTag + csvPath + " holds no line");
    return;
  }
  for (std::string& line : lines) line = PatchRow(line, logoOff, barOff);
  if (!ReplaceFile(file, lines)) WriteLogString(kLogError, kTag + csvPath + " cannot be rewritten; left as it was");
}
