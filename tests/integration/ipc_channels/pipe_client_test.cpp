// The control-centre pipe client against a fake control centre serving the
// pipe: the writers' frames, the reader's actions, bad messages and the
// reconnection after the pipe breaks.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "control_centre_pipe.h"
#include "pipe_centre.h"
#include "ipc_test_support.h"
#include "lumo_app_client.h"
#include "service/host/constants.h"
#include "service/host/ini_records.h"
#include "service/host/state.h"
#include "service/ipc/pipe_client.h"
#include "service/ipc/socket_server.h"
#include "service/answers/pipe_entries.h"
#include "service/workers/request_table.h"

namespace {

using ipctest::LogShows;
using ipctest::LogSince;
using ipctest::LogSize;
using ipctest::WaitFor;
using peers::ControlCentrePipe;
using peers::PipeFrame;

std::string Bytes(const KovaValueSet& set) {
  auto bytes = set.ToBytes();
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// A value-set message from the control centre (version 2, command 1, payload type 1).
std::string ValueSetMessage(const KovaValueSet& set) {
  const std::string payload = Bytes(set);
  return ControlCentrePipe::Header(2, 1, 1, static_cast<uint32_t>(payload.size())) + payload;
}

// {Type "Lumo", Action "Msg", Attributes {MsgInfo {key: {Type code, msgdata text}...}}}
std::string MsgInfoMessage(const std::vector<std::tuple<std::string, int32_t, std::wstring>>& entries) {
  KovaValueSet set;
  SetWideStringValue(set, "Type", L"Lumo");
  SetWideStringValue(set, "Action", L"Msg");
  KovaValueSet* msgInfo = set.AddSubset("Attributes")->AddSubset("MsgInfo");
  for (const auto& [key, code, text] : entries) AddMsgInfoEntry(*msgInfo, key, code, text);
  return ValueSetMessage(set);
}

void ParseSet(const std::string& payload, KovaValueSet& set) {
  int32_t length = static_cast<int32_t>(payload.size());
  EXPECT_EQ(set.ParseInto(reinterpret_cast<const uint8_t*>(payload.data()), length), 1);
}

class PipeClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    DebugLogEnabled = true;
    // No pipe yet: the writers send nothing and return.
    KovaValueSet set;
    SetIntValue(set, "Action", 1);
    SendValueSetMessage(set);
    VPAPDeviceMessage empty(5);
    SendDeviceMessage(empty);

    centre_ = std::make_unique<ControlCentrePipe>();
    ASSERT_TRUE(vyxtest::ConnectPipeClient(*centre_));
  }
  static void TearDownTestSuite() {
    // The client goes on retrying for the rest of the process; its pipe is gone.
    centre_->Stop();
    centre_.reset();
  }
  void SetUp() override { centre_->ClearFrames(); }

  // Sends a rescan answer "0" and waits until the reader acted on it: the
  // reader has handled everything sent before.
  static bool Settled() {
    ArmRescanWait(true);
    return centre_->Send(MsgInfoMessage({{"0", kMsgRescanEnd, L"0"}})) &&
           WaitFor([]() { return !DeviceRescanPending; });
  }

  static std::unique_ptr<ControlCentrePipe> centre_;
};
std::unique_ptr<ControlCentrePipe> PipeClientTest::centre_;

