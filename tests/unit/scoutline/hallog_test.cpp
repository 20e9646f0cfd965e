// The detection log: line form, the line limit, the restart at 1 MiB, steps.
#include <gtest/gtest.h>

#include <regex>

#include "scoutline/hallog.h"
#include "temp_root.h"

namespace {

// Gives each test its own log file under the temporary root. The log object is a singleton that
// outlives a test, so the file must be closed between tests.
class HalLogTest : public vyxtest::TempRoot {
 protected:
  void SetUp() override {
    vyxtest::TempRoot::SetUp();
    file_ = root_ / "scoutline.log";
  }
  void TearDown() override {
    // Closed before the base class tears down the root, so that the log holds no open file there
    // and the next test starts without one.
    HalLog::instance().close();
    vyxtest::TempRoot::TearDown();
  }
  // Reads the file from disk; the tests close the log first, so the lines are complete by then.
  std::string Contents() const { return ReadFile(file_); }
  std::filesystem::path file_;
};

TEST_F(HalLogTest, LinesCarryTimeTickSourceFunctionAndLevel) {
  auto& log = HalLog::instance();
  log.open(file_.string());
  // The folder part is dropped for backslash paths as well as for slash paths, which the next call
  // covers.
  log.write(HalLog::kDebug, "C:\\src\\scoutline\\mbhaldetect.cpp", 42, "MbHalDetect", "found %d at 0x%X", 2, 0x9C);
  log.write(HalLog::kWarning, "/build/st9615.cpp", 7, "gs::ST9615::read", "get data error");
  const Guid g{0x099B9EEB, 0x5BBA, 0x435C, {0xA8, 0x9E, 0x21, 0x2F, 0xEE, 0xEF, 0xA3, 0x94}};
  log.writeWithGuid(g, HalLog::kDebug, "x/thirdparty.cpp", 9, "checkDramHalDetectFor3rdSolution", "count <= 0");
  log.close();
  const std::string text = Contents();
  EXPECT_TRUE(std::regex_search(
      text, std::regex(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \d+ \| mbhaldetect\.cpp:42 MbHalDetect D : found 2 at 0x9C\n)")))
      << text;
  EXPECT_NE(text.find("| st9615.cpp:7 gs::ST9615::read W : get data error\n"), std::string::npos) << text;
  // The GUID stands before the level letter, its third group in lower case, no blank before the colon.
  EXPECT_NE(text.find("| thirdparty.cpp:9 checkDramHalDetectFor3rdSolution (099B9EEB-5BBA-435c-A89E-212FEEEFA394) D: count <= 0\n"),
            std::string::npos)
      << text;
}

TEST_F(HalLogTest, LongLineIsCutAtTheLimitAndStillEndsWithALineBreak) {
  auto& log = HalLog::instance();
  log.open(file_.string());
  // The 2000 letters come in through the format argument, so the limit has to hold for the
  // formatted line and not just for the format string.
  log.write(HalLog::kDebug, "a.cpp", 1, "f", "%s", std::string(2000, 'x').c_str());
  log.write(HalLog::kDebug, "a.cpp", 2, "f", "short");
  log.close();
  const std::string text = Contents();
  const size_t first = text.find('\n');
  ASSERT_NE(first, std::string::npos);
  // The limit counts the line break: the '\n' sits at index kHalLogLineLimit - 1, and the second
  // message starts a line of its own.
  EXPECT_EQ(first + 1, kHalLogLineLimit);
  EXPECT_NE(text.find("a.cpp:2 f D : short\n", first), std::string::npos);
}

TEST_F(HalLogTest, FileStartsAgainWhenItPassesOneMebibyte) {
  // 1048570 is six bytes short of 1 MiB (1048576), so the next line is certain to cross the limit.
  WriteFile(file_, std::string(1048570, '.'));
  auto& log = HalLog::instance();
  log.open(file_.string());
  log.write(HalLog::kDebug, "a.cpp", 1, "f", "after the restart");
  log.close();
  const std::string text = Contents();
  // Under 200 bytes means that the old dots are gone, while the line that crossed the limit is
  // kept in the restarted file.
  EXPECT_LT(text.size(), 200u);
  EXPECT_NE(text.find("f D : after the restart\n"), std::string::npos);
  // Below the limit lines are appended.
  log.open(file_.string());
  log.write(HalLog::kDebug, "a.cpp", 2, "f", "appended");
  log.close();
  // The first line keeps its position, which shows that reopening a small file neither empties it
  // nor puts anything before its text.
  EXPECT_EQ(Contents().find("after the restart"), text.find("after the restart"));
  EXPECT_NE(Contents().find("appended"), std::string::npos);
}

TEST_F(HalLogTest, StepsAreTimedAndAnEndWithoutBeginWritesNothing) {
  auto& log = HalLog::instance();
  log.open(file_.string());
  // No step of this name has begun, so there is no start time to measure from and the call leaves
  // no line.
  log.stepEnd("orphan()", "a.cpp", 1, "f");
  log.stepBegin("IsKovaModel()", "a.cpp", 2, "f");
  log.stepEnd("IsKovaModel()", "a.cpp", 3, "f");
  // The first end used up the begin, so a repeated end counts as one without a begin.
  log.stepEnd("IsKovaModel()", "a.cpp", 4, "f");  // already ended
  // A level one above kDebug is already filtered out, which makes kDebug the highest level written
  // here.
  log.write(HalLog::kDebug + 1, "a.cpp", 5, "f", "above the threshold");
  log.close();
  const std::string text = Contents();
  EXPECT_EQ(text.find("orphan"), std::string::npos);
  EXPECT_NE(text.find("a.cpp:2 f D : ::::::::before execute IsKovaModel()...\n"), std::string::npos) << text;
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(a\.cpp:3 f D : ::::::::IsKovaModel\(\) spend time : \d+\.\.\.\.\n)")));
  EXPECT_EQ(text.find("a.cpp:4"), std::string::npos);
  EXPECT_EQ(text.find("above the threshold"), std::string::npos);
}

TEST_F(HalLogTest, WithoutAnOpenFileNothingIsWritten) {
  auto& log = HalLog::instance();
  // Opening does not create the missing folder. The log stays without a file, and later writes
  // must be harmless.
  log.open((root_ / "missing-folder" / "scoutline.log").string());
  EXPECT_FALSE(log.hasFile());
  log.write(HalLog::kDebug, "a.cpp", 1, "f", "nowhere");
  log.close();
  EXPECT_FALSE(std::filesystem::exists(root_ / "missing-folder"));
}

}  // namespace
