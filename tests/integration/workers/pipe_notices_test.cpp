// The device list, device-SDK and lighting-mode notices as the fake control
// centre receives them over the pipe, in both protocol forms, and what the
// notices do while the pipe is down.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "control_centre_pipe.h"
#include "pipe_centre.h"
#include "platform/clock.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "service/host/constants.h"
#include "service/host/log.h"
#include "service/host/state.h"
#include "service/ipc/kova_value_set.h"
#include "service/ipc/pipe_client.h"
#include "service/ipc/vpap_message.h"
#include "service/answers/pipe_notices.h"
#include "own_root_main.h"
#include "temp_root.h"


namespace {

using peers::ControlCentrePipe;
using peers::PipeFrame;

std::filesystem::path LogPath() { return platform::MapWindowsPath(std::string_view(LogFilePath)); }
std::string LogText() { return vyxtest::ReadFile(LogPath()); }
size_t LogSize() { return LogText().size(); }
// Tests note the log's size before an action and search only the text added since, because one log
// serves the whole binary.
std::string LogSince(size_t from) {
  const std::string text = LogText();
  return from < text.size() ? text.substr(from) : std::string();
}

using vyxtest::WaitFor;

// Replaces a whole ini file. An empty text leaves no file at all, which stands for a machine
// without that record; the remove error is ignored because the file may not exist yet. The cache
// is cleared so that the next read sees the new text.
void Records(const std::wstring& file, const std::string& text) {
  const std::filesystem::path path = platform::MapWindowsPath(file);
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  if (!text.empty()) vyxtest::WriteFile(path, text);
  platform::ini::ClearCache();
}

// A parsed value set with readers that fail the test instead of crashing.
struct ParsedSet {
  KovaValueSet set;
  bool ok = false;
  // ParseInto reports success with 1; any other result leaves ok false, which the marker search in
  // Sent relies on when it meets a frame it cannot read.
  explicit ParsedSet(const std::string& payload) {
    int32_t length = static_cast<int32_t>(payload.size());
    ok = set.ParseInto(reinterpret_cast<const uint8_t*>(payload.data()), length) == 1;
  }
};

// Null goes in and null comes out, so lookups can be nested, as in Text(Sub(list1, "3"), "Name"),
// and a missing level shows up as a failed comparison.
const KovaValueSet* Sub(const KovaValueSet* set, const std::string& key) {
  if (!set) return nullptr;
  const AEFValue* value = set->GetValue(key);
  return value ? value->Subset() : nullptr;
}
std::wstring Text(const KovaValueSet* set, const std::string& key) {
  // A missing set gives a text that no test expects, so it cannot pass for an empty value such as
  // the machine's Id.
  return set ? GetWideStringValue(*set, key) : L"<no set>";
}
int32_t Int(const KovaValueSet* set, const std::string& key) {
  const AEFValue* value = set ? set->GetValue(key) : nullptr;
  // The numbers expected in these tests are zero or above, so -1 always reads as missing or of
  // another type.
  return value && value->AsInt32() ? *value->AsInt32() : -1;
}
// IsAvailable is stored as a single byte and not as an int32, hence the look at the raw data. A
// value of any other size gives -1, which is neither 0 nor 1.
int32_t Flag(const KovaValueSet* set, const std::string& key) {
  const AEFValue* value = set ? set->GetValue(key) : nullptr;
  return value && value->Size() == 1 ? value->Data()[0] : -1;
}
// Needed where a key must be absent, for instance PIDMode on the board; reading its text would not
// separate absent from empty.
bool Has(const KovaValueSet* set, const std::string& key) { return set && set->GetValue(key) != nullptr; }

// The log of every test, in the binary's root.
class SharedLog : public ::testing::Environment {
 public:
  // The folder must exist before logging starts. This is set up for the whole binary and not in
  // the pipe fixture, because the suite that runs without a pipe checks the log as well.
  void SetUp() override {
    std::filesystem::create_directories(LogPath().parent_path());
    DebugLogEnabled = true;
    InitLogging();
  }
};

constexpr const char* kPlugged =
    "[A_1]\nName=A\nDeviceType=Mouse\nPID=0B050001\nPlugin=1\nLightingMode=SUPPORTLUMO\nHTMLServerVersion=2\n";

// ---- Before the pipe is there ----

TEST(PipeNoticesWithoutPipe, ListAndSdkLogNothingLightingModesStillRun) {
  // The later fixture connects the process-wide client, so this suite has to run first. GoogleTest
  // runs suites in the order of their definition unless told to shuffle, and this check stops the
  // test if the order changes.
  ASSERT_FALSE(PipeConnected.load());
  Records(VersionInfoIniPath, "[NBDTHAL]\nDeviceType=Laptop\n[KBFW]\nName=Fam\n");
  Records(DeviceInfoIniPath, kPlugged);
  for (bool v2 : {true, false}) {
    ControlCenterProtocolV2 = v2;
    const size_t mark = LogSize();
    SendDeviceList(1);
    SendDeviceSDKInfo(L"none");
    SendDeviceSDKInfo(L"A_1");
    // While the pipe is down the list and SDK notices return before their own start line, so even
    // the log stays empty.
    EXPECT_EQ(LogSince(mark), "");
    // This one has no such early return: it walks the devices and logs each of them although
    // nobody receives the notice.
    SendLightingModeNotices();
    const std::string log = LogSince(mark);
    EXPECT_NE(log.find("[InitializeService] Send LightngMode to RH : A SUPPORTLUMO"), std::string::npos);
    EXPECT_NE(log.find("[InitializeService] Send LightngMode End"), std::string::npos);
  }
  // The loop ends with the version-1 form selected, and the flag is global.
  ControlCenterProtocolV2 = true;
}

// ---- Against the fake control centre ----

class PipeNotices : public ::testing::Test {
 protected:
  // One connection serves the suite, so a test must leave the client connected for the next; the
  // test that marks the pipe down sets the flag back itself.
  static void SetUpTestSuite() {
    centre_ = std::make_unique<ControlCentrePipe>();
    ASSERT_TRUE(vyxtest::ConnectPipeClient(*centre_));
  }
  static void TearDownTestSuite() {
    centre_->Stop();
    centre_.reset();
  }
  void SetUp() override {
    ControlCenterProtocolV2 = true;
    centre_->ClearFrames();
  }
  // Restored here too, so that a test stopped by a failed ASSERT in version 1 does not pass its
  // protocol form on.
  void TearDown() override { ControlCenterProtocolV2 = true; }

