// The VyxPulseAgent program in console mode, time-scaled, in a sandbox of its
// own: the daily check records its date and a second start on the same day
// finds it; a connected app holds both schedules back every 600 s (scaled);
// the settings watcher creates its key, copies changes made with vyxreg into
// the device records, and sends a connected editor its list.
#include <signal.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "console_agent.h"
#include "lumo_app_client.h"
#include "platform/clock.h"
#include "platform/ini.h"
#include "platform/registry.h"
#include "service_test_support.h"

namespace {

namespace reg = platform::registry;

constexpr const wchar_t* kAgentPath = L"C:\\Program Files (x86)\\Kova\\Vyx Pulse Agent\\VyxPulseAgent";
constexpr const char* kSettingsKey = "HKCR\\WOW6432Node\\CLSID\\{EB2FD7A7-8173-43F0-92E7-16A191FA9277}";
constexpr const wchar_t* kDeviceInfo = L"C:\\ProgramData\\Kova\\Vyx Pulse Agent\\deviceinfo.ini";

class SchedulesAgent : public servicetest::TempRoot {
 protected:
  void SetUp() override {
    servicetest::TempRoot::SetUp();
    reg::Key package = reg::Key::Create(reg::Hive::LocalMachine, L"SOFTWARE\\Kova\\VyxPulseAgentPackage");
    package.Set(L"EnableLog", reg::Value::String(L"debug"));
    agentPath_ = Install("VyxPulseAgent", kAgentPath);
  }
  void TearDown() override {
    StopAgent();
    servicetest::TempRoot::TearDown();
  }

  // `timeScale` in place of the test program's own, e.g. "1" for real time.
  void StartAgent(const std::string& timeScale = "") {
    StopAgent();
    std::vector<std::string> environment;
    if (!timeScale.empty()) environment.push_back("VYX_TIME_SCALE=" + timeScale);
    agent_ = std::make_unique<vyxtest::ConsoleAgent>(vyxtest::StartConsoleAgent(
        agentPath_, root_ / ("console-" + std::to_string(++starts_) + ".out"), std::move(environment)));
    ASSERT_TRUE(agent_->Started());
  }
  void StopAgent() {
    if (!agent_) return;
    EXPECT_FALSE(agent_->Wait(0)) << "the agent ended by itself\n" << Output();
    agent_->Signal(SIGTERM);
    if (!agent_->Wait(10000)) agent_->KillGroup();
    agent_.reset();
    // The test build runs the agent under the sanitizers.
    const std::string output = Output();
    EXPECT_EQ(vyxtest::SanitizerReportAt(output), std::string::npos) << vyxtest::SanitizerReport(output);
  }
  // What the current agent printed (every log line goes to standard error).
  std::string Output() { return servicetest::ReadFile(root_ / ("console-" + std::to_string(starts_) + ".out")); }
  static size_t Count(const std::string& text, const std::string& line) {
    size_t n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
  }
  // Waits on the agent last up to a minute of real time.
  static constexpr uint64_t kWaitMs = 60000;
  bool OutputShows(const std::string& line, size_t times = 1) {
    return vyxtest::WaitFor([&]() { return Count(Output(), line) >= times; }, kWaitMs);
  }
  static std::wstring Record(const wchar_t* section, const wchar_t* key) {
    platform::ini::ClearCache();
    return platform::ini::Read(platform::MapWindowsPath(std::wstring_view(kDeviceInfo)), section, key)
        .value_or(L"<none>");
  }
  // Seconds of the log line's time stamp "[YYYY-MM-DD HH:MM:SS.ffffff]" found
  // before the `nth` (from 0) occurrence of `line`.
  static double StampOf(const std::string& text, const std::string& line, size_t nth) {
    size_t at = text.find(line);
    for (size_t i = 0; i < nth && at != std::string::npos; ++i) at = text.find(line, at + 1);
    if (at == std::string::npos) return -1;
    const size_t open = text.rfind("[20", at);
    if (open == std::string::npos) return -1;
    const int hours = std::stoi(text.substr(open + 12, 2));
    const int minutes = std::stoi(text.substr(open + 15, 2));
    const double seconds = std::stod(text.substr(open + 18, 9));
    return hours * 3600 + minutes * 60 + seconds;
  }

