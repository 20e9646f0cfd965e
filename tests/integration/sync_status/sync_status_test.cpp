// The sync status refresh against the fake lighting service: every record or
// one device from a fresh status answer, an unreachable service, and refresh
// requests that arrive while one runs (directly, and as sync messages of the
// fake control centre through the pipe client) merged into one further run.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "control_centre_pipe.h"
#include "pipe_centre.h"
#include "fake_lighting_service.h"
#include "platform/clock.h"
#include "platform/ini.h"
#include "service/devices/engine/device_update.h"
#include "service/host/constants.h"
#include "service/host/ini_records.h"
#include "service/host/log.h"
#include "service/host/state.h"
#include "service/ipc/pipe_client.h"
#include "service/lighting/lumo_service_helper.h"
#include "service/workers/request_table.h"
#include "temp_root.h"

namespace {

using peers::Behaviour;
using peers::FakeLightingService;
using peers::LightingCall;

// Matching goes by device type, as the tests' expectations show: an ingroupdevice key turns
// SyncStatus to true, a connecteddevice key to false. NB_Keyboard stands for the laptop's own
// record, NBDTHAL in the version file. No key fits AddressableStrip, so the Strip record must keep
// its value.
const char* kStatus =
    "<r><ingroupdevice key=\"Keyboard\"/><connecteddevice key=\"Mouse\"/><ingroupdevice key=\"NB_Keyboard\"/></r>";

// Each test starts from the same records and without a lighting helper. SetUp leaves the fake
// service stopped, so a test can set its status and reactions before Start, or leave it
// unreachable by not starting it.
class SyncRefresh : public ::testing::Test {
 protected:
  void SetUp() override {
    // Static because gtest builds a new fixture object for each test, while logging is set up once
    // for the process.
    static bool logging = false;
    if (!logging) {
      std::filesystem::create_directories(LogFile().parent_path());
      InitLogging();
      logging = true;
    }
    DebugLogEnabled = true;
    // The starting values are the opposite of what kStatus gives (keyboard false, mouse true), and
    // "old" is neither, so a refresh that writes a record, or wrongly skips one, shows in its
    // value.
    vyxtest::WriteFile(platform::MapWindowsPath(DeviceInfoIniPath),
                       "[Kb_046D1234]\nDeviceType=Keyboard\nSyncStatus=false\n"
                       "[Mouse_046D9999]\nDeviceType=Mouse\nSyncStatus=true\n"
                       "[Strip]\nDeviceType=AddressableStrip\nSyncStatus=old\n");
    vyxtest::WriteFile(platform::MapWindowsPath(VersionInfoIniPath), "[NBDTHAL]\nDeviceType=Laptop\n");
    // The files above are written past platform::ini, so what it cached in an earlier test has to
    // go.
    platform::ini::ClearCache();
    // The helper is shared by the whole process. One left over would spare the refresh its first
    // queries and upset the call counts below.
    LumoServiceHelper::Release();
  }
  void TearDown() override {
    fake_.Stop();
    LumoServiceHelper::Release();
  }

  static std::filesystem::path LogFile() {
    return platform::MapWindowsPath(std::wstring(LogFilePath.begin(), LogFilePath.end()));
  }
  // The log keeps growing from test to test, so a test notes its size before acting and later
  // reads just what came after that offset.
  static size_t LogSize() { return vyxtest::ReadFile(LogFile()).size(); }
  static std::string LogSince(size_t from) {
    const std::string text = vyxtest::ReadFile(LogFile());
    return from < text.size() ? text.substr(from) : std::string();
  }
  static size_t Count(const std::string& text, const std::string& line) {
    size_t count = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
    return count;
  }
  static std::wstring Sync(const std::wstring& section) {
    return ReadIniString(section, L"SyncStatus", DeviceInfoIniPath);
  }
  // The refreshes that ran: each one makes a fresh helper, which asks for
  // the capabilities first.
  size_t Runs() const { return fake_.Calls(FakeLightingService::kQueryCap).size(); }