  // The frames written up to now: a marker set is sent last and waited for,
  // so every frame before it has arrived; the marker is left out.
  static std::vector<PipeFrame> Sent() {
    KovaValueSet marker;
    SetWideStringValue(marker, "Type", L"TestMarker");
    // The marker is a value set whatever the protocol flag says, so this also works in the
    // version-1 tests.
    SendValueSetMessage(marker);
    std::vector<PipeFrame> frames;
    EXPECT_TRUE(WaitFor([&]() {
      frames = centre_->Frames();
      // A binary frame may be the last one at the moment of a poll. It is not parsed as a value
      // set; the poll just goes on until the marker shows up.
      if (frames.empty() || frames.back().payloadType != kVPAPPayloadValueSet) return false;
      ParsedSet last(frames.back().payload);
      return last.ok && GetWideStringValue(last.set, "Type") == L"TestMarker";
    }));
    if (!frames.empty()) frames.pop_back();
    // The list is emptied after each call, so the next call returns only what was sent in between.
    centre_->ClearFrames();
    return frames;
  }

  static std::unique_ptr<ControlCentrePipe> centre_;
};
std::unique_ptr<ControlCentrePipe> PipeNotices::centre_;

// A notebook platform record, the kit versions and seven plugged devices among
// eight sections: the board (shown by its DisplayName, no lighting mode), D1
// with a PID mode, D2 unplugged, D3 to D7.
void SevenDevices() {
  Records(VersionInfoIniPath,
          "[KBFW]\nName=Vyx NB\n[NBDTHAL]\nDeviceType=Laptop\n[FrameworkServiceSetup]\nLocalVersion=1.1\n"
          "ServerVersion=1.2\n[MainSDK]\nLocalVersion=2.1\nServerVersion=2.2\n");
  // The board carries PIDMode=9 on purpose: the list test expects that key to be left out for the
  // board but sent for D1, whose value is 3.
  std::string devices =
      "[ALL MB]\nName=ALL MB\nDisplayName=Board Z\nDeviceType=Motherboard\nPID=none\nPlugin=1\n"
      "ContentServerVersion=0\nLightingMode=none\nPIDMode=9\nHTMLLocalVersion=1\nHTMLServerVersion=2\n"
      "[D1_0B050001]\nName=D1\nDeviceType=Mouse\nPID=0B050001\nPlugin=1\nContentServerVersion=1.0\n"
      "LightingMode=SUPPORTLUMO\nPIDMode=3\n"
      "[D2_0B050002]\nName=D2\nDeviceType=Mouse\nPID=0B050002\nPlugin=0\n";
  // For i = 3 this appends section D3_0B050003 with the name D3 and the PID 0B050003. These
  // devices have no lighting mode or versions.
  for (int i = 3; i <= 7; ++i) {
    const std::string n = std::to_string(i);
    devices += "[D" + n + "_0B05000" + n + "]\nName=D" + n + "\nDeviceType=Keyboard\nPID=0B05000" + n + "\nPlugin=1\n";
  }
  Records(DeviceInfoIniPath, devices);
}

TEST_F(PipeNotices, DeviceListV2GoesOutInMessagesOfSixEntries) {
  SevenDevices();
  const size_t mark = LogSize();
  SendDeviceList(1);
  const std::vector<PipeFrame> frames = Sent();
  // Eight entries go out: the machine's own, the board, D1 and D3 to D7. With six to a message
  // that makes 6 and 2; D2 is unplugged and takes no place.
  ASSERT_EQ(frames.size(), 2u);
  ParsedSet first(frames[0].payload), second(frames[1].payload);
  ASSERT_TRUE(first.ok && second.ok);
  for (ParsedSet* message : {&first, &second}) {
    EXPECT_EQ(GetWideStringValue(message->set, "Type"), L"Device");
    EXPECT_EQ(Int(&message->set, "Action"), 3);
  }
  const KovaValueSet* list1 = Sub(&first.set, "DeviceInfo");
  const KovaValueSet* list2 = Sub(&second.set, "DeviceInfo");
  ASSERT_TRUE(list1 && list2);
  EXPECT_EQ(list1->EntryCount(), 6u);
  EXPECT_EQ(list2->EntryCount(), 2u);

  // The machine's own entry: four keys only.
  const KovaValueSet* machine = Sub(list1, "0");
  // The machine's entry comes from the version file, not from a device section: the type from the
  // Laptop platform record, the name from KBFW.
  EXPECT_EQ(Int(machine, "Type"), 0x40);
  EXPECT_EQ(Text(machine, "Name"), L"Vyx NB");
  EXPECT_EQ(Text(machine, "Id"), L"");
  EXPECT_EQ(Text(machine, "SupportVidodez"), L"true");
  EXPECT_EQ(machine ? machine->EntryCount() : 0u, 4u);

  const KovaValueSet* board = Sub(list1, "1");
  EXPECT_EQ(Int(board, "Type"), 0x10);
  // The section's Name is ALL MB; the DisplayName is what goes out.
  EXPECT_EQ(Text(board, "Name"), L"Board Z");
  EXPECT_EQ(Text(board, "Id"), L"none");
  // The board's lighting mode is none, which gives false; D1 with SUPPORTLUMO gives true further
  // down.
  EXPECT_EQ(Text(board, "SupportVidodez"), L"false");
  // The framework and main SDK versions are read from the version file, while the HTML versions
  // below come from the board's own section.
  EXPECT_EQ(Text(board, "LocalFrameworkVersion"), L"1.1");
  EXPECT_EQ(Text(board, "ServerFrameworkVersion"), L"1.2");
  EXPECT_EQ(Text(board, "LocalMainSDKVersion"), L"2.1");
  EXPECT_EQ(Text(board, "ServerMainSDKVersion"), L"2.2");
  EXPECT_EQ(Text(board, "LocalHtmlVersion"), L"1");
  EXPECT_EQ(Text(board, "ServerHtmlVersion"), L"2");
  EXPECT_EQ(Text(board, "LightingMode"), L"none");
  EXPECT_FALSE(Has(board, "PIDMode"));
  EXPECT_FALSE(Has(board, "MainPage"));

  const KovaValueSet* d1 = Sub(list1, "2");
  EXPECT_EQ(Text(d1, "Name"), L"D1");
  EXPECT_EQ(Text(d1, "Id"), L"0B050001");
  EXPECT_EQ(Text(d1, "SupportVidodez"), L"true");
  EXPECT_EQ(Text(d1, "PIDMode"), L"3");
  // Index 3 is D3 because the unplugged D2 leaves no gap: 0 is the machine, 1 the board, 2 D1,
  // then 3 to 5 are D3 to D5. The second message counts from 0 again, so D6 and D7 are its entries
  // 0 and 1.
  EXPECT_EQ(Text(Sub(list1, "3"), "Name"), L"D3");
  EXPECT_EQ(Text(Sub(list1, "5"), "Name"), L"D5");
  EXPECT_EQ(Text(Sub(list2, "0"), "Name"), L"D6");
  EXPECT_EQ(Text(Sub(list2, "1"), "Name"), L"D7");

  const std::string log = LogSince(mark);
  EXPECT_NE(log.find("RampartHouse request DeviceList Start"), std::string::npos);
  EXPECT_NE(log.find("DeviceType : Laptop"), std::string::npos);
  EXPECT_NE(log.find("VIDPID : 0B050001"), std::string::npos);
  EXPECT_NE(log.find("HTML_Server : 2"), std::string::npos);
  EXPECT_NE(log.find("no support LUMO Zuvizuz"), std::string::npos);
  EXPECT_NE(log.find("RampartHouse request DeviceList End"), std::string::npos);

  // The list flag clear: Action 7.
  SendDeviceList(0);
  const std::vector<PipeFrame> again = Sent();
  ASSERT_EQ(again.size(), 2u);
  ParsedSet cleared(again[0].payload);
  EXPECT_EQ(Int(&cleared.set, "Action"), 7);
}

TEST_F(PipeNotices, DeviceListV2SixEntriesOneMessageAndNothingToSend) {
  // Called for its version file, which supplies the machine entry; its device records are replaced
  // right below.
  SevenDevices();
  // Machine entry and five devices.
  Records(DeviceInfoIniPath, "[D1_1]\nName=D1\nPlugin=1\n[D2_2]\nName=D2\nPlugin=1\n[D3_3]\nName=D3\nPlugin=1\n"
                             "[D4_4]\nName=D4\nPlugin=1\n[D5_5]\nName=D5\nPlugin=1\n[D6_6]\nName=D6\nPlugin=0\n");
  SendDeviceList(1);
  std::vector<PipeFrame> frames = Sent();
  // Exactly six entries fill one message, and no empty second message may follow.
  ASSERT_EQ(frames.size(), 1u);
  ParsedSet only(frames[0].payload);
  EXPECT_EQ(Sub(&only.set, "DeviceInfo") ? Sub(&only.set, "DeviceInfo")->EntryCount() : 0u, 6u);

  // No platform family and nothing plugged: nothing goes out; start and end are logged.
  Records(VersionInfoIniPath, "[NBDTHAL]\nDeviceType=0\n");
  Records(DeviceInfoIniPath, "[D6_6]\nName=D6\nPlugin=0\n");
  const size_t mark = LogSize();
  SendDeviceList(1);
  // Only the marker arrived. The start and end lines below tell this case from a pipe that is
  // down, where nothing is logged either.
  EXPECT_TRUE(Sent().empty());
  const std::string log = LogSince(mark);
  EXPECT_NE(log.find("RampartHouse request DeviceList Start"), std::string::npos);
  EXPECT_NE(log.find("RampartHouse request DeviceList End"), std::string::npos);
}

TEST_F(PipeNotices, DeviceListV1IsOneFixedLayoutMessage) {
  ControlCenterProtocolV2 = false;
  SevenDevices();
  // One long name and one long id: cut to their fields.
  Records(DeviceInfoIniPath, std::string("[L_1]\nName=") + std::string(60, 'N') + "\nDeviceType=Keyboard\nPID=" +
                                 std::string(40, 'P') + "\nPlugin=1\n[U_2]\nName=U\nPlugin=0\n" +
                                 "[ALL MB]\nName=ALL MB\nDisplayName=Board Z\nDeviceType=Motherboard\nPID=none\nPlugin=1\n");
  // The selector that switches Action between 3 and 7 in version 2 has no effect here, so both
  // values have to give the same message.
  for (uint8_t selector : {uint8_t{1}, uint8_t{0}}) {
    SendDeviceList(selector);
    const std::vector<PipeFrame> frames = Sent();
    ASSERT_EQ(frames.size(), 1u);
    // The frame header carries version 2 even for the old message form; the payload type is what
    // tells the two forms apart.
    EXPECT_EQ(frames[0].version, 2);
    EXPECT_EQ(frames[0].command, 1);
    EXPECT_EQ(frames[0].payloadType, kVPAPPayloadDeviceMessage);
    VPAPDeviceMessage message(0);
    ASSERT_EQ(message.Parse(reinterpret_cast<const uint8_t*>(frames[0].payload.data()),
                            static_cast<uint32_t>(frames[0].payload.size())),
              1);
    EXPECT_EQ(message.Action(), 3);  // whatever the list flag says
    // The machine, the device with the long name and the board. U is unplugged and left out, and
    // the fixed layout is not split into several messages.
    ASSERT_EQ(message.Entries().size(), 3u);
    // The machine's entry on a notebook, as the version-2 list gives it.
    EXPECT_EQ(message.Entries()[0].type, 0x40);
    EXPECT_EQ(message.Entries()[0].Name(), L"Vyx NB");
    EXPECT_EQ(message.Entries()[0].Id(), L"");
    // 60 characters are cut to 47 and 40 to 31, one less than 48 and 32, which leaves room for a
    // closing zero in each field.
    EXPECT_EQ(message.Entries()[1].Name(), std::wstring(47, L'N'));
    EXPECT_EQ(message.Entries()[1].Id(), std::wstring(31, L'P'));
    EXPECT_EQ(message.Entries()[1].type, 0x2);
    EXPECT_EQ(message.Entries()[2].Name(), L"Board Z");
    EXPECT_EQ(message.Entries()[2].Id(), L"none");
  }
  // Any other platform type: no machine entry.
  Records(VersionInfoIniPath, "[KBFW]\nName=Vyx NB\n[NBDTHAL]\nDeviceType=Notebook\n");
  // The type must read Laptop for this entry: Notebook does not match, even though KBFW still has
  // a name. Two entries remain, the long-named device and the board.
  SendDeviceList(1);
  const std::vector<PipeFrame> frames = Sent();
  ASSERT_EQ(frames.size(), 1u);
  VPAPDeviceMessage message(0);
  message.Parse(reinterpret_cast<const uint8_t*>(frames[0].payload.data()), static_cast<uint32_t>(frames[0].payload.size()));
  EXPECT_EQ(message.Entries().size(), 2u);
}

// A desktop whose platform record offers an HTML page not installed; the board
// record unplugged (it stands for the platform all the same), a mouse with all
// installed, an unplugged keyboard, a keyboard and a second mouse that need an SDK.
void SdkRecords() {
  Records(VersionInfoIniPath, "[KBFW]\nName=Vyx DT\n[NBDTHAL]\nDeviceType=Desktop\nHTMLServerVersion=1\n");
  // A device needs an update when a server version is present without a local one. M1 has local 1
  // and server 2, so it counts as installed although the numbers differ; K1 and M2 have no local
  // version.
  Records(DeviceInfoIniPath,
          "[ALL MB]\nName=ALL MB\nDeviceType=Motherboard\nPlugin=0\n"
          "[M1_1]\nName=M1\nDeviceType=Mouse\nPlugin=1\nHTMLLocalVersion=1\nHTMLServerVersion=2\n"
          "[K0_0]\nName=K0\nDeviceType=Keyboard\nPlugin=0\nSDKServerVersion=1\n"
          "[K1_2]\nName=K1\nDeviceType=Keyboard\nPlugin=1\nSDKServerVersion=1\n"
          "[M2_3]\nName=M2\nDeviceType=Mouse\nPlugin=1\nHTMLServerVersion=3\n");
}

TEST_F(PipeNotices, DeviceSdkNoticeForAllDevices) {
  SdkRecords();
  size_t mark = LogSize();
  SendDeviceSDKInfo(L"none");
  std::vector<PipeFrame> frames = Sent();
  ASSERT_EQ(frames.size(), 1u);
  ParsedSet notice(frames[0].payload);
  EXPECT_EQ(GetWideStringValue(notice.set, "Type"), L"DeviceSDK");
  EXPECT_EQ(GetWideStringValue(notice.set, "Action"), L"Change");
  const KovaValueSet* info = Sub(&notice.set, "SDKInfo");
  ASSERT_TRUE(info);
  // Platform, M1, K1 and M2. The unplugged keyboard K0 gets no entry, but the unplugged board
  // does, because it stands for the platform.
  ASSERT_EQ(info->EntryCount(), 4u);
  // Each pair is the type and IsAvailable, where 0 means that an update is needed. Two mice give
  // two entries of type 0x1 with different flags, which version 2 can carry.
  const int32_t expected[][2] = {{0x10, 0}, {0x1, 1}, {0x2, 0}, {0x1, 0}};
  for (int i = 0; i < 4; ++i) {
    const KovaValueSet* entry = Sub(info, std::to_string(i));
    EXPECT_EQ(Int(entry, "Type"), expected[i][0]) << i;
    EXPECT_EQ(Flag(entry, "IsAvailable"), expected[i][1]) << i;
  }
  std::string log = LogSince(mark);
  // The name logged for the board entry is the platform's from KBFW, not ALL MB.
  EXPECT_NE(log.find("RampartHouse request DeviceSDK Start : Need Update Vyx DT"), std::string::npos);
  EXPECT_NE(log.find("RampartHouse request DeviceSDK Start : No Need Update M1"), std::string::npos);
  EXPECT_NE(log.find("RampartHouse request DeviceSDK Start : Need Update K1"), std::string::npos);
  EXPECT_NE(log.find("RampartHouse request DeviceSDK End"), std::string::npos);

  // Version 1: a pair per plugged device type; the second mouse replaces the first.
  ControlCenterProtocolV2 = false;
  mark = LogSize();
  SendDeviceSDKInfo(L"none");
  frames = Sent();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].payloadType, kVPAPPayloadDeviceSDKMessage);
  VPAPDeviceSDKMessage pairs;
  ASSERT_EQ(pairs.Parse(reinterpret_cast<const uint8_t*>(frames[0].payload.data()),
                        static_cast<uint32_t>(frames[0].payload.size())),
            1);
  // M1 first gives type 0x1 the value 1, then M2 overwrites it with 0 in the same place, so the
  // mouse pair stays ahead of the keyboard pair. The board is unplugged and has no pair in this
  // form.
  EXPECT_EQ(pairs.Pairs(), (std::vector<std::pair<int32_t, int32_t>>{{0x1, 0}, {0x2, 0}}));
  log = LogSince(mark);
  // The line break is part of the search: version 1 logs no device name after the text, which the
  // next check confirms for M1.
  EXPECT_NE(log.find("RampartHouse request DeviceSDK Start : No Need Update\n"), std::string::npos);
  EXPECT_EQ(log.find("No Need Update M1"), std::string::npos);
}

