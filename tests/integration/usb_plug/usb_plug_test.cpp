// The plug flows against the fake control centre: plug-out and plug-in of a
// recorded device in both protocol forms, the rescan answer (also when it
// comes right after the device message), no answer, test mode, and the
// content-state lock shared with the check and update flows.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "control_centre_pipe.h"
#include "pipe_centre.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "service/content/content_state.h"
#include "service/devices/inventory/usb_identify.h"
#include "service/devices/inventory/usb_plug_out.h"
#include "service/host/constants.h"
#include "service/host/ini_records.h"
#include "service/host/log.h"
#include "service/host/state.h"
#include "service/ipc/kova_value_set.h"
#include "service/ipc/pipe_client.h"
#include "temp_root.h"
#include "usb_plug_support.h"

namespace {

using peers::ControlCentrePipe;
using peers::PipeFrame;

using usbplugtest::WaitFor;

using usbplugtest::RescanEnd;

namespace reg = platform::registry;

// The control centre's service as the machine registers it: what the rescan
// wait asks, whatever its record says.
void RegisterControlCentre(const std::wstring& version) {
  // RescanWaitOutcomes calls this again with 2.7.1 while VersionInfoIniPath still says 2.8.0, so
  // the outcome shows that the registry value decides.
  reg::Key::Create(reg::Hive::LocalMachine, RegKeyKovaSoftware + L"RAMPART HOUSE Service")
      .Set(L"DisplayVersion", reg::Value::String(version));
}

// A value-set frame read back: its text, int and nested values by path.
struct Frame {
  // Only payload type 3 is parsed. For another type, parsed stays false and the set stays empty,
  // so the readers below return their fallbacks and a test has to look at raw instead.
  explicit Frame(const PipeFrame& frame) : type(frame.payloadType), raw(frame.payload) {
    if (type != 3) return;
    int32_t length = static_cast<int32_t>(raw.size());
    parsed = set.ParseInto(reinterpret_cast<const uint8_t*>(raw.data()), length) == 1;
  }
  // Walks down one key at a time. An empty path returns the top set itself; a missing key, or a
  // value that is no subset, ends the walk with null. The pointer belongs to this Frame and must
  // not outlive it.
  const KovaValueSet* Sub(std::initializer_list<const char*> path) const {
    const KovaValueSet* at = &set;
    for (const char* key : path) {
      AEFValue* value = at->GetValue(key);
      at = value != nullptr ? value->Subset() : nullptr;
      if (at == nullptr) return nullptr;
    }
    return at;
  }
  std::wstring Text(std::initializer_list<const char*> path, const char* key) const {
    const KovaValueSet* at = Sub(path);
    AEFValue* value = at ? at->GetValue(key) : nullptr;
    return value && value->AsText() ? *value->AsText() : L"<none>";
  }
  // A missing path, key or int gives an empty optional, which never equals a number, so a
  // comparison fails without a crash.
  std::optional<int32_t> Int(std::initializer_list<const char*> path, const char* key) const {
    const KovaValueSet* at = Sub(path);
    AEFValue* value = at ? at->GetValue(key) : nullptr;
    return value ? value->AsInt32() : std::nullopt;
  }
  uint8_t type;
  std::string raw;
  KovaValueSet set;
  bool parsed = false;
};

// Vexa Claw starts unplugged, synchronised and with a page version on offer, so a change of Plugin
// or SyncStatus shows in the file. Vexa Pad supports lighting but has server version 0 for its
// page, which gives the empty notice case.
const char* kRecords =
    "[Vexa Claw_1B1C0A01]\nName=Vexa Claw\nDeviceType=Keyboard\nPID=1B1C0A01\nPlugin=0\nSyncStatus=true\n"
    "LightingMode=NOLIGHTING\nHTMLServerVersion=2.0\nHTMLLocalVersion=1.0\nContentServerVersion=5\n"
    "[Vexa Pad_1B1C0B02]\nName=Vexa Pad\nDeviceType=Mouse\nPID=1B1C0B02\nPlugin=1\nSyncStatus=true\n"
    "LightingMode=SUPPORTLUMO\nHTMLServerVersion=0\nContentServerVersion=0\n";

// The pipe connection is shared by the whole suite, while the records, flags and received frames
// are put back before each test. Any new global that a test changes needs a reset in SetUp or at
// the end of that test.
class UsbPlug : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The folder has to exist before logging starts, because the tests judge several outcomes only
    // by the lines found in this file.
    std::filesystem::create_directories(LogFile().parent_path());
    InitLogging();
    DebugLogEnabled = true;
    centre_ = std::make_unique<ControlCentrePipe>();
    ASSERT_TRUE(vyxtest::ConnectPipeClient(*centre_));
  }
  static void TearDownTestSuite() {
    centre_->Stop();
    centre_.reset();
  }
  // Tests that loop over cases call this directly as well, so that each case starts from the same
  // records, flags and empty frame list. It does not join the answering thread; the loops do that
  // themselves.
  void SetUp() override {
    vyxtest::WriteFile(platform::MapWindowsPath(DeviceInfoIniPath), kRecords);
    vyxtest::WriteFile(platform::MapWindowsPath(VersionInfoIniPath), "[RampartHouseService]\nLocalVersion=2.8.0\n");
    // The files were just rewritten outside the ini functions, so values cached from the previous
    // case have to go.
    platform::ini::ClearCache();
    RegisterControlCentre(L"2.8.0");
    ControlCenterProtocolV2 = true;
    TestMode = L"0";
    BusinessModeValue = L"0";
    DeviceRescanPending = false;
    DeviceRescanState = 0;
    DevicePlugChanged = false;
    // A marker value: a test that finds it unchanged knows that no content-service request
    // replaced the token.
    JwtToken = L"untouched";
    centre_->ClearFrames();
  }
  void TearDown() override {
    // Destroying a std::thread that is still joinable ends the process, so a test that stops early
    // on a failed ASSERT still needs this join.
    if (answerer_.joinable()) answerer_.join();
  }

  static std::filesystem::path LogFile() {
    return platform::MapWindowsPath(std::wstring(LogFilePath.begin(), LogFilePath.end()));
  }
  static size_t LogSize() { return vyxtest::ReadFile(LogFile()).size(); }
  static std::string LogSince(size_t from) {
    // The offset is a byte count taken by LogSize before the action. Without new text the result
    // is empty, so a search in it finds nothing.
    const std::string text = vyxtest::ReadFile(LogFile());
    return from < text.size() ? text.substr(from) : std::string();
  }
  static std::wstring Key(const std::wstring& section, const std::wstring& key) {
    return ReadIniString(section, key, DeviceInfoIniPath);
  }
  // The device-SDK notice of a plug-in, in either protocol form.
  static bool IsSdkNotice(const PipeFrame& frame) {
    // The binary form is known by its payload type alone. The other form has to be parsed first,
    // and a frame that does not parse, such as the binary device message, counts as no notice.
    if (frame.payloadType == kVPAPPayloadDeviceSDKMessage) return true;
    const Frame parsed(frame);
    return parsed.parsed && parsed.Text({}, "Type") == L"DeviceSDK";
  }
  // The frames the control centre received, less the device-SDK notices.
  static std::deque<Frame> Frames() {
    // A deque builds each Frame in place and never relocates it when growing, so Frame need not be
    // movable, which a vector would demand.
    std::deque<Frame> frames;
    for (const PipeFrame& frame : centre_->Frames())
      if (!IsSdkNotice(frame)) frames.emplace_back(frame);
    return frames;
  }
  static size_t SdkNoticeCount() {
    size_t n = 0;
    for (const PipeFrame& frame : centre_->Frames()) n += IsSdkNotice(frame);
    return n;
  }
  // The control centre answers as soon as the device message has arrived.
  void AnswerAfterDeviceMessage(const std::wstring& answer) {
    // The answer is captured by value because the thread may still be polling after the caller's
    // string is gone. Join this thread before the next call: assigning to a joinable std::thread
    // ends the process.
    answerer_ = std::thread([answer]() {
      if (WaitFor([]() { return !Frames().empty(); })) centre_->Send(RescanEnd(answer));
    });
  }

  static std::unique_ptr<ControlCentrePipe> centre_;
  std::thread answerer_;
};
std::unique_ptr<ControlCentrePipe> UsbPlug::centre_;

