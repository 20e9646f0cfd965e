/*
 * Checks the service log by writing messages and reading the file back: line format, severity
 * words, the debug switch, appending, threads and a missing folder. Messages reach the file only
 * after InitLogging has attached it, and debug lines also need DebugLogEnabled, which InitLogging
 * can turn on from registry values. That switch is process-wide, so the fixture clears it before
 * and after each test.
 */
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/registry.h"
#include "service/host/constants.h"
#include "service/host/log.h"
#include "service/host/state.h"
#include "temp_root.h"

namespace {

namespace reg = platform::registry;

class ServiceLog : public vyxtest::TempRoot {
 protected:
  void SetUp() override {
    vyxtest::TempRoot::SetUp();
    DebugLogEnabled = false;
    logFile_ = platform::MapWindowsPath(std::string_view(LogFilePath));
    // Logging does not create this folder, as the missing-folder test shows, so it must exist
    // before InitLogging.
    std::filesystem::create_directories(logFile_.parent_path());
  }
  void TearDown() override {
    DebugLogEnabled = false;
    vyxtest::TempRoot::TearDown();
  }
  static void SetPackageValue(const wchar_t* name, const wchar_t* text) {
    reg::Key::Create(reg::Hive::LocalMachine, L"SOFTWARE\\Kova\\VyxPulseAgentPackage")
        .Set(name, reg::Value::String(text));
  }
  std::string Log() const { return ReadFile(logFile_); }

  std::filesystem::path logFile_;
};

TEST_F(ServiceLog, LineFormat) {
  InitLogging();
  WriteLog(kLogWarning, "disk \xc3\xa9 almost full");
  // In a raw string the regex engine itself reads \xc3\xa9 as the two UTF-8 bytes of the accented
  // letter. regex_match must cover the whole text, so a second line would fail the test.
  const std::regex line(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{6}\] \[warning\]\tdisk \xc3\xa9 almost full\n)");
  const std::string text = Log();
  EXPECT_TRUE(std::regex_match(text, line)) << text;
}

TEST_F(ServiceLog, SeverityWordsAndLevelRange) {
  SetPackageValue(L"Mode", L"1");
  InitLogging();
  ASSERT_TRUE(DebugLogEnabled);
  // Out of range both ways (0 and 7) writes nothing.
  for (int level = 0; level <= 7; ++level) {
    WriteLog(static_cast<LogLevel>(level), ("level " + std::to_string(level)).c_str());
  }
  WriteLogString(kLogInfo, std::string("as string"));
  const std::string expected[] = {"[trace]\tlevel 1\n", "[debug]\tlevel 2\n",   "[info]\tlevel 3\n",
                                  "[warning]\tlevel 4\n", "[error]\tlevel 5\n", "[fatal]\tlevel 6\n",
                                  "[info]\tas string\n"};
  const std::string text = Log();
  // Each search starts after the previous hit, so the lines must also come in this order.
  size_t position = 0;
  for (const auto& tail : expected) {
    const size_t found = text.find(tail, position);
    ASSERT_NE(found, std::string::npos) << tail << " in\n" << text;
    position = found + tail.size();
  }
  EXPECT_EQ(text.find("level 0"), std::string::npos);
  EXPECT_EQ(text.find("level 7"), std::string::npos);
}

TEST_F(ServiceLog, DebugSwitchFromTheRegistry) {
  struct Case {
    const wchar_t* mode;
    const wchar_t* enableLog;
    bool debug;
  };
  // Either Mode exactly 1 or EnableLog exactly debug is enough, so Mode 0 with debug still turns
  // the switch on. A different letter case or a trailing blank does not count.
  const Case cases[] = {
      {L"1", nullptr, true},       {nullptr, L"debug", true},  {L"0", L"debug", true},
      {nullptr, L"Debug", false},  {nullptr, L"debug ", false}, {L"1 ", nullptr, false},
      {L"2", L"info", false},      {nullptr, nullptr, false},
  };
  for (const auto& c : cases) {
    // Removes the previous case's values, which would otherwise still count when this case leaves
    // one unset.
    reg::DeleteTree(reg::Hive::LocalMachine, L"SOFTWARE\\Kova\\VyxPulseAgentPackage");
    if (c.mode) SetPackageValue(L"Mode", c.mode);
    if (c.enableLog) SetPackageValue(L"EnableLog", c.enableLog);
    DebugLogEnabled = false;
    InitLogging();
    EXPECT_EQ(DebugLogEnabled.load(), c.debug)
        << "Mode " << (c.mode ? WideToUtf8(c.mode) : "-") << " EnableLog " << (c.enableLog ? WideToUtf8(c.enableLog) : "-");
  }
}

