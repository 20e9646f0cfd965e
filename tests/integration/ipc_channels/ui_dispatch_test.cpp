// The request handlers of the UI socket with real TCP apps and the fake
// lighting service: the control-centre app's requests and the update slot, the
// editor's requests relayed to the lighting service, and hostile requests
// (short payloads, odd UTF-16 lengths, unknown types, paths to a FIFO, a device
// or an oversized file, two updates at once), after which the server still serves.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "control_centre_pipe.h"
#include "pipe_centre.h"
#include "fake_lighting_service.h"
#include "ipc_test_support.h"
#include "lumo_app_client.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "service/records/editor_device_list.h"
#include "service/devices/engine/firmware_status.h"
#include "service/host/constants.h"
#include "service/host/ini_records.h"
#include "service/host/flow_gate.h"
#include "service/host/state.h"
#include "service/ipc/kova_value_set.h"
#include "service/ipc/pipe_client.h"
#include "service/ipc/socket_server.h"
#include "service/ipc/vpap_message.h"
#include "service/workers/request_table.h"
#include "service/workers/requests.h"
#include "service/lighting/lumo_service_helper.h"

namespace {

using ipctest::LogShows;
using ipctest::LogSince;
using ipctest::LogSize;
using ipctest::WaitFor;
using peers::FakeLightingService;
using peers::LumoAppClient;

constexpr uint8_t kUnanswered = 200;

bool Registered(uint8_t channel) {
  std::lock_guard<std::mutex> hold(ChannelSocketsLock());
  return ChannelSockets().count(channel) != 0;
}

std::string Int32(int32_t value) {
  std::string bytes(4, '\0');
  std::memcpy(bytes.data(), &value, 4);
  return bytes;
}

using peers::Utf16;

// An editor file path (Windows form) and the local file behind it.
constexpr const char* kScriptPath = "C:\\ProgramData\\Kova\\Vidodez\\effect.xml";
std::filesystem::path Local(const std::string& windowsPath) {
  return platform::MapWindowsPath(std::string_view(windowsPath));
}

class UiDispatchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SocketServer* server = SocketServer::GetInstance();
    ASSERT_TRUE(server->IsListening());
    InstallRequestHandlers();
    server->Start();
  }
  void SetUp() override {
    vyxtest::WriteFile(platform::MapWindowsPath(DeviceInfoIniPath),
                       "[Mouse_046D9999]\nName=Vyx Mouse\nDeviceType=Mouse\nSyncStatus=false\n"
                       "[Kb_046D1234]\nName=Vyx Keyboard\nDeviceType=Keyboard\nSyncStatus=false\n"
                       "[Kb_046D5678]\nName=Vyx Keyboard Two\nDeviceType=Keyboard\nSyncStatus=false\n");
    vyxtest::WriteFile(platform::MapWindowsPath(VersionInfoIniPath), "[VyxPulseAgent]\nLocalVersion=3.1.4\n");
    // The running agent as the start-up recorded it.
    platform::registry::Key::Create(platform::registry::Hive::LocalMachine, RegKeyKovaWow64 + L"Vyx Pulse Agent")
        .Set(L"Version", platform::registry::Value::String(L"3.1.4"));
    vyxtest::WriteFile(Local(kScriptPath), "<root/>");
    platform::ini::ClearCache();
    DebugLogEnabled = true;  // the handlers log at level 2
    vidodezVersionKnown = 0;
    ServiceUpdateStatus = std::wstring(L"NORMAL");
    LumoServiceHelper::Release();
  }
  void TearDown() override {
    editor_.Close();
    centre_.Close();
    EXPECT_TRUE(WaitFor([]() {
      std::lock_guard<std::mutex> hold(ChannelSocketsLock());
      return ChannelSockets().empty();
    }));
    fake_.Stop();
    LumoServiceHelper::Release();
    vidodezVersionKnown = 0;
  }
  static void Announce(LumoAppClient& client, uint8_t channel, uint8_t type = kUnanswered,
                       const std::string& payload = {}) {
    ASSERT_TRUE(client.Connect());
    ASSERT_TRUE(client.Send(channel, type, payload));
    ASSERT_TRUE(WaitFor([channel]() { return Registered(channel); }));
  }
  // The next frame `client` receives must be {channel, type, payload}.
  static void Expect(LumoAppClient& client, uint8_t channel, uint8_t type, const std::string& payload) {
    auto frame = client.Receive();
    ASSERT_TRUE(frame) << "no frame of type " << int(type);
    EXPECT_EQ(frame->channel, channel);
    EXPECT_EQ(frame->type, type);
    EXPECT_EQ(frame->payload, payload) << "type " << int(type);
  }
  // An item's result: success or failure (without a content service the
  // token step fails), naming the item.
  static void ExpectResult(LumoAppClient& client, uint8_t channel, std::pair<uint8_t, uint8_t> types,
                           const std::string& prefix) {
    auto frame = client.Receive();
    ASSERT_TRUE(frame) << "no result frame";
    EXPECT_EQ(frame->channel, channel);
    EXPECT_TRUE(frame->type == types.first || frame->type == types.second) << int(frame->type);
    EXPECT_EQ(frame->payload.rfind(prefix, 0), 0u) << frame->payload;
  }
  void StartEditor() {
    ASSERT_TRUE(fake_.Start());
    Announce(editor_, 2);
  }

  LumoAppClient editor_, centre_;
  FakeLightingService fake_;
};

