// Windows command-line splitting and quoting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process.h"

namespace {

struct SplitCase {
  const wchar_t* line;
  std::vector<std::wstring> args;
};

TEST(CommandLine, SplitsWithTheWindowsRules) {
  const SplitCase cases[] = {
      {L"prog a b", {L"prog", L"a", L"b"}},
      {L"  prog\t a  \t b  ", {L"prog", L"a", L"b"}},
      {L"\"C:\\Program Files\\Kova\\setup.exe\" /S", {L"C:\\Program Files\\Kova\\setup.exe", L"/S"}},
      {L"C:\\dir\\prog.exe\\ x", {L"C:\\dir\\prog.exe\\", L"x"}},  // the program name takes no escapes
      {L"prog \"a b\" c", {L"prog", L"a b", L"c"}},
      {L"prog a\"b c\"d", {L"prog", L"ab cd"}},
      {L"prog a\\b c\\\\d", {L"prog", L"a\\b", L"c\\\\d"}},  // backslashes without a quote are literal
      {L"prog a\\\"b", {L"prog", L"a\"b"}},                  // 2n+1 backslashes: n and a literal quote
      {L"prog a\\\\\"b c\" d", {L"prog", L"a\\b c", L"d"}},  // 2n backslashes: n, and the quote toggles
      {L"prog \"a\\\\\" b", {L"prog", L"a\\", L"b"}},
      {L"prog \"a\"\"b\"", {L"prog", L"a\"b"}},  // "" inside quotes is a literal quote
      {L"prog \"\" x", {L"prog", L"", L"x"}},
      {L"prog \"unterminated arg", {L"prog", L"unterminated arg"}},
      {L"prog a;rm -rf x|y", {L"prog", L"a;rm", L"-rf", L"x|y"}},  // no shell meaning
      {L"", {}},
  };
  for (const SplitCase& c : cases) {
    EXPECT_EQ(platform::process::SplitCommandLine(c.line), c.args) << "line: " << testing::PrintToString(c.line);
  }
}

TEST(CommandLine, QuotedArgumentsSplitBackUnchanged) {
  const std::vector<std::wstring> args = {L"plain", L"with blank", L"", L"quote\"inside", L"ends\\",
                                          L"ends with\\", L"a\\\\\"b", L"tab\there", L"\\\\server\\share"};
  std::wstring line = L"prog";
  for (const std::wstring& a : args) line += L" " + platform::process::QuoteArgument(a);
  std::vector<std::wstring> expected{L"prog"};
  expected.insert(expected.end(), args.begin(), args.end());
  EXPECT_EQ(platform::process::SplitCommandLine(line), expected);
}

}  // namespace
