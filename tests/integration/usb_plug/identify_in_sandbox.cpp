// The plug-in of a device without record, identified through the fake content
// service (tests/peers/content_service.py with the catalogue
// tests/fixtures/content/usb_identify.json) inside the sandbox, with the fake
// control centre on its pipe and an editor on the UI socket: the record key by
// key, the messages of both, the rescan answer that reaches the editor, and the
// bootloader, content-only, category-25, failed-list and foreign-VIDPID cases.
// UsbEvents runs the device-change listener and the event worker on a
// simulated machine, fed through its USB control socket, with the same peers.
#define _TURN_OFF_PLATFORM_STRING
#include <cpprest/json.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "agent_log.h"
#include "content_peer.h"
#include "control_centre_pipe.h"
#include "pipe_centre.h"
#include "lumo_app_client.h"
#include "own_root_main.h"
#include "platform/clock.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/usb.h"
#include "service/content/check_bound.h"
#include "service/content/server_mode.h"
#include "service/devices/inventory/device_events.h"
#include "service/devices/inventory/usb_identify.h"
#include "service/devices/inventory/usb_plug_out.h"
#include "service/host/constants.h"
#include "service/host/ini_records.h"
#include "service/host/log.h"
#include "service/host/flow_gate.h"
#include "service/host/run_context.h"
#include "service/host/state.h"
#include "service/ipc/kova_value_set.h"
#include "service/ipc/pipe_client.h"
#include "service/ipc/socket_server.h"
#include "service/workers/request_table.h"
#include "service/workers/startup.h"
#include "temp_root.h"
#include "usb_event_threads.h"
#include "usb_plug_support.h"

namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;
using peers::ControlCentrePipe;
using peers::LumoAppClient;
using peers::PipeFrame;
using peers::Utf16;

constexpr const char* kAccessToken = "5c0e1d7a92b34f68a0d1e2c3b4a59687f0e1d2c3";
constexpr const char* kHost = "content.vyxpulse.test";

using usbplugtest::WaitFor;

void SetHklm(const std::wstring& key, const std::wstring& name, const std::wstring& text) {
  reg::Key::Create(reg::Hive::LocalMachine, key).Set(name, reg::Value::String(text));
}

using usbplugtest::RescanEnd;

