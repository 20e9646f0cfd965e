// Firmware evaluators: the rows kept for a device and its layout, the
// firmware-status answer for the control-centre app and the special keyboard.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text.h"
#include "records_fixture.h"
#include "service/content/content_state.h"
#include "service/devices/engine/firmware_status.h"
#include "service/devices/inventory/firmware_rows.h"

namespace {

// The row tests use this model to reach the rule that drops rows of other layouts; models such as
// K9 skip that rule.
constexpr const wchar_t* kSpecialModel = L"KX717PK";

// Sets up the two tables that CountFirmwareForLayout works between: it reads the selection and
// writes the chosen rows, in order, to the candidate slots.
class FirmwareRows : public RecordsTest {
 protected:
  void SetUp() override {
    RecordsTest::SetUp();
    Setting(L"SpecialKeyboardModel", kSpecialModel);
  }
  // Fills the selection table with firmware rows of these models (ids 1, 2, ...)
  // and every candidate slot with a row that no call writes.
  static void Select(const std::vector<std::wstring>& models) {
    SelectionTable.With([&](DependanceRows& table) {
      // Rows left from an earlier case would otherwise remain behind a shorter selection.
      for (auto& row : table) row.clear();
      for (size_t i = 0; i < models.size(); ++i) {
        // The model is the third cell, the one that Candidates reads back. The loop does not check
        // the size, so a case must not name more models than the table has rows.
        table[i] = {std::to_wstring(i + 1), L"8", models[i], L"1.0", L"null", L"null", L"null", L"null", L"0"};
      }
    });
    // The count belongs to the table and has to be set with it: it says how many of the rows are
    // in use.
    SelectionCount = static_cast<int32_t>(models.size());
    KeyboardCandidateTable.With([](DependanceRows& table) {
      // A single cell, shorter than any firmware row, so that Candidates can tell by the length
      // whether a slot was written.
      for (auto& row : table) row = {L"untouched"};
    });
  }
  // The model of each candidate slot, "untouched" for a slot left alone.
  static std::vector<std::wstring> Candidates(size_t slots) {
    std::vector<std::wstring> models;
    KeyboardCandidateTable.With([&](const DependanceRows& table) {
      // A row with more than two cells is a firmware row and shows its model; otherwise the first
      // cell is shown. On an empty row at() throws, so a slot that was wrongly cleared fails the
      // test instead of passing as untouched.
      for (size_t i = 0; i < slots; ++i) models.push_back(table[i].size() > 2 ? table[i][2] : table[i].at(0));
    });
    return models;
  }
};

TEST_F(FirmwareRows, RowsAreChosenAndOrderedByTheirMarks) {
  struct Case {
    const char* what;
    const wchar_t* deviceType;
    const wchar_t* layout;
    std::vector<std::wstring> rows;
    int32_t expected;
    std::vector<std::wstring> slots;  // the first slots afterwards
  };
  // A mark is the number between underscores and names the slot: of M_2_A, M_1_B and M_C, the
  // second goes to slot 1, the first to slot 2, and the unmarked one is dropped, which gives 2.
  // Two mouse rows are both kept, marked or not. Marks that repeat (1, 1, 2) or point past the
  // rows (1, 3 for two marked rows) give 0 and leave the slots as they were. On a keyboard, an
  // unmarked row is not dropped but keeps its slot.
  const Case cases[] = {
      {"mouse, one row: taken without a mark", L"Mouse", L"0", {L"VXM"}, 1, {L"VXM", L"untouched"}},
      {"mouse, no rows", L"Mouse", L"0", {}, 0, {L"untouched"}},
      {"mouse, three rows: marked rows by mark, unmarked dropped", L"Mouse", L"0", {L"M_2_A", L"M_1_B", L"M_C"}, 2,
       {L"M_1_B", L"M_2_A", L"untouched"}},
      {"mouse, two rows, first marked 2: swapped", L"Mouse", L"0", {L"M_2_A", L"M_B"}, 2, {L"M_B", L"M_2_A"}},
      {"mouse, two rows, first marked 1: kept", L"Mouse", L"0", {L"M_1_A", L"M_B"}, 2, {L"M_1_A", L"M_B"}},
      {"mouse, two rows, only the second marked 2", L"Mouse", L"0", {L"M_A", L"M_2_B"}, 2, {L"M_2_B", L"M_A"}},
      {"mouse, three marked rows in reverse", L"Mouse", L"0", {L"M_3_A", L"M_2_B", L"M_1_C"}, 3,
       {L"M_1_C", L"M_2_B", L"M_3_A"}},
      {"mouse, duplicate mark", L"Mouse", L"0", {L"M_1_A", L"M_1_B", L"M_2_C"}, 0, {L"untouched", L"untouched"}},
      {"mouse, missing mark", L"Mouse", L"0", {L"M_1_A", L"M_3_B", L"M_C"}, 0, {L"untouched", L"untouched"}},
      {"keyboard with layout 0: nothing", L"Keyboard", L"0", {L"KX717PK_US_1_"}, 0, {L"untouched"}},
      {"special keyboard: only the rows of its layout", L"Keyboard", L"US",
       {L"KX717PK_EU_1_", L"KX717PK_US_1_", L"KX717PK_EU_2_", L"KX717PK_US_2_"}, 2,
       {L"KX717PK_US_1_", L"KX717PK_US_2_", L"untouched"}},
      {"special keyboard: two rows of its layout swapped by mark 2", L"Keyboard", L"US",
       {L"KX717PK_US_2_", L"KX717PK_US_1_"}, 2, {L"KX717PK_US_1_", L"KX717PK_US_2_"}},
      {"other keyboard models: every row kept in order", L"Keyboard", L"US", {L"K9_EU", L"K9_JP"}, 2,
       {L"K9_EU", L"K9_JP", L"untouched"}},
      {"keyboard, three rows of its layout put in mark order", L"Keyboard", L"US",
       {L"KX717PK_US_3_", L"KX717PK_US_1_", L"KX717PK_US_2_"}, 3,
       {L"KX717PK_US_1_", L"KX717PK_US_2_", L"KX717PK_US_3_"}},
      {"keyboard, an unmarked row keeps its slot", L"Keyboard", L"US",
       {L"KX717PK_US_2_", L"KX717PK_US_1_", L"KX717PK_US_X"}, 3,
       {L"KX717PK_US_1_", L"KX717PK_US_2_", L"KX717PK_US_X"}},
      {"keyboard, duplicate mark", L"Keyboard", L"US", {L"KX717PK_US_1_", L"KX717PK_US_1_", L"KX717PK_US_2_"}, 0,
       {L"untouched", L"untouched", L"untouched"}},
      {"keyboard, mark beyond the rows", L"Keyboard", L"US", {L"KX717PK_US_1_", L"KX717PK_US_5_", L"KX717PK_US_2_"},
       0, {L"untouched", L"untouched", L"untouched"}},
  };
  for (const Case& c : cases) {
    Select(c.rows);
    EXPECT_EQ(CountFirmwareForLayout(c.deviceType, c.layout), c.expected) << c.what;
    // The case's own list sets how many slots are looked at. Ending it with "untouched" shows that
    // nothing was written past the last chosen row.
    EXPECT_EQ(Candidates(c.slots.size()), c.slots) << c.what;
  }
}

TEST_F(FirmwareRows, UnusableMarksAreLogged) {
  // Two rows claim slot 2. M_C has no mark and is left out of the number in the message, which is
  // why it speaks of 2 rows and not 3.
  Select({L"M_2_A", L"M_2_B", L"M_C"});
  EXPECT_EQ(CountFirmwareForLayout(L"Mouse", L"0"), 0);
  EXPECT_EQ(LogCount("[CountFirmwareForLayout] the marks of the 2 firmware rows of Mouse (layout 0) do not give "
                     "each slot one row: no firmware row is used"),
            1);
}

TEST_F(FirmwareRows, WithoutTheSettingNoRowCountsAsTheSpecialModel) {
  Setting(L"SpecialKeyboardModel", L"");
  // If this model still counted as special, the EU row would be dropped for layout US and the
  // answer would be 1.
  Select({L"KX717PK_EU_", L"KX717PK_US_"});
  EXPECT_EQ(CountFirmwareForLayout(L"Keyboard", L"US"), 2);
}

// ---- checkfwdevicestatus ----

class FirmwareStatus : public RecordsTest {};

// A plugged device with one pending firmware row and the given modes.
std::string Pending(const std::string& section, const std::string& name, const std::string& pidMode,
                    const std::string& mode, const std::string& deviceType = "Mouse") {
  // Pending means a count of 1 and a server version, 2.0, that differs from the local 1.0. Each
  // record ends with a line break, so records can be joined, and the section is separate from the
  // name because two sections may share one name.
  return "[" + section + "]\nName=" + name + "\nPlugin=1\nFWCount=1\nFWServerVersion=2.0\nFWLocalVersion=1.0\n" +
         "PIDMode=" + pidMode + "\nMode=" + mode + "\nDeviceType=" + deviceType + "\n";
}

TEST_F(FirmwareStatus, AllDevicesAnswer) {
  struct Case {
    const char* what;
    std::string records;
    bool expected;
    const char* logLine;  // expected once, or nullptr
  };
  // A device with two modes, of which PIDMode shows only USB. Alone it needs to be plugged in
  // another way; a second plugged record of the same name, or a plugged bootloader, completes it.
  const std::string dual = Pending("A_1", "A", "USB", "USB+DG");
  // The order of the records matters, because each evaluated device replaces the answer of the one
  // before: Z_0 gives true, then Y_0 with USB against DG gives false, so the result is false.
  // "Need plugin" is the exception, as it ends the walk at once. A count that is not a number
  // makes its own device false, but the walk goes on to the next one.
  const Case cases[] = {
      {"nothing plugged with pending firmware",
       "[A_1]\nName=A\nPlugin=0\nFWCount=1\nFWServerVersion=2\n[B_1]\nName=B\nPlugin=1\nFWCount=1\n"
       "FWServerVersion=1.0\nFWLocalVersion=1.0\n",
       false, nullptr},
      {"modes both none", Pending("K_1", "K", "none", "none", "Keyboard"), true, "[checkfwdevicestatus] none"},
      {"same mode", Pending("K_1", "K", "USB", "USB"), true, "[checkfwdevicestatus] USB or DG only"},
      {"bootloader", Pending("K_1", "K", "USB", "DG", "Bootloader"), true, "[checkfwdevicestatus] Bootloader"},
      {"dual mode reached one way only", Pending("Z_0", "Z", "none", "none") + dual, false,
       "[checkfwdevicestatus] Need plugin !"},
      {"need plugin ends the walk even before a later true", dual + Pending("Z_0", "Z", "none", "none"), false,
       "[checkfwdevicestatus] Need plugin !"},
      {"dual mode reached both ways", dual + "[A_2]\nName=A\nPlugin=1\n", true, "[checkfwdevicestatus] USB + DG"},
      {"dual mode with a plugged loader", dual + "[L_1]\nName=L\nPlugin=1\nDeviceType=Bootloader\n", true,
       "[checkfwdevicestatus] USB + DG"},
      {"an unplugged second record does not count", dual + "[A_2]\nName=A\nPlugin=0\n", false,
       "[checkfwdevicestatus] Need plugin !"},
      {"last evaluated device decides", Pending("Z_0", "Z", "none", "none") + Pending("Y_0", "Y", "USB", "DG"), false,
       nullptr},
      {"a bad count makes that device false", Pending("Y_0", "Y", "none", "none") +
       "[X_0]\nName=X\nPlugin=1\nFWCount=abc\nFWServerVersion=2.0\n", false,
       "[checkfwdevicestatus] X_0 cannot be evaluated"},
      {"a bad count does not stop the walk", "[X_0]\nName=X\nPlugin=1\nFWCount=abc\n" +
       Pending("Y_0", "Y", "none", "none"), true, "[checkfwdevicestatus] Y_0"},
  };
  for (const Case& c : cases) {
    DeviceInfo(c.records.c_str());
    // Taken before both calls, so the line searched for has to come from this case.
    const size_t mark = LogMark();
    EXPECT_EQ(checkfwdevicestatus(""), c.expected) << c.what;
    // The empty name and ALL ask the same question and have to agree in every case.
    EXPECT_EQ(checkfwdevicestatus("ALL"), c.expected) << c.what;
    if (c.logLine) {
      EXPECT_NE(LogSince(mark).find(c.logLine), std::string::npos) << c.what;
    }
  }
}

TEST_F(FirmwareStatus, OneDeviceAnswer) {
  VersionInfo("[KBFW]\nName=KX717PK_US_PERKEY\n");
  // The KBFW record here has Plugin=0, yet its keyboard is answered with true: the name is
  // compared with the KBFW name in versioninfo.ini, and the plug flag does not matter.
  DeviceInfo(("[KBFW]\nPlugin=0\n[Off_1]\nName=Off\nPlugin=0\nPIDMode=none\nMode=none\n" +
              Pending("On_1", "On", "USB", "USB") + Pending("Dual_1", "Dual", "USB", "USB+DG") +
              "[Current_1]\nName=Current\nPlugin=1\nPIDMode=none\nMode=none\n" +
              "[Direct]\nPlugin=1\nPIDMode=USB\nMode=DG\n")
                 .c_str());
  // A name is looked up among the Name values first and then as a section. Off fails on its plug
  // flag although its modes are both none; Dual fails because no second record completes it;
  // Direct is found as a section and fails on USB against DG; Missing is found neither way.
  const std::pair<const char*, bool> cases[] = {
      {"KX717PK_US_PERKEY", true},  // the machine's own keyboard
      {"Off", false},
      {"On", true},
      {"Dual", false},
      {"Current", true},  // pending firmware is not asked for one device
      {"Direct", false},  // no Name matches: the section of that name, row 5
      {"Missing", false},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(checkfwdevicestatus(name), expected) << name;
}

TEST_F(FirmwareStatus, SpecialKeyboard) {
  const std::string special = "KX717PK";
  struct Case {
    const char* what;
    std::string records;
    const char* name;
    int32_t expected;
  };
  // The answer is 1 only when the server version is newer than a known local one: 1.2 over 1.1
  // gives 1, while 1.1 over 1.1, or a local version of 0, gives 0. Asking for all devices takes
  // the first plugged record of the model, even if a later one has newer firmware. Asking by name
  // reads only the section KX717PK_2D19184D and ignores the plug flag.
  const Case cases[] = {
      {"all: plugged, newer over known", "[KX717PK_2D19184D]\nName=KX717PK\nPlugin=1\nFWServerVersion=1.2\n"
       "FWLocalVersion=1.1\n", "", 1},
      {"ALL: same", "[KX717PK_2D19184D]\nName=KX717PK\nPlugin=1\nFWServerVersion=1.2\nFWLocalVersion=1.1\n", "ALL", 1},
      {"unknown local version", "[KX717PK_2D19184D]\nName=KX717PK\nPlugin=1\nFWServerVersion=1.2\nFWLocalVersion=0\n",
       "", 0},
      {"current", "[KX717PK_2D19184D]\nName=KX717PK\nPlugin=1\nFWServerVersion=1.1\nFWLocalVersion=1.1\n", "", 0},
      {"all: not plugged", "[KX717PK_2D19184D]\nName=KX717PK\nPlugin=0\nFWServerVersion=1.2\nFWLocalVersion=1.1\n", "",
       0},
      {"all: the first plugged record decides",
       "[KX717PK_2D190001]\nName=KX717PK\nPlugin=1\nFWServerVersion=1.0\nFWLocalVersion=1.0\n"
       "[KX717PK_2D19184D]\nName=KX717PK\nPlugin=1\nFWServerVersion=1.2\nFWLocalVersion=1.1\n", "", 0},
      {"by name: its fixed section, plugged or not",
       "[KX717PK_2D19184D]\nName=KX717PK\nPlugin=0\nFWServerVersion=1.2\nFWLocalVersion=1.1\n", "KX717PK", 1},
      {"by name: only the fixed section",
       "[KX717PK_2D190001]\nName=KX717PK\nPlugin=1\nFWServerVersion=1.2\nFWLocalVersion=1.1\n", "KX717PK", 0},
      {"another name", "[KX717PK_2D19184D]\nName=KX717PK\nPlugin=1\nFWServerVersion=1.2\nFWLocalVersion=1.1\n",
       "VX Keys", 0},
  };
  // Needed here because this fixture, unlike the one for the rows, does not set the model itself.
  Setting(L"SpecialKeyboardModel", Utf8ToWide(special).c_str());
  for (const Case& c : cases) {
    DeviceInfo(c.records.c_str());
    EXPECT_EQ(CheckSpecialKeyboardFwStatus(c.name), c.expected) << c.what;
  }
  // Without the setting there is no special keyboard.
  DeviceInfo("[0_2D19184D]\nName=0\nPlugin=1\nFWServerVersion=1.2\nFWLocalVersion=1.1\n");
  Setting(L"SpecialKeyboardModel", L"");
  // The record above would give 1 for both calls if 0 were taken for the model: its name and
  // section fit, it is plugged, and 1.2 is newer than 1.1.
  EXPECT_EQ(CheckSpecialKeyboardFwStatus(""), 0);
  EXPECT_EQ(CheckSpecialKeyboardFwStatus("0"), 0);
}

}  // namespace
