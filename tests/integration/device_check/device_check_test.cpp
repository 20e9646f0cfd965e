// The device version checks over fixture records against the fake content
// service (tests/peers/content_service.py with the catalogue
// tests/fixtures/content/device_check.json) and the fake control centre: the
// versions written per package kind, the lighting-mode notices, failed
// look-ups and malformed dependency rows that end only their own device's
// check, the non-USB check and the editor's check.
#define _TURN_OFF_PLATFORM_STRING
#include <cpprest/json.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "agent_log.h"
#include "offered_versions.h"
#include "content_peer.h"
#include "listed_entry.h"
#include "control_centre_pipe.h"
#include "pipe_centre.h"
#include "platform/clock.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "service/content/access_token.h"
#include "service/content/content_state.h"
#include "service/content/server_mode.h"
#include "service/answers/update_items.h"
#include "service/answers/update_list_xml.h"
#include "service/devices/engine/device_update.h"
#include "service/host/constants.h"
#include "service/host/ini_records.h"
#include "service/host/log.h"
#include "service/host/state.h"
#include "service/ipc/kova_value_set.h"
#include "service/ipc/pipe_client.h"
#include "service/records/pending_updates.h"
#include "own_root_main.h"
#include "temp_root.h"


// Runs the agent's device version checks over prepared device records and inspects what they leave
// behind. A test writes records to the device ini file, installed versions to the registry and
// faults to a content service process, then calls a check on its own thread. The check asks the
// service for profiles and dependencies, writes offers back to the ini file and sends notices
// through the pipe to the fake control centre. Assertions read the ini keys, requests, notices,
// log lines and recorded sleeps. Service, centre and registry outlive a single test, so caches,
// faults and baselines have to be reset before a check starts.
extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;
using peers::ControlCentrePipe;

// Goes to the service on its command line and to the agent through the registry setting; both
// sides must get this same value for the token fetch in SetUp to succeed.
constexpr const char* kAccessToken = "a4aa9cd141f69e86db34f0f2430315e0be1a9ce6";
constexpr const char* kHost = "content.vyxpulse.test";

// Used for the page, firmware and SDK versions. Tests call it again on a key that SetUp has filled
// to replace the seeded version, as with FWVersion in the dual-mode tests.
void SetHklm(const std::wstring& key, const std::wstring& name, const std::wstring& text) {
  reg::Key::Create(reg::Hive::LocalMachine, key).Set(name, reg::Value::String(text));
}
// HAL versions are seeded here, in the classes root, under the HAL's id in braces.
void SetHkcr(const std::wstring& key, const std::wstring& name, const std::wstring& text) {
  reg::Key::Create(reg::Hive::ClassesRoot, key).Set(name, reg::Value::String(text));
}

using vyxtest::ListedEntry;
using vyxtest::WaitFor;

// One lighting-mode notice as the control centre received it: the code and
// text of entry "0", or code -1 for a notice without entry.
struct Notice {
  int32_t code = -1;
  std::wstring msgdata;
  // Lets a test compare whole vectors of notices, so order, number, code and text are checked in
  // one expectation.
  bool operator==(const Notice&) const = default;
};
// GoogleTest prints a Notice through this when a comparison fails. It has to stay in the same
// namespace as Notice, because it is found by argument-dependent lookup.
std::ostream& operator<<(std::ostream& out, const Notice& n) {
  return out << n.code << " " << WideToUtf8(n.msgdata);
}

// The content service with this program's catalogue and token.
class ContentPeer : public vyxtest::ContentPeer {
 public:
  // Returns void because ASSERT_TRUE leaves the function with a plain return on failure.
  void Start(const fs::path& work) {
    ASSERT_TRUE(vyxtest::ContentPeer::Start(work, {"python3", PEER_SCRIPT, "--catalogue", CATALOGUE, "--categories",
                                                   CATEGORIES, "--access-token", kAccessToken}));
  }
};

// The records of the sweep: four plugged devices of every flavour, one
// unplugged one.
const char* kRecords =
    "[Kb One_1A2B3C01]\nPlugin=1\nName=Kb One\nPID=1A2B3C01\nGUID=none\nPIDMode=none\nMode=none\n"
    "DeviceType=Mouse\nLayout=0\nErrorCode=11\nLightingMode=none\nHTMLServerVersion=0\n"
    "[Mouse Two_1A2B3C02]\nPlugin=1\nName=Mouse Two\nPID=1A2B3C02\nGUID=none\nPIDMode=DG\nMode=none\n"
    "HTMLServerVersion=0\nErrorCode=13\n"
    "[Strip Three]\nPlugin=1\nName=Strip Three\nPID=none\nGUID={G3}\nPIDMode=none\nMode=none\n"
    "[Pad Four_1A2B3C04]\nPlugin=1\nName=Pad Four\nPID=1A2B3C04\nGUID=none\nPIDMode=none\nMode=none\n"
    "[Old Five_1A2B3C01]\nPlugin=0\nName=Old Five\nPID=1A2B3C01\nGUID=none\n";

