// The keyboard-layout csv patch: rows of the logo and light-bar LEDs switched
// off as the LED list says, on LF and CR LF files.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "records_fixture.h"
#include "service/devices/family/layout_led_list.h"
#include "service/host/text_helpers.h"

namespace {

const std::wstring kCsvWindowsPath = L"C:\\ProgramData\\Kova\\Vyx Pulse Agent\\DeviceContent\\KX717\\KX717_US.csv";

class LayoutLedList : public RecordsTest {
 protected:
  static std::string Fixture() { return ReadFile(std::filesystem::path(VYX_FIXTURES_DIR) / "devices" / "layout.csv"); }
  static std::string WithCrLf(const std::string& text) {
    std::string out;
    for (char c : text) {
      if (c == '\n') out += '\r';
      out += c;
    }
    return out;
  }
  std::filesystem::path Csv() const { return Local(kCsvWindowsPath); }
  static std::string CsvPath() { return WideToUtf8(kCsvWindowsPath); }
  // Field 4 of each row in the file, with the file's lines as CR LF lines.
  std::vector<std::string> Lines() const {
    const std::string text = ReadFile(Csv());
    std::vector<std::string> lines = SplitString(text, "\r\n");
    EXPECT_EQ(lines.back(), "");  // every line ends in CR LF
    lines.pop_back();
    return lines;
  }
};

// The fixture's rows with field 4 of the logo row and of the light-bar rows
// as given, every row of ten fields or more ending in a comma.
std::vector<std::string> Expected(char logo, char bar) {
  const std::string l(1, logo), b(1, bar);
  return {
      "KEY,Row,Col,On,R,G,B,X,Y,Name,",
      "1,0,0,1,255,255,255,10,10,ESC,",
      "2,0,1," + l + ",255,255,255,20,10,LOGO,",
      "3,0,2,1,255,255,255,30,10,LOGO2,",
      "4,5,0," + b + ",255,255,255,10,60,LIGHTBAR_L,",
      "5,5,1," + b + ",255,255,255,20,60,FRONT_LIGHTBAR_R,",
      "6,5,2," + b + ",255,255,255,30,60,LIGHTBAR,extra,,",
      "short,row",
      "",
      "7,6,0,1,255,255,255,40,70,LOGOTYPE,",
  };
}

TEST_F(LayoutLedList, SwitchesRowsOffAsTheListSays) {
  struct Case {
    const char* ledList;
    char logo;
    char bar;
  };
  const Case cases[] = {{"00", '0', '0'}, {"01", '0', '1'}, {"10", '1', '0'}, {"11", '1', '1'},
                        {"1", '1', '1'},  {"0", '0', '1'},  {"0x", '0', '1'}, {"00extra", '0', '0'}};
  for (const bool crlf : {false, true}) {
    for (const Case& c : cases) {
      const std::string what = std::string(c.ledList) + (crlf ? " on CR LF" : " on LF");
      WriteFile(Csv(), crlf ? WithCrLf(Fixture()) : Fixture());
      ApplyLedListToLayoutCsv(CsvPath(), c.ledList);
      EXPECT_EQ(Lines(), Expected(c.logo, c.bar)) << what;
    }
  }
}

TEST_F(LayoutLedList, PatchedFileIsStableUnderARepeat) {
  WriteFile(Csv(), Fixture());
  ApplyLedListToLayoutCsv(CsvPath(), "00");
  const std::string once = ReadFile(Csv());
  ApplyLedListToLayoutCsv(CsvPath(), "00");
  // Every long row gains one more comma (an empty eleventh field), nothing else.
  std::vector<std::string> expected = Expected('0', '0');
  for (std::string& line : expected) {
    if (SplitString(line, ",").size() >= 10) line += ",";
  }
  EXPECT_EQ(Lines(), expected);
  EXPECT_NE(ReadFile(Csv()), once);
}

TEST_F(LayoutLedList, LastLineWithoutNewlineAndLoneCarriageReturns) {
  WriteFile(Csv(), "1,2,3,1,5,6,7,8,9,LOGO\r\n1,2,3,1,5,6,7,8,9,LOGO\r");
  ApplyLedListToLayoutCsv(CsvPath(), "0");
  // The CR of the last line is no line break: that field is "LOGO\r".
  EXPECT_EQ(ReadFile(Csv()), "1,2,3,0,5,6,7,8,9,LOGO,\r\n1,2,3,1,5,6,7,8,9,LOGO\r,\r\n");
}

TEST_F(LayoutLedList, EmptyListRaisesAndLeavesTheFile) {
  WriteFile(Csv(), Fixture());
  EXPECT_THROW(ApplyLedListToLayoutCsv(CsvPath(), ""), std::out_of_range);
  EXPECT_EQ(ReadFile(Csv()), Fixture());
  // Raised before the file is looked at: also for a file that is not there.
  EXPECT_THROW(ApplyLedListToLayoutCsv("C:\\nowhere\\missing.csv", ""), std::out_of_range);
}

TEST_F(LayoutLedList, MissingOrEmptyFilesAreLeftAlone) {
  const std::filesystem::path missing = Local(L"C:\\ProgramData\\missing.csv");
  ApplyLedListToLayoutCsv("C:\\ProgramData\\missing.csv", "00");
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_EQ(LogCount("[ApplyLedListToLayoutCsv] C:\\ProgramData\\missing.csv cannot be read"), 1);

  WriteFile(Csv(), "");
  ApplyLedListToLayoutCsv(CsvPath(), "00");
  EXPECT_EQ(ReadFile(Csv()), "");
  // Only the csv is left in its folder: no temporary file stays behind.
  WriteFile(Csv(), Fixture());
  ApplyLedListToLayoutCsv(CsvPath(), "00");
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(Csv().parent_path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

}  // namespace