TEST_F(PipeClientTest, WritersSendWholeFramedMessages) {
  WriteIniString(L"FrameworkServiceSetup", L"LocalVersion", L"1.1", VersionInfoIniPath);
  WriteIniString(L"MainSDK", L"ServerVersion", L"2.2", VersionInfoIniPath);
  WriteIniString(L"Mouse_1234ABCD", L"HTMLLocalVersion", L"3.3", DeviceInfoIniPath);
  WriteIniString(L"Mouse_1234ABCD", L"LightingMode", L"9", DeviceInfoIniPath);
  WriteIniString(L"Mouse_1234ABCD", L"PIDMode", L"2", DeviceInfoIniPath);

  KovaValueSet set;
  SetWideStringValue(set, "Type", L"Device");
  SetIntValue(set, "Action", 3);
  KovaValueSet* info = set.AddSubset("DeviceInfo");
  AddDeviceInfoEntry(*info, "0", 1, L"Mouse", L"1234ABCD", true, L"main", L"sub", L"Mouse_1234ABCD");
  AddDeviceInfoEntry(*info, "1", 64, L"Laptop", L"NB", false, L"none", L"", L"NBDTHAL");
  AddHtmlVersionEntry(*info, "2", 2, L"Keyboard", L"K", L"", L"4.4");
  AddAvailabilityEntry(*info, "3", 2, 1);
  AddMsgInfoEntry(*info, "4", 16, L"");
  SendValueSetMessage(set);
  VPAPDeviceMessage device(5);
  SendDeviceMessage(device);

  ASSERT_TRUE(WaitFor([]() { return centre_->Frames().size() >= 2; }));
  const std::vector<PipeFrame> frames = centre_->Frames();
  EXPECT_EQ(frames[0].signature, 0x23);
  EXPECT_EQ(frames[0].version, 2);
  EXPECT_EQ(frames[0].command, 1);
  EXPECT_EQ(frames[0].payloadType, 3);
  EXPECT_EQ(frames[1].payloadType, 1);
  EXPECT_EQ(frames[1].payload, std::string("\xAE\x05", 2));

  KovaValueSet got;
  ParseSet(frames[0].payload, got);
  EXPECT_EQ(GetWideStringValue(got, "Type"), L"Device");
  ASSERT_TRUE(got.GetValue("DeviceInfo"));
  const KovaValueSet& list = *got.GetValue("DeviceInfo")->Subset();
  auto text = [&](const char* entry, const char* key) { return GetWideStringValue(*list.GetValue(entry)->Subset(), key); };
  auto has = [&](const char* entry, const char* key) { return list.GetValue(entry)->Subset()->GetValue(key) != nullptr; };

  EXPECT_EQ(text("0", "SupportVidodez"), L"true");
  EXPECT_EQ(text("0", "LocalFrameworkVersion"), L"1.1");
  EXPECT_EQ(text("0", "ServerFrameworkVersion"), L"0");  // an absent key reads "0"
  EXPECT_EQ(text("0", "ServerMainSDKVersion"), L"2.2");
  EXPECT_EQ(text("0", "LocalHtmlVersion"), L"3.3");
  EXPECT_EQ(text("0", "LightingMode"), L"9");
  EXPECT_EQ(text("0", "PIDMode"), L"2");
  EXPECT_EQ(text("0", "MainPage"), L"main");
  EXPECT_EQ(text("0", "SubPage"), L"sub");
  EXPECT_EQ(list.GetValue("0")->Subset()->GetValue("Type")->AsInt32(), 1);

  EXPECT_EQ(text("1", "SupportVidodez"), L"false");
  EXPECT_FALSE(has("1", "LocalFrameworkVersion"));  // the machine's own HAL family stops after the names
  EXPECT_FALSE(has("1", "MainPage"));

  EXPECT_FALSE(has("2", "LocalHtmlVersion"));
  EXPECT_EQ(text("2", "ServerHtmlVersion"), L"4.4");

  const AEFValue* available = list.GetValue("3")->Subset()->GetValue("IsAvailable");
  ASSERT_TRUE(available);
  EXPECT_EQ(available->Type(), kAEFTypeFlag);
  EXPECT_EQ(available->Data()[0], 1);

  EXPECT_EQ(list.GetValue("4")->Subset()->GetValue("Type")->AsInt32(), 16);
  EXPECT_TRUE(has("4", "msgdata"));
}