// Costly parts (the service process, the centre and the pipe connection) are built once for the
// suite, while sleeps_ and from_ belong to one test. A test body can count on a fault-free
// service, a valid token, the records of kRecords and empty frame and sleep lists.
class DeviceCheck : public ::testing::Test {
 protected:
  // Settings written here hold for the whole suite: the log, the service's host and token, and the
  // dual-mode mouse model. They come before the peer and the pipe client are started and are not
  // repeated in SetUp.
  static void SetUpTestSuite() {
    const fs::path root = platform::MapWindowsPath(std::string_view("C:\\"));
    fs::create_directories(LogFile().parent_path());
    InitLogging();
    DebugLogEnabled = true;
    reg::Key::Create(reg::Hive::LocalMachine, L"SOFTWARE\\Kova\\VyxPulseAgentPackage")
        .Set(kContentHostSetting, reg::Value::String(Utf8ToWide(kHost)));
    reg::Key::Create(reg::Hive::LocalMachine, L"SOFTWARE\\Kova\\VyxPulseAgentPackage")
        .Set(kProductionAccessTokenSetting, reg::Value::String(Utf8ToWide(kAccessToken)));
    // Makes Kb One the dual-mode mouse. The firmware threshold tests depend on this, although the
    // record has a keyboard-like name and in some tests the type Keyboard.
    reg::Key::Create(reg::Hive::LocalMachine, L"SOFTWARE\\Kova\\VyxPulseAgentPackage")
        .Set(L"DualModeMouseModel", reg::Value::String(L"Kb One"));
    // The process id keeps two runs at the same time from sharing one work folder.
    work_ =
        std::make_unique<fs::path>(fs::temp_directory_path() / ("vyx-device-check-peer-" + std::to_string(::getpid())));
    fs::create_directories(*work_);
    peer_ = std::make_unique<ContentPeer>();
    peer_->Start(*work_);
    centre_ = std::make_unique<ControlCentrePipe>();
    // The pipe client is connected once here; between tests the received frames are cleared but
    // the connection stays.
    ASSERT_TRUE(vyxtest::ConnectPipeClient(*centre_));
  }
  // Stops the peer before its work folder is deleted. The error_code overload keeps a failed
  // deletion from throwing out of the teardown.
  static void TearDownTestSuite() {
    peer_->Stop();
    centre_->Stop();
    peer_.reset();
    centre_.reset();
    std::error_code ec;
    fs::remove_all(*work_, ec);
    work_.reset();
  }
  // Puts back what an earlier test may have changed. DualModeMouseBelowItsThresholdGetsNoFirmware,
  // for example, leaves FWVersion at 1.79, and the next SetUp returns it to 1.85. Values not
  // listed here, such as DualModeMouseUsbMinimum, must be restored by the test that sets them.
  void SetUp() override {
    vyxtest::WriteFile(platform::MapWindowsPath(DeviceInfoIniPath), kRecords);
    // Overwriting is needed because the copy made for the previous test is still there.
    fs::copy_file(CATEGORIES, platform::MapWindowsPath(CategoryListIniPath), fs::copy_options::overwrite_existing);
    // The file was written directly, past the ini reader; without this a check could still work on
    // the previous test's cached records.
    platform::ini::ClearCache();
    // Installed packages of "Kb One": HAL 2.0 (current), page 1.4, SDK 3.0, firmware 1.85.
    SetHkcr(HalInstanceKey + L"{HAL-0001}", L"Version", L"2.0");
    // One key holds two installed versions: Version is read as the page's (HTMLLocalVersion 1.4)
    // and FWVersion as the firmware's (FWLocalVersion 1.85).
    SetHklm(RegKeyRampartHttp + L"15361", L"Version", L"1.4");
    SetHklm(RegKeyRampartHttp + L"15361", L"FWVersion", L"1.85");
    SetHklm(RegKeyRampartSdk + L"KbSdk", L"Version", L"3.0");
    // Strip Three has no PID, so its section name is the plain device name and the kit is
    // registered under that. The sweep then reports 0.9 as its ContentLocalVersion.
    vyxtest::RegisterLumoKit(L"Strip Three", L"0.9");
    // Takes away faults left by the previous test. This has to come before the token is fetched
    // below.
    peer_->Control("{}");
    peer_->ClearLog();
    centre_->ClearFrames();
    sleeps_.clear();
    // Only the checks' own sleeps: the pipe client sleeps on its own thread.
    const std::thread::id self = std::this_thread::get_id();
    // The hook notes the requested milliseconds and returns at once, so the one-second pauses
    // between tries can be asserted without being spent.
    platform::SetSleeper([this, self](uint64_t ms) {
      if (std::this_thread::get_id() == self) sleeps_.push_back(ms);
    });
    // A failed token fetch ends the test here, before a check could fail for that reason and look
    // like a fault in the check.
    GetLimitedToken(true);
    ASSERT_TRUE(TokenValid.load());
    // Taken last, so lines logged while the token was fetched stay out of NewLog().
    from_ = LogText().size();
  }
  // The hook captures this fixture object, and GoogleTest makes a new one for the next test, so it
  // is removed before the object is destroyed.
  void TearDown() override { platform::SetSleeper({}); }

  // The sweep (or another check) over `records` against a service with the
  // settings `control`, the peer's, the control centre's and the log's
  // records taken from its start.
  void SweepOver(const std::string& records, const std::string& control,
                 const std::function<void()>& check = DeviceCheckVerion) {
    // Unlike SetUp, this leaves the registry and the token alone: a caller that needs other
    // installed versions sets them before the call. It may run several times in one test, because
    // the frames, requests, sleeps and log position are started afresh just before the check.
    vyxtest::WriteFile(platform::MapWindowsPath(DeviceInfoIniPath), records);
    platform::ini::ClearCache();
    peer_->Control(control);
    peer_->ClearLog();
    centre_->ClearFrames();
    sleeps_.clear();
    from_ = LogText().size();
    check();
  }

  static fs::path LogFile() { return vyxtest::AgentLogFile(); }
  static std::string LogText() { return vyxtest::AgentLogText(); }
  // from_ is a position in the log text; what the agent wrote before it, including earlier cases
  // in the same test, is left out.
  std::string NewLog() const { return vyxtest::AgentLogSince(from_); }
  // A key that is missing from the record reads as "0". An expected "0" therefore covers both a
  // written zero and a key the check never wrote; tests that must tell them apart put a marker
  // such as HALCount=7 in the record first.
  static std::wstring Key(const std::wstring& section, const std::wstring& key) {
    return ReadIniString(section, key, DeviceInfoIniPath);
  }
  // The Type of every value set the fake control centre received.
  static std::vector<std::wstring> FrameTypes() {
    // A frame that does not parse becomes "?" instead of being dropped, so the positions in the
    // result still match the order of arrival.
    std::vector<std::wstring> types;
    for (const peers::PipeFrame& frame : centre_->Frames()) {
      KovaValueSet set;
      int32_t length = static_cast<int32_t>(frame.payload.size());
      types.push_back(set.ParseInto(reinterpret_cast<const uint8_t*>(frame.payload.data()), length) == 1
                          ? GetWideStringValue(set, "Type")
                          : L"?");
    }
    return types;
  }
  // Waits until the fake control centre received `count` lighting-mode
  // notices; those notices (other messages, such as the device-SDK notice, are
  // passed over).
  static std::vector<Notice> Notices(size_t count) {
    // Parses the received frames anew on every poll, because more may have arrived in the
    // meantime.
    const auto noticeCount = [] {
      size_t n = 0;
      for (const std::wstring& type : FrameTypes()) n += type == L"VPAmsg";
      return n;
    };
    // A timeout is not reported here: the caller compares the returned vector with its
    // expectation, and a missing notice shows up there.
    WaitFor([&] { return noticeCount() >= count; });
    // Leaves time for a surplus notice to arrive, so that too many fail the comparison as well as
    // too few. Notices(0) depends on this pause alone, since its wait is satisfied at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<Notice> out;
    for (const peers::PipeFrame& frame : centre_->Frames()) {
      KovaValueSet set;
      int32_t length = static_cast<int32_t>(frame.payload.size());
      // Stricter than FrameTypes(): a frame that cannot be parsed fails the test, even if it would
      // not have been a lighting-mode notice.
      EXPECT_EQ(set.ParseInto(reinterpret_cast<const uint8_t*>(frame.payload.data()), length), 1);
      if (GetWideStringValue(set, "Type") != L"VPAmsg") continue;
      EXPECT_EQ(GetWideStringValue(set, "Action"), L"Msg");
      Notice notice;
      // The code and text sit three levels down: MsgInfo, then entry "0", then Type and msgdata.
      // Either outer level may be absent, which leaves the notice at code -1 with empty text.
      const AEFValue* info = set.GetValue("MsgInfo");
      const KovaValueSet* entries = info ? info->Subset() : nullptr;
      const AEFValue* entry = entries ? entries->GetValue("0") : nullptr;
      if (entry && entry->Subset()) {
        const AEFValue* type = entry->Subset()->GetValue("Type");
        // An entry without a 32-bit Type gets -2, so it cannot be mistaken for a notice that has
        // no entry at all.
        notice.code = type && type->AsInt32() ? *type->AsInt32() : -2;
        notice.msgdata = GetWideStringValue(*entry->Subset(), "msgdata");
      }
      out.push_back(notice);
    }
    return out;
  }