TEST_F(UsbPlug, PlugOutTellsTheControlCentreInBothForms) {
  struct Case {
    const char* name;
    bool v2;
  };
  for (const Case& c : {Case{"value set", true}, Case{"binary message", false}}) {
    SCOPED_TRACE(c.name);
    // The first case has already changed the record, the flags and the frame list, so the second
    // one needs a fresh start before it chooses its protocol form.
    SetUp();
    ControlCenterProtocolV2 = c.v2;
    const size_t from = LogSize();
    // This must be started before the plug-out call, which blocks in the rescan wait; the answer
    // can only come from another thread.
    if (c.v2) AnswerAfterDeviceMessage(L"1");
    removeUSBDevice(L"1B1C0A01");
    if (answerer_.joinable()) answerer_.join();
    EXPECT_EQ(Key(L"Vexa Claw_1B1C0A01", L"Plugin"), L"0");
    // The record held true before, so this value shows that the plug-out marks the device for a
    // new synchronisation. The lighting mode below has to survive the change.
    EXPECT_EQ(Key(L"Vexa Claw_1B1C0A01", L"SyncStatus"), L"false");
    EXPECT_EQ(Key(L"Vexa Claw_1B1C0A01", L"LightingMode"), L"NOLIGHTING");
    EXPECT_TRUE(DevicePlugChanged.load());
    EXPECT_FALSE(DeviceRescanPending.load());
    // The call may return before the fake control centre has read everything. The raw count is
    // enough here since a plug-out brings no device-SDK notice; the filtered count below confirms
    // that.
    ASSERT_TRUE(WaitFor([]() { return centre_->Frames().size() >= 2; }));
    const std::deque<Frame> frames = Frames();
    ASSERT_EQ(frames.size(), 2u);
    if (c.v2) {
      ASSERT_TRUE(frames[0].parsed);
      EXPECT_EQ(frames[0].Text({}, "Type"), L"Device");
      // Action 2 stands for plug-out; the plug-in test expects 1 in the same place. SupportVidodez
      // differs too: false here, true when the same device is plugged in.
      EXPECT_EQ(frames[0].Int({}, "Action"), 2);
      EXPECT_EQ(frames[0].Text({"DeviceInfo", "0"}, "Name"), L"Vexa Claw");
      EXPECT_EQ(frames[0].Text({"DeviceInfo", "0"}, "Id"), L"1B1C0A01");
      EXPECT_EQ(frames[0].Text({"DeviceInfo", "0"}, "SupportVidodez"), L"false");
      EXPECT_EQ(frames[0].Int({"DeviceInfo", "0"}, "Type"), 2);
      EXPECT_EQ(frames[0].Text({"DeviceInfo", "0"}, "MainPage"), L"<none>");
      // The answer that came right after the device message was not lost.
      EXPECT_EQ(DeviceRescanState.load(), 1);
      EXPECT_EQ(LogSince(from).find("RH no response"), std::string::npos);
    } else {
      EXPECT_EQ(frames[0].type, 1);
      // Two leading bytes and one entry of 164 bytes. The entry starts at offset 2, its name at 6
      // and its id 96 bytes later at 102, which leaves 64 bytes for the id up to the end at 166.
      ASSERT_EQ(frames[0].raw.size(), 2u + 164u);
      // The cast is needed where char is signed: the byte would otherwise compare as a negative
      // number and never equal 0xAE.
      EXPECT_EQ(static_cast<uint8_t>(frames[0].raw[0]), 0xAE);
      EXPECT_EQ(frames[0].raw[1], 2);
      EXPECT_EQ(frames[0].raw[2], 2);  // keyboard
      EXPECT_EQ(frames[0].raw[6], 'V');
      EXPECT_EQ(frames[0].raw[6 + 96], '1');
    }
    // The second message is a value set in both protocol forms; only the device message before it
    // changes its layout.
    ASSERT_TRUE(frames[1].parsed);
    EXPECT_EQ(frames[1].Text({}, "Type"), L"VPAmsg");
    EXPECT_EQ(frames[1].Int({"MsgInfo", "0"}, "Type"), 8);
    EXPECT_EQ(frames[1].Text({"MsgInfo", "0"}, "msgdata"), L"Vexa Claw");
    EXPECT_NE(LogSince(from).find("[removeUSBDevice] Send DevicePlugOut to RH : Vexa Claw"), std::string::npos);
  }
}