  std::filesystem::path agentPath_;
  std::unique_ptr<vyxtest::ConsoleAgent> agent_;
  int starts_ = 0;
};

TEST_F(SchedulesAgent, DailyCheckRecordsTheDayAndASecondStartFindsItChecked) {
  StartAgent();
  ASSERT_TRUE(OutputShows("[Autocheck] CheckVersion End")) << Output();
  reg::Value recorded;
  ASSERT_EQ(reg::Key::Open(reg::Hive::LocalMachine, L"SOFTWARE\\Kova\\VPAinfo\\LastCheckTime")
                .Query(L"LastCheckTime", recorded),
            reg::kSuccess);
  EXPECT_EQ(WideToUtf8(recorded.text), platform::FormatNow("%Y%m%d"));

  StartAgent();
  ASSERT_TRUE(OutputShows("[Autocheck] checked today")) << Output();
  EXPECT_EQ(Count(Output(), "[Autocheck] CheckVersion Start"), 0u);
}

TEST_F(SchedulesAgent, ConnectedAppHoldsBothSchedules) {
  StartAgent();
  peers::LumoAppClient app;
  ASSERT_TRUE(vyxtest::WaitFor([&]() { return app.Connect(); }, kWaitMs));
  ASSERT_TRUE(app.Send(3, 79, "2.8.0"));
  auto answer = app.Receive();
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->payload, "SUPPORT\n");

  ASSERT_TRUE(OutputShows("[Autocheck] Wait for check", 2)) << Output();
  ASSERT_TRUE(OutputShows("[Autoupdate] Wait for update", 2)) << Output();
  const std::string output = Output();
  EXPECT_EQ(Count(output, "[Autocheck] CheckVersion Start"), 0u);
  EXPECT_EQ(Count(output, "[GetLimitedToken]"), 0u);  // no pass started
  // 600 s apart at the agent's scale (12 s), allowing for a loaded machine.
  for (const char* line : {"[Autocheck] Wait for check", "[Autoupdate] Wait for update"}) {
    double gap = StampOf(output, line, 1) - StampOf(output, line, 0);
    if (gap < 0) gap += 86400;  // the two lines fell on either side of midnight
    EXPECT_GE(gap, 11.5) << line;
    EXPECT_LT(gap, 40.0) << line;
  }
}

// A probe address that nothing answers: the network counts as down.
TEST_F(SchedulesAgent, UnreachableProbeAddressHoldsBothSchedules) {
  reg::Key::Open(reg::Hive::LocalMachine, L"SOFTWARE\\Kova\\VyxPulseAgentPackage")
      .Set(L"ConnectivityProbeUrl", reg::Value::String(L"https://127.0.0.1:1/"));
  StartAgent();
  ASSERT_TRUE(OutputShows("[Autocheck] Wait for check")) << Output();
  ASSERT_TRUE(OutputShows("[Autoupdate] Wait for update")) << Output();
  const std::string output = Output();
  EXPECT_EQ(Count(output, "[Autocheck] CheckVersion Start"), 0u);
  reg::Value recorded;
  EXPECT_NE(reg::Key::Open(reg::Hive::LocalMachine, L"SOFTWARE\\Kova\\VPAinfo\\LastCheckTime")
                .Query(L"LastCheckTime", recorded),
            reg::kSuccess);
}