  // Held by pointer so that they are built in SetUpTestSuite, not as static objects before main
  // has prepared the root the tests run in.
  static std::unique_ptr<ContentPeer> peer_;
  static std::unique_ptr<ControlCentrePipe> centre_;
  static std::unique_ptr<fs::path> work_;
  // Milliseconds requested on the test's own thread, in order. An empty list means the check went
  // through without a retry pause.
  std::vector<uint64_t> sleeps_;
  size_t from_ = 0;
};
std::unique_ptr<ContentPeer> DeviceCheck::peer_;
std::unique_ptr<ControlCentrePipe> DeviceCheck::centre_;
std::unique_ptr<fs::path> DeviceCheck::work_;

TEST_F(DeviceCheck, SweepWritesEveryKindAndOneNoticePerDevice) {
  // The plugged records lead to four different results: Kb One has packages of several kinds,
  // Mouse Two has a dependency list but no kit or HAL, Strip Three has no dependency list, and Pad
  // Four has no lighting.
  DeviceCheckVerion();
  const std::wstring kb = L"Kb One_1A2B3C01";
  // A count says that the profile has such a package, not that an update is due: HALCount is 1
  // although 2.0 is both installed and offered. The page goes from 1.4 to 1.5 and the SDK from 3.0
  // to 3.1. No kit is registered for this device, so its local version is 0 against 20220301.
  // PIDMode and Mode start as "none" and are filled in by the check.
  const std::map<std::wstring, std::wstring> kbKeys = {
      {L"PIDMode", L"USB"}, {L"Mode", L"left"},
      {L"HALCount", L"1"}, {L"LocalVersion", L"2.0"}, {L"ServerVersion", L"2.0"}, {L"ModifyDate", L"2022/02/01"},
      // A page without a date of its own gets the profile's.
      {L"HTMLCount", L"1"}, {L"HTMLLocalVersion", L"1.4"}, {L"HTMLServerVersion", L"1.5"},
      {L"HTMLModifyDate", L"2022/01/05"},
      {L"ContentCount", L"1"}, {L"ContentLocalVersion", L"0"}, {L"ContentServerVersion", L"20220301"},
      {L"ContentModifyDate", L"2022/03/01"},
      {L"SDKCount", L"1"}, {L"SDKLocalVersion", L"3.0"}, {L"SDKServerVersion", L"3.1"},
      {L"SDKModifyDate", L"2022/04/01"},
      // The dual-mode mouse over USB with 1.85 installed: the version stands.
      {L"FWCount", L"1"}, {L"FWLocalVersion", L"1.85"}, {L"FWServerVersion", L"1.2"},
      {L"FWModifyDate", L"2022/05/01"},
      {L"LightingMode", L"SUPPORTLUMO"},
      // Every HAL is current: the HAL failure code is cleared.
      {L"ErrorCode", L"0"}};
  for (const auto& [key, value] : kbKeys) EXPECT_EQ(Key(kb, key), value) << WideToUtf8(key);

  // With nothing to offer, the content count and server version are "0", yet the modify date is
  // still written.
  EXPECT_EQ(Key(L"Mouse Two_1A2B3C02", L"LightingMode"), L"NOSUPPORTLUMO");
  EXPECT_EQ(Key(L"Mouse Two_1A2B3C02", L"ContentCount"), L"0");
  EXPECT_EQ(Key(L"Mouse Two_1A2B3C02", L"ContentServerVersion"), L"0");
  EXPECT_EQ(Key(L"Mouse Two_1A2B3C02", L"ContentModifyDate"), L"2021/07/01");
  EXPECT_EQ(Key(L"Mouse Two_1A2B3C02", L"HALCount"), L"0");
  EXPECT_EQ(Key(L"Mouse Two_1A2B3C02", L"ErrorCode"), L"0");  // no pages, no kits: all current
  // A profile without dependency list: the old content flow, then no page.
  EXPECT_EQ(Key(L"Strip Three", L"ContentCount"), L"1");
  // The installed kit is the 0.9 that SetUp registered; the service offers 1.0.
  EXPECT_EQ(Key(L"Strip Three", L"ContentLocalVersion"), L"0.9");
  EXPECT_EQ(Key(L"Strip Three", L"ContentServerVersion"), L"1.0");
  EXPECT_EQ(Key(L"Strip Three", L"ContentModifyDate"), L"2020/03/03");
  EXPECT_EQ(Key(L"Strip Three", L"LightingMode"), L"NODEVICEPAGE");
  EXPECT_EQ(Key(L"Strip Three", L"HALCount"), L"0");  // not written: reads as "0"
  EXPECT_EQ(Key(L"Pad Four_1A2B3C04", L"LightingMode"), L"NOLIGHTING");
  // Old Five shares its PID with Kb One but has Plugin=0, so it is passed over: its keys stay
  // unwritten and the PID is looked up just once in the requests below.
  EXPECT_EQ(Key(L"Old Five_1A2B3C01", L"HALCount"), L"0");
  EXPECT_EQ(Key(L"Old Five_1A2B3C01", L"LightingMode"), L"0");

  // Each device yields a pair: a code with the device's name, then 255 without text. In this sweep
  // SUPPORTLUMO goes out as 9, NOSUPPORTLUMO as 3, NODEVICEPAGE as 11 and NOLIGHTING as 4, in the
  // order of the records.
  const std::vector<Notice> expected = {{9, L"Kb One"}, {255, L""}, {3, L"Mouse Two"}, {255, L""},
                                        {11, L"Strip Three"}, {255, L""}, {4, L"Pad Four"}, {255, L""}};
  EXPECT_EQ(Notices(expected.size()), expected);

  std::vector<std::string> auths;
  const std::vector<std::string> gets = peer_->Gets(&auths);
  // A device with a PID is looked up by that alone; Strip Three has none and is looked up by model
  // and GUID, percent-encoded, so {G3} becomes %7BG3%7D. It is also the one without a dependencies
  // request. Comparing the complete list shows that nothing is asked twice.
  const std::vector<std::string> expectedGets = {
      "/developer/lumo/v1/profiles/?parameters=1A2B3C01", "/developer/lumo/v1/profiles/301/",
      "/developer/lumo/v1/dependencies/301/",
      "/developer/lumo/v1/profiles/?parameters=1A2B3C02", "/developer/lumo/v1/profiles/302/",
      "/developer/lumo/v1/dependencies/302/",
      "/developer/lumo/v1/profiles/?model=Strip%20Three&parameters=%7BG3%7D", "/developer/lumo/v1/profiles/303/",
      "/developer/lumo/v1/profiles/?parameters=1A2B3C04", "/developer/lumo/v1/profiles/304/",
      "/developer/lumo/v1/dependencies/304/"};
  EXPECT_EQ(gets, expectedGets);
  // The token is the one current after the sweep, so this also shows that it was not replaced on
  // the way.
  for (const std::string& auth : auths) EXPECT_EQ(auth, "JWT " + WideToUtf8(JwtToken.Get()));
  const std::string log = NewLog();
  // The search is for exact text: spellings such as "uppdate" and "LightngMode" are what the agent
  // logs and must not be tidied here alone.
  for (const char* line : {"[DeviceCheckVerion] Kb One start", "[DeviceCheckVerion] id : 301",
                           "[DeviceCheckVerion] Kb One Hal count : 1", "[DeviceCheckVerion] Kb One USB uppdate 1.85",
                           "[DeviceCheckVerion] LightingMode : NOSUPPORTLUMO",
                           "[DeviceCheckVerion][LumoKit] Strip Three old flow",
                           "[DeviceCheckVerion] Send LightngMode to RH : Pad Four NOLIGHTING",
                           "[DeviceCheckVerion] Send LightngMode End", "[DeviceCheckVerion] Check End"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(log.find("Old Five start"), std::string::npos);
  // Pauses belong to retries, and without faults there are none.
  EXPECT_TRUE(sleeps_.empty());
}

TEST_F(DeviceCheck, AFailedLookUpOrMalformedListEndsOnlyItsOwnDevice) {
  // HALCount=7 in the failing records is a marker: it survives only if the check leaves that
  // device's record alone. The second record shows that the sweep moves on.
  struct Case {
    const char* name;
    const char* control;      // the peer's faults
    const char* records;      // the failing device first, then a good one
    const char* failSection;
    const char* failLine;
    std::vector<std::string> gets;  // what the failing device asked for
  };
  // The first case limits its fault to three replies, exactly the failing device's three tries, so
  // Mouse Two gets a proper answer. The second needs no fault, because the catalogue's own entry
  // 305 carries the malformed row.
  const std::vector<Case> cases = {
      {"id look-up", R"({"faults": {"list": {"mode": "malformed", "count": 3}}})",
       "[Kb One_1A2B3C01]\nPlugin=1\nName=Kb One\nPID=1A2B3C01\nPIDMode=none\nMode=none\nHALCount=7\n"
       "[Mouse Two_1A2B3C02]\nPlugin=1\nName=Mouse Two\nPID=1A2B3C02\nPIDMode=none\n",
       "Kb One_1A2B3C01", "[DeviceCheckVerion][GetID] Get Fail",
       {"/developer/lumo/v1/profiles/?parameters=1A2B3C01", "/developer/lumo/v1/profiles/?parameters=1A2B3C01",
        "/developer/lumo/v1/profiles/?parameters=1A2B3C01"}},
      {"malformed dependency row", "{}",
       "[Bad Rows_1A2B3C05]\nPlugin=1\nName=Bad Rows\nPID=1A2B3C05\nPIDMode=none\nMode=none\nHALCount=7\n"
       "[Mouse Two_1A2B3C02]\nPlugin=1\nName=Mouse Two\nPID=1A2B3C02\nPIDMode=none\n",
       "Bad Rows_1A2B3C05", "[DeviceCheckVerion][_Prerequisites] Get Fail ",
       {"/developer/lumo/v1/profiles/?parameters=1A2B3C05", "/developer/lumo/v1/profiles/305/",
        "/developer/lumo/v1/dependencies/305/", "/developer/lumo/v1/dependencies/305/",
        "/developer/lumo/v1/dependencies/305/"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SweepOver(c.records, c.control);
    EXPECT_EQ(Key(Utf8ToWide(c.failSection), L"HALCount"), L"7");
    EXPECT_EQ(Key(Utf8ToWide(c.failSection), L"LightingMode"), L"0");
    // The next device is checked as usual.
    EXPECT_EQ(Key(L"Mouse Two_1A2B3C02", L"LightingMode"), L"NOSUPPORTLUMO");
    // The failed device sends no notice, not even the closing 255.
    const std::vector<Notice> expected = {{3, L"Mouse Two"}, {255, L""}};
    EXPECT_EQ(Notices(expected.size()), expected);
    std::vector<std::string> auths;
    std::vector<std::string> gets = peer_->Gets(&auths);
    ASSERT_GE(gets.size(), c.gets.size());
    // Mouse Two's requests follow in the same list, so just the leading part, as long as the
    // expected one, is compared.
    gets.resize(c.gets.size());
    EXPECT_EQ(gets, c.gets);
    for (const std::string& auth : auths) EXPECT_EQ(auth, "JWT " + WideToUtf8(JwtToken.Get()));
    const std::string log = NewLog();
    size_t fails = 0;
    for (size_t at = log.find(c.failLine); at != std::string::npos; at = log.find(c.failLine, at + 1)) ++fails;
    // One line for each of the three tries.
    EXPECT_EQ(fails, 3u);
    // Three tries give three pauses of a second, so the pause also follows the last failure.
    EXPECT_EQ(sleeps_, (std::vector<uint64_t>{1000, 1000, 1000}));
  }
}

// Moves on by one character after a match, so overlapping matches count too: "aa" occurs twice in
// "aaa".
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Looks for the exact item name. For the board this is the record's Name, "ALL MB", whereas the
// update list shows its DisplayName, "Board X"; hence the two separate fields in Device below.
bool OffersToUpdate(const std::wstring& name) {
  const std::vector<std::wstring> items = GetNeedUpdateList(0);
  return std::find(items.begin(), items.end(), name) != items.end();
}

// The keyboard's HAL failed for 1.2.0.0 (its record says 1), and the board's
// for 1.1. A check whose look-up gets no answer after its three tries (the
// PID or model-name look-up, the profile or the dependency list answered 500
// or 200 with an empty body, or a list that is not JSON) leaves the record
// byte for byte as it was, with one line: the list still shows the device
// with its failure and its offer, and the control centre gets no
// lighting-mode notice for it. The next answered check writes what the
// service offers as usual: the HAL installed meanwhile at the offered 2.0,
// the failure goes.
TEST_F(DeviceCheck, ALookUpWithoutAnAnswerChangesNothing) {
  // The records are kept as a std::string because the same text is written to the file and later
  // compared with it byte for byte.
  struct Device {
    std::string records;
    const char* listed;  // its name in the update list
    const wchar_t* item;  // its name among the items to update
    const char* offer;
    std::function<void()> check;
    const char* keptLine;
  };
  const Device keyboard = {
      "[Kb One_1A2B3C01]\nPlugin=1\nName=Kb One\nPID=1A2B3C01\nGUID=none\nPIDMode=USB\nMode=left\n"
      "DeviceType=Keyboard\nLayout=0\nHALCount=1\nLocalVersion=1.1.0.0\nServerVersion=1.2.0.0\n"
      "ModifyDate=2022/02/01\nHTMLCount=1\nHTMLLocalVersion=1.4\nHTMLServerVersion=1.4\nContentCount=1\n"
      "ContentLocalVersion=20220301\nContentServerVersion=20220301\nSDKCount=1\nSDKLocalVersion=3.0\n"
      "SDKServerVersion=3.0\nLightingMode=SUPPORTLUMO\nErrorCode=1\nErrorCodeFor=LocalVersion=1.2.0.0\n",
      "Kb One", L"Kb One", "1.2.0.0", DeviceCheckVerion,
      "[DeviceCheckVerion][GetID] The query failed, the record is kept: Kb One_1A2B3C01"};
  // ContentCount=0 matters: the non-USB check passes over a record that has 1 there, as the Done
  // record in NonUsbCheckOfDetectedDevices shows, and nothing would be asked for the board.
  const Device board = {
      "[ALL MB]\nPlugin=1\nName=ALL MB\nDisplayName=Board X\nPID=none\nGUID={MB}\nDeviceType=Motherboard\n"
      "HALCount=1\nLocalVersion=1.0\nServerVersion=1.1\nModifyDate=2023/01/10\nContentCount=0\n"
      "ContentServerVersion=0\nHTMLCount=1\nHTMLLocalVersion=2.2\nHTMLServerVersion=2.2\nSDKCount=1\n"
      "SDKLocalVersion=3.3\nSDKServerVersion=3.3\nLightingMode=DISABLELINK\nErrorCode=1\n"
      "ErrorCodeFor=LocalVersion=1.1\n",
      "Board X", L"ALL MB", "1.1", NonUSBDeviceHalCheckVerion,
      "[NonUSBDeviceHalCheckVerion][GetID] The query failed, the record is kept: ALL MB"};
  struct Case {
    const char* name;
    // A reference, as several cases share a device; both devices are locals declared before the
    // array and outlive it.
    const Device& device;
    const char* control;
    const char* route;  // the path asked three times
  };
  // These faults carry no count, so they last through all three tries. They strike at different
  // points of the chain, from the first look-up to the dependency list, and the record must come
  // out the same wherever it breaks.
  const Case cases[] = {
      {"dependency list answered 500", keyboard, R"({"faults": {"dependencies": {"mode": "500"}}})",
       "/developer/lumo/v1/dependencies/301/"},
      {"PID look-up answered 500", keyboard, R"({"faults": {"list": {"mode": "500"}}})",
       "/developer/lumo/v1/profiles/?parameters=1A2B3C01"},
      {"profile answered 500", keyboard, R"({"faults": {"profile": {"mode": "500"}}})",
       "/developer/lumo/v1/profiles/301/"},
      {"dependency list not JSON", keyboard, R"({"faults": {"dependencies": {"mode": "wrong_type"}}})",
       "/developer/lumo/v1/dependencies/301/"},
      {"dependency list answered with an empty body", keyboard,
       R"({"faults": {"dependencies": {"mode": "empty_body"}}})", "/developer/lumo/v1/dependencies/301/"},
      {"PID look-up answered with an empty body", keyboard, R"({"faults": {"list": {"mode": "empty_body"}}})",
       "/developer/lumo/v1/profiles/?parameters=1A2B3C01"},
      {"profile answered with white space only", keyboard,
       R"({"faults": {"profile": {"mode": "empty_body", "blanks": " \r\n\t "}}})", "/developer/lumo/v1/profiles/301/"},
      {"board's model name answered with an empty body", board, R"({"faults": {"list": {"mode": "empty_body"}}})",
       "/developer/lumo/v1/profiles/?model=ALL%20MB&parameters=%7BMB%7D"},
      {"board's dependency list answered with an empty body", board,
       R"({"faults": {"dependencies": {"mode": "empty_body"}}})", "/developer/lumo/v1/dependencies/401/"},
  };
  const fs::path file = platform::MapWindowsPath(DeviceInfoIniPath);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Brings the registry in line with the LocalVersion of the two records. SetUp has installed
    // 2.0 for the keyboard, which would contradict a record saying 1.1.0.0.
    SetHkcr(HalInstanceKey + L"{HAL-0001}", L"Version", L"1.1.0.0");
    SetHkcr(HalInstanceKey2 + L"{HAL-0401}", L"Version", L"1.0");
    SweepOver(c.device.records, c.control, c.device.check);
    // Compares the file itself instead of single keys, so reordered, added or rewritten keys are
    // caught too.
    EXPECT_EQ(vyxtest::ReadFile(file), c.device.records);
    const std::vector<std::string> gets = peer_->Gets();
    // The steps before the failing one also appear among the requests, so just the failing route
    // is counted.
    EXPECT_EQ(std::count(gets.begin(), gets.end(), c.route), 3) << ::testing::PrintToString(gets);
    EXPECT_EQ(sleeps_, (std::vector<uint64_t>{1000, 1000, 1000}));
    const std::string log = NewLog();
    // One line for the whole look-up, not one for each try.
    EXPECT_EQ(Count(log, c.device.keptLine), 1) << log;
    // What the apps are shown, beside the record: the list and the items to update.
    const std::string entry = ListedEntry(c.device.listed);
    EXPECT_NE(entry.find("ErrorCode=\"1\""), std::string::npos) << entry;
    EXPECT_NE(entry.find(c.device.offer), std::string::npos) << entry;
    EXPECT_TRUE(OffersToUpdate(c.device.item));
    // No wait is involved beyond the fixed pause in Notices(), which gives an unwanted notice time
    // to show up.
    EXPECT_TRUE(Notices(0).empty());
  }

  const std::wstring kb = L"Kb One_1A2B3C01";
  // The last cases left the board's record in the file, so the keyboard's is written again, still
  // with its failure code.
  vyxtest::WriteFile(file, keyboard.records);
  platform::ini::ClearCache();
  // Answered again, with the HAL installed at the offered 2.0: the record
  // takes the offers and the failure goes.
  SetHkcr(HalInstanceKey + L"{HAL-0001}", L"Version", L"2.0");
  peer_->Control("{}");
  centre_->ClearFrames();
  DeviceCheckVerion();
  // Makes the reads below, and the update list, start from what the check left in the file.
  platform::ini::ClearCache();
  EXPECT_EQ(Key(kb, L"HALCount"), L"1");
  EXPECT_EQ(Key(kb, L"LocalVersion"), L"2.0");
  EXPECT_EQ(Key(kb, L"ServerVersion"), L"2.0");
  EXPECT_EQ(Key(kb, L"ErrorCode"), L"0");
  const std::string entry = ListedEntry("Kb One");
  EXPECT_EQ(entry.find("ErrorCode=\"1\""), std::string::npos) << entry;
  // The notice withheld during the failures is sent once the look-up is answered.
  EXPECT_EQ(Notices(2), (std::vector<Notice>{{9, L"Kb One"}, {255, L""}}));
}

// The profile brings firmware but no HAL or page. Nothing is installed, so the local version is 0
// against the offered 4.2; the record's failure code 17 stays, HALCount is not written, and the
// missing page gives NODEVICEPAGE with notice 11.
TEST_F(DeviceCheck, BootloaderProfileGetsOnlyItsFirmware) {
  vyxtest::WriteFile(platform::MapWindowsPath(DeviceInfoIniPath),
                     "[Boot Six_1A2B3C06]\nPlugin=1\nName=Boot Six\nPID=1A2B3C06\nDeviceType=Mouse\nLayout=0\n"
                     "PIDMode=none\nMode=none\nErrorCode=17\n");
  platform::ini::ClearCache();
  DeviceCheckVerion();
  const std::wstring s = L"Boot Six_1A2B3C06";
  EXPECT_EQ(Key(s, L"FWCount"), L"1");
  EXPECT_EQ(Key(s, L"FWLocalVersion"), L"0");
  EXPECT_EQ(Key(s, L"FWServerVersion"), L"4.2");
  EXPECT_EQ(Key(s, L"FWModifyDate"), L"2021/06/06");
  EXPECT_EQ(Key(s, L"ErrorCode"), L"17");
  EXPECT_EQ(Key(s, L"HALCount"), L"0");
  EXPECT_EQ(Key(s, L"LightingMode"), L"NODEVICEPAGE");
  const std::vector<Notice> expected = {{11, L"Boot Six"}, {255, L""}};
  EXPECT_EQ(Notices(expected.size()), expected);
}

TEST_F(DeviceCheck, DualModeMouseBelowItsThresholdGetsNoFirmware) {
  // Over USB the installed firmware must be newer than 1.79.
  SetHklm(RegKeyRampartHttp + L"15361", L"FWVersion", L"1.79");
  // The comparison is strict: 1.79 against a minimum of 1.79 does not pass. FWCount is written all
  // the same, while the versions and the date stay at "0".
  DeviceCheckVerion();
  const std::wstring kb = L"Kb One_1A2B3C01";
  EXPECT_EQ(Key(kb, L"FWCount"), L"1");
  for (const wchar_t* key : {L"FWLocalVersion", L"FWServerVersion", L"FWModifyDate"}) {
    EXPECT_EQ(Key(kb, key), L"0") << WideToUtf8(key);
  }
  EXPECT_NE(NewLog().find("[DeviceCheckVerion] Kb One USB no update 0"), std::string::npos);
}

TEST_F(DeviceCheck, DualModeMouseThresholdsByConnection) {
  // The threshold is compared with the installed version, not with the offer: 1.40 passes although
  // the service offers 1.2. A null line means that no threshold line may be logged.
  struct Case {
    const char* name;
    const wchar_t* pidMode;
    const wchar_t* installed;
    const wchar_t* local;   // FWLocalVersion written
    const wchar_t* server;  // FWServerVersion written
    const char* line;
  };
  const std::vector<Case> cases = {
      // Over the dongle the installed firmware must be newer than 1.39.
      {"dongle at the threshold", L"DG", L"1.39", L"0", L"0", "[DeviceCheckVerion] Kb One DG no update 0"},
      {"dongle above it", L"DG", L"1.40", L"1.40", L"1.2", "[DeviceCheckVerion] Kb One DG uppdate 1.40"},
      {"USB above its own", L"USB", L"1.80", L"1.80", L"1.2", "[DeviceCheckVerion] Kb One USB uppdate 1.80"},
      // Any other connection leaves the rule out: no line, the version stands.
      {"other connection", L"BT", L"1.0", L"1.0", L"1.2", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // PIDMode is given here, so the check must keep it; the sweep's record has "none", which the
    // check replaces with USB.
    vyxtest::WriteFile(platform::MapWindowsPath(DeviceInfoIniPath),
                       "[Kb One_1A2B3C01]\nPlugin=1\nName=Kb One\nPID=1A2B3C01\nGUID=none\nPIDMode=" +
                           WideToUtf8(c.pidMode) + "\nMode=none\nDeviceType=Mouse\nLayout=0\n");
    platform::ini::ClearCache();
    SetHklm(RegKeyRampartHttp + L"15361", L"FWVersion", c.installed);
    // Moved forward for every case, so that a line logged by an earlier case cannot satisfy this
    // one.
    from_ = LogText().size();
    DeviceCheckVerion();
    const std::wstring kb = L"Kb One_1A2B3C01";
    EXPECT_EQ(Key(kb, L"PIDMode"), c.pidMode);
    EXPECT_EQ(Key(kb, L"FWCount"), L"1");
    EXPECT_EQ(Key(kb, L"FWLocalVersion"), c.local);
    EXPECT_EQ(Key(kb, L"FWServerVersion"), c.server);
    const std::string log = NewLog();
    if (c.line) {
      EXPECT_NE(log.find(c.line), std::string::npos) << c.line;
    } else {
      // 1.0 lies below both minimums, yet it is written for BT. The absence of a line confirms
      // that the rule was not applied rather than passed.
      EXPECT_EQ(log.find("Kb One BT"), std::string::npos);
    }
  }
}

TEST_F(DeviceCheck, DualModeMouseThresholdsComeFromTheSettings) {
  // The package settings may raise the minimum over USB: firmware 1.85 then
  // no longer passes the check, as the plug-in flow already reads it.
  const std::wstring settings = L"SOFTWARE\\Kova\\VyxPulseAgentPackage";
  // SetUp installs 1.85, which passes the usual 1.79 but not 1.90, so the result changes through
  // this setting alone.
  reg::Key::Create(reg::Hive::LocalMachine, settings).Set(L"DualModeMouseUsbMinimum", reg::Value::String(L"1.90"));
  vyxtest::WriteFile(platform::MapWindowsPath(DeviceInfoIniPath),
                     "[Kb One_1A2B3C01]\nPlugin=1\nName=Kb One\nPID=1A2B3C01\nGUID=none\nPIDMode=USB\n"
                     "Mode=none\nDeviceType=Mouse\nLayout=0\n");
  platform::ini::ClearCache();
  DeviceCheckVerion();
  // Done straight after the check and before the expectations: the registry is shared with later
  // tests, and SetUp does not reset this value.
  reg::Key::Create(reg::Hive::LocalMachine, settings).Set(L"DualModeMouseUsbMinimum", reg::Value::String(L""));
  const std::wstring kb = L"Kb One_1A2B3C01";
  EXPECT_EQ(Key(kb, L"FWCount"), L"1");
  EXPECT_EQ(Key(kb, L"FWLocalVersion"), L"0");
  EXPECT_EQ(Key(kb, L"FWServerVersion"), L"0");
  EXPECT_NE(NewLog().find("[DeviceCheckVerion] Kb One USB no update 0"), std::string::npos);
}

TEST_F(DeviceCheck, UsbProfileWithoutDependencyListTakesTheOldContentFlow) {
  vyxtest::WriteFile(platform::MapWindowsPath(DeviceInfoIniPath),
                     "[Set Seven_1A2B3C07]\nPlugin=1\nName=Set Seven\nPID=1A2B3C07\nGUID=none\nPIDMode=none\n"
                     "Mode=none\nLightingMode=NOLIGHTING\nHTMLServerVersion=0\nHALCount=4\nErrorCode=13\n"
                     "ErrorCodeFor=ContentLocalVersion=20200505\n"
                     "[Mouse Two_1A2B3C02]\nPlugin=1\nName=Mouse Two\nPID=1A2B3C02\nPIDMode=none\n");
  platform::ini::ClearCache();
  // A device with a PID has its kit registered under the whole section name, PID included, unlike
  // Strip Three in SetUp.
  vyxtest::RegisterLumoKit(L"Set Seven_1A2B3C07", L"20200401");
  DeviceCheckVerion();
  // The kit stays behind, 20200401 against 20200505, and that offer is the one ErrorCodeFor names,
  // so code 13 remains. HALCount=4 is a marker that this flow must not overwrite.
  const std::map<std::wstring, std::wstring> keys = {
      {L"ContentCount", L"1"}, {L"ContentLocalVersion", L"20200401"}, {L"ContentServerVersion", L"20200505"},
      {L"ContentModifyDate", L"2020/05/05"},
      // The lighting mode starts again from "none" and settles without a page.
      {L"LightingMode", L"NODEVICEPAGE"},
      // Nothing else of the record is touched, not even its failure code,
      // written for the kit still behind.
      {L"HALCount", L"4"}, {L"ErrorCode", L"13"}, {L"PIDMode", L"none"}, {L"HTMLCount", L"0"}};
  for (const auto& [key, value] : keys) EXPECT_EQ(Key(L"Set Seven_1A2B3C07", key), value) << WideToUtf8(key);
  const std::vector<Notice> expected = {{11, L"Set Seven"}, {255, L""}, {3, L"Mouse Two"}, {255, L""}};
  EXPECT_EQ(Notices(expected.size()), expected);
  const std::vector<std::string> gets = peer_->Gets();
  ASSERT_GE(gets.size(), 2u);
  // The first two requests belong to Set Seven; those of Mouse Two come after them.
  const std::vector<std::string> own(gets.begin(), gets.begin() + 2);
  EXPECT_EQ(own, (std::vector<std::string>{"/developer/lumo/v1/profiles/?parameters=1A2B3C07",
                                           "/developer/lumo/v1/profiles/307/"}));
  // Without a list in the profile the dependencies are not asked for at all, so there is no failed
  // look-up and no retry either.
  EXPECT_EQ(std::count(gets.begin(), gets.end(), "/developer/lumo/v1/dependencies/307/"), 0);
  EXPECT_NE(NewLog().find("[DeviceCheckVerion][LumoKit] Set Seven old flow"), std::string::npos);
}

TEST_F(DeviceCheck, NonUsbCheckOfDetectedDevices) {
  // Two of the five records must be passed over: Kb One, which has a PID, and Done, whose
  // ContentCount is already 1. FWCount=3 on the board is a marker for a key this check leaves
  // alone.
  vyxtest::WriteFile(platform::MapWindowsPath(DeviceInfoIniPath),
                     "[ALL MB]\nPlugin=1\nName=ALL MB\nDisplayName=Board X\nPID=none\nGUID={MB}\nContentCount=0\n"
                     "FWCount=3\n"
                     "[Memory]\nPlugin=1\nName=Memory\nPID=none\nGUID={MEM}\nContentCount=0\n"
                     "[AddressableHeader]\nPlugin=1\nName=AddressableHeader\nPID=none\nGUID={AH}\n"
                     "[Kb One_1A2B3C01]\nPlugin=1\nName=Kb One\nPID=1A2B3C01\nContentCount=0\n"
                     "[Done]\nPlugin=1\nName=Done\nPID=none\nGUID={MB}\nContentCount=1\n");
  platform::ini::ClearCache();
  SetHkcr(HalInstanceKey2 + L"{HAL-0401}", L"Version", L"1.0");
  // The board's page version is taken from DisplayVersion of an uninstall entry, whereas Kb One's
  // comes from the key seeded in SetUp.
  SetHklm(RegKeyUninstallWow64 + L"{PAGE-0401}", L"DisplayVersion", L"2.1");
  SetHklm(RegKeyRampartSdk + L"MbSdk", L"Version", L"3.3");
  vyxtest::RegisterLumoKit(L"AddressableHeader", L"1.5");
  NonUSBDeviceHalCheckVerion();
  // The HAL is behind (1.0 against 1.1), as is the page (2.1 against 2.2), while the SDK is level
  // at 3.3. The packages carry the same date, 2023/01/10, and it is written for the content too,
  // although there is no kit.
  const std::map<std::wstring, std::wstring> mb = {
      {L"HALCount", L"1"}, {L"LocalVersion", L"1.0"}, {L"ServerVersion", L"1.1"}, {L"ModifyDate", L"2023/01/10"},
      {L"ContentCount", L"0"}, {L"ContentServerVersion", L"0"}, {L"ContentModifyDate", L"2023/01/10"},
      {L"HTMLCount", L"1"}, {L"HTMLLocalVersion", L"2.1"}, {L"HTMLServerVersion", L"2.2"},
      {L"HTMLModifyDate", L"2023/01/10"},
      {L"SDKCount", L"1"}, {L"SDKLocalVersion", L"3.3"}, {L"SDKServerVersion", L"3.3"},
      {L"SDKModifyDate", L"2023/01/10"},
      {L"LightingMode", L"DISABLELINK"}, {L"FWCount", L"3"}};
  for (const auto& [key, value] : mb) EXPECT_EQ(Key(L"ALL MB", key), value) << WideToUtf8(key);
  EXPECT_EQ(Key(L"Memory", L"ContentCount"), L"0");
  EXPECT_EQ(Key(L"Memory", L"ContentServerVersion"), L"0");
  EXPECT_EQ(Key(L"Memory", L"ContentModifyDate"), L"2023/02/10");
  EXPECT_EQ(Key(L"Memory", L"LightingMode"), L"DISABLELINK");
  // No dependency list here either: the kit registered as 1.5 is compared with the offered 2.0,
  // and the lighting mode ends without a page.
  EXPECT_EQ(Key(L"AddressableHeader", L"ContentCount"), L"1");
  EXPECT_EQ(Key(L"AddressableHeader", L"ContentLocalVersion"), L"1.5");
  EXPECT_EQ(Key(L"AddressableHeader", L"ContentServerVersion"), L"2.0");
  EXPECT_EQ(Key(L"AddressableHeader", L"LightingMode"), L"NODEVICEPAGE");
  // Both passed-over records still lack a lighting mode, which reads as "0".
  EXPECT_EQ(Key(L"Kb One_1A2B3C01", L"LightingMode"), L"0");
  EXPECT_EQ(Key(L"Done", L"LightingMode"), L"0");
  // A page is asked about before the link mode here: the board gets 9.
  const std::vector<Notice> expected = {{9, L"Board X"}, {255, L""}, {11, L"Memory"}, {255, L""},
                                        {11, L"AddressableHeader"}, {255, L""}};
  // The board is announced by its DisplayName, "Board X", not by its Name. Memory has the same
  // DISABLELINK mode but gets 11, so the mode alone does not decide the code.
  EXPECT_EQ(Notices(expected.size()), expected);
  const std::string log = NewLog();
  EXPECT_NE(log.find("[NonUSBDeviceHalCheckVerion] LightingMode : DISABLELINK"), std::string::npos);
  EXPECT_NE(log.find("[NonUSBDeviceHalCheckVerion][LumoKit] AddressableHeader old flow"), std::string::npos);
  // The check ends with the device-SDK notice of every device.
  WaitFor([] { return !FrameTypes().empty() && FrameTypes().back() == L"DeviceSDK"; });
  EXPECT_EQ(FrameTypes().back(), L"DeviceSDK");
}

TEST_F(DeviceCheck, EditorCheckWritesHalAndKitsOnly) {
  // SDKCount=9 and LightingMode=NOLIGHTING are markers for keys this check must not write.
  // DeviceType=none is there to be filled in. Ghost gets its HAL id from the record's GUID,
  // written without braces.
  vyxtest::WriteFile(platform::MapWindowsPath(DeviceInfoIniPath),
                     "[Kb One_1A2B3C01]\nPlugin=1\nName=Kb One\nPID=1A2B3C01\nDeviceType=none\nSDKCount=9\n"
                     "LightingMode=NOLIGHTING\n"
                     "[Ghost_1A2B3C09]\nPlugin=1\nName=Ghost\nPID=1A2B3C09\nGUID=HAL-0009\nDeviceType=Mouse\n");
  platform::ini::ClearCache();
  SetHkcr(HalInstanceKey + L"{HAL-0009}", L"Version", L"5.5");
  LumoVidodez_USBDeviceCheckVerion();
  const std::wstring kb = L"Kb One_1A2B3C01";
  EXPECT_EQ(Key(kb, L"DeviceType"), L"Keyboard");
  EXPECT_EQ(Key(kb, L"HALCount"), L"1");
  EXPECT_EQ(Key(kb, L"LocalVersion"), L"2.0");
  EXPECT_EQ(Key(kb, L"ServerVersion"), L"2.0");
  // Unlike the sweep, this check writes no HAL date, and the kit gets 2022/01/05 where the sweep
  // writes 2022/03/01.
  EXPECT_EQ(Key(kb, L"ModifyDate"), L"0");
  EXPECT_EQ(Key(kb, L"ContentCount"), L"1");
  EXPECT_EQ(Key(kb, L"ContentServerVersion"), L"20220301");
  EXPECT_EQ(Key(kb, L"ContentModifyDate"), L"2022/01/05");
  EXPECT_EQ(Key(kb, L"SDKCount"), L"9");
  EXPECT_EQ(Key(kb, L"LightingMode"), L"NOLIGHTING");
  EXPECT_EQ(Key(L"Ghost_1A2B3C09", L"ContentCount"), L"0");
  EXPECT_EQ(Key(L"Ghost_1A2B3C09", L"HALCount"), L"0");
  // The installed HAL is found through the record's GUID and its version written, even though the
  // count says that nothing is offered.
  EXPECT_EQ(Key(L"Ghost_1A2B3C09", L"LocalVersion"), L"5.5");
  // The editor's check updates records without telling the control centre about lighting modes.
  EXPECT_TRUE(Notices(0).empty());
  const std::string log = NewLog();
  EXPECT_NE(log.find("[LumoVidodez_USBDeviceCheckVerion] Kb One_1A2B3C01 HAL count : 1"), std::string::npos);
  EXPECT_NE(log.find("[LumoVidodez_USBDeviceCheckVerion][LumoKit] Kb One New flow"), std::string::npos);
}

TEST_F(DeviceCheck, EditorCheckEndsAtAFailedDependencyList) {
  vyxtest::WriteFile(platform::MapWindowsPath(DeviceInfoIniPath),
                     "[Kb One_1A2B3C01]\nPlugin=1\nName=Kb One\nPID=1A2B3C01\nDeviceType=Keyboard\nHALCount=7\n"
                     "[Strip Three]\nPlugin=1\nName=Strip Three\nPID=none\nGUID={G3}\nContentCount=5\n");
  platform::ini::ClearCache();
  // The profile look-ups still work; the failure comes at the dependency list, after the device
  // has been identified.
  peer_->Control(R"({"faults": {"dependencies": {"mode": "malformed"}}})");
  LumoVidodez_USBDeviceCheckVerion();
  // The values 7 and 5 are markers: neither the failing record nor the one after it may change.
  EXPECT_EQ(Key(L"Kb One_1A2B3C01", L"HALCount"), L"7");
  EXPECT_EQ(Key(L"Strip Three", L"ContentCount"), L"5");
  const std::string log = NewLog();
  EXPECT_NE(log.find("[Server][LumoVidodez_USBDeviceCheckVerion] no response"), std::string::npos);
  const std::vector<std::string> gets = peer_->Gets();
  // Asked once and without a pause, in contrast to the three tries of the sweep.
  EXPECT_EQ(std::count(gets.begin(), gets.end(), "/developer/lumo/v1/dependencies/301/"), 1);
  EXPECT_TRUE(sleeps_.empty());
}

}  // namespace

// The tests write fixed Windows paths and registry keys, so they run in a root of their own; the
// prefix names this program's.
int main(int argc, char** argv) {
  // The pipe client's thread goes on retrying: the process ends without static destructors.
  vyxtest::RunTestsInOwnRoot(argc, argv, "vyx-device-check-");
}