// A message the control centre received, as "Type" (value sets) with the
// Action, the entry's Type and its text, or "binary".
struct Message {
  std::wstring type;
  std::wstring action;
  int32_t code = -1;  // the first entry's Type: DeviceInfo or MsgInfo
  std::wstring text;  // its Name or msgdata
  std::wstring id;    // DeviceInfo: Id
  std::wstring support;
  bool operator==(const Message&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Message& m) {
  return out << WideToUtf8(m.type) << "/" << WideToUtf8(m.action) << "/" << m.code << "/" << WideToUtf8(m.text) << "/"
             << WideToUtf8(m.id) << "/" << WideToUtf8(m.support);
}

Message Decode(const PipeFrame& frame) {
  Message m;
  if (frame.payloadType != 3) {
    m.type = L"binary";
    return m;
  }
  KovaValueSet set;
  int32_t length = static_cast<int32_t>(frame.payload.size());
  if (set.ParseInto(reinterpret_cast<const uint8_t*>(frame.payload.data()), length) != 1) {
    m.type = L"?";
    return m;
  }
  m.type = GetWideStringValue(set, "Type");
  const AEFValue* action = set.GetValue("Action");
  if (action && action->AsInt32()) m.action = std::to_wstring(*action->AsInt32());
  if (action && action->AsText()) m.action = *action->AsText();
  for (const char* list : {"DeviceInfo", "MsgInfo"}) {
    const AEFValue* entries = set.GetValue(list);
    const AEFValue* entry = entries && entries->Subset() ? entries->Subset()->GetValue("0") : nullptr;
    if (!entry || !entry->Subset()) continue;
    const KovaValueSet& e = *entry->Subset();
    const AEFValue* code = e.GetValue("Type");
    m.code = code && code->AsInt32() ? *code->AsInt32() : -2;
    m.text = GetWideStringValue(e, list[0] == 'D' ? "Name" : "msgdata");
    if (list[0] == 'D') {
      m.id = GetWideStringValue(e, "Id");
      m.support = GetWideStringValue(e, "SupportVidodez");
    }
  }
  return m;
}

// The keys of one section of deviceinfo.ini, read from the file itself.
std::map<std::string, std::string> SectionKeys(const std::string& section) {
  std::map<std::string, std::string> keys;
  std::ifstream in(platform::MapWindowsPath(DeviceInfoIniPath));
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '[') {
      inside = line == "[" + section + "]";
      continue;
    }
    const size_t eq = line.find('=');
    if (inside && eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return keys;
}

// The content service with this program's catalogue and token.
class ContentPeer : public vyxtest::ContentPeer {
 public:
  void Start(const fs::path& work) {
    ASSERT_TRUE(vyxtest::ContentPeer::Start(work, {"python3", PEER_SCRIPT, "--catalogue", CATALOGUE, "--categories",
                                                   CATEGORIES, "--access-token", kAccessToken}));
  }
};

class UsbIdentify : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fs::create_directories(LogFile().parent_path());
    InitLogging();
    DebugLogEnabled = true;
    reg::Key package = reg::Key::Create(reg::Hive::LocalMachine, L"SOFTWARE\\Kova\\VyxPulseAgentPackage");
    package.Set(kContentHostSetting, reg::Value::String(Utf8ToWide(kHost)));
    package.Set(kProductionAccessTokenSetting, reg::Value::String(Utf8ToWide(kAccessToken)));
    work_ = std::make_unique<fs::path>(platform::MapWindowsPath(std::string_view("C:\\peer")));
    fs::create_directories(*work_);
    peer_ = std::make_unique<ContentPeer>();
    peer_->Start(*work_);
    centre_ = std::make_unique<ControlCentrePipe>();
    ASSERT_TRUE(vyxtest::ConnectPipeClient(*centre_));
    SocketServer* server = SocketServer::GetInstance();
    ASSERT_TRUE(server->IsListening());
    InstallRequestHandlers();
    server->Start();
    editor_ = std::make_unique<LumoAppClient>();
    ASSERT_TRUE(editor_->Connect());
    // A request type nobody answers registers the editor's channel.
    ASSERT_TRUE(editor_->Send(2, 200));
    ASSERT_TRUE(WaitFor([]() {
      std::lock_guard<std::mutex> hold(ChannelSocketsLock());
      return ChannelSockets().count(2) != 0;
    }));
  }
  static void TearDownTestSuite() {
    peer_->Stop();
    centre_->Stop();
    editor_->Close();
    peer_.reset();
    centre_.reset();
    editor_.reset();
  }
  void SetUp() override {
    vyxtest::WriteFile(platform::MapWindowsPath(DeviceInfoIniPath),
                       "[Known Pad_1A2B0001]\nName=Known Pad\nDeviceType=Mousepad\nPID=1A2B0001\nPlugin=1\n");
    vyxtest::WriteFile(platform::MapWindowsPath(VersionInfoIniPath), "[RampartHouseService]\nLocalVersion=2.8.0\n");
    SetHklm(RegKeyKovaSoftware + L"RAMPART HOUSE Service", L"DisplayVersion", L"2.8.0");
    fs::copy_file(CATEGORIES, platform::MapWindowsPath(CategoryListIniPath), fs::copy_options::overwrite_existing);
    platform::ini::ClearCache();
    // What this machine has installed of "Mouse New": HAL 2.0 (2.1 offered),
    // page 1.4, SDK 3.0, firmware 1.1.
    reg::Key::Create(reg::Hive::ClassesRoot, HalInstanceKey + L"{HAL-5001}")
        .Set(L"Version", reg::Value::String(L"2.0"));
    SetHklm(RegKeyRampartHttp + L"20481", L"Version", L"1.4");
    SetHklm(RegKeyRampartHttp + L"20481", L"FWVersion", L"1.1");
    SetHklm(RegKeyRampartSdk + L"MouseNewSdk", L"Version", L"3.0");
    ControlCenterProtocolV2 = true;
    TestMode = L"0";
    BusinessModeValue = L"0";
    IsInitialized = true;
    IsLumoVidodezConnected = true;
    VidodezPreviewVersion.Set(L"1.3.0");
    DeviceRescanPending = false;
    DeviceRescanState = 0;
    DevicePlugChanged = false;
    peer_->Control("{}");
    peer_->ClearLog();
    centre_->ClearFrames();
    while (editor_->Receive(50)) {
    }
    from_ = LogText().size();
  }
  void TearDown() override {
    if (answerer_.joinable()) answerer_.join();
  }

  static fs::path LogFile() { return vyxtest::AgentLogFile(); }
  static std::string LogText() { return vyxtest::AgentLogText(); }
  std::string NewLog() const { return vyxtest::AgentLogSince(from_); }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  // The control centre's messages less the device-SDK notices, once `count`
  // of them came (or the wait ran out).
  static std::vector<Message> Messages(size_t count) {
    auto collect = []() {
      std::vector<Message> out;
      for (const PipeFrame& frame : centre_->Frames()) {
        Message m = Decode(frame);
        if (m.type != L"DeviceSDK") out.push_back(m);
      }
      return out;
    };
    WaitFor([&]() { return collect().size() >= count; }, 5000);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return collect();
  }
  // The editor's frames as (type, payload) until none comes for a while.
  static std::vector<std::pair<int, std::string>> EditorFrames() {
    std::vector<std::pair<int, std::string>> out;
    while (auto frame = editor_->Receive(300)) out.emplace_back(frame->type, frame->payload);
    return out;
  }
  void AnswerAfterDeviceMessage(const std::wstring& answer) {
    answerer_ = std::thread([answer]() {
      if (WaitFor([]() {
            for (const PipeFrame& frame : centre_->Frames())
              if (Decode(frame).type == L"Device") return true;
            return false;
          })) {
        centre_->Send(RescanEnd(answer));
      }
    });
  }

  static std::unique_ptr<ContentPeer> peer_;
  static std::unique_ptr<ControlCentrePipe> centre_;
  static std::unique_ptr<LumoAppClient> editor_;
  static std::unique_ptr<fs::path> work_;
  std::thread answerer_;
  size_t from_ = 0;
};
std::unique_ptr<ContentPeer> UsbIdentify::peer_;
std::unique_ptr<ControlCentrePipe> UsbIdentify::centre_;
std::unique_ptr<LumoAppClient> UsbIdentify::editor_;
std::unique_ptr<fs::path> UsbIdentify::work_;