TEST_F(UiDispatchTest, ControlCentreConversation) {
  Announce(centre_, 3, 79, "2.8.0");
  Expect(centre_, 3, 79, "SUPPORT\n");
  EXPECT_TRUE(WaitFor([]() { return IsRampartHouseConnected.load(); }));

  ASSERT_TRUE(centre_.Send(3, 93, "Vyx Mouse"));
  Expect(centre_, 3, 93, CheckSpecialKeyboardFwStatus("Vyx Mouse") == 1 ? "1\n" : "0\n");
  ASSERT_TRUE(centre_.Send(3, 94, "Vyx Mouse"));
  Expect(centre_, 3, 94, checkfwdevicestatus("Vyx Mouse") ? "0\n" : "1\n");
  ASSERT_TRUE(centre_.Send(3, 96));
  Expect(centre_, 3, 96, "NORMAL");
  ASSERT_TRUE(centre_.Send(3, 83));
  Expect(centre_, 3, 84, "[CHECKEND]\n");

  // While the update slot is held, the service says so and update requests are dropped.
  FlowTicket held = TryBeginFlow(FlowKind::kAppUpdate);
  ASSERT_TRUE(held);
  ServiceUpdateStatus = std::wstring(L"UPDATING");
  UpdateTargetName = std::wstring(L"before");
  size_t from = LogSize();
  ASSERT_TRUE(centre_.Send(3, 96));
  Expect(centre_, 3, 96, "UPDATING");
  for (uint8_t type : {85, 86, 87, 88}) ASSERT_TRUE(centre_.Send(3, type, "Vyx Mouse"));
  EXPECT_TRUE(LogShows(from, "[SocketServer][RH] Update request 88 dropped: an update is running"));
  EXPECT_EQ(UpdateTargetName.Get(), L"before");
  EXPECT_TRUE(IsUpdating);
  EXPECT_FALSE(centre_.Receive(300));

  // A free slot is taken; the run gives it back and the state is NORMAL again.
  held.End();
  from = LogSize();
  ASSERT_TRUE(centre_.Send(3, 88, "Vyx Mouse"));
  EXPECT_TRUE(LogShows(from, "[SocketServer][RH] UPDATE START : Vyx Mouse"));
  // The run reports the item (nothing pending for it) and its end.
  Expect(centre_, 3, 87, "Vyx Mouse");
  ExpectResult(centre_, 3, {89, 90}, "Vyx Mouse,");
  Expect(centre_, 3, 96, "NORMAL");
  Expect(centre_, 3, 91, "\n");
  EXPECT_TRUE(WaitFor([]() { return !IsUpdating && ServiceUpdateStatus == std::wstring(L"NORMAL"); }));
  EXPECT_EQ(UpdateTargetName.Get(), L"Vyx Mouse");
  EXPECT_FALSE(AllowFirmwareUpdate);
  EXPECT_FALSE(IsVidodezUpdating);
  from = LogSize();
  ASSERT_TRUE(centre_.Send(3, 85));
  EXPECT_TRUE(LogShows(from, "[SocketServer][RH] UPDATE ALL START"));
  Expect(centre_, 3, 96, "NORMAL");  // nothing pending: only the end
  Expect(centre_, 3, 91, "\n");
  EXPECT_TRUE(WaitFor([]() { return !IsUpdating.load(); }));
  EXPECT_TRUE(AllowFirmwareUpdate);
  ASSERT_TRUE(centre_.Send(3, 96));
  Expect(centre_, 3, 96, "NORMAL");

  centre_.Close();
  EXPECT_TRUE(WaitFor([]() { return !IsRampartHouseConnected && !Registered(3); }));
}

