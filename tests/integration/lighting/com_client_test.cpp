// The six time-limited calls against the fake lighting service: what each
// reaction of the service makes of the call's result and text, the arguments
// as the service receives them, and the failures before any call is made.
#include <gmock/gmock.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "lighting_test_support.h"
#include "platform/registry.h"
#include "service/lighting/vyx_lumo_service.h"

namespace {

using namespace lightingtest;

const std::string kMediatorInterface = "{76C92A6B-B131-4DF9-9D24-CCD6014EFB5F}";

struct Operation {
  const char* name;
  uint16_t slot;
  bool query;
  std::function<bool(VyxLumoService&, std::u16string&)> run;
  // The arguments the service must receive: texts (UTF-8) and numbers in order.
  std::function<void(const LightingCall&)> checkArguments;
};

void ExpectText(const LightingCall& call, size_t i, const std::string& text) {
  ASSERT_LT(i, call.arguments.size());
  EXPECT_EQ(call.arguments[i].kind, 1);
  ASSERT_TRUE(call.arguments[i].text.has_value()) << "argument " << i << " is a null text";
  EXPECT_EQ(call.Text(i), text);
}
void ExpectNumber(const LightingCall& call, size_t i, int32_t number) {
  ASSERT_LT(i, call.arguments.size());
  EXPECT_EQ(call.arguments[i].kind, 2);
  EXPECT_EQ(call.Number(i), number);
}

const std::vector<Operation>& Operations() {
  static const std::vector<Operation> operations = {
      {"SetScript", FakeLightingService::kSetScript, false,
       [](VyxLumoService& s, std::u16string&) { return s.SetScript(u"print(1)", 1500); },
       [](const LightingCall& c) {
         ASSERT_EQ(c.arguments.size(), 2u);
         ExpectText(c, 0, "print(1)");
         ExpectNumber(c, 1, 1500);
       }},
      {"StartEngine", FakeLightingService::kStartEngine, false,
       [](VyxLumoService& s, std::u16string&) { return s.StartEngine(u"<s/>", 1, -3); },
       [](const LightingCall& c) {
         ASSERT_EQ(c.arguments.size(), 3u);
         ExpectText(c, 0, "<s/>");
         ExpectNumber(c, 1, 1);
         ExpectNumber(c, 2, -3);
       }},
      {"SetEngine", FakeLightingService::kSetEngine, false,
       [](VyxLumoService& s, std::u16string&) { return s.SetEngine(u"engine \u00e9"); },
       [](const LightingCall& c) {
         ASSERT_EQ(c.arguments.size(), 1u);
         ExpectText(c, 0, "engine \u00e9");
       }},
      {"SetProfile", FakeLightingService::kSetProfile, false,
       [](VyxLumoService& s, std::u16string&) { return s.SetProfile(u"1", u"<root/>"); },
       [](const LightingCall& c) {
         ASSERT_EQ(c.arguments.size(), 2u);
         ExpectText(c, 0, "1");
         ExpectText(c, 1, "<root/>");
       }},
      {"QueryAllDeviceCap", FakeLightingService::kQueryCap, true,
       [](VyxLumoService& s, std::u16string& text) { return s.QueryAllDeviceCap(text); },
       [](const LightingCall& c) {
         ASSERT_EQ(c.arguments.size(), 1u);
         ExpectText(c, 0, "previous");
       }},
      {"QueryAllDeviceStatus", FakeLightingService::kQueryStatus, true,
       [](VyxLumoService& s, std::u16string& text) { return s.QueryAllDeviceStatus(text); },
       [](const LightingCall& c) {
         ASSERT_EQ(c.arguments.size(), 1u);
         ExpectText(c, 0, "previous");
       }},
  };
  return operations;
}

struct Outcome {
  const char* name;
  Reaction reaction;
  bool result;
  const char* queryText;  // what a query's text holds afterwards
  const char* logLine;    // after the operation's prefix; "" for none
  bool agentCloses;       // the service sees the agent close the connection
};

class ComClient : public LightingTest {};

TEST_F(ComClient, EveryOperationAgainstEveryReactionOfTheService) {
  const Outcome outcomes[] = {
      {"S_OK", {Behaviour::Answer}, true, "<answer/>", "", false},
      {"S_OK after a delay within the limit", {Behaviour::Delay, 2000}, true, "<answer/>", "", false},
      {"S_FALSE", {Behaviour::False}, false, "", "", false},
      {"an error code", {Behaviour::Error, 0, static_cast<int32_t>(0x80070005)}, false, "", "", false},
      {"S_OK with a null text", {Behaviour::NullText}, true, "", "", false},
      {"a dropped connection", {Behaviour::Drop}, false, "", "No valid reply from LS: connection ended without a reply",
       false},
      {"a hang past the limit", {Behaviour::Hang}, false, "", "Invoke timeout", true},
  };
  StartFake("<answer/>", "<answer/>");
  for (const Operation& operation : Operations()) {
    for (const Outcome& outcome : outcomes) {
      SCOPED_TRACE(std::string(operation.name) + " / " + outcome.name);
      fake_.ClearCalls();
      fake_.React(operation.slot, outcome.reaction);
      const size_t from = LogSize();
      std::u16string text = u"previous";
      EXPECT_EQ(operation.run(VyxLumoService::Initialize(), text), outcome.result);
      if (operation.query) {
        EXPECT_EQ(WideToUtf8(platform::Utf16ToWide(text)), outcome.queryText);
      }

      const std::string prefix = std::string("[VyxLumoService::") + operation.name + "] ";
      if (*outcome.logLine) {
        EXPECT_NE(LogSince(from).find(prefix + outcome.logLine), std::string::npos) << LogSince(from);
      }
      EXPECT_EQ(LogSince(from).find("Invoke timeout") != std::string::npos, outcome.agentCloses);

      // The service saw exactly one call, with the mediator's interface, the
      // slot and the arguments; after a time-out it saw the connection closed.
      ASSERT_TRUE(fake_.WaitUntil([&](const std::vector<LightingCall>& calls) {
        return calls.size() == 1 && (!outcome.agentCloses || calls[0].closedByAgent);
      })) << "calls: " << fake_.Calls().size();
      const LightingCall call = fake_.Calls()[0];
      EXPECT_EQ(call.interfaceId, kMediatorInterface);
      EXPECT_EQ(call.slot, operation.slot);
      operation.checkArguments(call);
      EXPECT_EQ(call.closedByAgent, outcome.agentCloses);
    }
  }
}

TEST_F(ComClient, WithoutARegisteredClassOrAListenerNoCallIsMade) {
  struct Case {
    const char* name;
    std::function<void(FakeLightingService&)> arrange;
    const char* logLine;
  };
  const Case cases[] = {
      {"no class registered", [](FakeLightingService& fake) { ASSERT_TRUE(fake.Start(false)); },
       "Get LS CLSID fail: No such file or directory"},
      {"a class id that is none",
       [](FakeLightingService& fake) {
         ASSERT_TRUE(fake.Start());
         platform::registry::Key::Open(platform::registry::Hive::ClassesRoot,
                                       std::wstring(FakeLightingService::kProgId) + L"\\CLSID")
             .Set(L"", platform::registry::Value::String(L"{not-a-class}"));
       },
       "Get LS CLSID fail: Invalid argument"},
      {"registered, nobody listening", [](FakeLightingService&) { FakeLightingService::Register(); },
       "Get LS COM instance fail: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange(fake_);
    for (const Operation& operation : Operations()) {
      const size_t from = LogSize();
      std::u16string text = u"previous";
      EXPECT_FALSE(operation.run(VyxLumoService::Initialize(), text));
      // No instance, no call: a query's text stays as it was.
      if (operation.query) {
        EXPECT_EQ(text, u"previous");
      }
      EXPECT_NE(LogSince(from).find(std::string("[VyxLumoService::") + operation.name + "] " + c.logLine),
                std::string::npos)
          << LogSince(from);
    }
    EXPECT_TRUE(fake_.Calls().empty());
    fake_.Stop();
    FakeLightingService::Unregister();
  }
}

TEST_F(ComClient, TextsGoAsGivenEmptyOnesNotNullAndLongAnswersComeBackWhole) {
  std::u16string big(300000, u'x');
  big[0] = u'<';
  big[1] = 0xFF80;  // a unit that is no character survives the trip
  fake_.SetAnswer(FakeLightingService::kQueryCap, big);
  StartFake();
  std::u16string text;
  EXPECT_TRUE(VyxLumoService::Initialize().QueryAllDeviceCap(text));
  EXPECT_EQ(text, big);
  EXPECT_TRUE(VyxLumoService::Initialize().SetProfile(u"", u""));
  const LightingCall profile = fake_.Calls(FakeLightingService::kSetProfile).at(0);
  ASSERT_EQ(profile.arguments.size(), 2u);
  for (const auto& argument : profile.arguments) {
    ASSERT_TRUE(argument.text.has_value());
    EXPECT_TRUE(argument.text->empty());
  }
  ASSERT_TRUE(fake_.Calls(FakeLightingService::kQueryCap).at(0).arguments.at(0).text.has_value());
}

TEST_F(ComClient, TheApartmentIsJoinedOnceAndLeftByDispose) {
  VyxLumoService::Dispose();  // whatever an earlier test left
  size_t from = LogSize();
  VyxLumoService::Initialize();
  VyxLumoService::Initialize();
  EXPECT_TRUE(VyxLumoService::Initialize().IsComInitialized());
  std::string log = LogSince(from);
  EXPECT_EQ(log.find("[VyxLumoService] Initializing LS COM..."), log.rfind("[VyxLumoService] Initializing LS COM..."));
  EXPECT_NE(log.find("[VyxLumoService] Initialize LS COM success."), std::string::npos);

  from = LogSize();
  VyxLumoService::Dispose();
  log = LogSince(from);
  EXPECT_NE(log.find("[VyxLumoService] Dispose."), std::string::npos);
  EXPECT_EQ(log.find("Initializing"), std::string::npos);

  // Dispose while not joined first joins, then leaves at once.
  from = LogSize();
  VyxLumoService::Dispose();
  log = LogSince(from);
  const size_t joined = log.find("[VyxLumoService] Initialize LS COM success.");
  ASSERT_NE(joined, std::string::npos);
  EXPECT_GT(log.find("[VyxLumoService] Dispose."), joined);
}

TEST_F(ComClient, AReplyThatBreaksTheFormatIsLoggedAndFails) {
  // A hand-made service that answers with a length its body does not have.
  std::filesystem::create_directories(FakeLightingService::SocketPath().parent_path());
  FakeLightingService::Register();
  platform::LocalSocketListener listener;
  ASSERT_EQ(listener.Listen(FakeLightingService::SocketPath(), 4, 0600), 0);
  std::thread server([&]() {
    platform::SocketConnection connection = listener.Accept();
    uint8_t length[4];
    if (connection.Receive(length, 4, FakeLightingService::Patience()) != platform::SocketIo::Ok) return;
    std::vector<uint8_t> body(length[0] | length[1] << 8 | length[2] << 16);
    connection.Receive(body.data(), body.size(), FakeLightingService::Patience());
    const uint8_t reply[] = {9, 0, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0};  // 7 units announced, none there
    connection.Send(reply, sizeof reply, FakeLightingService::Patience());
  });
  const size_t from = LogSize();
  std::u16string text = u"previous";
  EXPECT_FALSE(VyxLumoService::Initialize().QueryAllDeviceCap(text));
  server.join();
  EXPECT_TRUE(text.empty());
  EXPECT_NE(LogSince(from).find("[VyxLumoService::QueryAllDeviceCap] No valid reply from LS: reply text of 7 units"),
            std::string::npos)
      << LogSince(from);
}

// Nothing of the channel is registered to run at exit: the program ends with
// std::_Exit, and the apartment is left by Dispose only.
TEST_F(LightingTest, NothingRunsAtExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // That style runs the statement in a fresh run of this program, whose SetUp
  // made a root of its own and whose TearDown never comes: the root goes
  // before the exit (a line written at exit would bring it back).
  EXPECT_EXIT(
      {
        VyxLumoService::Initialize();
        folder_.reset();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), ::testing::Not(::testing::HasSubstr("[VyxLumoService] Dispose.")));
}

}  // namespace