TEST_F(ServiceLog, DebugLinesOnlyWithTheSwitch) {
  InitLogging();
  ASSERT_FALSE(DebugLogEnabled);
  WriteLog(kLogDebug, "hidden progress");
  // WriteDebugLog obeys the switch even when given the error level, and the later call shows its
  // line marked [debug], not [error].
  WriteDebugLog(kLogError, L"hidden rebuild");
  WriteLog(kLogInfo, "shown milestone");
  DebugLogEnabled = true;
  WriteLog(kLogDebug, "shown progress");
  WriteDebugLog(kLogError, L"versioninfo \u00e9");
  const std::string text = Log();
  EXPECT_EQ(text.find("hidden"), std::string::npos) << text;
  EXPECT_NE(text.find("[info]\tshown milestone\n"), std::string::npos);
  EXPECT_NE(text.find("[debug]\tshown progress\n"), std::string::npos);
  EXPECT_NE(text.find("[debug]\tversioninfo \xc3\xa9\n"), std::string::npos) << text;
}

TEST_F(ServiceLog, StartsAppendToTheSameFile) {
  WriteFile(logFile_, "[earlier run]\n");
  WriteLog(kLogError, "before set-up");  // no sink on the file yet
  InitLogging();
  WriteLog(kLogError, "first start");
  InitLogging();
  WriteLog(kLogError, "second start");
  const std::string text = Log();
  // rfind limited to position 0 is a starts-with test: the earlier text is still at the top, so
  // InitLogging did not truncate the file.
  EXPECT_EQ(text.rfind("[earlier run]\n", 0), 0u) << text;
  EXPECT_EQ(text.find("before set-up"), std::string::npos);
  const size_t first = text.find("[error]\tfirst start\n");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(text.find("[error]\tsecond start\n", first), std::string::npos);
}

// Workers log at the same time: every line arrives whole.
TEST_F(ServiceLog, ConcurrentWritersNeverInterleaveWithinALine) {
  InitLogging();
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // Worker 2, for example, writes the letter c 102 times, so both length and letter would show
      // a line mixed with another worker's.
      const std::string payload(100 + t, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) WriteLogString(kLogInfo, "worker " + std::to_string(t) + " " + payload);
    });
  }
  for (auto& thread : threads) thread.join();

  std::istringstream lines(Log());
  // The 26 characters are the timestamp: 10 for the date, a blank, 8 for the time, a dot and 6
  // digits.
  const std::regex shape(R"(\[[-0-9: .]{26}\] \[info\]\tworker ([0-7]) ([a-h]+))");
  int counts[kThreads] = {};
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, shape)) << line;
    const int t = std::stoi(match[1]);
    EXPECT_EQ(match[2].str(), std::string(100 + t, static_cast<char>('a' + t)));
    ++counts[t];
  }
  for (int count : counts) EXPECT_EQ(count, kLines);
}

TEST_F(ServiceLog, MissingFolderKeepsTheServiceRunning) {
  std::filesystem::remove_all(logFile_.parent_path());
  InitLogging();
  WriteLog(kLogError, "nowhere to go");
  // A null message must be tolerated, even with no file to write to.
  WriteLog(kLogError, nullptr);
  EXPECT_FALSE(std::filesystem::exists(logFile_));
}

}  // namespace
