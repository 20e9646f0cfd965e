// The gates that ask which control centre is installed answer by its
// registration, not by its record in versioninfo.ini: the plug flows' rescan
// wait and the end of an editor's preview (a service newer than 2.7.1 answers
// the rescan itself and is only told of the preview's end). The refresh notice
// after a device's update is the device update's own case
// (tests/integration/device_update).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "agent_log.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "service/answers/plug_notices.h"
#include "service/host/constants.h"
#include "service/host/log.h"
#include "service/host/state.h"
#include "service/ipc/lumo_message.h"
#include "service/ipc/ui_messages.h"
#include "service/workers/requests.h"
#include "temp_root.h"

namespace {

namespace reg = platform::registry;

const std::wstring kServiceKey = RegKeyKovaSoftware + L"RAMPART HOUSE Service";
constexpr char kPreviewForNewer[] = "[SocketServer] END_PREVIEW only send msg to RH";
constexpr char kPreviewForOlder[] = "[SocketServer] Set Mode to 100 and Play";

class ControlCentreGates : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::filesystem::create_directories(vyxtest::AgentLogFile().parent_path());
    InitLogging();
    DebugLogEnabled = true;
  }
  void TearDown() override { reg::DeleteTree(reg::Hive::LocalMachine, kServiceKey); }

  // The record says `recorded`; the machine registers `registered`, or nothing.
  static void LayOut(const std::string& recorded, const std::optional<std::wstring>& registered) {
    vyxtest::WriteFile(platform::MapWindowsPath(VersionInfoIniPath),
                       "[RampartHouseService]\nLocalVersion=" + recorded + "\n");
    platform::ini::ClearCache();
    reg::DeleteTree(reg::Hive::LocalMachine, kServiceKey);
    if (registered) {
      reg::Key::Create(reg::Hive::LocalMachine, kServiceKey).Set(L"DisplayVersion", reg::Value::String(*registered));
    }
  }
};

// The editor ends a preview (time, then a file path); true when it was handled
// as for a service newer than 2.7.1: only the control centre is told.
bool EndPreviewAsForNewer() {
  SaveApplyDone = false;
  const size_t from = vyxtest::AgentLogText().size();
  std::string payload(4, '\0');
  const int32_t time = 7;
  std::memcpy(payload.data(), &time, sizeof(time));
  payload += "C:\\ProgramData\\Kova\\Vidodez\\effect.xml";
  HandleVidodezMessage(MakeLumoMessage(kChannelLumoVidodez, editor_message::kEndPreview, payload.data(),
                                       static_cast<int32_t>(payload.size())));
  const std::string log = vyxtest::AgentLogSince(from);
  const bool newer = log.find(kPreviewForNewer) != std::string::npos;
  EXPECT_NE(newer, log.find(kPreviewForOlder) != std::string::npos) << log;
  return newer;
}

TEST_F(ControlCentreGates, AnswerByTheRegisteredService) {
  struct Gate {
    const char* name;
    std::function<bool()> asForNewer;
  };
  const Gate gates[] = {
      {"rescan wait", [] { return ControlCentreAnswersRescan(); }},
      {"end of preview", EndPreviewAsForNewer},
  };
  struct Machine {
    const char* name;
    std::string recorded;
    std::optional<std::wstring> registered;
    bool newer;
  };
  const Machine machines[] = {
      {"registered older than its record", "2.8.0", L"2.7.0", false},
      {"recorded but not registered", "2.8.0", std::nullopt, false},
      {"registered, recorded as not installed", "0", L"2.8.0", true},
      {"registered newer than its record", "2.7.1", L"2.7.2", true},
      {"registered at the threshold", "2.9.0", L"2.7.1", false},
  };
  for (const Gate& gate : gates) {
    for (const Machine& machine : machines) {
      SCOPED_TRACE(std::string(gate.name) + ", " + machine.name);
      LayOut(machine.recorded, machine.registered);
      EXPECT_EQ(gate.asForNewer(), machine.newer);
    }
  }
}

}  // namespace