TEST_F(PipeNotices, DeviceSdkNoticeForOneDevice) {
  SdkRecords();
  struct Case {
    bool v2;
    const wchar_t* section;
    int32_t type;
    int32_t available;
    const char* logLine;
    bool endLine;
  };
  // ALL MB appears twice with opposite results. Version 2 tests the platform record, which offers
  // a page that is not installed, so the flag is 0; version 1 tests the board's own section and
  // gives 1.
  const Case cases[] = {
      {true, L"ALL MB", 0x10, 0, "RampartHouse request DeviceSDK Start : Need Update Vyx DT", false},
      {true, L"M1_1", 0x1, 1, "M1_1 DeviceSDKHTML : No Need Update", false},
      {true, L"K1_2", 0x2, 0, "K1_2 DeviceSDKHTML : Need Update", false},
      {false, L"M1_1", 0x1, 1, "M1_1 DeviceSDKHTML : No Need Update", true},
      // Version 1 tests the board record itself, which offers nothing.
      {false, L"ALL MB", 0x10, 1, "ALL MB DeviceSDKHTML : No Need Update", true},
  };
  for (const Case& c : cases) {
    ControlCenterProtocolV2 = c.v2;
    const size_t mark = LogSize();
    SendDeviceSDKInfo(c.section);
    const std::vector<PipeFrame> frames = Sent();
    ASSERT_EQ(frames.size(), 1u);
    // Starting values that no case expects, so a notice without a readable entry fails the
    // comparisons below.
    int32_t type = -1, available = -1;
    if (c.v2) {
      ParsedSet notice(frames[0].payload);
      const KovaValueSet* info = Sub(&notice.set, "SDKInfo");
      EXPECT_EQ(info ? info->EntryCount() : 0u, 1u);
      type = Int(Sub(info, "0"), "Type");
      available = Flag(Sub(info, "0"), "IsAvailable");
    } else {
      VPAPDeviceSDKMessage pairs;
      pairs.Parse(reinterpret_cast<const uint8_t*>(frames[0].payload.data()), static_cast<uint32_t>(frames[0].payload.size()));
      ASSERT_EQ(pairs.Pairs().size(), 1u);
      type = pairs.Pairs()[0].first;
      available = pairs.Pairs()[0].second;
    }
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(available, c.available);
    const std::string log = LogSince(mark);
    EXPECT_NE(log.find("RampartHouse request DeviceSDK(one device) Start"), std::string::npos);
    EXPECT_NE(log.find(c.logLine), std::string::npos) << c.logLine;
    // Only version 1 writes the end line for a single device, so the check has to work in both
    // directions.
    EXPECT_EQ(log.find("RampartHouse request DeviceSDK(one device) End") != std::string::npos, c.endLine);
  }
}