TEST_F(UiDispatchTest, EditorRequestsReachTheLightingService) {
  StartEditor();
  // Engine call: the document reaches the lighting service widened byte by byte.
  ASSERT_TRUE(editor_.Send(2, 4));
  ASSERT_TRUE(fake_.WaitUntil([](const std::vector<peers::LightingCall>& calls) {
    for (const auto& call : calls) {
      if (call.slot == FakeLightingService::kSetEngine) return true;
    }
    return false;
  }));

  // Preview (narrow form): mode 100 profile, then the engine start with the time.
  SaveApplyDone = true;
  ASSERT_TRUE(editor_.Send(2, 3, Int32(1234) + kScriptPath));
  ASSERT_TRUE(WaitFor([&]() { return fake_.Calls(FakeLightingService::kStartEngine).size() == 1; }));
  EXPECT_TRUE(WaitFor([]() { return !SaveApplyDone.load(); }));
  // Save-apply sets the flag; in the narrow form nothing is answered.
  ASSERT_TRUE(editor_.Send(2, 15, Int32(99) + kScriptPath));
  ASSERT_TRUE(WaitFor([&]() { return fake_.Calls(FakeLightingService::kSetScript).size() == 1; }));
  EXPECT_TRUE(WaitFor([]() { return SaveApplyDone.load(); }));

  // The version announcement switches to UTF-16; a pending rescan is told first.
  ArmRescanWait(true);
  ASSERT_TRUE(editor_.Send(2, 19, Utf16("1.4.0")));
  Expect(editor_, 2, 22, "\n");
  Expect(editor_, 2, 21, "3.1.4");
  DeviceRescanPending = false;
  EXPECT_EQ(VidodezPreviewVersion.Get(), L"1.4.0");
  EXPECT_EQ(vidodezVersionKnown.load(), 1);
  ASSERT_TRUE(editor_.Send(2, 15, Int32(5) + Utf16(kScriptPath)));
  Expect(editor_, 2, 26, "\n");
  EXPECT_EQ(fake_.Calls(FakeLightingService::kSetScript).size(), 2u);
  // End of preview with no newer control centre installed calls the lighting service.
  const size_t starts = fake_.Calls(FakeLightingService::kStartEngine).size();
  ASSERT_TRUE(editor_.Send(2, 14, Int32(7) + Utf16(kScriptPath)));
  ASSERT_TRUE(WaitFor([&]() { return fake_.Calls(FakeLightingService::kStartEngine).size() == starts + 1; }));

  // Group change: records' SyncStatus, all records of the same type follow. A
  // name that is no text (a lone surrogate) matches no record and stops nothing.
  const std::string loneSurrogate("\x00\xD8", 2);
  ASSERT_TRUE(editor_.Send(2, 5, loneSurrogate + Utf16(",1,Vyx Keyboard,1,Vyx Mouse,0")));
  ASSERT_TRUE(WaitFor([]() {
    platform::ini::ClearCache();
    return ReadIniString(L"Kb_046D5678", L"SyncStatus", DeviceInfoIniPath) == L"true";
  }));
  EXPECT_EQ(ReadIniString(L"Kb_046D1234", L"SyncStatus", DeviceInfoIniPath), L"true");
  EXPECT_EQ(ReadIniString(L"Mouse_046D9999", L"SyncStatus", DeviceInfoIniPath), L"false");
  ASSERT_TRUE(WaitFor([&]() { return !fake_.Calls(FakeLightingService::kSetProfile).empty(); }));

  // Sync refresh: the device list comes back and the editor counts as connected.
  ASSERT_TRUE(editor_.Send(2, 9));
  auto list = editor_.Receive();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->type, 5);
  EXPECT_TRUE(WaitFor([]() { return IsLumoVidodezConnected.load(); }));

  // Serial questions.
  ASSERT_TRUE(editor_.Send(2, 128, Int32(77)));
  Expect(editor_, 2, 128, Int32(77) + std::string(1, IsNBDTPlatform() ? '\1' : '\0'));
  ASSERT_TRUE(editor_.Send(2, 129, Int32(78)));
  Expect(editor_, 2, 129, Int32(78) + std::string(1, '\0'));
  UpdatePercentage = 42;
  ASSERT_TRUE(editor_.Send(2, 130, Int32(79)));
  Expect(editor_, 2, 130, Int32(79) + Int32(42));
  ASSERT_TRUE(editor_.Send(2, 47));
  Expect(editor_, 2, 47, "SUPPORT\n");
}