const std::map<std::string, std::string> kMouseNewRecord = {
    {"Name", "Mouse New"}, {"DeviceType", "Mouse"}, {"LED_ON", "0"}, {"LightingMode", "SUPPORTLUMO"},
    {"PID", "1A2B5001"}, {"PIDMode", "USB"}, {"Mode", "left"},
    {"HALCount", "1"}, {"LocalVersion", "2.0"}, {"ServerVersion", "2.1"}, {"ModifyDate", "2022/01/05"},
    {"GUID", "HAL-5001"},
    {"ContentCount", "1"}, {"ContentLocalVersion", "0"}, {"ContentServerVersion", "20220301"},
    {"ContentModifyDate", "2022/01/05"},
    {"HTMLCount", "1"}, {"HTMLLocalVersion", "1.4"}, {"HTMLServerVersion", "1.5"}, {"HTMLModifyDate", "2022/01/05"},
    {"SDKCount", "1"}, {"SDKLocalVersion", "3.0"}, {"SDKServerVersion", "3.1"}, {"SDKModifyDate", "2022/01/05"},
    {"FWCount", "1"}, {"FWLocalVersion", "1.1"}, {"FWServerVersion", "1.2"}, {"FWModifyDate", "2022/01/05"},
    {"ErrorCode", "0"}, {"SyncStatus", "false"}, {"Plugin", "1"},
    // Where each entry's installed version is shown, for its item's start
    // and end in this process or after a restart.
    {"LocalVersionReadFrom", "hal:HAL-5001"}, {"ContentLocalVersionReadFrom", "kit:Mouse New_1A2B5001"},
    {"HTMLLocalVersionReadFrom", "page:20481"}, {"SDKLocalVersionReadFrom", "sdk:MouseNewSdk"},
    {"FWLocalVersionReadFrom", "firmware:1A2B5001|FWVersion"}};

