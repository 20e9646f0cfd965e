// The listener's decision per notice (what goes into the queue) and the
// worker's handling of one entry (which flow it reaches, with what).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flow_recorder.h"
#include "platform/usb.h"
#include "records_fixture.h"
#include "service/devices/inventory/device_events.h"

namespace {

// Calls the notice handler and the entry handler directly, starting no threads, so each result can
// be read as soon as the call returns. A notice given to DeviceChangeWndProc shows up as at most
// one entry in the shared queue, while an entry given to HandleDeviceEvent shows up as text lines
// in the flow recorder. Most tests are tables whose rows reset the records, settings, queue or
// recorder they depend on before the call. The fixture puts the remaining shared values back to
// known defaults, so a row or test does not inherit an earlier one's state.
constexpr uint32_t kArrival = platform::usb::kDeviceArrival;
constexpr uint32_t kRemoval = platform::usb::kDeviceRemoveComplete;

// Gives a full interface path. The ids sit at fixed places: with 2D19 and 1A2B the vendor starts
// at offset 12, the product at offset 21, and the text up to the product's end is exactly 25
// characters.
std::wstring PathOf(const wchar_t* vid, const wchar_t* pid) {
  return std::wstring(L"\\\\?\\USB#VID_") + vid + L"&PID_" + pid + L"#5&1A2B3C&0&2" +
         platform::usb::kUsbDeviceInterfaceClass;
}

// Copies the queue while holding its mutex, so callers compare a snapshot and need no lock
// themselves.
std::vector<std::wstring> Queue() {
  std::lock_guard<std::mutex> hold(DeviceEventQueueMutex);
  return {DeviceEventQueue.begin(), DeviceEventQueue.end()};
}

class DeviceEvents : public RecordsTest {
 protected:
  // The base fixture goes first. The values set after it are globals that outlive a test, so each
  // test starts with an empty queue, no suppression and business mode off.
  void SetUp() override {
    RecordsTest::SetUp();
    ClearDeviceEvents();
    SuppressDeviceEvents = false;
    FirmwareIdList = std::vector<std::string>{};
    BusinessModeValue = L"0";
    ModelListSection = L"none";
    recorder::Clear();
  }
  void TearDown() override {
    SuppressDeviceEvents = false;
    FirmwareIdList = std::vector<std::string>{};
    BusinessModeValue = L"0";
    RecordsTest::TearDown();
  }
  // The case tables pass null here for a row that has no such list.
  void UsbList(const char* text) { Records(UsbListIniPath, text); }
  void ModelList(const char* text) { Records(ModelListIniPath, text); }
};

TEST_F(DeviceEvents, NoticesQueuedByKindAndKnownDevice) {
  struct Case {
    const char* what;
    const char* deviceInfo;
    const char* usbList;
    bool suppress;
    std::vector<std::string> firmwareIds;
    uint32_t event;
    std::wstring path;
    std::vector<std::wstring> queued;
  };
  // A record for a foreign vendor's id, which makes that device known: its arrival is queued with
  // this record and dropped without it.
  const char* kRecord = "[Mouse_046DC52B]\nName=Mouse\nPID=046DC52B\n";
  const Case cases[] = {
      {"maker device without record arrives", nullptr, nullptr, false, {}, kArrival, PathOf(L"2D19", L"1A2B"),
       {L"1_2D191A2B"}},
      {"maker device leaves", nullptr, nullptr, false, {}, kRemoval, PathOf(L"2D19", L"1A2B"), {L"0_2D191A2B"}},
      {"foreign device arrives: not known", nullptr, nullptr, false, {}, kArrival, PathOf(L"046D", L"C52B"), {}},
      {"foreign device leaves: always queued", nullptr, nullptr, false, {}, kRemoval, PathOf(L"046D", L"C52B"),
       {L"0_046DC52B"}},
      {"foreign device with a record arrives", kRecord, nullptr, false, {}, kArrival, PathOf(L"046D", L"C52B"),
       {L"1_046DC52B"}},
      {"listed device without record arrives", nullptr, "[046DC52B]\nName=x\n", false, {}, kArrival,
       PathOf(L"046D", L"C52B"), {L"1_046DC52B"}},
      {"suppressed id arrives", nullptr, nullptr, true, {"2D191A2B"}, kArrival, PathOf(L"2D19", L"1A2B"), {}},
      {"suppressed id leaves", nullptr, nullptr, true, {"2D191A2B"}, kRemoval, PathOf(L"2D19", L"1A2B"), {}},
      {"other device during a flash", nullptr, nullptr, true, {"2D191A2B"}, kArrival, PathOf(L"2D19", L"0F3A"),
       {L"1_2D190F3A"}},
      {"listed id without the flag", nullptr, nullptr, false, {"2D191A2B"}, kRemoval, PathOf(L"2D19", L"1A2B"),
       {L"0_2D191A2B"}},
      {"other notice kind", nullptr, nullptr, false, {}, 0x0007, PathOf(L"2D19", L"1A2B"), {}},
      {"path of 24 characters", nullptr, nullptr, false, {}, kRemoval, L"\\\\?\\USB#VID_2D19&PID_1A2", {}},
      {"empty path", nullptr, nullptr, false, {}, kArrival, L"", {}},
      {"path of exactly 25 characters", nullptr, nullptr, false, {}, kRemoval, L"\\\\?\\USB#VID_2D19&PID_1A2B",
       {L"0_2D191A2B"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeviceInfo(c.deviceInfo);
    UsbList(c.usbList);
    // Suppression needs both the flag and a listed id. With 2D191A2B listed and the flag set,
    // 2D190F3A is still queued; with the flag clear, even 2D191A2B is.
    SuppressDeviceEvents = c.suppress;
    FirmwareIdList = c.firmwareIds;
    ClearDeviceEvents();
    // The answer is 0 for dropped notices as well as queued ones, so only the queue tells them
    // apart.
    EXPECT_EQ(DeviceChangeWndProc(c.event, c.path), 0);
    EXPECT_EQ(Queue(), c.queued);
  }
  // The log covers the whole table: the 24-character path and the empty one each add a line, the
  // 25-character path adds none.
  EXPECT_EQ(LogCount("interface path too short, notice dropped"), 2);
}

TEST_F(DeviceEvents, KnownDeviceTestLeavesTheCurrentDeviceAlone) {
  DeviceInfo("[Mouse_046DC52B]\nName=Mouse\nPID=046DC52B\n");
  // A device other than the one that arrives, so a lookup that switched the current device to the
  // arriving one would show.
  CurrentDeviceName = L"Keyboard_2D191A2B";
  DeviceChangeWndProc(kArrival, PathOf(L"046D", L"C52B"));
  // The entry proves that the record was looked up and found, without which the next check would
  // mean little.
  EXPECT_EQ(Queue(), std::vector<std::wstring>{L"1_046DC52B"});
  EXPECT_EQ(CurrentDeviceName.Get(), L"Keyboard_2D191A2B");
}

TEST_F(DeviceEvents, EntriesReachTheFlows) {
  struct Case {
    const char* what;
    const char* deviceInfo;
    const char* usbList;
    // Value of the No1866 setting. The rows show it matching the product part under any vendor
    // (046D1866 too), and a removal with a record still reaching its flow.
    const wchar_t* no1866;
    std::wstring entry;
    std::vector<std::string> calls;
    const char* logLine;  // written by the case, or null
  };
  // With a record a removal is recorded as "remove"; without one it goes to the other flow,
  // "remove2D19".
  const char* kRecords = "[Keyboard_2D191A2B]\nName=Keyboard\nPID=2D191A2B\n[Platform_2D191866]\nPID=2D191866\n";
  const Case cases[] = {
      {"maker arrival", nullptr, nullptr, L"0", L"1_2D191A2B", {"add 2D191A2B 1 none 0"}, "Connected : 2D191A2B"},
      {"unknown arrival", nullptr, nullptr, L"0", L"1_046DC52B", {}, nullptr},
      {"listed arrival", nullptr, "[046DC52B]\n", L"0", L"1_046DC52B", {"add 046DC52B 1 none 0"}, "rescan true"},
      {"1866 arrival switched off", nullptr, nullptr, L"1", L"1_2D191866", {}, "[InitializeService] 1866 no rescan"},
      {"1866 of another vendor switched off", nullptr, "[046D1866]\n", L"1", L"1_046D1866", {},
       "[InitializeService] 1866 no rescan"},
      {"1866 arrival allowed", nullptr, nullptr, L"0", L"1_2D191866", {"add 2D191866 1 none 0"}, nullptr},
      {"recorded removal", kRecords, nullptr, L"0", L"0_2D191A2B", {"remove 2D191A2B"}, "Disconnected : 2D191A2B"},
      {"recorded 1866 removal switched off", kRecords, nullptr, L"1", L"0_2D191866", {"remove 2D191866"}, nullptr},
      {"unrecorded 1866 removal switched off", nullptr, nullptr, L"1", L"0_2D191866", {},
       "[InitializeService] 1866 no rescan"},
      {"unrecorded removal", nullptr, nullptr, L"0", L"0_046DC52B", {"remove2D19 046DC52B"}, nullptr},
      {"other kind", nullptr, nullptr, L"0", L"2_2D191A2B", {}, nullptr},
      {"kind only", nullptr, nullptr, L"0", L"1", {}, nullptr},
      {"empty entry", nullptr, nullptr, L"0", L"", {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeviceInfo(c.deviceInfo);
    UsbList(c.usbList);
    Setting(L"No1866", c.no1866);
    recorder::Clear();
    // Taken just before the call, so a line logged by an earlier row cannot satisfy this one.
    const size_t mark = LogMark();
    HandleDeviceEvent(c.entry);
    // Compares the whole list, so an empty expectation means that no flow ran at all.
    EXPECT_EQ(recorder::Calls(), c.calls);
    if (c.logLine) {
      EXPECT_NE(LogSince(mark).find(c.logLine), std::string::npos) << LogSince(mark);
    }
  }
}

TEST_F(DeviceEvents, BusinessModeArrivalUsesEveryMatchingModelEntry) {
  BusinessModeValue = L"1";
  // Has to match the [Office] header in the lists below, since the fixture's default names another
  // section.
  ModelListSection = L"Office";
  struct Case {
    const char* what;
    const char* modelList;
    std::vector<std::string> calls;
  };
  // One arrival gives one call per matching entry, in list order: of three entries, 1 and 3 carry
  // the id, and the calls end in their names and numbers, "KB One 1" and "KB Three 3". Without a
  // usable Count no entry is tried, even if one matches.
  const Case cases[] = {
      {"two entries carry the id", "[Office]\nCount=3\n1_PID=2D191A2B\n1_Name=KB One\n2_PID=2D190F3A\n3_PID=2D191A2B\n3_Name=KB Three\n",
       {"add 2D191A2B 0 KB One 1", "add 2D191A2B 0 KB Three 3"}},
      {"no entry carries it", "[Office]\nCount=1\n1_PID=2D190F3A\n", {}},
      {"no Count", "[Office]\n1_PID=2D191A2B\n", {}},
      {"Count not a number", "[Office]\nCount=two\n1_PID=2D191A2B\n", {}},
      {"no model list", nullptr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModelList(c.modelList);
    recorder::Clear();
    HandleDeviceEvent(L"1_2D191A2B");
    EXPECT_EQ(recorder::Calls(), c.calls);
  }
  // Only the row with Count=two logs this; a missing Count or a missing list is taken as empty
  // without the line.
  EXPECT_EQ(LogCount("Count is not a number, taken as 0: two"), 1);
}

// Arrival, removal and second arrival of one device must all stay, in this order: merging the
// equal entries would lose the fact that the device came back.
TEST_F(DeviceEvents, PushKeepsOrderAndDuplicates) {
  PushDeviceEvent(L"1_2D191A2B");
  PushDeviceEvent(L"0_2D191A2B");
  PushDeviceEvent(L"1_2D191A2B");
  EXPECT_EQ(Queue(), (std::vector<std::wstring>{L"1_2D191A2B", L"0_2D191A2B", L"1_2D191A2B"}));
}

}  // namespace