// What the editor's requests leave outside the socket: the engine document
// widened byte by byte for the lighting service, the group change's records and
// its notice to the control centre over the pipe, the sync refresh's version
// records, and the lighting service's messages relayed to the editor.
TEST_F(UiDispatchTest, EditorRequestsReachTheRecordsThePipeAndTheEditor) {
  peers::ControlCentrePipe pipe;
  ASSERT_TRUE(vyxtest::ConnectPipeClient(pipe));
  StartEditor();

  // Engine call: every byte of the document becomes one UTF-16 unit.
  const std::string payload = "ab\xE9\x01";
  ASSERT_TRUE(editor_.Send(2, 4, payload));
  ASSERT_TRUE(WaitFor([&]() { return !fake_.Calls(FakeLightingService::kSetEngine).empty(); }));
  const peers::LightingCall engine = fake_.Calls(FakeLightingService::kSetEngine).front();
  ASSERT_FALSE(engine.arguments.empty());
  ASSERT_TRUE(engine.arguments[0].text);
  const std::string document =
      MakeLumoMessage(2, 4, payload.data(), static_cast<int32_t>(payload.size()))->ToEngineXml();
  ASSERT_EQ(engine.arguments[0].text->size(), document.size());
  for (size_t i = 0; i < document.size(); ++i) {
    EXPECT_EQ(static_cast<uint16_t>((*engine.arguments[0].text)[i]), static_cast<unsigned char>(document[i])) << i;
  }

  // Group change: the records follow, then the notice (Device, Action 5) goes to the control centre.
  pipe.ClearFrames();
  ASSERT_TRUE(editor_.Send(2, 5, "Vyx Mouse,1"));
  ASSERT_TRUE(WaitFor([&]() {
    for (const peers::PipeFrame& frame : pipe.Frames()) {
      if (frame.payloadType != kVPAPPayloadValueSet) continue;
      KovaValueSet set;
      int32_t length = static_cast<int32_t>(frame.payload.size());
      if (set.ParseInto(reinterpret_cast<const uint8_t*>(frame.payload.data()), length) != 1) continue;
      const AEFValue* action = set.GetValue("Action");
      if (GetWideStringValue(set, "Type") == L"Device" && action && action->AsInt32() && *action->AsInt32() == 5) {
        return true;
      }
    }
    return false;
  }));
  platform::ini::ClearCache();
  EXPECT_EQ(ReadIniString(L"Mouse_046D9999", L"SyncStatus", DeviceInfoIniPath), L"true");
  EXPECT_EQ(ReadIniString(L"Kb_046D1234", L"SyncStatus", DeviceInfoIniPath), L"false");

  // Sync refresh: the installed versions go into the records.
  namespace reg = platform::registry;
  reg::Key::Create(reg::Hive::LocalMachine, RegKeyKovaWow64 + L"KvVyxLumoService")
      .Set(L"Version", reg::Value::String(L"5.6.7"));
  reg::Key::Create(reg::Hive::LocalMachine, RegKeyKovaWow64 + L"Vyx Pulse Agent")
      .Set(L"Version", reg::Value::String(L"3.2.0"));
  reg::Key::Create(reg::Hive::LocalMachine, RegKeyKovaWow64 + L"LUMO lighting effect add-on")
      .Set(L"Version", reg::Value::String(L"1.0.8"));
  ASSERT_TRUE(editor_.Send(2, 9));
  auto list = editor_.Receive();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->type, 5);
  platform::ini::ClearCache();
  EXPECT_EQ(ReadIniString(L"LightingService", L"LocalVersion", VersionInfoIniPath), L"5.6.7");
  EXPECT_EQ(ReadIniString(L"VyxPulseAgent", L"LocalVersion", VersionInfoIniPath), L"3.2.0");
  EXPECT_EQ(ReadIniString(L"LUMO lighting effect add-on", L"LocalVersion", OptionInfoIniPath), L"1.0.8");
  EXPECT_EQ(ReadIniString(L"LUMO lighting effect add-on", L"LocalVersionX64", OptionInfoIniPath), L"0");

  // Once the editor has refreshed, the lighting service's connection stays for
  // more than one message, and types 1 and 2 both reach the editor unchanged.
  LumoAppClient lighting;
  ASSERT_TRUE(lighting.Connect());
  for (uint8_t type : {1, 2, 1}) {
    ASSERT_TRUE(lighting.Send(1, type, "relay " + std::to_string(type)));
    auto relayed = editor_.Receive();
    ASSERT_TRUE(relayed) << int(type);
    EXPECT_EQ(relayed->channel, 1);
    EXPECT_EQ(relayed->type, type);
    EXPECT_EQ(relayed->payload, "relay " + std::to_string(type));
  }
  EXPECT_FALSE(lighting.SeesEnd(2000));
  lighting.Close();
}