TEST_F(UsbPlug, RescanWaitOutcomes) {
  struct Case {
    const char* name;
    const wchar_t* testMode;
    const wchar_t* serviceVersion;
    int32_t before;
    int32_t state;
    bool noResponseLine;
    int maxRealMs;
  };
  // The state starts at 1 in each case, a value that neither a timeout (2) nor test mode (0)
  // leaves behind. The last case can therefore tell a kept state from a written one.
  const std::vector<Case> cases = {
      {"no answer: 2 after the whole wait", L"0", L"2.8.0", 1, 2, true, 20000},
      {"test mode: 0 after one second", L"1", L"2.8.0", 1, 0, false, 1500},
      {"old service: nothing awaited, state kept", L"0", L"2.7.1", 1, 1, false, 1500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    TestMode = c.testMode;
    RegisterControlCentre(c.serviceVersion);  // the record still says 2.8.0
    DeviceRescanState = c.before;
    const size_t from = LogSize();
    const auto start = std::chrono::steady_clock::now();
    removeUSBDevice(L"1B1C0A01");
    const auto realMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(DeviceRescanState.load(), c.state);
    EXPECT_FALSE(DeviceRescanPending.load());
    EXPECT_EQ(LogSince(from).find("[removeUSBDevice] RH no response") != std::string::npos, c.noResponseLine);
    EXPECT_LT(realMs, c.maxRealMs);
    if (c.noResponseLine) {
      // At 20 ms a second, 120 seconds take about 2400 ms. The bound of 2000 leaves room for
      // timing error, yet still fails if the wait is cut short.
      EXPECT_GE(realMs, 2000);  // 120 scaled seconds
    }
  }
}

// Neither id has a section in the records. The pipe is connected here, so the empty frame list and
// the clear plug flag come from the missing record.
TEST_F(UsbPlug, PlugOutWithoutPipeOrRecordSendsNothing) {
  const size_t from = LogSize();
  removeUSBDevice(L"FFFF0000");
  removeUSBDevice2D19(L"1B1C9999");
  EXPECT_TRUE(centre_->Frames().empty());
  EXPECT_FALSE(DevicePlugChanged.load());
  EXPECT_EQ(LogSince(from).find("[removeUSBDevice2D19]"), std::string::npos);
}

TEST_F(UsbPlug, MakerDeviceNoticesAreRefreshNotices) {
  removeUSBDevice2D19(L"2D190001");
  ASSERT_TRUE(WaitFor([]() { return !centre_->Frames().empty(); }));
  const std::deque<Frame> frames = Frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].Text({}, "Action"), L"Msg");
  EXPECT_EQ(frames[0].Int({"MsgInfo", "0"}, "Type"), 10);
  EXPECT_EQ(frames[0].Text({"MsgInfo", "0"}, "msgdata"), L"");
  EXPECT_EQ(frames[0].Sub({"MsgInfo"})->EntryCount(), 1u);
  // The platform device marks the notebook's record plugged in.
  centre_->ClearFrames();
  // Set by hand so that the check after the call proves that the plug-in clears it.
  DeviceRescanPending = true;
  PluginUSBDevice2D19(L"2D191866");
  EXPECT_FALSE(DeviceRescanPending.load());
  // SetUp writes the version file without this section, so the value can only come from the call
  // above.
  EXPECT_EQ(ReadIniString(L"NBDTHAL", L"Plugin", VersionInfoIniPath), L"1");
}

