/*
 * Checks the text conversions between UTF-8, wide strings and UTF-16, and the case-blind helpers
 * built for names. Good text must survive a trip out and back, while broken input turns into
 * U+FFFD rather than stopping the conversion. The expected strings use one wide character per code
 * point, even above U+FFFF. The tests share no state and can run in any order.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

namespace {

TEST(Text, Utf8RoundTripsEveryPlane) {
  const std::wstring samples[] = {L"", L"plain ascii", L"Gr\u00fc\u00dfe \u00e9t\u00e9", L"\u4e2d\u6587\u5b57",
                                  L"emoji \U0001F600 and \U0010FFFF"};
  for (const auto& s : samples) {
    EXPECT_EQ(Utf8ToWide(WideToUtf8(s)), s);
    EXPECT_EQ(platform::Utf16ToWide(platform::WideToUtf16(s)), s);
  }
  EXPECT_EQ(WideToUtf8(L"\u00e9\U0001F600"), "\xC3\xA9\xF0\x9F\x98\x80");
  // 0x1F600 less 0x10000 is 0xF600; its upper ten bits give D83D and its lower ten DE00.
  EXPECT_EQ(platform::WideToUtf16(L"\U0001F600"), std::u16string(u"\xD83D\xDE00"));
}

TEST(Text, BrokenInputBecomesReplacementCharacters) {
  struct Case {
    std::string bytes;
    std::wstring wide;
  };
  // The number of U+FFFD matters: C0 AF gives two, yet the three-byte surrogate ED A0 80 gives
  // one.
  const Case cases[] = {
      {"a\xC3", L"a\uFFFD"},                  // truncated two-byte sequence
      {"\xC0\xAFx", L"\uFFFD\uFFFDx"},        // overlong slash
      {"\xED\xA0\x80", L"\uFFFD"},            // encoded surrogate
      {"\xF5\x80\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xE4\xB8x", L"\uFFFDx"},              // cut before a plain byte
      {std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToWide(c.bytes), c.wide) << c.bytes;
  // Wide text that is not Unicode cannot be encoded as such.
  EXPECT_EQ(WideToUtf8(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xEF\xBF\xBD");
  EXPECT_EQ(WideToUtf8(std::wstring(1, static_cast<wchar_t>(0x110000))), "\xEF\xBF\xBD");
  EXPECT_EQ(platform::Utf16ToWide(std::u16string(u"\xDC00x")), L"\uFFFDx");
}

TEST(Text, BoundedUtf16ReadStopsAtTerminatorOrLimit) {
  const char16_t buffer[] = {u'a', u'b', 0, u'c'};
  EXPECT_EQ(platform::Utf16ToWide(buffer, 4), L"ab");
  const char16_t unterminated[] = {u'x', u'y', u'z'};
  // No terminator lies within the limit of 2, so the limit alone ends the read before 'z'.
  EXPECT_EQ(platform::Utf16ToWide(unterminated, 2), L"xy");
  EXPECT_EQ(platform::Utf16ToWide(nullptr, 10), L"");
}

TEST(Text, CaseBlindComparisonOfNames) {
  struct Case {
    const wchar_t* a;
    const wchar_t* b;
    bool equal;
  };
  // '[' (0x5B) and '{' (0x7B) differ by 0x20 just as 'A' and 'a' do, so folding by that bit alone
  // would fail here.
  const Case cases[] = {
      {L"DeviceInfo", L"DEVICEINFO", true},  {L"\u00c4rger", L"\u00e4RGER", true},
      {L"\u0141\u00f3d\u017a", L"\u0142\u00d3D\u0179", true}, {L"abc", L"abd", false},
      {L"abc", L"abcd", false},              {L"a[", L"A{", false},
      {L"", L"", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::EqualsNoCase(std::wstring_view(c.a), std::wstring_view(c.b)), c.equal) << c.a << " " << c.b;
    EXPECT_EQ(platform::EqualsNoCase(std::string_view(WideToUtf8(c.a)), std::string_view(WideToUtf8(c.b))), c.equal);
  }
  EXPECT_EQ(platform::ToUpper(L"setup.exe \u00e9"), L"SETUP.EXE \u00c9");
  EXPECT_EQ(platform::ToLower(L"SETUP.EXE \u00c9"), L"setup.exe \u00e9");
}

}  // namespace
