// The record format helpers and the two start-up decisions that are pure tables.
#include <gtest/gtest.h>

#include "platform/registry.h"
#include "platform/text.h"
#include "service/devices/inventory/graphics_detection.h"
#include "service/devices/inventory/product_line.h"
#include "service/host/constants.h"
#include "service/host/ini_records.h"
#include "service/host/state.h"
#include "service/host/usb_presence.h"
#include "service/records/record_schema.h"
#include "temp_root.h"

namespace {

namespace reg = platform::registry;

// The first four characters are skipped whatever vendor they name, and up to four hex digits after
// them form the value: "2D191866" gives 0x1866, which is 6246. Fewer digits give a smaller number,
// "2D1918" being 0x18, and digits past the eighth character are ignored. "none" and the empty text
// have nothing left after the skip and give 0. A space is still counted as a digit of 32 - 48 =
// -16, so "2D19 0" gives -256.
TEST(DeviceRecords, PidValueFromVidPid) {
  const std::pair<std::wstring, int> cases[] = {
      {L"2D191866", 6246}, {L"2d19abcd", 0xABCD}, {L"0B05AbCd", 0xABCD}, {L"none", 0}, {L"", 0},
      {L"2D1918", 0x18},   {L"2D19186612", 6246},  {L"2D19 0", (' ' - 48) * 16 + 0},
  };
  for (const auto& [vidPid, pid] : cases) EXPECT_EQ(PidValueFromVidPid(vidPid), pid) << WideToUtf8(vidPid);
}

// An id outside the table and an empty one both give "none". Index 0 means the plain key name, and
// a higher index is appended in decimal, so 12 adds two characters.
TEST(DeviceRecords, DeviceTypeByCategoryIdAndIndexedKeys) {
  EXPECT_EQ(DeviceTypeByCategoryId(L"40"), L"Audio Adapter");
  EXPECT_EQ(DeviceTypeByCategoryId(L"2"), L"Keyboard");
  EXPECT_EQ(DeviceTypeByCategoryId(L"11"), L"none");
  EXPECT_EQ(DeviceTypeByCategoryId(L""), L"none");
  EXPECT_EQ(IndexedKey(L"LocalVersion", 0), L"LocalVersion");
  EXPECT_EQ(IndexedKey(L"LocalVersion", 1), L"LocalVersion1");
  EXPECT_EQ(IndexedKey(L"ContentServerVersion", 12), L"ContentServerVersion12");
}

// Text between the first and the last underscore is the model, so a model may contain underscores
// itself. Two adjacent underscores give an empty model and still succeed, while a single
// underscore cannot separate three parts and fails.
TEST(DeviceRecords, GraphicsCardIdSplitsAtFirstAndLastUnderscore) {
  struct Case {
    std::string id;
    bool ok;
    std::string model, guid;
  } cases[] = {
      {"0x200000_Nova 7800 XT_43B63097-9F58-41CC-9375-BB546CE27F4E", true, "Nova 7800 XT",
       "43B63097-9F58-41CC-9375-BB546CE27F4E"},
      {"0x200000_Nova_OC_Edition_43B63097-9F58-41CC-9375-BB546CE27F4E", true, "Nova_OC_Edition",
       "43B63097-9F58-41CC-9375-BB546CE27F4E"},
      {"0x200000__GUID", true, "", "GUID"},
      {"0x200000_onlyone", false, "", ""},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    std::string model, guid;
    EXPECT_EQ(SplitGraphicsCardId(c.id, model, guid), c.ok) << c.id;
    // The outputs are compared only after a successful split, so the test promises nothing about
    // their content on failure.
    if (c.ok) {
      EXPECT_EQ(model, c.model) << c.id;
      EXPECT_EQ(guid, c.guid) << c.id;
    }
  }
}

// Only the low 16 bits select the line: 0x10002 counts as 2 and 0xFFFF0001 as 1. The values 0, 7
// and 0xFFFFFFFE match no row and end as "MB".
TEST(ProductLine, FirmwareStatusTable) {
  const std::pair<uint32_t, std::string> cases[] = {
      {1, "Vyx_Desktop"}, {2, "Vyx_Laptop"},  {0x10002, "Vyx_Laptop"}, {3, "Ruk_Desktop"}, {4, "Ruk_Laptop"},
      {5, "Vyx_MBDT"},    {6, "Ruk_MBDT"},    {0xFFFFFFFE, "MB"},       {0, "MB"},           {7, "MB"},
      {0xFFFF0001, "Vyx_Desktop"},
  };
  for (const auto& [status, line] : cases) EXPECT_EQ(ProductLineFromStatus(status, "MB"), line) << status;
}

using Protocol = vyxtest::TempRoot;

// Version 2.2.9 and older choose the first protocol, anything newer the second. Parts compare as
// numbers, so 2.2.10 is newer than 2.2.9, and commas or a leading v do not matter. An absent,
// unreadable or all-zero version chooses the second.
TEST_F(Protocol, ChoiceByControlCentreVersion) {
  const std::pair<const wchar_t*, bool> cases[] = {
      {L"2.2.9", false},  {L"2.2.10", true},  {L"2.2.9.1", true},      {nullptr, true},
      {L"2.2.8", false},  {L"3.0", true},     {L"2, 2, 8, 0", false},  {L"2, 3, 0, 0", true},
      {L"v2.2.9", false}, {L"unknown", true}, {L"0.0.0.0", true},
  };
  for (const auto& [version, v2] : cases) {
    // Clears the previous case's version, which the absent case depends on.
    reg::DeleteTree(reg::Hive::LocalMachine, L"SOFTWARE\\Kova\\RAMPART HOUSE Service");
    if (version) {
      reg::Key::Create(reg::Hive::LocalMachine, L"SOFTWARE\\Kova\\RAMPART HOUSE Service")
          .Set(L"DisplayVersion", reg::Value::String(version));
    }
    // Starting from true means that a false afterwards was set by this call.
    ControlCenterProtocolV2 = true;
    ChooseProtocolVersion();
    const std::string label = version ? WideToUtf8(version) : "absent";
    EXPECT_EQ(ControlCenterProtocolV2.load(), v2) << label;
    EXPECT_EQ(ReadIniString(L"RampartHouseService", L"LocalVersion", VersionInfoIniPath), version ? version : L"0")
        << label;
  }
  // The flag is global and outlives the test, so it is put back for the tests that follow.
  ControlCenterProtocolV2 = true;
}

}  // namespace
