#include <gtest/gtest.h>

#include <string>

#include "service/host/text_helpers.h"
#include "service/host/versions.h"

namespace {

struct VersionCase {
  const wchar_t* candidate;
  const wchar_t* local;
  bool newer;
};

TEST(IsNewerVersion, RulesWorkedExamplesAndOddParts) {
  const VersionCase cases[] = {
      // The rules' worked examples.
      {L"none", L"0", false},
      {L"1.2.0", L"0", true},
      {L"0", L"0", false},
      {L"1.0.10", L"1.0.9", true},
      {L"2.0", L"10.0", false},
      {L"1.05", L"1.5", false},
      {L"1.0.1", L"1.0", false},
      {L"1.0", L"1.0.1", false},
      {L"3.1.2-beta", L"3.1.1", true},
      {L"2023/05/01", L"2022/12/31", true},
      {L"", L"1.0", false},
      // A local "0" loses to anything but "0", judged on the raw texts.
      {L"", L"0", true},
      {L"a1", L"0", true},
      {L"0.5", L"0", true},
      {L"none", L"1.0", false},
      {L"1.0", L"1.0", false},
      {L"1.0.", L"1.0", false},  // a final dot opens no part
      {L"1..2", L"2", false},     // decided before the empty part
      // Parts that do not fit 32 bits, leading zeros and empty parts.
      {L"99999999999", L"4294967296", true},
      {L"4294967296", L"99999999999", false},
      {L"1.99999999999999999999", L"1.99999999999999999998", true},
      {L"007", L"7", false},
      {L"1.010", L"1.9", true},
      {L"1..3", L"1..2", true},
      {L"1..2", L"1.0.2", false},  // an empty part counts as 0
      {L".5", L"0.4", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsNewerVersion(c.candidate, c.local), c.newer)
        << "candidate \"" << WideToUtf8(c.candidate) << "\" local \"" << WideToUtf8(c.local) << "\"";
  }
}

// One rule answers both questions: is the item behind, is the offer installed.
struct InstalledCase {
  std::wstring offered;
  std::wstring installed;
  bool counts;  // IsVersionInstalled
  bool behind;  // IsVersionBehind
};

TEST(VersionRule, BehindAndInstalledAreOneRuleForEverySpelling) {
  const std::wstring longPart(400, L'9');
  const std::wstring longerPart = L"1" + std::wstring(400, L'0');
  const InstalledCase cases[] = {
      // Missing parts count as 0.
      {L"1.2.0.0", L"1.2", true, false},
      {L"1.2", L"1.2.0.0", true, false},
      {L"1.2.0.0", L"1.2.0.0", true, false},
      {L"1.2.0.0", L"1", false, true},
      {L"5.2.0.0", L"5", false, true},
      {L"1.2.0.1", L"1.2", false, true},
      {L"1.2.0.0.1", L"1.2.0.0", false, true},
      {L"5.2.0.0", L"5.3.0.0", true, false},
      {L"5.2.0.0", L"5.2", true, false},
      {L"5.2.0.0", L"5.1.9.9", false, true},
      // Nothing installed: no digit, "0", every part 0, empty.
      {L"1.2.0.0", L"unknown", false, true},
      {L"1.2.0.0", L"0", false, true},
      {L"1.2.0.0", L"0.0.0.0", false, true},
      {L"1.2.0.0", L"", false, true},
      {L"1.2.0.0", L"none", false, true},
      {L"unknown", L"unknown", false, false},
      {L"0", L"0", false, false},
      // Numbers, not texts: leading zeros, very long parts, empty parts.
      {L"1.10", L"1.9", false, true},
      {L"1.9", L"1.10", true, false},
      {L"1.05", L"1.5", true, false},
      {L"2.01.00", L"2.1", true, false},
      {L"1.99999999999999999999", L"1.99999999999999999998", false, true},
      {L"1.99999999999999999998", L"1.99999999999999999999", true, false},
      {L"1." + longPart, L"1." + longerPart, true, false},
      {L"1." + longerPart, L"1." + longPart, false, true},
      {L"1..2", L"1.0.2", true, false},
      {L"1.0.", L"1", true, false},
      // Leading text is skipped; a comma (spaces after it or not) separates
      // parts; the first other character ends the version.
      {L"1.2.0.0", L"v1.2", true, false},
      {L"v3.1.2-beta", L"3.1.2", true, false},
      {L"3.1.2", L"3.1.1-rc", false, true},
      {L"1.2.0.1", L"1.2.0.0 x64", false, true},
      {L"1.2.0.0", L"1.2.0.0 x64", true, false},
      {L"1.2.0.0", L"1, 2, 0, 0", true, false},
      {L"1.2.0.1", L"1, 2, 0, 0", false, true},
      {L"1.2.0.0", L"1,2,0,0", true, false},
      {L"12.0.0.0", L"1, 2, 0, 0", false, true},
      {L"5.2.0.1", L"5.2.0.0-rc1", false, true},
      {L"5.2.0.0", L"5.2.0.0-rc1", true, false},
      {L"Version 2.1 (build 7)", L"2.1", true, false},
      // An offer that names no version asks only for something installed, and
      // leaves nothing behind.
      {L"none", L"1.0", true, false},
      {L"", L"0.1", true, false},
      {L"0", L"2", true, false},
      {L"none", L"0", false, false},
      {L"0.0.0.0", L"unknown", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsVersionInstalled(c.offered, c.installed), c.counts)
        << "offered \"" << WideToUtf8(c.offered) << "\" installed \"" << WideToUtf8(c.installed) << "\"";
    EXPECT_EQ(IsVersionBehind(c.offered, c.installed), c.behind)
        << "offered \"" << WideToUtf8(c.offered) << "\" installed \"" << WideToUtf8(c.installed) << "\"";
    // The offer as the rule reads it is compared as its text is.
    const std::wstring read = VersionAsRead(c.offered);
    EXPECT_EQ(IsVersionInstalled(read, c.installed), c.counts) << "offer read \"" << WideToUtf8(read) << "\"";
    EXPECT_EQ(IsVersionBehind(read, c.installed), c.behind) << "offer read \"" << WideToUtf8(read) << "\"";
  }
  EXPECT_EQ(VersionAsRead(L"1.2.0.0;rc"), L"1.2.0.0");
  EXPECT_EQ(VersionAsRead(L"v1, 2, 0"), L"1.2.0");
  EXPECT_EQ(VersionAsRead(L"a=b@c"), L"0");
  EXPECT_TRUE(HoldsInstalledVersion(L"2.0.0.0"));
  EXPECT_TRUE(HoldsInstalledVersion(L"v0.1"));
  EXPECT_FALSE(HoldsInstalledVersion(L"0"));
  EXPECT_FALSE(HoldsInstalledVersion(L"unknown"));
}

// An installed text against a fixed threshold is read by the same rule: the
// first version in it, commas as separators; no version is below everything.
struct ThresholdCase {
  std::wstring installed;
  bool below;  // IsVersionBelow(installed, 2.3.0)
  bool above;  // IsVersionAbove(installed, 2.3.0)
};

TEST(VersionRule, AnInstalledTextAgainstAThresholdIsReadByTheSameRule) {
  const ThresholdCase cases[] = {
      {L"2, 2, 0, 0", true, false},
      {L"2,4,0,0", false, true},
      {L"unknown", true, false},
      {L"none", true, false},
      {L"v2.3", false, false},
      {L"2.3.0 x64", false, false},
      {L"2.3.1 x64", false, true},
      {L"2.2.9-rc", true, false},
      {L"", true, false},
      {L"0", true, false},
      {L"0.0.0.0", true, false},
      {L"2.3.0", false, false},
      {L"2.3", false, false},
      {L"2.3.0.1", false, true},
      {L"2.2", true, false},
      {L"10.0", false, true},
      {L"2.10", false, true},
  };
  for (const auto& c : cases) {
    const std::string label = "installed \"" + WideToUtf8(c.installed) + "\"";
    EXPECT_EQ(IsVersionBelow(c.installed, L"2.3.0"), c.below) << label;
    EXPECT_EQ(IsVersionAtLeast(c.installed, L"2.3.0"), !c.below) << label;
    EXPECT_EQ(IsVersionAbove(c.installed, L"2.3.0"), c.above) << label;
  }
  // Thresholds read the same way: leading zeros and dates.
  EXPECT_FALSE(IsVersionBelow(L"2.1.0.0", L"2.01.00"));
  EXPECT_TRUE(IsVersionBelow(L"2.0.9", L"2.01.00"));
  EXPECT_TRUE(IsVersionAbove(L"20200301", L"20200229"));
  EXPECT_FALSE(IsVersionAbove(L"20200229", L"20200229"));
}

TEST(TextHelpers, KeepDigitsAndDots) {
  EXPECT_EQ(KeepDigitsAndDots(L"v 3.1.2-beta/7"), L"3.1.27");
  EXPECT_EQ(KeepDigitsAndDots(L"none"), L"");
}

TEST(TextHelpers, ReplaceAll) {
  EXPECT_EQ(ReplaceAll(L"Vyx Pro Mouse", L" ", L"%20"), L"Vyx%20Pro%20Mouse");
  EXPECT_EQ(ReplaceAll(L"VyxMouse", L" ", L"%20"), L"VyxMouse");
  // A replacement holding the pattern ends (each blank is doubled once).
  EXPECT_EQ(ReplaceAll(L"a b c", L" ", L"  "), L"a  b  c");
}

TEST(TextHelpers, SplitString) {
  using Fields = std::vector<std::string>;
  EXPECT_EQ(SplitString("a,b", ","), (Fields{"a", "b"}));
  EXPECT_EQ(SplitString("", ","), (Fields{""}));
  EXPECT_EQ(SplitString("a,", ","), (Fields{"a", ""}));
  EXPECT_EQ(SplitString("a,,b", ","), (Fields{"a", "", "b"}));
  EXPECT_EQ(SplitString("a::b:c", "::"), (Fields{"a", "b:c"}));
}

}  // namespace
