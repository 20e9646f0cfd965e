// The UI socket server and the pipe client with a handler table of the test's
// own, in a program that links nothing above ipc: each request reaches the
// entry registered for it, with what the transport read; a request whose entry
// is empty is dropped, as an unknown one is, and the transport goes on.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "control_centre_pipe.h"
#include "ipc_test_support.h"
#include "lumo_app_client.h"
#include "service/host/state.h"
#include "service/ipc/kova_value_set.h"
#include "service/ipc/pipe_client.h"
#include "service/ipc/request_handlers.h"
#include "service/ipc/socket_server.h"

namespace {

using ipctest::WaitFor;
using peers::ControlCentrePipe;

std::mutex callsLock;
std::vector<std::string> calls;

void Record(const std::string& call) {
  std::lock_guard<std::mutex> hold(callsLock);
  calls.push_back(call);
}

std::vector<std::string> Calls() {
  std::lock_guard<std::mutex> hold(callsLock);
  return calls;
}

void ClearCalls() {
  std::lock_guard<std::mutex> hold(callsLock);
  calls.clear();
}

bool Called(const std::string& call) {
  return WaitFor([&]() {
    const std::vector<std::string> now = Calls();
    return std::find(now.begin(), now.end(), call) != now.end();
  });
}

// GET_LIGHTING_MODE as the control centre sends it.
std::string LightingModeQuestion() {
  KovaValueSet set;
  SetWideStringValue(set, "Type", L"Lumo");
  SetWideStringValue(set, "Action", L"Msg");
  KovaValueSet* entry = set.AddSubset("Attributes")->AddSubset("MsgInfo")->AddSubset("0");
  SetIntValue(*entry, "Type", kMsgGetLightingMode);
  SetWideStringValue(*entry, "msgdata", L"");
  const auto bytes = set.ToBytes();
  const std::string payload = bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
  return ControlCentrePipe::Header(2, 1, 1, static_cast<uint32_t>(payload.size())) + payload;
}

class TransportTable : public ::testing::Test {
 protected:
  // The tables are set once, before any transport starts, as the program does;
  // channels 1 and 2 and the lighting-mode question are left without a handler.
  static void SetUpTestSuite() {
    SetUiSocketHandlers({
        .rampartHouse = [](const LumoMessagePtr& message) { Record("centre " + std::to_string(message->type)); },
        .sessionEnding = [](uint8_t channel) { Record("end " + std::to_string(channel)); },
    });
    SetPipeHandlers({
        .syncStatusChanged = [](bool onReaderThread) { Record(onReaderThread ? "sync here" : "sync apart"); },
        .deviceDataRequested = [](uint8_t version) { Record("data " + std::to_string(version)); },
    });
    SocketServer* server = SocketServer::GetInstance();
    ASSERT_TRUE(server->IsListening());
    server->Start();
  }
  void SetUp() override { ClearCalls(); }
};

TEST_F(TransportTable, SocketMessagesReachTheirChannelsEntryAndTheSessionEndIsAnnounced) {
  peers::LumoAppClient app;
  ASSERT_TRUE(app.Connect());
  ASSERT_TRUE(app.Send(2, 51));  // the editor's CHECKVERSION: no handler for channel 2
  ASSERT_TRUE(app.Send(3, 81, "list"));
  ASSERT_TRUE(Called("centre 81"));
  ASSERT_TRUE(app.Send(3, 96));
  ASSERT_TRUE(Called("centre 96"));
  EXPECT_FALSE(app.Receive(platform::ProgramMsFor(200))) << "nothing answers without a handler";
  app.Close();
  ASSERT_TRUE(Called("end 3"));
  EXPECT_EQ(Calls(), (std::vector<std::string>{"centre 81", "centre 96", "end 3"}));
}

TEST_F(TransportTable, PipeRequestsReachTheirEntryInTheOrderTheyCame) {
  ControlCentrePipe centre;
  ASSERT_TRUE(centre.Start());
  IsRecoveryDone = true;
  std::thread(&StartPipeClient).detach();
  ASSERT_TRUE(WaitFor([&]() { return PipeConnected.load() && centre.Connections() >= 1; }));
  struct Case {
    const char* what;
    std::string message;
    const char* call;  // null: dropped
  };
  const Case cases[] = {
      {"version-1 sync-status change", ControlCentrePipe::Header(1, 1, 0, 0), "sync apart"},
      {"value set that is not Lumo's", ControlCentrePipe::Header(2, 1, 1, 0), "sync here"},
      {"device data request, version 2", ControlCentrePipe::Header(2, 2, 0, 0), "data 2"},
      {"device data request, version 0", ControlCentrePipe::Header(0, 2, 0, 0), nullptr},
      {"lighting-mode question without a handler", LightingModeQuestion(), nullptr},
      {"device data request, version 1", ControlCentrePipe::Header(1, 2, 0, 0), "data 1"},
  };
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(centre.Send(c.message));
    if (c.call) expected.push_back(c.call);
  }
  ASSERT_TRUE(Called("data 1"));
  EXPECT_EQ(Calls(), expected);
}

}  // namespace