TEST_F(UsbPlug, KnownDevicePlugInInBothForms) {
  for (bool v2 : {true, false}) {
    SCOPED_TRACE(v2 ? "value set" : "binary message");
    SetUp();
    ControlCenterProtocolV2 = v2;
    const size_t from = LogSize();
    if (v2) AnswerAfterDeviceMessage(L"1");
    addUSBDeviceinfo(L"1B1C0A01", true, L"none", L"0");
    if (answerer_.joinable()) answerer_.join();
    EXPECT_EQ(Key(L"Vexa Claw_1B1C0A01", L"Plugin"), L"1");
    // No content-service request for a known device.
    EXPECT_EQ(JwtToken.Get(), L"untouched");
    const std::string log = LogSince(from);
    EXPECT_EQ(log.find("DeviceContent profile id"), std::string::npos);
    EXPECT_NE(log.find("[IniExisted] Send Plug in Message to RampartHouse 1.0/2.0"), std::string::npos);
    EXPECT_NE(log.find("[IniExisted] Send LightngMode to RH : Vexa Claw NOLIGHTING"), std::string::npos);
    EXPECT_NE(log.find("[addUSBDeviceinfo] End"), std::string::npos);
    // The device-SDK notice is filtered out and counted on its own, so the indexes below stay
    // right wherever it falls among the other frames.
    ASSERT_TRUE(WaitFor([]() { return Frames().size() >= 3; }));
    const std::deque<Frame> frames = Frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(SdkNoticeCount(), 1u);
    if (v2) {
      EXPECT_EQ(frames[0].Text({}, "Type"), L"Device");
      EXPECT_EQ(frames[0].Int({}, "Action"), 1);
      EXPECT_EQ(frames[0].Text({"DeviceInfo", "0"}, "SupportVidodez"), L"true");
      EXPECT_EQ(frames[0].Text({"DeviceInfo", "0"}, "LightingMode"), L"NOLIGHTING");
      EXPECT_EQ(DeviceRescanState.load(), 1);
      EXPECT_EQ(log.find("RH no response"), std::string::npos);
    } else {
      EXPECT_EQ(frames[0].type, 1);
      EXPECT_EQ(frames[0].raw[1], 1);
    }
    // Lighting mode: NOLIGHTING gives code 4 even with an offered page.
    EXPECT_EQ(frames[1].Int({"MsgInfo", "0"}, "Type"), 4);
    EXPECT_EQ(frames[1].Text({"MsgInfo", "0"}, "msgdata"), L"Vexa Claw");
    EXPECT_EQ(frames[2].Int({"MsgInfo", "0"}, "Type"), 255);
    EXPECT_FALSE(DeviceRescanPending.load());
  }
}