TEST_F(SchedulesAgent, WatcherCopiesSettingChangesAndTellsTheEditor) {
  servicetest::WriteFile(platform::MapWindowsPath(std::wstring_view(kDeviceInfo)),
                         "[Vyx Headset]\nDeviceType=Headset\nSyncStatus=true\n"
                         "[Vyx Keyboard]\nDeviceType=Keyboard\nSyncStatus=true\n");
  // At real time, as on a user's machine: the watcher's copies and its pause
  // after each run beside the editor's requests.
  StartAgent("1");
  // Without the key the watcher creates it.
  ASSERT_TRUE(vyxtest::WaitFor(
      []() {
        return reg::Key::Open(reg::Hive::ClassesRoot, L"WOW6432Node\\CLSID\\{EB2FD7A7-8173-43F0-92E7-16A191FA9277}")
            .IsOpen();
      },
      kWaitMs))
      << Output();

  // A connected editor.
  peers::LumoAppClient editor;
  ASSERT_TRUE(vyxtest::WaitFor([&]() { return editor.Connect(); }, kWaitMs));
  ASSERT_TRUE(editor.Send(2, 9));
  ASSERT_TRUE(OutputShows("[Socket][SendDevListToVidodez] Count")) << Output();
  const size_t listsBefore = Count(Output(), "[Socket][SendDevListToVidodez] Count");

  ASSERT_EQ(Tool("vyxreg", {"add", kSettingsKey, "/v", "Headset_LED_OnOff", "/d", "0", "/f"}).exitCode, 0);
  ASSERT_EQ(Tool("vyxreg", {"add", kSettingsKey, "/v", "Keyboard_IsDefaultProfile", "/d", "1", "/f"}).exitCode, 0);
  // The copy writes a record's keys one at a time: wait for the whole outcome,
  // not for its first key.
  ASSERT_TRUE(vyxtest::WaitFor(
      []() {
        return Record(L"Vyx Headset", L"LED_ON") == L"0" && Record(L"Vyx Headset", L"SyncStatus") == L"false" &&
               Record(L"Vyx Keyboard", L"KBDefaultProfile") == L"2" &&
               Record(L"Vyx Keyboard", L"SyncStatus") == L"false";
      },
      kWaitMs))
      << "headset LED_ON=" << WideToUtf8(Record(L"Vyx Headset", L"LED_ON"))
      << " SyncStatus=" << WideToUtf8(Record(L"Vyx Headset", L"SyncStatus"))
      << ", keyboard KBDefaultProfile=" << WideToUtf8(Record(L"Vyx Keyboard", L"KBDefaultProfile"))
      << " SyncStatus=" << WideToUtf8(Record(L"Vyx Keyboard", L"SyncStatus")) << "\n"
      << Output();
  ASSERT_TRUE(OutputShows("[RegNotify] Change has occurred.")) << Output();
  EXPECT_TRUE(OutputShows("[Socket][SendDevListToVidodez] Count", listsBefore + 1)) << Output();
  bool listSeen = false;
  for (int i = 0; i < 20 && !listSeen; ++i) {
    auto frame = editor.Receive();
    if (!frame) break;
    listSeen = frame->channel == 2 && frame->type == 5;
  }
  EXPECT_TRUE(listSeen);

  // A change in a subkey is a change of the key too.
  const size_t changes = Count(Output(), "[RegNotify] Change has occurred.");
  ASSERT_EQ(Tool("vyxreg", {"add", std::string(kSettingsKey) + "\\Profiles", "/v", "Active", "/d", "2", "/f"}).exitCode,
            0);
  EXPECT_TRUE(OutputShows("[RegNotify] Change has occurred.", changes + 1)) << Output();
  ASSERT_EQ(Tool("vyxreg", {"add", kSettingsKey, "/v", "Headset_LED_OnOff", "/d", "1", "/f"}).exitCode, 0);
  EXPECT_TRUE(vyxtest::WaitFor([]() { return Record(L"Vyx Headset", L"LED_ON") == L"1"; }, kWaitMs)) << Output();
}

}  // namespace