TEST_F(PipeNotices, ListAndSdkWriteNothingWhileThePipeIsMarkedDown) {
  SevenDevices();
  // Only the flag is changed and the connection itself stays open. It must be true again before
  // Sent is called, since that sends a marker of its own and waits for it.
  PipeConnected = false;
  const size_t mark = LogSize();
  SendDeviceList(1);
  SendDeviceSDKInfo(L"none");
  SendDeviceSDKInfo(L"D1_0B050001");
  PipeConnected = true;
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(LogSince(mark), "");
}

TEST_F(PipeNotices, LightingModeNoticesEndWithCode255) {
  Records(VersionInfoIniPath, "");
  // X is unplugged, Y has Plugin=2 and Z has no Plugin key; none of the three gets a notice, so
  // only the value 1 counts as plugged in.
  Records(DeviceInfoIniPath,
          "[A_1]\nName=A\nPlugin=1\nLightingMode=NOLIGHTING\n"
          "[B_2]\nName=B\nPlugin=1\nLightingMode=NOSUPPORTLUMO\n"
          "[X_0]\nName=X\nPlugin=0\nLightingMode=NOLIGHTING\n"
          "[C_3]\nName=C\nPlugin=1\nLightingMode=DISABLELINK\n"
          "[D_4]\nName=D\nPlugin=1\nLightingMode=NODEVICEPAGE\n"
          "[E_5]\nName=E\nPlugin=1\nLightingMode=SUPPORTLUMO\nHTMLServerVersion=1\n"
          "[F_6]\nName=F\nPlugin=1\nLightingMode=SUPPORTLUMO\n"
          "[Y_0]\nName=Y\nPlugin=2\n"
          "[ALL MB]\nName=ALL MB\nDisplayName=Board Z\nPlugin=1\nLightingMode=NOLIGHTING\n"
          "[Z_0]\nName=Z\n");
  struct Expected {
    std::vector<std::pair<int32_t, std::wstring>> entries;
  };
  // One notice for each plugged section in file order, then the end notice. E supports lighting
  // and has a page on offer, which gives two entries; F has no page and gives a notice with no
  // entries.
  const Expected expected[] = {
      {{{4, L"A"}}}, {{{3, L"B"}}}, {{{11, L"C"}}}, {{{11, L"D"}}}, {{{9, L"E"}, {1, L"Lighting"}}}, {{}},
      {{{4, L"Board Z"}}}, {{{255, L""}}},
  };
  // The notices are value sets in both protocol forms.
  for (bool v2 : {true, false}) {
    ControlCenterProtocolV2 = v2;
    const size_t mark = LogSize();
    const uint64_t start = platform::TickMs();
    SendLightingModeNotices();
    // Ten sections, 100 ms before each.
    EXPECT_GE(platform::TickMs() - start, 1000u);
    const std::vector<PipeFrame> frames = Sent();
    // Seven plugged sections and the end notice make eight. The ASSERT matters because the loop
    // below uses the frame index on the expected table.
    ASSERT_EQ(frames.size(), std::size(expected));
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i].payloadType, kVPAPPayloadValueSet);
      ParsedSet notice(frames[i].payload);
      EXPECT_EQ(GetWideStringValue(notice.set, "Type"), L"VPAmsg");
      EXPECT_EQ(GetWideStringValue(notice.set, "Action"), L"Msg");
      const KovaValueSet* info = Sub(&notice.set, "MsgInfo");
      ASSERT_TRUE(info) << i;
      ASSERT_EQ(info->EntryCount(), expected[i].entries.size()) << i;
      for (size_t e = 0; e < expected[i].entries.size(); ++e) {
        const KovaValueSet* entry = Sub(info, std::to_string(e));
        EXPECT_EQ(Int(entry, "Type"), expected[i].entries[e].first) << i;
        EXPECT_EQ(Text(entry, "msgdata"), expected[i].entries[e].second) << i;
      }
    }
    const std::string log = LogSince(mark);
    EXPECT_NE(log.find("[InitializeService] Send LightngMode to RH : E SUPPORTLUMO"), std::string::npos);
    // The board is named by its DisplayName here as well, both in the log and in the notice.
    EXPECT_NE(log.find("[InitializeService] Send LightngMode to RH : Board Z NOLIGHTING"), std::string::npos);
    EXPECT_NE(log.find("[InitializeService] Send LightngMode End"), std::string::npos);
  }
}

