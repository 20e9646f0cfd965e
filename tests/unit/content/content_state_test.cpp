// Dependency tables, the selected row, the current item's reset and the
// installer label codes.
#include <gtest/gtest.h>

#include <stdexcept>

#include "service/content/content_state.h"

namespace {

// Exercises the dependency tables, the selected row and the current item through the shared global
// objects that the service code itself works on. A table case fills rows through With, calls a
// filter or select function, then checks what Get and SelectionCount return. Row builds a full
// nine-cell row, with the id in cell 0, the category in cell 1 and the model in cell 2. Because
// the state outlives a test, the table cases depend on their fixture to empty it.
DependanceRow Row(const std::wstring& id, const std::wstring& category, const std::wstring& model) {
  return {id, category, model, L"1.2.3", L"{GUID}", L"a1", L"a2", L"a3", L"2021/03/15"};
}

// Clears on both sides of a test, so neither rows left by earlier code nor this test's own rows
// reach another case. SelectionCount is stored apart from SelectionTable and needs its own reset.
class DependanceTables : public ::testing::Test {
 protected:
  void SetUp() override { Clear(); }
  void TearDown() override { Clear(); }
  static void Clear() {
    DependanceTable = DependanceRows{};
    SelectionTable = DependanceRows{};
    KeyboardCandidateTable = DependanceRows{};
    SelectedDependance = SelectedDependanceValues{};
    SelectionCount = 0;
  }
};

// Category 13 is compared as the text "13": rows 0, 2 and 5 match and land in selection rows 0, 1
// and 2, while "013", "13 " and "131" do not match.
TEST_F(DependanceTables, FilterPacksMatchingRowsInOrderAndMatchesWholeText) {
  DependanceTable.With([](DependanceRows& t) {
    t[0] = Row(L"10", L"13", L"A");
    t[1] = Row(L"11", L"013", L"leading zero");
    t[2] = Row(L"12", L"13", L"B");
    t[3] = Row(L"13", L"13 ", L"trailing blank");
    // row 4 empty: skipped
    t[5] = Row(L"15", L"13", L"C");
    t[6] = Row(L"16", L"131", L"longer");
  });
  // Row 7 lies beyond the three matches, so it disappears only if the filter empties the rows it
  // does not fill.
  SelectionTable.With([](DependanceRows& t) { t[7] = Row(L"99", L"13", L"stale"); });
  FilterDependanceByCategory(13);
  ASSERT_EQ(SelectionCount.load(), 3);
  const DependanceRows selection = SelectionTable.Get();
  EXPECT_EQ(selection[0].at(2), L"A");
  EXPECT_EQ(selection[1].at(2), L"B");
  EXPECT_EQ(selection[2].at(2), L"C");
  for (size_t i = 3; i < kDependanceRowCount; ++i) EXPECT_TRUE(selection[i].empty()) << i;
}

TEST_F(DependanceTables, FilterWithoutMatchLeavesSelectionEmpty) {
  DependanceTable.With([](DependanceRows& t) { t[0] = Row(L"1", L"2", L"A"); });
  // The old row carries the requested category, so keeping it or filtering the wrong table would
  // show up here.
  SelectionTable.With([](DependanceRows& t) { t[0] = Row(L"9", L"7", L"old"); });
  SelectionCount = 1;
  FilterDependanceByCategory(7);
  EXPECT_EQ(SelectionCount.load(), 0);
  for (const DependanceRow& row : SelectionTable.Get()) EXPECT_TRUE(row.empty());
}

TEST_F(DependanceTables, FilterRaisesOnRowWithoutCategoryCell) {
  // One cell makes the row non-empty, so it is not skipped like a blank row, and reading its
  // category in cell 1 raises.
  DependanceTable.With([](DependanceRows& t) { t[0] = {L"1"}; });
  EXPECT_THROW(FilterDependanceByCategory(1), std::out_of_range);
}

TEST_F(DependanceTables, SelectCopiesEveryCell) {
  SelectionTable.With([](DependanceRows& t) { t[2] = Row(L"42", L"13", L"Alpha Pro"); });
  SelectDependance(2);
  const SelectedDependanceValues s = SelectedDependance.Get();
  EXPECT_EQ(s.id, 42);
  EXPECT_EQ(s.model, L"Alpha Pro");
  EXPECT_EQ(s.version, L"1.2.3");
  EXPECT_EQ(s.parameters, L"{GUID}");
  EXPECT_EQ(s.advanced_param1, L"a1");
  EXPECT_EQ(s.advanced_param2, L"a2");
  EXPECT_EQ(s.advanced_param3, L"a3");
  EXPECT_EQ(s.modify_date, L"2021/03/15");

  // SelectionTable's row 0 is still empty, so this call succeeds only by reading the keyboard
  // table. Both select functions write to the same SelectedDependance.
  KeyboardCandidateTable.With([](DependanceRows& t) { t[0] = Row(L"7", L"5", L"KB variant"); });
  SelectFirmwareDependance(0);
  EXPECT_EQ(SelectedDependance.Get().id, 7);
  EXPECT_EQ(SelectedDependance.Get().model, L"KB variant");
}

TEST_F(DependanceTables, SelectOnBadRowsRaisesAndKeepsWhatWasCopiedBefore) {
  SelectionTable.With([](DependanceRows& t) {
    // Cells 0 to 3 exist, so the copy fails at the parameters in cell 4, after id 5 and version
    // 2.0 were stored.
    t[1] = {L"5", L"13", L"Short", L"2.0"};  // ends after the version
    t[2] = {L"abc", L"13", L"X", L"1", L"p", L"a", L"b", L"c", L"0"};
  });
  // Empty row: nothing changes.
  EXPECT_THROW(SelectDependance(0), std::out_of_range);
  // These are the default values that Clear put in place.
  EXPECT_EQ(SelectedDependance.Get().model, L"none");
  EXPECT_EQ(SelectedDependance.Get().id, 0);
  // Short row: the cells before the missing one are copied.
  EXPECT_THROW(SelectDependance(1), std::out_of_range);
  // A failed selection is not rolled back: code that catches the exception may find new cells
  // mixed with old ones.
  EXPECT_EQ(SelectedDependance.Get().id, 5);
  EXPECT_EQ(SelectedDependance.Get().version, L"2.0");
  EXPECT_EQ(SelectedDependance.Get().parameters, L"null");
  // No number in the id cell.
  EXPECT_THROW(SelectDependance(2), std::invalid_argument);
  // Outside the table.
  EXPECT_THROW(SelectDependance(20), std::out_of_range);
  EXPECT_THROW(SelectDependance(-1), std::out_of_range);
}

TEST(ContentItemReset, ClearsEveryFieldIncludingTheDigests) {
  CurrentItem.With([](ContentItem& item) {
    // Every field gets a non-default value first, so one that the reset forgets is noticed.
    item.id = 5;
    item.category = 3;
    item.model = item.parameters = item.package = item.md5 = item.prerequisites = L"x";
    item.advanced_param1 = item.advanced_param2 = item.advanced_param3 = L"y";
    item.version = L"1.0";
    item.modify_date = L"2020/01/02";
    item.file_hash_sha256 = L"abcd";
  });
  ResetContentItem();
  const ContentItem item = CurrentItem.Get();
  EXPECT_EQ(item.id, 0);
  EXPECT_EQ(item.category, 0);
  // The list is kept by hand: a text field added to ContentItem must be added here and to the fill
  // above.
  for (const std::wstring* text : {&item.model, &item.parameters, &item.advanced_param1, &item.advanced_param2,
                                   &item.advanced_param3, &item.version, &item.package, &item.md5,
                                   &item.file_hash_sha256, &item.prerequisites, &item.modify_date}) {
    EXPECT_TRUE(text->empty());
  }
}

TEST(InstallerLabels, CodesPerLabel) {
  struct Case {
    const wchar_t* label;
    int32_t timeoutCode, exitCode;
    bool restartOn255;
  };
  // The codes cannot be computed from a label's position: FW ends at 18 and APP starts at 20.
  const Case cases[] = {{L"Framework", 5, 6, true}, {L"MainSDK", 7, 8, true}, {L"LS", 9, 10, false},
                        {L"HAL", 11, 12, false},    {L"HTML", 13, 14, false},  {L"SDK", 15, 16, true},
                        {L"FW", 17, 18, false},     {L"APP", 20, 21, false}};
  for (const Case& c : cases) {
    const InstallerLabel* entry = FindInstallerLabel(c.label);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->timeoutCode, c.timeoutCode);
    EXPECT_EQ(entry->exitFailureCode, c.exitCode);
    EXPECT_EQ(entry->restartLine != nullptr, c.restartOn255);
  }
  // Lookup is exact in case and blanks, and an unknown label gives null, which callers must check
  // before using the entry.
  for (const wchar_t* other : {L"DFW", L"fw", L"Hal", L"", L"LS "}) EXPECT_EQ(FindInstallerLabel(other), nullptr);
  EXPECT_TRUE(IsSuccessfulExitCode(0));
  // 3010 is the Windows Installer code for success with a restart still required.
  EXPECT_TRUE(IsSuccessfulExitCode(3010));
  // 255 counts as a failure here even though some labels have a restart line.
  EXPECT_FALSE(IsSuccessfulExitCode(255));
  EXPECT_FALSE(IsSuccessfulExitCode(1));
}

}  // namespace