TEST_F(UsbIdentify, NewMakerDeviceGetsItsFullRecordAndEveryoneIsTold) {
  AnswerAfterDeviceMessage(L"1");
  addUSBDeviceinfo(L"1A2B5001", true, L"none", L"0");
  answerer_.join();
  EXPECT_EQ(SectionKeys("Mouse New_1A2B5001"), kMouseNewRecord);
  EXPECT_TRUE(DevicePlugChanged.load());
  EXPECT_FALSE(DeviceRescanPending.load());
  EXPECT_EQ(DeviceRescanState.load(), 1);

  const std::vector<std::string> gets = peer_->Gets();
  const std::vector<std::string> expectedGets = {"/developer/lumo/v1/profiles/?parameters=1A2B5001",
                                                 "/developer/lumo/v1/profiles/501/",
                                                 "/developer/lumo/v1/dependencies/501/"};
  EXPECT_EQ(gets, expectedGets);

  const std::vector<Message> expected = {
      {L"Device", L"1", 1, L"Mouse New", L"1A2B5001", L"true"},
      {L"VPAmsg", L"Msg", 9, L"Mouse New", L"", L""},
      {L"VPAmsg", L"Msg", 255, L"", L"", L""}};
  EXPECT_EQ(Messages(expected.size()), expected);

  // The new editor: rescan start, the device needs its HAL, then the answer.
  const std::vector<std::pair<int, std::string>> editor = {{22, "\n"}, {12, Utf16("Mouse New")}, {23, "1"}};
  EXPECT_EQ(EditorFrames(), editor);
  const std::string log = NewLog();
  for (const char* line : {"[addUSBDeviceinfo] 1A2B5001", "[addUSBDeviceinfo] DeviceContent profile id : 501",
                           "[addUSBDeviceinfo] Device Category id : 1",
                           "[addUSBDeviceinfo] Send Plug in Message to RampartHouse",
                           "[addUSBDeviceinfo] Send LightngMode to RH : Mouse New SUPPORTLUMO",
                           "[addUSBDeviceinfo] Send Message To LumoVidodez(New interface) : 1",
                           "[addUSBDeviceinfo] End"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(log.find("RH no response"), std::string::npos);

  // Its next plug-in finds the record: no content-service request.
  peer_->ClearLog();
  TestMode = L"1";
  addUSBDeviceinfo(L"1A2B5001", true, L"none", L"0");
  EXPECT_TRUE(peer_->Gets().empty());
}

TEST_F(UsbIdentify, KnownDevicePlugInTellsTheEditorByItsVersion) {
  struct Case {
    const char* name;
    const wchar_t* editorVersion;
    std::vector<int> editorTypes;
  };
  const std::vector<Case> cases = {
      // A new editor: the rescan start, then the control centre's answer.
      {"new editor", L"1.3.0", {22, 23}},
      // "1.2.9" is still an old editor: the device list only.
      {"old editor", L"1.2.9", {5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    VidodezPreviewVersion.Set(c.editorVersion);
    AnswerAfterDeviceMessage(L"1");
    addUSBDeviceinfo(L"1A2B0001", true, L"none", L"0");
    answerer_.join();
    EXPECT_TRUE(peer_->Gets().empty());
    const auto frames = EditorFrames();
    std::vector<int> types;
    for (const auto& frame : frames) types.push_back(frame.first);
    EXPECT_EQ(types, c.editorTypes);
    if (c.editorTypes.back() == 23) {
      EXPECT_EQ(frames.back().second, "1");
    }
    const std::vector<Message> expected = {
        {L"Device", L"1", 0x400, L"Known Pad", L"1A2B0001", L"false"},
        {L"VPAmsg", L"Msg", -1, L"", L"", L""},
        {L"VPAmsg", L"Msg", 255, L"", L"", L""}};
    EXPECT_EQ(Messages(expected.size()), expected);
  }
}

TEST_F(UsbIdentify, RescanAnswerReachesTheEditorAsTheRescanState) {
  struct Case {
    const char* name;
    const wchar_t* testMode;
    const wchar_t* answer;  // nullptr: the control centre stays silent
    std::string state;
    bool noResponseLine;  // and the whole wait waited
  };
  const std::vector<Case> cases = {
      {"answer 0", L"0", L"0", "0", false},
      {"no answer: 2 after the scaled 120 s", L"0", nullptr, "2", true},
      {"test mode: one second, then 0", L"1", nullptr, "0", false},
  };
  // The whole wait: 120 polls of a second of program time, in real time.
  const double wholeWaitRealMs = 120000 * platform::TimeScale();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    TestMode = c.testMode;
    if (c.answer) AnswerAfterDeviceMessage(c.answer);
    const auto start = std::chrono::steady_clock::now();
    addUSBDeviceinfo(L"1A2B5001", true, L"none", L"0");
    const auto realMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    if (answerer_.joinable()) answerer_.join();
    if (c.noResponseLine) {
      EXPECT_GE(realMs, 0.9 * wholeWaitRealMs);
    } else {
      // Answered: well below the whole wait, with room for a late scheduler.
      EXPECT_LT(realMs, 0.5 * wholeWaitRealMs);
    }
    EXPECT_EQ(SectionKeys("Mouse New_1A2B5001").at("Plugin"), "1");
    const auto frames = EditorFrames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back(), (std::pair<int, std::string>{23, c.state}));
    EXPECT_EQ(NewLog().find("[removeUSBDevice] RH no response") != std::string::npos, c.noResponseLine);
    EXPECT_FALSE(DeviceRescanPending.load());
  }
}

TEST_F(UsbIdentify, OtherProfileFormsGiveTheirRecordsOrNone) {
  struct Case {
    const char* name;
    const wchar_t* vidPid;
    const char* section;  // nullptr: no record
    std::map<std::string, std::string> keys;
    std::vector<Message> messages;
    std::vector<int> editorTypes;
  };
  const std::vector<Case> cases = {
      {"bootloader",
       L"1A2B5002",
       "Boot New_1A2B5002",
       {{"Name", "Boot New"}, {"DeviceType", "Bootloader"}, {"Layout", "US"}, {"LightingMode", "NODEVICEPAGE"},
        {"PID", "1A2B5002"}, {"PIDMode", "none"}, {"Mode", "none"}, {"GUID", "none"},
        {"HALCount", "0"}, {"LocalVersion", "0"}, {"ServerVersion", "0"}, {"ModifyDate", "0"},
        {"ContentCount", "0"}, {"ContentLocalVersion", "0"}, {"ContentServerVersion", "0"},
        {"ContentModifyDate", "0"},
        {"HTMLCount", "0"}, {"HTMLLocalVersion", "0"}, {"HTMLServerVersion", "0"}, {"HTMLModifyDate", "0"},
        {"FWCount", "1"}, {"FWLocalVersion", "0"}, {"FWServerVersion", "4.2"}, {"FWModifyDate", "2021/06/06"},
        {"SDKLocalVersion", "0"}, {"SDKServerVersion", "0"}, {"SDKModifyDate", "0"},
        {"ErrorCode", "0"}, {"SyncStatus", "false"}, {"Plugin", "1"}},
       // The device message only: no lighting-mode notice, no wait, no editor notice.
       {{L"Device", L"1", 0x1000000, L"Boot New", L"1A2B5002", L"false"}},
       {}},
      {"content only",
       L"1A2B5003",
       "Set New_1A2B5003",
       {{"Name", "Set New"}, {"DeviceType", "Headset"}, {"LightingMode", "none"}, {"PID", "1A2B5003"},
        {"PIDMode", "none"}, {"Mode", "none"}, {"GUID", "none"},
        {"HALCount", "0"}, {"LocalVersion", "0"}, {"ServerVersion", "0"}, {"ModifyDate", "0"},
        {"ContentCount", "0"}, {"ContentLocalVersion", "0"}, {"ContentServerVersion", "1.0"},
        {"ContentModifyDate", "2020/03/03"},
        {"HTMLCount", "0"}, {"HTMLLocalVersion", "0"}, {"HTMLServerVersion", "0"}, {"HTMLModifyDate", "0"},
        {"FWCount", "0"}, {"FWLocalVersion", "0"}, {"FWServerVersion", "0"}, {"FWModifyDate", "0"},
        {"SDKCount", "0"}, {"SDKLocalVersion", "0"}, {"SDKServerVersion", "0"}, {"SDKModifyDate", "0"},
        {"SyncStatus", "false"}, {"Plugin", "1"}},
       {{L"Device", L"1", 4, L"Set New", L"1A2B5003", L"true"},
        {L"VPAmsg", L"Msg", -1, L"", L"", L""},
        {L"VPAmsg", L"Msg", 255, L"", L"", L""}},
       {22, 12, 23}},
      {"category 25", L"1A2B5004", nullptr, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    addUSBDeviceinfo(c.vidPid, true, L"none", L"0");
    if (c.section) {
      EXPECT_EQ(SectionKeys(c.section), c.keys);
    }
    const std::string text = vyxtest::ReadFile(platform::MapWindowsPath(DeviceInfoIniPath));
    EXPECT_EQ(Count(text, "["), 1u + (c.section ? 1u : 0u));
    EXPECT_EQ(Messages(c.messages.size()), c.messages);
    std::vector<int> types;
    for (const auto& frame : EditorFrames()) types.push_back(frame.first);
    EXPECT_EQ(types, c.editorTypes);
    EXPECT_NE(NewLog().find("[addUSBDeviceinfo] End"), std::string::npos);
  }
}

TEST_F(UsbIdentify, DependencyListFailingThreeTimes) {
  // A device seen the first time gets its record all the same, offering
  // nothing until a check is answered.
  struct Case {
    const char* name;
    const wchar_t* vidPid;
    const char* section;
    std::map<std::string, std::string> keys;  // among the record's keys
  };
  const std::vector<Case> cases = {
      {"full record: offers nothing", L"1A2B5001", "Mouse New_1A2B5001",
       {{"HALCount", "0"}, {"HTMLCount", "0"}, {"SDKCount", "0"}, {"Plugin", "1"}}},
      {"bootloader record: written anyway", L"1A2B5002", "Boot New_1A2B5002",
       {{"FWCount", "0"}, {"FWServerVersion", "0"}, {"FWModifyDate", "2019/01/01"}, {"Plugin", "1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    TestMode = L"1";
    peer_->Control(R"({"faults": {"dependencies": {"mode": "malformed"}}})");
    addUSBDeviceinfo(c.vidPid, true, L"none", L"0");
    const auto keys = SectionKeys(c.section);
    for (const auto& [key, value] : c.keys) {
      ASSERT_EQ(keys.count(key), 1u) << key;
      EXPECT_EQ(keys.at(key), value) << key;
    }
    const std::string log = NewLog();
    EXPECT_EQ(Count(log, "[addUSBDeviceinfo][_Prerequisites] Get Fail"), 3u);
    const std::vector<std::string> gets = peer_->Gets();
    EXPECT_EQ(std::count_if(gets.begin(), gets.end(),
                            [](const std::string& g) { return g.find("/dependencies/") != std::string::npos; }),
              3);
  }
}

TEST_F(UsbIdentify, UnidentifiedDeviceGetsNoRecordButTheMakerNotice) {
  struct Case {
    const char* name;
    const wchar_t* vidPid;
    const char* control;
  };
  const std::vector<Case> cases = {
      {"the profile names another VIDPID", L"1A2B5005", R"({"answer_parameters": {"1A2B5005": "1A2B5006"}})"},
      {"no profile", L"1A2B5007", "{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    peer_->Control(c.control);
    addUSBDeviceinfo(c.vidPid, true, L"none", L"0");
    const std::string text = vyxtest::ReadFile(platform::MapWindowsPath(DeviceInfoIniPath));
    EXPECT_EQ(Count(text, "["), 1u);
    EXPECT_EQ(text.find("Other Mouse"), std::string::npos);
    const std::vector<Message> expected = {{L"VPAmsg", L"Msg", 10, L"", L"", L""}};
    EXPECT_EQ(Messages(expected.size()), expected);
    const std::vector<std::string> gets = peer_->Gets();
    ASSERT_EQ(gets.size(), 1u);
    EXPECT_EQ(gets[0], "/developer/lumo/v1/profiles/?parameters=" + WideToUtf8(c.vidPid));
    EXPECT_FALSE(DevicePlugChanged.load());
  }
}

// ---- The listener and the worker with the real flows ----

class UsbEvents : public UsbIdentify {
 protected:
  static void SetUpTestSuite() {
    UsbIdentify::SetUpTestSuite();
    fs::create_directories(platform::MachineFolder());
    vyxtest::WriteFile(platform::MachineFolder() / "machine.txt", "[machine]\nname = plug events\n");
  }
  void SetUp() override {
    UsbIdentify::SetUp();
  }
  void TearDown() override {
    stopAnswering_ = true;
    UsbIdentify::TearDown();
  }
  static size_t QueueSize() {
    std::lock_guard<std::mutex> hold(DeviceEventQueueMutex);
    return DeviceEventQueue.size();
  }
  // The control centre answers every device message with `answer`.
  void AnswerEveryDeviceMessage(const std::wstring& answer) {
    answerer_ = std::thread([this, answer]() {
      size_t answered = 0;
      while (!stopAnswering_) {
        size_t devices = 0;
        for (const PipeFrame& frame : centre_->Frames()) devices += Decode(frame).type == L"Device";
        for (; answered < devices; ++answered) centre_->Send(RescanEnd(answer));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  std::atomic<bool> stopAnswering_{false};
};

TEST_F(UsbEvents, PlugAndUnplugThroughTheControlSocketRunTheRealFlowsInOrder) {
  vyxtest::StartUsbEventThreads();
  // The socket file is there from the bind, a moment before it listens.
  ASSERT_TRUE(WaitFor([]() { return platform::ConnectLocalSocket(platform::usb::ControlSocketPath()).IsOpen(); }));

  // While a check runs, the notices are queued and wait: a maker device
  // plugged and unplugged, a foreign one whose arrival is not queued.
  FlowTicket check = TryBeginFlow(FlowKind::kCheck);
  ASSERT_TRUE(check);
  ASSERT_TRUE(platform::usb::SimulatedPlug(0x2D19, 0x1A2B, 3));
  ASSERT_TRUE(platform::usb::SimulatedPlug(0x046D, 0xC52B));
  ASSERT_TRUE(WaitFor([]() { return QueueSize() == 1; }));
  ASSERT_TRUE(platform::usb::SimulatedUnplug(0x2D19, 0x1A2B));
  ASSERT_TRUE(platform::usb::SimulatedUnplug(0x046D, 0xC52B));
  ASSERT_TRUE(WaitFor([]() { return QueueSize() == 3; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // several of the worker's looks
  EXPECT_EQ(QueueSize(), 3u);
  EXPECT_TRUE(centre_->Frames().empty());
  EXPECT_TRUE(SectionKeys("Vexa Glide_2D191A2B").empty());
  {
    std::lock_guard<std::mutex> hold(DeviceEventQueueMutex);
    const std::vector<std::wstring> queued(DeviceEventQueue.begin(), DeviceEventQueue.end());
    EXPECT_EQ(queued, (std::vector<std::wstring>{L"1_2D191A2B", L"0_2D191A2B", L"0_046DC52B"}));
  }

  // After the check: the arrival identifies the device and announces it, then
  // the removal marks it unplugged and announces that.
  AnswerEveryDeviceMessage(L"1");
  check.End();
  ASSERT_TRUE(WaitFor([]() { return QueueSize() == 0; }, 60000));
  ASSERT_TRUE(WaitFor([]() { return Messages(0).size() >= 5; }, 30000));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the foreign removal's turn
  const auto keys = SectionKeys("Vexa Glide_2D191A2B");
  ASSERT_FALSE(keys.empty());
  EXPECT_EQ(keys.at("Name"), "Vexa Glide");
  EXPECT_EQ(keys.at("PID"), "2D191A2B");
  EXPECT_EQ(keys.at("HALCount"), "1");
  EXPECT_EQ(keys.at("ServerVersion"), "2.1");
  EXPECT_EQ(keys.at("Plugin"), "0");
  EXPECT_EQ(keys.at("SyncStatus"), "false");
  const std::string text = vyxtest::ReadFile(platform::MapWindowsPath(DeviceInfoIniPath));
  EXPECT_EQ(Count(text, "["), 2u) << "the foreign device got no record";

  const std::vector<Message> expected = {
      {L"Device", L"1", 1, L"Vexa Glide", L"2D191A2B", L"true"},
      {L"VPAmsg", L"Msg", 9, L"Vexa Glide", L"", L""},
      {L"VPAmsg", L"Msg", 255, L"", L"", L""},
      {L"Device", L"2", 1, L"Vexa Glide", L"2D191A2B", L"false"},
      {L"VPAmsg", L"Msg", 8, L"Vexa Glide", L"", L""}};
  EXPECT_EQ(Messages(expected.size()), expected);
  std::vector<std::pair<int, std::string>> editor = EditorFrames();
  const std::vector<std::pair<int, std::string>> expectedEditor = {
      {22, "\n"}, {12, Utf16("Vexa Glide")}, {23, "1"}, {22, "\n"}, {23, "1"}};
  EXPECT_EQ(editor, expectedEditor);
  const std::string log = NewLog();
  EXPECT_NE(log.find("Connected : 2D191A2B"), std::string::npos);
  EXPECT_NE(log.find("Disconnected : 2D191A2B"), std::string::npos);
  EXPECT_EQ(log.find("046DC52B"), std::string::npos) << "a foreign removal without record does nothing";
  EXPECT_EQ(log.find("RH no response"), std::string::npos);
}

// ---- The present-device walks with the real plug-in flow ----

class UsbPresent : public UsbIdentify {
 protected:
  static void Machine(const std::string& usbSections) {
    fs::create_directories(platform::MachineFolder());
    vyxtest::WriteFile(platform::MachineFolder() / "machine.txt", "[machine]\nname = present usb\n" + usbSections);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove(platform::MachineFolder() / "machine.txt", ec);
    UsbIdentify::TearDown();
  }
};

TEST_F(UsbPresent, RescanRecordsAPresentMakerDeviceOnceAndResyncsThePlugFlags) {
  // The maker device with three interface functions, and a foreign one; the
  // recorded "Known Pad" is absent.
  Machine("[usb]\nvendor = 2D19\nproduct = 1A2B\ninterfaces = 3\n[usb]\nvendor = 046D\nproduct = C52B\n");
  ScanPresentUSBDevices();
  auto keys = SectionKeys("Vexa Glide_2D191A2B");
  ASSERT_FALSE(keys.empty());
  EXPECT_EQ(keys.at("Plugin"), "1");
  EXPECT_EQ(keys.at("HALCount"), "1");
  const std::vector<std::string> gets = peer_->Gets();
  const std::vector<std::string> once = {"/developer/lumo/v1/profiles/?parameters=2D191A2B",
                                         "/developer/lumo/v1/profiles/510/", "/developer/lumo/v1/dependencies/510/"};
  EXPECT_EQ(gets, once) << "one identification for the device and its functions";
  // A re-probe announces no arrival to the editor and awaits no answer.
  std::vector<int> types;
  for (const auto& frame : EditorFrames()) types.push_back(frame.first);
  EXPECT_EQ(std::count(types.begin(), types.end(), 23), 0);
  EXPECT_FALSE(DeviceRescanPending.load());

  // A second walk finds the record: nothing more is asked.
  peer_->ClearLog();
  ScanPresentUSBDevices();
  EXPECT_TRUE(peer_->Gets().empty());

  CheckUSBdevicePlugStatus();
  EXPECT_EQ(SectionKeys("Known Pad_1A2B0001").at("Plugin"), "0");
  EXPECT_EQ(SectionKeys("Vexa Glide_2D191A2B").at("Plugin"), "1");

  // A listing that fails leaves every plug flag as it was.
  Machine("[usb]\nvendor = 2D19\nproduct = 1A2B\n[usb]\nenumeration = fail\n");
  WriteIniString(L"Known Pad_1A2B0001", L"Plugin", L"1", DeviceInfoIniPath);
  const std::string before = vyxtest::ReadFile(platform::MapWindowsPath(DeviceInfoIniPath));
  peer_->ClearLog();
  ScanPresentUSBDevices();
  CheckUSBdevicePlugStatus();
  EXPECT_EQ(vyxtest::ReadFile(platform::MapWindowsPath(DeviceInfoIniPath)), before);
  EXPECT_TRUE(peer_->Gets().empty());
}

// The start-up's identification (StartupUsbIdentification) against a content
// service whose list pages never end, two of the maker's devices plugged in:
// each device is an item with a request bound of its own. The first device's
// walk is cut at its bound, and the second still gets its own: its look-up is
// sent. Each keeps what a failed look-up leaves (no record), one time-up line
// names each, and the identification ends within the two bounds. Meanwhile it
// holds the start-up's place at the gate: a check asked then is refused.
TEST_F(UsbPresent, TheStartupIdentifiesEachDeviceWithinABoundOfItsOwn) {
  Machine("[usb]\nvendor = 2D19\nproduct = 1A2B\n[usb]\nvendor = 2D19\nproduct = 1A2C\n");
  constexpr uint64_t kBoundMs = 20000;
  // Past its bound a device's look-ups are not sent: at most two look-ups' three
  // tries with their 1 s pauses.
  constexpr uint64_t kPastTheBoundMs = 6000;
  peer_->Control(R"({"endless_pages": {"delay": 0.1}})");
  content_http::SetCheckBoundForTests(kBoundMs);
  std::atomic<bool> ended{false};
  const uint64_t started = platform::TickMs();
  std::thread startup([&ended]() {
    const RunScope run;
    StartupCheckPlace place;
    StartupUsbIdentification(place);
    place.End();
    ended = true;
  });
  EXPECT_TRUE(WaitFor([]() { return IsChecking.load(); })) << "the identification holds no place";
  EXPECT_FALSE(TryBeginFlow(FlowKind::kCheck)) << "a check began beside the start-up's identification";
  const bool endedInTime = WaitFor([&ended]() { return ended.load(); }, 120000);
  startup.join();
  const uint64_t took = platform::TickMs() - started;
  content_http::SetCheckBoundForTests(0);
  ASSERT_TRUE(endedInTime);
  EXPECT_LT(took, 2 * (kBoundMs + kPastTheBoundMs) + platform::ProgramMsFor(3000));
  EXPECT_FALSE(IsChecking.load());

  const std::string log = NewLog();
  for (const char* device : {"2D191A2B", "2D191A2C"}) {
    SCOPED_TRACE(device);
    EXPECT_EQ(Count(log, std::string("[InitializeService][USB device scan] The item's time is up for ") + device +
                             ": no further request, the item fails and keeps its record"),
              1u)
        << log;
    bool asked = false;
    for (const std::string& path : peer_->Gets()) asked |= path.find(std::string("parameters=") + device) != std::string::npos;
    EXPECT_TRUE(asked) << "no look-up was sent for the device";
  }
  EXPECT_TRUE(SectionKeys("Vexa Glide_2D191A2B").empty());
  EXPECT_EQ(vyxtest::ReadFile(platform::MapWindowsPath(DeviceInfoIniPath)),
            "[Known Pad_1A2B0001]\nName=Known Pad\nDeviceType=Mousepad\nPID=1A2B0001\nPlugin=1\n");
}

}  // namespace

int main(int argc, char** argv) {
  // A second of the flows is 20 ms here: the 120 s rescan wait takes 2.4 s.
  vyxtest::RunTestsInOwnRoot(argc, argv, "vyx-usbidentify-");
}