// The control centre's device-data request runs the three notices in order.
TEST_F(PipeNotices, DeviceDataRequestSendsSdkListAndLightingModes) {
  SevenDevices();
  ASSERT_TRUE(centre_->Send(ControlCentrePipe::Header(2, kVPAPCommandDeviceDataRequest, 0, 0)));
  // SDK notice, two list messages, seven lighting-mode notices and the end notice.
  ASSERT_TRUE(WaitFor([]() { return centre_->Frames().size() >= 11; }));
  const std::vector<PipeFrame> frames = Sent();
  ASSERT_EQ(frames.size(), 11u);
  std::vector<std::wstring> types;
  for (const PipeFrame& frame : frames) {
    ParsedSet set(frame.payload);
    types.push_back(GetWideStringValue(set.set, "Type"));
  }
  EXPECT_EQ(types[0], L"DeviceSDK");
  EXPECT_EQ(types[1], L"Device");
  EXPECT_EQ(types[2], L"Device");
  // The eight lighting-mode frames come last. D3 to D7 have no LightingMode key and still get a
  // notice each.
  for (size_t i = 3; i < types.size(); ++i) EXPECT_EQ(types[i], L"VPAmsg") << i;
}

}  // namespace

int main(int argc, char** argv) {
  // Every wait runs 20 times faster (read once, before the first wait). The
  // pipe reader goes on retrying for the life of the process, so the process
  // ends without static destructors under its thread.
  vyxtest::RunTestsInOwnRoot(argc, argv, "vyx-notices-", new SharedLog);
}