TEST_F(PipeClientTest, RescanAnswersAndOtherNotices) {
  DeviceRescanState = 0;
  struct Case {
    const char* name;
    std::vector<std::tuple<std::string, int32_t, std::wstring>> entries;
    int32_t state;  // DeviceRescanState afterwards
  };
  const std::vector<Case> cases = {
      {"rescan ok", {{"0", kMsgRescanEnd, L"1"}}, 1},
      {"unknown answer keeps the state", {{"0", kMsgRescanEnd, L"2"}}, 1},
      {"the last entry wins", {{"0", kMsgLedChanges, L"x"}, {"1", kMsgRescanEnd, L"0"}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t from = LogSize();
    ArmRescanWait(true);
    ASSERT_TRUE(centre_->Send(MsgInfoMessage(c.entries)));
    EXPECT_TRUE(WaitFor([]() { return !DeviceRescanPending; }));
    EXPECT_EQ(DeviceRescanState.load(), c.state);
    EXPECT_TRUE(LogShows(from, "[Get Msg From RH Service] RESCANEND : "));
    EXPECT_EQ(LogSince(from).find("LED_CHANGES"), std::string::npos);
  }

  // A message without a MsgInfo, then a script name: neither touches the rescan state.
  const size_t from = LogSize();
  ArmRescanWait(true);
  KovaValueSet bare;
  SetWideStringValue(bare, "Type", L"Lumo");
  SetWideStringValue(bare, "Action", L"Msg");
  ASSERT_TRUE(centre_->Send(ValueSetMessage(bare)));
  ASSERT_TRUE(centre_->Send(MsgInfoMessage({{"0", kMsgSetScriptName, L"Rainbow"}})));
  EXPECT_TRUE(LogShows(from, "[Get Msg From RH Service] SET_SCRIPT_NAME : Rainbow"));
  EXPECT_TRUE(DeviceRescanPending);
  EXPECT_EQ(DeviceRescanState.load(), 0);
}

// The answer goes to the wait it answers. A later arm takes the wait over
// (the earlier run waits no more, as with one flag), the answer's state is the
// later run's alone, and a run that armed and ended leaves nothing pending.
TEST_F(PipeClientTest, RescanAnswerGoesToTheWaitItAnswers) {
  const auto armIn = [](bool expected) {
    const RunScope run;
    ArmRescanWait(expected);
    DeviceRescanState = 0;
    return run.Run();
  };
  const RunHandle earlier = armIn(true);
  const RunHandle later = armIn(true);
  EXPECT_FALSE(DeviceRescanPending.LoadOf(earlier)) << "taken over by the later arm";
  EXPECT_TRUE(RescanWaitPending());
  ASSERT_TRUE(centre_->Send(MsgInfoMessage({{"0", kMsgRescanEnd, L"1"}})));
  EXPECT_TRUE(WaitFor([&]() { return !DeviceRescanPending.LoadOf(later); }));
  EXPECT_FALSE(RescanWaitPending());
  EXPECT_EQ(DeviceRescanState.LoadOf(later), 1);
  EXPECT_EQ(DeviceRescanState.LoadOf(earlier), 0);

  // Armed by a run that ended without waiting: nothing pending after it, and
  // a late answer changes nothing.
  armIn(true);
  EXPECT_FALSE(RescanWaitPending()) << "the run that armed has ended";
  ASSERT_TRUE(centre_->Send(MsgInfoMessage({{"0", kMsgRescanEnd, L"1"}})));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(RescanWaitPending());
  EXPECT_FALSE(DeviceRescanPending.LoadOf(nullptr));

  // A plug flow that expects no answer takes the wait over too.
  const RunHandle armed = armIn(true);
  armIn(false);
  EXPECT_FALSE(DeviceRescanPending.LoadOf(armed));
  EXPECT_FALSE(RescanWaitPending());
}

TEST_F(PipeClientTest, SyncStatusChangeSendsTheEditorItsDeviceList) {
  InstallRequestHandlers();
  SocketServer::GetInstance()->Start();
  peers::LumoAppClient editor;
  ASSERT_TRUE(editor.Connect());
  ASSERT_TRUE(editor.Send(2, 200));  // a type no handler answers
  ASSERT_TRUE(WaitFor([]() {
    std::lock_guard<std::mutex> hold(ChannelSocketsLock());
    return ChannelSockets().count(2) != 0;
  }));
  // Version 2 with an empty value set, and version 1 without a body.
  for (const std::string& message : {ControlCentrePipe::Header(2, 1, 1, 0), ControlCentrePipe::Header(1, 1, 0, 0)}) {
    const size_t from = LogSize();
    DevicePlugChanged = true;
    ASSERT_TRUE(centre_->Send(message));
    auto frame = editor.Receive(20000);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->type, 5);
    EXPECT_TRUE(LogShows(from, "[SYNCSTATUS_CHANGE] MESSAGE_LUMOSYNCSTATUS_CHANGE"));
    EXPECT_TRUE(LogShows(from, "[SYNCSTATUS_CHANGE] Send Message To LumoVidodez"));
    EXPECT_TRUE(WaitFor([]() { return !DevicePlugChanged; }));
  }
  editor.Close();
  EXPECT_TRUE(WaitFor([]() {
    std::lock_guard<std::mutex> hold(ChannelSocketsLock());
    return ChannelSockets().empty();
  }));
}

TEST_F(PipeClientTest, BadMessagesAreLoggedAndDroppedAndTheReaderStaysInStep) {
  // A header hidden in a payload must never be taken for a message.
  const std::string hidden = MsgInfoMessage({{"0", kMsgRescanEnd, L"1"}});
  struct Case {
    const char* name;
    std::string bytes;
    const char* line;
    bool reconnects = false;  // the client opens the pipe afresh
  };
  const std::vector<Case> cases = {
      {"wrong signature", std::string("\x24\x02\x01\x01\x00\x00\x00\x00", 8), "[PipeClient] Wrong signature"},
      {"unknown version", ControlCentrePipe::Header(3, 1, 1, static_cast<uint32_t>(hidden.size())) + hidden,
       "Unsupport VPAP Version."},
      {"unreadable value set", ControlCentrePipe::Header(2, 1, 1, 3) + "abc",
       "[PipeClient] Value set from the control centre cannot be read"},
      {"payload stalls", ControlCentrePipe::Header(2, 1, 1, 10) + "abc", "[PipeClient] Message cut short (3 of 10"},
      {"header stalls", std::string("\x23\x02\x01", 3), "[PipeClient] Message header cut short (3 of 8"},
      {"too long", ControlCentrePipe::Header(2, 1, 1, 0x7FFFFFFF) + "xyz", "[PipeClient] Message too long: 2147483647",
       true},
      {"command 0", ControlCentrePipe::Header(2, 0, 1, 0), "Unsupported command"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceRescanState = 0;
    const size_t from = LogSize();
    const int connections = centre_->Connections();
    ASSERT_TRUE(centre_->Send(c.bytes));
    EXPECT_TRUE(LogShows(from, c.line));
    if (c.reconnects) {
      ASSERT_TRUE(WaitFor([&]() { return centre_->Connections() == connections + 1 && PipeConnected; }));
    }
    ASSERT_TRUE(Settled());
    EXPECT_EQ(DeviceRescanState.load(), 0);
  }
}

TEST_F(PipeClientTest, APeerThatStopsReadingGetsAReconnect) {
  // A control centre that takes the connection and never reads from it.
  centre_->Stop();
  ASSERT_TRUE(WaitFor([]() { return !PipeConnected; }));
  platform::LocalSocketListener mute;
  ASSERT_EQ(mute.Listen(ControlCentrePipe::Path(), 4, 0600), 0);
  platform::SocketConnection first = mute.Accept();
  ASSERT_TRUE(first.IsOpen());
  ASSERT_TRUE(WaitFor([]() { return PipeConnected.load(); }));

  const size_t from = LogSize();
  VPAPDeviceMessage big(3);
  for (int i = 0; i < 2000; ++i) big.AddDevice(0x2, L"Keyboard", std::to_wstring(i));
  for (int i = 0; i < 20 && LogSince(from).find("could not be written whole") == std::string::npos; ++i) {
    SendDeviceMessage(big);
  }
  EXPECT_TRUE(LogShows(from, "[PipeClient] A message could not be written whole; the pipe is opened again"));
  // The agent ended that connection: after what it wrote, the stream ends.
  std::vector<char> drain(1 << 16);
  platform::SocketIo io = platform::SocketIo::Ok;
  while (io == platform::SocketIo::Ok) {
    size_t got = 0;
    io = first.Receive(drain.data(), drain.size(), ControlCentrePipe::Patience(), &got);
    if (io == platform::SocketIo::Closed && got > 0) io = platform::SocketIo::Ok;
  }
  EXPECT_EQ(io, platform::SocketIo::Closed);
  // ... and the reader opened the pipe again.
  platform::SocketConnection second = mute.Accept();
  EXPECT_TRUE(second.IsOpen());
  mute.Shutdown();
  second.Shutdown();

  // Back with a control centre that reads: what is sent now arrives whole.
  const int before = centre_->Connections();
  ASSERT_TRUE(centre_->Start());
  ASSERT_TRUE(WaitFor([&]() { return centre_->Connections() > before && PipeConnected; }));
  EXPECT_TRUE(Settled());
  centre_->ClearFrames();
  VPAPDeviceMessage small(3);
  small.AddDevice(0x2, L"Keyboard", L"1866");
  SendDeviceMessage(small);
  SendDeviceMessage(big);
  ASSERT_TRUE(WaitFor([]() { return centre_->Frames().size() >= 2; }));
  const auto frames = centre_->Frames();
  EXPECT_EQ(frames[0].payload.size(), 2u + 164u);
  EXPECT_EQ(frames[1].payload.size(), 2u + 164u * 2000u);
  EXPECT_EQ(frames[1].payloadType, 1);
}

TEST_F(PipeClientTest, ReconnectsAfterThePipeBreaks) {
  const int before = centre_->Connections();
  size_t from = LogSize();
  centre_->DropClient();
  EXPECT_TRUE(LogShows(from, "ReadFile failed w/err 0x%08"));
  ASSERT_TRUE(WaitFor([&]() { return centre_->Connections() == before + 1 && PipeConnected; }));
  EXPECT_TRUE(Settled());

  // With the control centre gone the client keeps retrying, and comes back with it.
  centre_->Stop();
  ASSERT_TRUE(WaitFor([]() { return !PipeConnected; }));
  KovaValueSet set;
  SetIntValue(set, "Action", 1);
  SendValueSetMessage(set);  // nothing to write to: dropped
  ASSERT_TRUE(centre_->Start());
  ASSERT_TRUE(WaitFor([&]() { return centre_->Connections() == before + 2 && PipeConnected; }));
  EXPECT_TRUE(Settled());
  SendValueSetMessage(set);
  EXPECT_TRUE(WaitFor([]() { return !centre_->Frames().empty(); }));
}

}  // namespace