  FakeLightingService fake_;
};

TEST_F(SyncRefresh, EveryRecordFollowsAFreshStatusAnswer) {
  fake_.SetStatus(kStatus);
  ASSERT_TRUE(fake_.Start());
  const size_t from = LogSize();
  SyncStatusbyLastprofile();
  EXPECT_EQ(Sync(L"Kb_046D1234"), L"true");
  EXPECT_EQ(Sync(L"Mouse_046D9999"), L"false");
  EXPECT_EQ(Sync(L"Strip"), L"old");
  EXPECT_EQ(ReadIniString(L"NBDTHAL", L"SyncStatus", VersionInfoIniPath), L"true");
  // A fresh helper's status query, then the refresh's own.
  const std::vector<uint16_t> sequence = {FakeLightingService::kQueryCap, FakeLightingService::kQueryStatus,
                                          FakeLightingService::kQueryStatus};
  EXPECT_EQ(fake_.Slots(), sequence);
  const std::string log = LogSince(from);
  size_t at = 0;
  for (const char* line : {"[SyncStatusbyLastprofile] Start", "[SyncStatusbyLastprofile] GetDeviceStatus End",
                           "[SyncStatusbyLastprofile] GetSyncListToModifyini End", "[VyxLumoService] Dispose.",
                           "[SyncStatusbyLastprofile] End"}) {
    // Each search starts at the previous match, so the lines must appear in this order. Once one
    // is missing, `at` is npos and the searches after it fail too.
    at = log.find(line, at);
    EXPECT_NE(at, std::string::npos) << line;
  }
  EXPECT_EQ(lumoServiceHelperInstance.Get(), nullptr);
}

TEST_F(SyncRefresh, AnUnreachableServiceChangesNoRecord) {
  const size_t from = LogSize();
  SyncStatusbyLastprofile();
  const std::string log = LogSince(from);
  for (const char* line : {"[SyncStatusbyLastprofile] Start", "[SyncStatusbyLastprofile] GetDeviceStatus End",
                           "[SyncStatusbyLastprofile] GetSyncListToModifyini End", "[SyncStatusbyLastprofile] End"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
  // The steps are logged even without an answer, so the absence of this line and the untouched
  // records are what tell a failed refresh from a successful one.
  EXPECT_EQ(log.find("[SYNCSTATUS]"), std::string::npos);
  EXPECT_EQ(Sync(L"Kb_046D1234"), L"false");
  EXPECT_EQ(Sync(L"Mouse_046D9999"), L"true");
  EXPECT_EQ(lumoServiceHelperInstance.Get(), nullptr);
}

TEST_F(SyncRefresh, OneDeviceAfterAShortWait) {
  fake_.SetStatus(kStatus);
  ASSERT_TRUE(fake_.Start());
  // The wait comes before the first query, also when the helper exists.
  const std::thread::id self = std::this_thread::get_id();
  std::vector<std::string> events;
  // Notes how many calls the fake had received when the wait began, which places the wait before
  // or after a query. Sleeps of other threads are left out, as they would make the list vary.
  platform::SetSleeper([&](uint64_t ms) {
    if (std::this_thread::get_id() == self) events.push_back("sleep " + std::to_string(ms) + " after " +
                                                             std::to_string(fake_.Calls().size()) + " calls");
  });
  LumoServiceHelper::GetInstance();
  RefreshDeviceSyncStatus(L"Kb_046D1234");
  RefreshDeviceSyncStatus(L"Strip");  // no lighting device of its type
  RefreshDeviceSyncStatus(L"Mouse_046D9999");
  platform::SetSleeper({});
  // Creating the helper took 2 calls. The keyboard's refresh adds none before the second wait, so
  // it used that helper's status; the strip's then adds 2, those of a fresh helper, which gives 4
  // at the mouse's wait.
  EXPECT_EQ(events, (std::vector<std::string>{"sleep 100 after 2 calls", "sleep 100 after 2 calls",
                                              "sleep 100 after 4 calls"}));
  EXPECT_EQ(Sync(L"Kb_046D1234"), L"true");
  EXPECT_EQ(Sync(L"Strip"), L"old");
  EXPECT_EQ(Sync(L"Mouse_046D9999"), L"false");
  EXPECT_EQ(CurrentDeviceType.Get(), L"Mouse");
  EXPECT_EQ(lumoServiceHelperInstance.Get(), nullptr);
}

TEST_F(SyncRefresh, RequestsDuringARunMergeIntoOneMore) {
  fake_.SetStatus(kStatus);
  // Holds the first run inside its status query until ReleaseHung, so the requests below are sure
  // to arrive while it runs.
  fake_.React(FakeLightingService::kQueryStatus, {Behaviour::Hang});
  ASSERT_TRUE(fake_.Start());
  const size_t from = LogSize();
  std::thread first([]() { SyncStatusbyLastprofile(); });
  // Two calls are the capabilities and the status query that hangs.
  ASSERT_TRUE(fake_.WaitUntil([](const std::vector<LightingCall>& calls) { return calls.size() == 2; }));
  std::vector<std::thread> more;
  for (int i = 0; i < 10; ++i) more.emplace_back([]() { SyncStatusbyLastprofile(); });
  // Joining before ReleaseHung is part of the check: a merged request that waited for the run
  // would block here.
  for (std::thread& thread : more) thread.join();  // merged ones return at once
  EXPECT_EQ(Count(LogSince(from), "this request joins its next run"), 10u);
  fake_.ReleaseHung();
  first.join();
  // Eleven requests give two runs: the first, and one for the ten that joined. The ten threads
  // have already ended, so the second run must be over by the time the first caller returns.
  EXPECT_EQ(Runs(), 2u);
  EXPECT_EQ(Count(LogSince(from), "[SyncStatusbyLastprofile] End"), 2u);
  EXPECT_EQ(Sync(L"Kb_046D1234"), L"true");
}

TEST_F(SyncRefresh, TenSyncMessagesWhileARefreshHangsGiveAtMostTwoRuns) {
  fake_.SetStatus(kStatus);
  fake_.React(FakeLightingService::kQueryStatus, {Behaviour::Hang});
  ASSERT_TRUE(fake_.Start());
  peers::ControlCentrePipe centre;
  ASSERT_TRUE(vyxtest::ConnectPipeClient(centre));

  const size_t from = LogSize();
  // A version-1 sync message starts a refresh thread of its own.
  const std::string message = peers::ControlCentrePipe::Header(1, 1, 0, 0);
  ASSERT_TRUE(centre.Send(message));
  // The slot is checked as well as the count, so that the run is known to be held in the status
  // query before more messages go out.
  ASSERT_TRUE(fake_.WaitUntil([](const std::vector<LightingCall>& calls) {
    return calls.size() == 2 && calls[1].slot == FakeLightingService::kQueryStatus;
  }));
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(centre.Send(message));
  // Send does not show that a message has been handled, so the test waits for ten merge lines in
  // the log. Releasing the run earlier could let a late message start a further run.
  EXPECT_TRUE(fake_.WaitUntil([&](const std::vector<LightingCall>&) {
    return Count(LogSince(from), "this request joins its next run") == 10;
  })) << LogSince(from);
  fake_.ReleaseHung();
  // These refreshes run on threads the test cannot join, so their end is read from the log.
  EXPECT_TRUE(fake_.WaitUntil([&](const std::vector<LightingCall>&) {
    return Count(LogSince(from), "[SyncStatusbyLastprofile] End") == 2;
  }));
  // Give a wrongly started third run the time to show up.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LE(Runs(), 2u);
  EXPECT_EQ(Count(LogSince(from), "[SyncStatusbyLastprofile] Start"), 2u);
  EXPECT_EQ(Sync(L"Kb_046D1234"), L"true");
  centre.Stop();
}

}  // namespace