TEST_F(UiDispatchTest, LightingServiceFailureIsAnsweredCommandFailed) {
  fake_.ReactAlways(FakeLightingService::kSetEngine, {peers::Behaviour::Error});
  StartEditor();
  const size_t from = LogSize();
  ASSERT_TRUE(editor_.Send(2, 1));
  Expect(editor_, 2, 255, "");
  EXPECT_TRUE(LogShows(from, "[SocketServer] setEngine fail to invoke LS COM."));
}

TEST_F(UiDispatchTest, HostileEditorRequestsAreLoggedAndDropped) {
  StartEditor();
  // Short payloads.
  for (uint8_t type : {3, 14, 15}) {
    const size_t from = LogSize();
    ASSERT_TRUE(editor_.Send(2, type, "abc"));
    EXPECT_TRUE(LogShows(from, "[SocketServer] Invalid content")) << int(type);
  }
  for (uint8_t type : {128, 129, 130}) {
    const size_t from = LogSize();
    ASSERT_TRUE(editor_.Send(2, type, "ab"));
    EXPECT_TRUE(LogShows(from, "[UPDATE_PERCENTAGE] Get serial number failed !")) << int(type);
  }
  ASSERT_TRUE(editor_.Send(2, 130, Int32(-1)));
  ASSERT_TRUE(editor_.Send(2, 77, "unknown"));
  ASSERT_TRUE(editor_.Send(2, 0, "type zero"));
  EXPECT_FALSE(editor_.Receive(500));

  // Odd UTF-16 lengths: the last byte is left out, the request still handled.
  vidodezVersionKnown = 1;
  size_t from = LogSize();
  ASSERT_TRUE(editor_.Send(2, 16, Utf16("name") + "x"));
  EXPECT_TRUE(LogShows(from, "[SocketServer] Odd UTF-16 length 9"));
  EXPECT_TRUE(LogShows(from, "[VIDODEZ_SET_SCRIPT] name"));
  from = LogSize();
  ASSERT_TRUE(editor_.Send(2, 19, Utf16("1.5") + "y"));
  Expect(editor_, 2, 21, "3.1.4");

  // Paths to a FIFO, a device and an oversized file are not opened.
  const std::string fifo = "C:\\ProgramData\\Kova\\Vidodez\\fifo.xml";
  const std::string device = "C:\\ProgramData\\Kova\\Vidodez\\zero.xml";
  const std::string large = "C:\\ProgramData\\Kova\\Vidodez\\large.xml";
  ASSERT_EQ(mkfifo(Local(fifo).c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", Local(device));
  {
    vyxtest::WriteFile(Local(large), "<");
    std::filesystem::resize_file(Local(large), 16u * 1024u * 1024u + 1);
  }
  struct Case {
    std::string path;
    const char* why;
  };
  for (const Case& c : {Case{fifo, "Not a regular file"}, Case{device, "Not a regular file"},
                        Case{large, "File larger than 16 MiB"}, Case{"C:\\nowhere.xml", "File cannot be opened"}}) {
    SCOPED_TRACE(c.path);
    SaveApplyDone = false;
    from = LogSize();
    ASSERT_TRUE(editor_.Send(2, 15, Int32(1) + Utf16(c.path)));
    EXPECT_TRUE(LogShows(from, c.why));
    EXPECT_TRUE(LogShows(from, "[N_SAVE_APPLY] xml open fail"));
    // Handled as a file that cannot be opened: no script call, the flag set all the same.
    EXPECT_TRUE(WaitFor([]() { return SaveApplyDone.load(); }));
  }
  EXPECT_TRUE(fake_.Calls(FakeLightingService::kSetScript).empty());

  // Two updates at once: the second finds the slot taken and is refused.
  FlowTicket other = TryBeginFlow(FlowKind::kAppUpdate);
  ASSERT_TRUE(other);
  from = LogSize();
  ASSERT_TRUE(editor_.Send(2, 53));
  Expect(editor_, 2, 255, "");
  Expect(editor_, 2, 57, "[UPDATEEND]");
  EXPECT_TRUE(LogShows(from, "[SocketServer][Zuvizuz] UPDATE ALL refused: an update is running"));
  EXPECT_TRUE(IsUpdating);  // not ours to give back
  other.End();
  ASSERT_TRUE(editor_.Send(2, 54, "Vyx Mouse"));
  Expect(editor_, 2, 54, "Vyx Mouse");
  Expect(editor_, 2, 58, "0.5,80");
  ExpectResult(editor_, 2, {55, 56}, "Vyx Mouse,");
  Expect(editor_, 2, 57, "[UPDATEEND]");
  EXPECT_TRUE(WaitFor([]() { return !IsUpdating && !IsVidodezUpdating; }));

  // The service is still there for the next app.
  Announce(centre_, 3, 96);
  Expect(centre_, 3, 96, "NORMAL");
}

}  // namespace