TEST_F(UsbPlug, SupportedDeviceWithoutPageSendsAnEmptyNoticeThenTheEnd) {
  // Test mode ends the rescan wait after one scaled second, so no answering thread is needed.
  TestMode = L"1";
  addUSBDeviceinfo(L"1B1C0B02", true, L"none", L"0");
  ASSERT_TRUE(WaitFor([]() { return Frames().size() >= 3; }));
  const std::deque<Frame> frames = Frames();
  // The notice still carries its MsgInfo subset, only with no entries in it. A null here would
  // mean the subset itself is missing, and the next line would dereference it.
  ASSERT_NE(frames[1].Sub({"MsgInfo"}), nullptr);
  EXPECT_EQ(frames[1].Sub({"MsgInfo"})->EntryCount(), 0u);
  EXPECT_EQ(frames[2].Int({"MsgInfo", "0"}, "Type"), 255);
}

TEST_F(UsbPlug, PlugInWaitsForTheContentStateLock) {
  TestMode = L"1";
  const std::filesystem::path marker = platform::MapWindowsPath(TempFolderPath + L"marker.txt");
  // The flow empties the temp folder once it holds the lock, so this file tells whether the
  // guarded part has begun.
  vyxtest::WriteFile(marker, "x");
  std::atomic<bool> done{false};
  std::thread flow;
  {
    ContentStateGuard other(ContentStateLock());
    flow = std::thread([&]() {
      addUSBDeviceinfo(L"1B1C0A01", true, L"none", L"0");
      done = true;
    });
    // Time enough for the flow to reach the lock. The three checks after it show that the folder,
    // the record and the call are all still untouched.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(std::filesystem::exists(marker));
    EXPECT_EQ(Key(L"Vexa Claw_1B1C0A01", L"Plugin"), L"0");
    EXPECT_FALSE(done.load());
  }
  // The join has to follow the block that holds the lock; inside it, the test would wait for a
  // thread that waits for the test.
  flow.join();
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_EQ(Key(L"Vexa Claw_1B1C0A01", L"Plugin"), L"1");

  // The other way round: while the flow waits for the control centre, the
  // lock is free for a check or an update.
  TestMode = L"0";
  // Cleared first so that the wait below can only be satisfied by the second flow entering its own
  // rescan wait.
  DeviceRescanPending = false;
  std::atomic<bool> waiting{true};
  flow = std::thread([&]() {
    addUSBDeviceinfo(L"1B1C0A01", true, L"none", L"0");
    waiting = false;
  });
  ASSERT_TRUE(WaitFor([]() { return DeviceRescanPending.load(); }));
  {
    // The attempt must not block: if the flow kept the lock while waiting, a plain lock would hang
    // here, whereas this one fails the next check.
    ContentStateGuard check(ContentStateLock(), std::try_to_lock);
    EXPECT_TRUE(check.owns_lock());
  }
  // Still true, so the lock was free during the wait and not merely after the flow had ended.
  EXPECT_TRUE(waiting.load());
  centre_->Send(RescanEnd(L"0"));
  flow.join();
  EXPECT_EQ(DeviceRescanState.load(), 0);
}

}  // namespace

