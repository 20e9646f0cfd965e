// The keyboard-layout content files: the series form of a recorded name, and
// the csv and png of a series folder renamed to the machine's names.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/clock.h"
#include "records_fixture.h"
#include "service/devices/family/nbdt_hal.h"

namespace {

namespace fs = std::filesystem;

TEST(ComposeLayoutFileName, KeepsLayoutAndRestOfThreeFieldNames) {
  struct Case {
    const wchar_t* oldName;
    const wchar_t* expected;
  };
  // The name is split at underscores, and only a name of exactly three fields has its first field
  // replaced by the series. An empty middle field still counts, so KX717PK__1010 becomes
  // KX717__1010, while names of one, two or four fields come back unchanged.
  const Case cases[] = {
      {L"KX717PK_UK_PERKEY", L"KX717_UK_PERKEY"},
      {L"KX717PK__1010", L"KX717__1010"},
      {L"KX717PK_UK", L"KX717PK_UK"},
      {L"KX717PK_UK_PERKEY_X", L"KX717PK_UK_PERKEY_X"},
      {L"KX717PK", L"KX717PK"},
  };
  for (const Case& c : cases) EXPECT_EQ(ComposeLayoutFileName(c.oldName, L"KX717"), c.expected) << WideToUtf8(c.oldName);
}

class LayoutFiles : public RecordsTest {
 protected:
  void SetUp() override {
    RecordsTest::SetUp();
    // Waits that go through the platform sleeper return at once. The replacement is process-wide,
    // so TearDown has to take it out again for later tests.
    platform::SetSleeper([](uint64_t) {});
    Setting(L"ExcludedSeries1", L"KQ300");
  }
  void TearDown() override {
    platform::SetSleeper({});
    RecordsTest::TearDown();
  }
  // SeriesName gives the folder and the prefix of the source files, Name the csv's new name, and
  // ContentName the png's new name and, in its third field, the LED list. KX717PK_UK_0110 thus
  // moves KX717_UK_0110.png and patches with 0110.
  void Record(const std::string& series, const std::string& name, const std::string& content) {
    VersionInfo(("[NBDTHAL]\r\nSeriesName=" + series + "\r\nName=" + name + "\r\nContentName=" + content + "\r\n").c_str());
  }
  fs::path Content(const std::string& relative) const {
    return Local(DeviceContentPath) / relative;
  }
  void Put(const std::string& relative, const std::string& text) {
    fs::create_directories(Content(relative).parent_path());
    WriteFile(Content(relative), text);
  }
  // The patch writes every field of its rows back followed by ",".
  static std::string Csv(const char* logo, bool patched = false) {
    const std::string end = patched ? ",\r\n" : "\r\n";
    // The logo argument is the fourth field, On, of a row whose tenth field is LOGO. The patched
    // flag changes the line ends only, so a test states the expected logo value itself.
    return "KEY,Row,Col,On,R,G,B,X,Y,Name" + end + "2,0,1," + logo + ",255,255,255,20,10,LOGO" + end;
  }
};

TEST_F(LayoutFiles, CsvCopiedToModelNameAndPatchedPngMoved) {
  Record("KX717", "KX717PK_UK_PERKEY", "KX717PK_UK_0110");
  Put("KX717/KX717_UK_PERKEY.csv", Csv("1"));
  Put("KX717/KX717PK_UK_PERKEY.csv", "stale");
  Put("KX717/KX717_UK_0110.png", "picture");
  RenameLayoutContentFiles("Vyx_Laptop");
  EXPECT_EQ(ReadFile(Content("KX717/KX717_UK_PERKEY.csv")), Csv("1"));
  // The first digit of 0110 is the logo's, so On goes from 1 to 0. The stale text is overwritten,
  // and the series csv above keeps its 1.
  EXPECT_EQ(ReadFile(Content("KX717/KX717PK_UK_PERKEY.csv")), Csv("0", true));  // no logo LED
  EXPECT_FALSE(fs::exists(Content("KX717_UK_PERKEY.csv")));               // backup gone
  EXPECT_FALSE(fs::exists(Content("KX717/KX717_UK_0110.png")));
  EXPECT_EQ(ReadFile(Content("KX717/KX717PK_UK_0110.png")), "picture");
  EXPECT_EQ(LogCount("LED List : 0110"), 1);
  EXPECT_EQ(LogCount("Rename and modify csv content end"), 1);
}

TEST_F(LayoutFiles, LeftoverBackupRestoresTheSeriesCsv) {
  Record("KX717", "KX717PK_US_ZONE", "KX717PK_US_1111");
  Put("KX717/KX717_US_ZONE.csv", Csv("1"));
  Put("KX717_US_ZONE.csv", "backup of an earlier run");
  RenameLayoutContentFiles("Vyx_Laptop");
  EXPECT_EQ(ReadFile(Content("KX717/KX717_US_ZONE.csv")), "backup of an earlier run");
  // The model's csv comes from the series csv as it stood before the backup was put back. List
  // 1111 leaves the logo at 1, so only the added commas show that the patch ran.
  EXPECT_EQ(ReadFile(Content("KX717/KX717PK_US_ZONE.csv")), Csv("1", true));
  EXPECT_FALSE(fs::exists(Content("KX717_US_ZONE.csv")));
  EXPECT_EQ(LogCount("png does not exist"), 1);
}

TEST_F(LayoutFiles, ExcludedSeriesRenamedButNotPatched) {
  Record("KQ300", "KQ300A_UK_PERKEY", "KQ300A_UK_0000");
  Put("KQ300/KQ300_UK_PERKEY.csv", Csv("1"));
  RenameLayoutContentFiles("Vyx_Laptop");
  // List 0000 would have switched the logo off and added commas; identical bytes prove that the
  // patch was skipped.
  EXPECT_EQ(ReadFile(Content("KQ300/KQ300A_UK_PERKEY.csv")), Csv("1"));
  EXPECT_EQ(LogCount("LED List"), 0);
}

TEST_F(LayoutFiles, MainboardLineTouchesNothing) {
  Record("KX717", "KX717PK_UK_PERKEY", "KX717PK_UK_0110");
  Put("KX717/KX717_UK_PERKEY.csv", Csv("1"));
  Put("KX717/KX717_UK_0110.png", "picture");
  // Marked after the setup, so that only lines logged by the rename itself count.
  const size_t mark = LogMark();
  RenameLayoutContentFiles("MB");
  EXPECT_EQ(ReadFile(Content("KX717/KX717_UK_PERKEY.csv")), Csv("1"));
  EXPECT_TRUE(fs::exists(Content("KX717/KX717_UK_0110.png")));
  EXPECT_FALSE(fs::exists(Content("KX717/KX717PK_UK_PERKEY.csv")));
  EXPECT_EQ(LogSince(mark), "");
}

TEST_F(LayoutFiles, UndecoratedNamesKeepTheirOnlyFile) {
  // Name and ContentName of one field: series and model names are the same files.
  Record("KX717", "KX717", "KX717");
  Put("KX717/KX717.csv", Csv("1"));
  Put("KX717/KX717.png", "picture");
  RenameLayoutContentFiles("Vyx_Laptop");
  EXPECT_EQ(ReadFile(Content("KX717/KX717.csv")), Csv("1"));  // no LED list to apply
  EXPECT_EQ(ReadFile(Content("KX717/KX717.png")), "picture");
  EXPECT_FALSE(fs::exists(Content("KX717.csv")));
  EXPECT_EQ(LogCount("ContentName has no LED list"), 1);
}

TEST_F(LayoutFiles, EmptyLedListIsLoggedNotRaised) {
  Record("KX717", "KX717PK_UK_PERKEY", "KX717PK_UK_");
  Put("KX717/KX717_UK_PERKEY.csv", Csv("1"));
  RenameLayoutContentFiles("Vyx_Laptop");
  // An empty list makes the patch throw before it opens the file, so the copy already made stays
  // whole and unpatched.
  EXPECT_EQ(ReadFile(Content("KX717/KX717PK_UK_PERKEY.csv")), Csv("1"));
  EXPECT_EQ(LogCount("LED list not applied"), 1);
}

}  // namespace
