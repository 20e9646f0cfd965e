// The record schema: each new device record's keys in the order they are
// written (copied from the writers' literal lists, so a moved key fails here),
// the kind table, and a written record read back from its file in that order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "records_fixture.h"
#include "service/records/record_codes.h"
#include "service/records/record_schema.h"

namespace {

using records::Kind;
using Keys = std::vector<std::pair<std::wstring, std::wstring>>;

// One builder call and the key list it must yield. The expected pairs stand in file order, so a
// case fails on a moved key as well as on a wrong value, and what names the case in the failure
// message.
struct RecordCase {
  const char* what;
  records::NewRecord record;
  Keys expected;
};

std::vector<RecordCase> RecordCases() {
  return {
      {"bootloader head",
       records::BootloaderRecordHead(L"M", L"Mouse", L"2D191234"),
       {{L"Name", L"M"},
        {L"DeviceType", L"Mouse"},
        {L"Layout", L"US"},
        {L"LightingMode", L"NODEVICEPAGE"},
        {L"PID", L"2D191234"},
        {L"PIDMode", L"none"},
        {L"Mode", L"none"},
        {L"GUID", L"none"},
        {L"HALCount", L"0"},
        {L"LocalVersion", L"0"},
        {L"ServerVersion", L"0"},
        {L"ModifyDate", L"0"},
        {L"ContentCount", L"0"},
        {L"ContentLocalVersion", L"0"},
        {L"ContentServerVersion", L"0"},
        {L"ContentModifyDate", L"0"},
        {L"HTMLCount", L"0"},
        {L"HTMLLocalVersion", L"0"},
        {L"HTMLServerVersion", L"0"},
        {L"HTMLModifyDate", L"0"}}},
      {"bootloader tail (no SDKCount)",
       records::BootloaderRecordTail(),
       {{L"SDKLocalVersion", L"0"},
        {L"SDKServerVersion", L"0"},
        {L"SDKModifyDate", L"0"},
        {L"ErrorCode", L"0"},
        {L"SyncStatus", L"false"},
        {L"Plugin", L"1"}}},
      {"content only",
       records::ContentOnlyRecord(L"K", L"Keyboard", L"2D195678", L"20200101", L"2020/02/02"),
       {{L"Name", L"K"},
        {L"DeviceType", L"Keyboard"},
        {L"LightingMode", L"none"},
        {L"PID", L"2D195678"},
        {L"PIDMode", L"none"},
        {L"Mode", L"none"},
        {L"GUID", L"none"},
        {L"HALCount", L"0"},
        {L"LocalVersion", L"0"},
        {L"ServerVersion", L"0"},
        {L"ModifyDate", L"0"},
        {L"ContentCount", L"0"},
        {L"ContentLocalVersion", L"0"},
        {L"ContentServerVersion", L"20200101"},
        {L"ContentModifyDate", L"2020/02/02"},
        {L"HTMLCount", L"0"},
        {L"HTMLLocalVersion", L"0"},
        {L"HTMLServerVersion", L"0"},
        {L"HTMLModifyDate", L"0"},
        {L"FWCount", L"0"},
        {L"FWLocalVersion", L"0"},
        {L"FWServerVersion", L"0"},
        {L"FWModifyDate", L"0"},
        {L"SDKCount", L"0"},
        {L"SDKLocalVersion", L"0"},
        {L"SDKServerVersion", L"0"},
        {L"SDKModifyDate", L"0"},
        {L"SyncStatus", L"false"},
        {L"Plugin", L"1"}}},
      {"business mode",
       records::BusinessRecord(L"B", L"Mouse", L"2D19AAAA", L"{G}", L"1.1", L"2.2", L"3.3"),
       {{L"Name", L"B"},
        {L"DeviceType", L"Mouse"},
        {L"LightingMode", L"SUPPORTLUMO"},
        {L"PID", L"2D19AAAA"},
        {L"PIDMode", L"USB"},
        {L"Mode", L"USB"},
        {L"GUID", L"{G}"},
        {L"HALCount", L"1"},
        {L"LocalVersion", L"1.1"},
        {L"ServerVersion", L"1.1"},
        {L"ModifyDate", L"2020/01/01"},
        {L"HTMLCount", L"1"},
        {L"HTMLLocalVersion", L"2.2"},
        {L"HTMLServerVersion", L"2.2"},
        {L"HTMLModifyDate", L"2020/01/01"},
        {L"SDKCount", L"1"},
        {L"SDKLocalVersion", L"3.3"},
        {L"SDKServerVersion", L"3.3"},
        {L"SDKModifyDate", L"2020/01/01"},
        {L"SyncStatus", L"false"},
        {L"Plugin", L"1"}}},
      {"non-USB device",
       records::NonUsbRecord(L"Memory", L"DRAM", L"{M}", L"4.4", L"1", L"5.5"),
       {{L"Name", L"Memory"},
        {L"DeviceType", L"DRAM"},
        {L"LightingMode", L"NODEVICEPAGE"},
        {L"PID", L"none"},
        {L"PIDMode", L"none"},
        {L"Mode", L"none"},
        {L"GUID", L"{M}"},
        {L"HALCount", L"0"},
        {L"LocalVersion", L"4.4"},
        {L"ServerVersion", L"0"},
        {L"ModifyDate", L"0"},
        {L"ContentCount", L"0"},
        {L"ContentLocalVersion", L"0"},
        {L"ContentServerVersion", L"0"},
        {L"ContentModifyDate", L"0"},
        {L"HTMLCount", L"1"},
        {L"HTMLLocalVersion", L"5.5"},
        {L"HTMLServerVersion", L"5.5"},
        {L"HTMLModifyDate", L"0"},
        {L"FWCount", L"0"},
        {L"FWLocalVersion", L"0"},
        {L"FWServerVersion", L"0"},
        {L"FWModifyDate", L"0"},
        {L"SDKCount", L"0"},
        {L"SDKLocalVersion", L"0"},
        {L"SDKServerVersion", L"0"},
        {L"SDKModifyDate", L"0"},
        {L"ErrorCode", L"0"},
        {L"SyncStatus", L"true"},
        {L"Plugin", L"1"}}},
      {"graphics card (no PIDMode)",
       records::GraphicsCardRecord(L"VGA", L"{V}", L"6.6"),
       {{L"Name", L"VGA"},
        {L"DeviceType", L"VGA card"},
        {L"LightingMode", L"NODEVICEPAGE"},
        {L"PID", L"none"},
        {L"Mode", L"none"},
        {L"GUID", L"{V}"},
        {L"HALCount", L"0"},
        {L"LocalVersion", L"6.6"},
        {L"ServerVersion", L"0"},
        {L"ModifyDate", L"0"},
        {L"ContentCount", L"0"},
        {L"ContentLocalVersion", L"0"},
        {L"ContentServerVersion", L"0"},
        {L"ContentModifyDate", L"0"},
        {L"HTMLCount", L"0"},
        {L"HTMLLocalVersion", L"0"},
        {L"HTMLServerVersion", L"0"},
        {L"HTMLModifyDate", L"0"},
        {L"FWCount", L"0"},
        {L"FWLocalVersion", L"0"},
        {L"FWServerVersion", L"0"},
        {L"FWModifyDate", L"0"},
        {L"SDKCount", L"0"},
        {L"SDKLocalVersion", L"0"},
        {L"SDKServerVersion", L"0"},
        {L"SDKModifyDate", L"0"},
        {L"SyncStatus", L"true"},
        {L"Plugin", L"1"}}},
  };
}

// Flattens a key list into one "key=value" line per pair, so {Name, M} becomes "Name=M". A single
// string comparison then covers order, names and values together, and a mismatch prints as
// readable text instead of wide-character pairs.
std::string Show(const Keys& keys) {
  std::string text;
  for (const auto& [key, value] : keys) text += WideToUtf8(key) + "=" + WideToUtf8(value) + "\n";
  return text;
}

// A key missing from a builder shows up here just like a moved one, because the whole text is
// compared. That matters for records that leave keys out on purpose, such as the graphics card
// without PIDMode. EXPECT_EQ lets the remaining cases run after a mismatch.
TEST(RecordSchema, NewRecordsKeepTheWritersKeyOrder) {
  for (const RecordCase& c : RecordCases()) {
    EXPECT_EQ(Show(c.record.Keys()), Show(c.expected)) << c.what;
  }
}

// Pins the table that turns a kind into its ini key names. Hal is the kind whose version and date
// keys have no prefix, so LocalVersion belongs to it while the other kinds use names such as
// SDKLocalVersion.
TEST(RecordSchema, KindKeysAndCategories) {
  // A null category means that the kind has none, as for Mosai. That is a different statement from
  // an empty text, and the checks below keep the two apart.
  struct KindCase {
    Kind kind;
    const wchar_t* count;
    const wchar_t* local;
    const wchar_t* server;
    const wchar_t* date;
    const wchar_t* category;
  };
  const KindCase cases[] = {
      {Kind::Hal, L"HALCount", L"LocalVersion", L"ServerVersion", L"ModifyDate", L"HAL"},
      {Kind::Content, L"ContentCount", L"ContentLocalVersion", L"ContentServerVersion", L"ContentModifyDate",
       L"Lumo Kit"},
      {Kind::Html, L"HTMLCount", L"HTMLLocalVersion", L"HTMLServerVersion", L"HTMLModifyDate", L"HTML"},
      {Kind::Firmware, L"FWCount", L"FWLocalVersion", L"FWServerVersion", L"FWModifyDate", L"Firmware"},
      {Kind::Sdk, L"SDKCount", L"SDKLocalVersion", L"SDKServerVersion", L"SDKModifyDate", L"SDK"},
      {Kind::Mosai, L"MosaiCount", L"MosaiLocalVersion", L"MosaiServerVersion", L"MosaiModifyDate", nullptr},
  };
  // The count key serves as the label for a failing row because it is different for each kind.
  for (const KindCase& c : cases) {
    const records::KindKeys& keys = records::KeysOf(c.kind);
    const std::string what = WideToUtf8(c.count);
    // The row carries its own kind, and comparing it with the kind asked for catches a table whose
    // rows no longer line up with the lookup.
    EXPECT_EQ(keys.kind, c.kind) << what;
    // The expected side is a plain pointer. Making a std::wstring of the table's key forces a
    // comparison by text, where two pointers would be compared by address.
    EXPECT_EQ(std::wstring(keys.countKey), c.count) << what;
    EXPECT_EQ(std::wstring(keys.localKey), c.local) << what;
    EXPECT_EQ(std::wstring(keys.serverKey), c.server) << what;
    EXPECT_EQ(std::wstring(keys.dateKey), c.date) << what;
    // Whether a category exists is checked first and on its own, so a category missing on one side
    // is reported as a failure.
    EXPECT_EQ(keys.category == nullptr, c.category == nullptr) << what;
    // Building a std::wstring from a null pointer is undefined, so the text is compared only when
    // both sides have one.
    if (c.category != nullptr && keys.category != nullptr) {
      EXPECT_EQ(std::wstring(keys.category), c.category) << what;
    }
  }
}

// Adds nothing to RecordsTest but a suite name of its own. The base gives the test a fresh root,
// so the device record file holds only what the test writes.
class RecordSchemaFile : public RecordsTest {};

// A new record lands in its file in the builder's order; an entry of index 2
// and Behind read the indexed keys.
TEST_F(RecordSchemaFile, WrittenRecordKeepsOrderAndIndexedEntries) {
  // An empty text is not the same as nullptr here: the helper removes the old file, writes an
  // empty one and clears the ini cache, so the order found later comes from the writes below
  // alone.
  DeviceInfo("");
  // Server version 9 against the record's local version 0 is what makes the content entry count as
  // behind in the last check.
  const records::NewRecord record = records::ContentOnlyRecord(L"K", L"Keyboard", L"2D195678", L"9", L"d");
  WriteRecordKeys(L"K_2D195678", record.Keys());
  // Index 2 adds the suffix 2 to the SDK key names. The section has no such keys yet, so they land
  // after the builder's keys and leave the unsuffixed SDK entry at its zeros.
  records::WriteEntry(L"K_2D195678", Kind::Sdk, 2, L"1.0", L"1.1", L"2021/01/01");
  // Without this the keys could be answered from the ini cache, and the test would not show the
  // order that reached the file.
  platform::ini::ClearCache();
  const std::vector<std::wstring> keys =
      platform::ini::Keys(platform::MapWindowsPath(std::wstring_view(DeviceInfoIniPath)), L"K_2D195678");
  // The expected order is the builder's own list followed by the three new keys in the order
  // local, server, date.
  std::vector<std::wstring> expected;
  for (const auto& [key, value] : record.Keys()) expected.push_back(key);
  for (const wchar_t* key : {L"SDKLocalVersion2", L"SDKServerVersion2", L"SDKModifyDate2"}) expected.push_back(key);
  EXPECT_EQ(keys, expected);
  // Entry 2 has local 1.0 and server 1.1, so it is behind. Entry 0 of the same kind has 0 on both
  // sides and is not, which shows that the index picks the keys. Content entry 0 has 0 against 9
  // and is behind.
  EXPECT_TRUE(records::Behind(L"K_2D195678", Kind::Sdk, 2, DeviceInfoIniPath));
  EXPECT_FALSE(records::Behind(L"K_2D195678", Kind::Sdk, 0, DeviceInfoIniPath));
  EXPECT_TRUE(records::Behind(L"K_2D195678", Kind::Content, 0, DeviceInfoIniPath));
}

}  // namespace