namespace {

TEST_F(UsbPlug, BusinessModeBuildsTheRecordFromTheModelList) {
  BusinessModeValue = L"1";
  ModelListSection = L"Desk9";
  vyxtest::WriteFile(platform::MapWindowsPath(ModelListIniPath),
                     "[Desk9]\n3_Name=Vexa Rim\n3_DeviceType=3\n3_GUID={AB12}\n3_SDK=RimSdk\n");
  platform::ini::ClearCache();
  addUSBDeviceinfo(L"1B1C0D04", false, L"Vexa Rim", L"3");
  const std::wstring section = L"Vexa Rim_1B1C0D04";
  // The values come from the 3_ keys of the chosen model section: type 3 is written as Headset and
  // 3_GUID as GUID. Versions start at 0 and dates at 2020/01/01.
  const std::vector<std::pair<const wchar_t*, const wchar_t*>> expected = {
      {L"Name", L"Vexa Rim"}, {L"DeviceType", L"Headset"}, {L"LightingMode", L"SUPPORTLUMO"},
      {L"PID", L"1B1C0D04"}, {L"PIDMode", L"USB"}, {L"Mode", L"USB"}, {L"GUID", L"{AB12}"},
      {L"HALCount", L"1"}, {L"LocalVersion", L"0"}, {L"ServerVersion", L"0"}, {L"ModifyDate", L"2020/01/01"},
      {L"HTMLCount", L"1"}, {L"HTMLModifyDate", L"2020/01/01"}, {L"SDKCount", L"1"},
      {L"SDKModifyDate", L"2020/01/01"}, {L"SyncStatus", L"false"}, {L"Plugin", L"1"}};
  for (const auto& [key, value] : expected) EXPECT_EQ(Key(section, key), value) << WideToUtf8(key);
  const std::string text = vyxtest::ReadFile(platform::MapWindowsPath(DeviceInfoIniPath));
  // The search covers the whole file, including the two records from SetUp. That works because
  // none of these words occurs in them; ContentServerVersion does, but ContentCount does not.
  for (const char* absent : {"ContentCount", "FWCount", "ErrorCode", "Layout", "LED_ON"}) {
    EXPECT_EQ(text.find(absent), std::string::npos) << absent;
  }
  // No content-service request; the business notices go out without a wait.
  EXPECT_EQ(JwtToken.Get(), L"untouched");
  ASSERT_TRUE(WaitFor([]() { return centre_->Frames().size() >= 3; }));
  // SetUp resets the business mode but not the model section, which would otherwise stay set for
  // later tests.
  BusinessModeValue = L"0";
  ModelListSection = L"none";
}

}  // namespace
