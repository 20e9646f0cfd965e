// The content-service client against the fake content service
// (tests/peers/content_service.py) over real TLS inside the sandbox: server
// mode, the token and its reuse window, the page walk, profile and dependency
// parses, the country code, and how every failure kind ends. Every test ends
// by checking that no access token or handed-out token reached the log.
// cpprest's U() macro would clash with gtest's template parameters.
#define _TURN_OFF_PLATFORM_STRING
#include <cpprest/base_uri.h>
#include <cpprest/http_msg.h>
#include <cpprest/json.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "service/content/access_token.h"
#include "service/content/content_http.h"
#include "service/content/content_state.h"
#include "service/content/country_code.h"
#include "service/content/profile_queries.h"
#include "service/content/server_mode.h"
#include "service/host/constants.h"
#include "service/host/log.h"
#include "service/host/state.h"
#include "peer_process.h"
#include "content_peer.h"
#include "real_time.h"
#include "temp_folder.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;

constexpr const char* kProdToken = "a41c7f0e93d2b586e0f71ac34d9e26b8f05c3a17";
constexpr const char* kTestToken = "5f0d2a7c91e4b38c06d7a15e2f9b40c73e8d6a12";
constexpr const char* kHost = "content.vyxpulse.test";
constexpr const char* kTestHost = "content-staging.vyxpulse.test";
constexpr const char* kCountryHost = "geo.vyxpulse.test";
const double kScale = platform::TimeScale();  // the program's time scale, or its entry's

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

using Request = vyxtest::ContentRequest;

// The content service on its three ports with both tokens; its settings
// apply from its next request on.
class Peer : public vyxtest::ContentPeer {
 public:
  void Start(const fs::path& work) {
    ASSERT_TRUE(vyxtest::ContentPeer::Start(
        work, {"python3", PEER_SCRIPT, "--catalogue", CATALOGUE, "--port", "2350", "--plain-port", "8080",
               "--access-token", kProdToken, "--access-token", kTestToken}));
  }
  void Control(const std::string& json) const { vyxtest::ContentPeer::Control(json, std::chrono::milliseconds(0)); }
};

void SetPackageValue(const std::wstring& name, const std::wstring& text) {
  reg::Key::Create(reg::Hive::LocalMachine, L"SOFTWARE\\Kova\\VyxPulseAgentPackage")
      .Set(name, reg::Value::String(text));
}

class ContentClient : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::make_unique<vyxtest::TempFolder>("content-client.");
    root_ = folder_->path();
    ::setenv("VYX_ROOT", root_.c_str(), 1);
    logFile_ = platform::MapWindowsPath(std::string_view(LogFilePath));
    fs::create_directories(logFile_.parent_path());
    DebugLogEnabled = true;
    InitLogging();
    // A first line from this thread, as the agent writes one before it starts
    // its workers: the logging library makes its logger at the first line, and
    // a case whose first lines come from several threads at once (a shard can
    // begin with one) would race inside that library.
    WriteLog(kLogInfo, "[ContentClient] case begins");
    SetPackageValue(kContentHostSetting, Utf8ToWide(kHost));
    SetPackageValue(kContentTestHostSetting, Utf8ToWide(kTestHost));
    SetPackageValue(kProductionAccessTokenSetting, Utf8ToWide(kProdToken));
    SetPackageValue(kTestAccessTokenSetting, Utf8ToWide(kTestToken));
    SetPackageValue(kCountryCodeHostSetting, Utf8ToWide(kCountryHost));
    ResetClientState();
    if (StartsPeer()) peer_.Start(root_);
  }
  void TearDown() override {
    peer_.Stop();
    const std::string log = Log();
    EXPECT_EQ(log.find(kProdToken), std::string::npos) << "access token in the log";
    EXPECT_EQ(log.find(kTestToken), std::string::npos) << "access token in the log";
    for (const std::string& jwt : HandedOutTokens()) EXPECT_EQ(log.find(jwt), std::string::npos) << jwt;
    DebugLogEnabled = false;
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  virtual bool StartsPeer() const { return true; }

  static void ResetClientState() {
    TokenUrl = L"";
    ProfilesUrl = L"";
    TokenFormBody = L"";
    BusinessModeValue = L"0";
    ModelListSection = L"none";
    JwtToken = L"";
    TokenNeverFetched = true;
    TokenStored = false;
    TokenValid = false;
    TokenTime = 0;
    UpdateError = 0;
    IsChinaRegion = false;
    NewestVersion = L"0";
    NextPageUrl = L"";
    ResetContentItem();
    DependanceTable = DependanceRows{};
  }
  // Tokens the peer handed out, as later requests presented them.
  std::vector<std::string> HandedOutTokens() const {
    std::vector<std::string> out;
    std::ifstream in(root_ / "peer.log");
    for (std::string line; std::getline(in, line);) {
      const auto v = web::json::value::parse(line);
      const auto& h = v.at("headers");
      if (h.has_field("authorization")) {
        const std::string auth = h.at("authorization").as_string();
        if (auth.rfind("JWT jwt-", 0) == 0) out.push_back(auth.substr(4));
      }
    }
    const std::string jwt = WideToUtf8(JwtToken.Get());
    if (jwt.rfind("jwt-", 0) == 0) out.push_back(jwt);
    return out;
  }
  std::string Log() const { return ReadFile(logFile_); }
  size_t LogSize() const { return Log().size(); }
  std::string LogSince(size_t offset) const { return Log().substr(offset); }

  std::unique_ptr<vyxtest::TempFolder> folder_;
  fs::path root_;
  fs::path logFile_;
  Peer peer_;
};

// ---- Server mode ----

class ServerMode : public ContentClient {
  bool StartsPeer() const override { return false; }
};

TEST_F(ServerMode, RegistryValuesChooseHostTokenAndBusinessMode) {
  struct Case {
    int business;  // -1: value missing
    const wchar_t* mode;  // null: value missing
    const char* host;
    const char* token;
    const wchar_t* businessValue;
    const wchar_t* section;
    const char* line;
  };
  const Case cases[] = {
      {-1, nullptr, kHost, kProdToken, L"0", L"none", "[Mode] Formal Server + Formal Token"},
      {0, L"2", kTestHost, kTestToken, L"0", L"none", "[Mode] Test Server + Test Token"},
      {-1, L"1", kHost, kTestToken, L"0", L"none", "[Mode] Formal Server + Test Token"},
      {0, L"3", kTestHost, kProdToken, L"0", L"none", "[Mode] Test Server + Formal Token"},
      {-1, L"03", kHost, kProdToken, L"0", L"none", "[Mode] Formal Server + Formal Token"},
      {-1, L" 3", kHost, kProdToken, L"0", L"none", "[Mode] Formal Server + Formal Token"},
      {-1, L"3 ", kHost, kProdToken, L"0", L"none", "[Mode] Formal Server + Formal Token"},
      {1, L"3", kHost, kProdToken, L"1", L"Mode1", "[Mode] ModelList_Section_name : Mode1"},
      {2, nullptr, kHost, kProdToken, L"2", L"Mode2", "[Mode] RampartHouseBusinessMode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.business) + " / " + (c.mode ? WideToUtf8(c.mode) : "missing"));
    ResetClientState();
    auto kova = reg::Key::Create(reg::Hive::LocalMachine, L"SOFTWARE\\Kova");
    if (c.business < 0) {
      kova.DeleteValue(L"RampartHouseBusinessMode");
    } else {
      kova.Set(L"RampartHouseBusinessMode", reg::Value::DWord(static_cast<uint32_t>(c.business)));
    }
    auto package = reg::Key::Create(reg::Hive::LocalMachine, L"SOFTWARE\\Kova\\VyxPulseAgentPackage");
    if (c.mode == nullptr) {
      package.DeleteValue(L"Mode");
    } else {
      package.Set(L"Mode", reg::Value::String(c.mode));
    }
    const size_t from = LogSize();
    SelectServerMode();
    const std::wstring host = Utf8ToWide(c.host);
    EXPECT_EQ(TokenUrl.Get(), L"https://" + host + L"/developer/api-token-auth/");
    EXPECT_EQ(ProfilesUrl.Get(), L"https://" + host + L"/developer/lumo/v1/profiles/");
    EXPECT_EQ(TokenFormBody.Get(), L"Token=" + Utf8ToWide(c.token));
    EXPECT_EQ(BusinessModeValue.Get(), c.businessValue);
    EXPECT_EQ(ModelListSection.Get(), c.section);
    EXPECT_NE(LogSince(from).find(c.line), std::string::npos);
  }
}

// ---- Token ----

// The seconds of the "Token is available" line in `log`, or -1.
double ReusedAge(const std::string& log) {
  const std::string marker = "[GetLimitedToken] Token is available : ";
  const size_t at = log.find(marker);
  return at == std::string::npos ? -1.0 : std::stod(log.substr(at + marker.size()));
}

TEST_F(ContentClient, TokenIsFetchedReusedFor240SecondsAndFetchedAgain) {
  GetLimitedToken(false);  // settings not selected yet: the production ones
  auto posts = peer_.Requests("POST");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].path, "/developer/api-token-auth/");
  EXPECT_EQ(posts[0].host, kHost);
  EXPECT_EQ(posts[0].contentType, "application/x-www-form-urlencoded");
  EXPECT_EQ(posts[0].body, std::string("Token=") + kProdToken);
  EXPECT_TRUE(TokenValid);
  const std::wstring first = JwtToken.Get();
  EXPECT_EQ(first.rfind(L"jwt-", 0), 0u);
  EXPECT_NE(Log().find("[GetLimitedToken] GetLimitedTimeToken Success"), std::string::npos);

  // The token's age is set back rather than waited for, so that a loaded
  // machine cannot stretch it: program time runs 50 times faster here.
  struct Age {
    uint64_t seconds;
    bool reused;
  };
  const Age ages[] = {{100, true}, {200, true}, {250, false}};
  size_t fetches = 1;
  for (const Age& age : ages) {
    SCOPED_TRACE(age.seconds);
    const std::wstring before = JwtToken.Get();
    TokenTime = platform::TickMs() - age.seconds * 1000;
    const size_t from = LogSize();
    GetLimitedToken(false);
    const std::string log = LogSince(from);
    if (age.reused) {
      EXPECT_EQ(peer_.Requests("POST").size(), fetches);
      const double seen = ReusedAge(log);
      // At least the age it was given, and no more than the call itself took.
      EXPECT_GE(seen, static_cast<double>(age.seconds)) << log;
      EXPECT_LT(seen, static_cast<double>(age.seconds) + 30.0) << log;
      EXPECT_EQ(JwtToken.Get(), before);
    } else {
      EXPECT_EQ(peer_.Requests("POST").size(), ++fetches);
      EXPECT_NE(log.find("[GetLimitedToken] Get token"), std::string::npos);
      EXPECT_NE(JwtToken.Get(), before);
    }
  }
  // An age far beyond what 32 bits of milliseconds hold (about 24.8 days and
  // 49.7 days) is still an old token.
  for (const uint64_t days : {25, 50}) {
    SCOPED_TRACE(days);
    TokenTime = platform::TickMs() - days * 86400ull * 1000;
    GetLimitedToken(false);
    EXPECT_EQ(peer_.Requests("POST").size(), ++fetches);
  }

  GetLimitedToken(true);  // force: fetched although fresh
  EXPECT_EQ(peer_.Requests("POST").size(), ++fetches);
  EXPECT_TRUE(TokenValid);
}

TEST_F(ContentClient, ConcurrentCallersShareOneFetch) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ResetClientState();
    peer_.ClearLog();
    std::vector<std::wstring> seen(4);
    std::vector<std::thread> callers;
    for (size_t i = 0; i < seen.size(); ++i) {
      callers.emplace_back([i, &seen]() {
        GetLimitedToken(false);
        seen[i] = JwtToken.Get();
      });
    }
    for (std::thread& t : callers) t.join();
    EXPECT_EQ(peer_.Requests("POST").size(), 1u);
    EXPECT_TRUE(TokenValid);
    for (const std::wstring& token : seen) {
      EXPECT_EQ(token.rfind(L"jwt-", 0), 0u);
      EXPECT_EQ(token, JwtToken.Get());
    }
  }
}

// Whether a run holds a token is its own: another run's fetch, while its
// request waits for an answer that does not come and after it failed, leaves
// this run's TokenValid as this run's own call left it.
TEST_F(ContentClient, AnotherRunsFetchLeavesThisRunsTokenAlone) {
  const RunScope mine;
  GetLimitedToken(false);
  ASSERT_TRUE(TokenValid);
  peer_.Control(R"({"faults": {"token": {"mode": "stall"}}})");
  bool theirs = true;
  std::thread other([&theirs] {
    const RunScope run;
    GetLimitedToken(true);
    theirs = TokenValid;
  });
  // The service logs a stalled request when it arrives: the other run's fetch
  // is under way (holding the token lock) from then on.
  const bool underWay = vyxtest::WaitFor([this] { return peer_.Requests("POST").size() == 2; });
  EXPECT_TRUE(underWay);
  EXPECT_TRUE(TokenValid) << "during another run's fetch";
  other.join();
  EXPECT_FALSE(theirs);
  EXPECT_EQ(JwtToken.Get(), L"null");
  EXPECT_TRUE(TokenValid) << "after another run's failed fetch";
}

TEST_F(ContentClient, AFailedFetchIsTriedAgainByTheNextCall) {
  GetLimitedToken(false);
  ASSERT_TRUE(TokenValid);
  // Three failing tries: no token, and nothing that claims one is available.
  peer_.Control(R"({"faults": {"token": {"mode": "500", "count": 3}}})");
  GetLimitedToken(true);
  EXPECT_FALSE(TokenValid);
  EXPECT_EQ(JwtToken.Get(), L"null");
  EXPECT_EQ(peer_.Requests("POST").size(), 4u);
  // The next call, well within 240 s, fetches again and gets a token.
  const size_t from = LogSize();
  GetLimitedToken(false);
  const std::string log = LogSince(from);
  EXPECT_EQ(log.find("Token is available"), std::string::npos) << log;
  EXPECT_EQ(peer_.Requests("POST").size(), 5u);
  EXPECT_TRUE(TokenValid);
  EXPECT_EQ(JwtToken.Get().rfind(L"jwt-", 0), 0u);
}

TEST_F(ContentClient, FailedRefetchIsNotReportedAsSuccessAfterAnEarlierToken) {
  GetLimitedToken(false);
  ASSERT_TRUE(TokenValid);
  peer_.Control(R"({"faults": {"token": {"mode": "malformed"}}})");
  const size_t from = LogSize();
  GetLimitedToken(true);
  EXPECT_EQ(peer_.Requests("POST").size(), 4u);
  EXPECT_FALSE(TokenValid);
  EXPECT_EQ(JwtToken.Get(), L"null");
  EXPECT_NE(LogSince(from).find("GetLimitedTimeToken Fail"), std::string::npos);
}

TEST_F(ContentClient, TestModeSendsTheTestTokenToTheTestHost) {
  SetPackageValue(L"Mode", L"2");
  SelectServerMode();
  GetLimitedToken(false);
  const auto posts = peer_.Requests("POST");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].host, kTestHost);
  EXPECT_EQ(posts[0].body, std::string("Token=") + kTestToken);
  EXPECT_TRUE(TokenValid);
}

TEST_F(ContentClient, FailedTokenTriesAreRepeatedThreeTimesASecondApart) {
  struct Case {
    const char* name;
    const char* control;  // null: the service is down
    size_t requests;
    bool valid;
    int updateError;
  };
  const Case cases[] = {
      {"status 401", R"({"faults": {"token": {"mode": "401"}}})", 3, false, 1},
      {"token is a number", R"({"faults": {"token": {"mode": "token_number"}}})", 3, false, 0},
      {"malformed JSON", R"({"faults": {"token": {"mode": "malformed"}}})", 3, false, 0},
      {"not JSON by content type", R"({"faults": {"token": {"mode": "wrong_type"}}})", 3, false, 0},
      {"stalled answer", R"({"faults": {"token": {"mode": "stall"}}})", 3, false, 0},
      {"one 500, then a token", R"({"faults": {"token": {"mode": "500", "count": 1}}})", 2, true, 1},
      {"service down", nullptr, 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetClientState();
    peer_.ClearLog();
    if (c.control != nullptr) {
      peer_.Control(c.control);
    } else {
      peer_.Stop();
    }
    const size_t from = LogSize();
    const auto started = std::chrono::steady_clock::now();
    GetLimitedToken(false);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const std::string log = LogSince(from);
    const auto posts = peer_.Requests("POST");
    EXPECT_EQ(posts.size(), c.requests);
    for (size_t i = 1; i < posts.size(); ++i) EXPECT_GE(posts[i].time - posts[i - 1].time, 1.0 * kScale * 0.95);
    EXPECT_EQ(TokenValid.load(), c.valid);
    EXPECT_EQ(UpdateError.load(), c.updateError);
    const size_t failures = c.valid ? c.requests - 1 : 3;
    EXPECT_EQ(static_cast<size_t>(Count(log, "[GetLimitedToken] retry ")), failures);
    for (size_t i = 1; i <= failures; ++i)
      EXPECT_NE(log.find("[GetLimitedToken] retry " + std::to_string(i)), std::string::npos);
    EXPECT_GE(seconds, static_cast<double>(failures) * kScale * 0.95);
    if (c.valid) {
      EXPECT_EQ(JwtToken.Get().rfind(L"jwt-", 0), 0u);
      EXPECT_NE(log.find("GetLimitedTimeToken Success"), std::string::npos);
    } else {
      EXPECT_EQ(JwtToken.Get(), L"null");
      EXPECT_NE(log.find("[warning]\t[GetLimitedToken] GetLimitedTimeToken Fail"), std::string::npos) << log;
    }
    if (std::string(c.name) == "status 401") {
      EXPECT_EQ(Count(log, "[GetLimitedTimeToken] status_code : 401"), 3);
    }
  }
}

// ---- Profile queries ----

class Queries : public ContentClient {
 protected:
  void SetUp() override {
    ContentClient::SetUp();
    SelectServerMode();
    GetLimitedToken(false);
    ASSERT_TRUE(TokenValid);
    peer_.ClearLog();
  }
  std::vector<Request> Gets() const { return peer_.Requests("GET"); }
};

TEST_F(Queries, PageWalkKeepsTheNewestProfileOverAllPages) {
  struct Case {
    const char* name;
    std::function<pplx::task<void>()> query;
    int id;
    const wchar_t* version;
    const char* firstPath;
    size_t pages;
  };
  const Case cases[] = {
      {"model with a blank, three pages", [] { return GetNewestIdbyModelname(L"Alpha Pro", L"", L""); }, 12,
       L"1.0.10", "/developer/lumo/v1/profiles/?model=Alpha%20Pro", 3},
      {"model and key", [] { return GetNewestIdbyModelname(L"Alpha Pro", L"category__id__exact", L"1"); }, 12,
       L"1.0.10", "/developer/lumo/v1/profiles/?model=Alpha%20Pro&category__id__exact=1", 3},
      {"newer on the second page", [] { return GetNewestIdbykey(L"model", L"Beta"); }, 23, L"2.1.0",
       "/developer/lumo/v1/profiles/?model=Beta", 2},
      {"equal version later: first kept", [] { return GetNewestIdbykey2(L"model", L"Beta Keep", L"", L""); }, 25,
       L"2.0.0", "/developer/lumo/v1/profiles/?model=Beta%20Keep", 2},
      {"two keys", [] { return GetNewestIdbykey2(L"category__id__exact", L"13", L"model", L"Delta Max"); }, 51,
       L"4.0.1", "/developer/lumo/v1/profiles/?category__id__exact=13&model=Delta%20Max", 1},
      {"parameters", [] { return GetModelName(L"1A2B0001"); }, 31, L"3.0",
       "/developer/lumo/v1/profiles/?parameters=1A2B0001", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer_.ClearLog();
    ResetContentItem();
    c.query().wait();
    const ContentItem item = CurrentItem.Get();
    EXPECT_EQ(item.id, c.id);
    EXPECT_EQ(item.version, c.version);
    EXPECT_EQ(item.package, L"https://content.vyxpulse.test/files/" + std::to_wstring(c.id) + L".zip");
    EXPECT_EQ(item.md5.size(), 32u);
    EXPECT_EQ(item.file_hash_sha256.size(), 64u);
    EXPECT_EQ(item.prerequisites, L"null");
    EXPECT_EQ(UpdateError.load(), 0);
    const auto gets = Gets();
    ASSERT_EQ(gets.size(), c.pages);
    EXPECT_EQ(gets[0].path, c.firstPath);
    for (const Request& r : gets) {
      EXPECT_EQ(r.authorization, "JWT " + WideToUtf8(JwtToken.Get()));
      EXPECT_EQ(r.contentType, "application/json; charset=UTF-8");
      EXPECT_EQ(r.status, 200);
    }
  }
  ResetContentItem();
  GetNewestIdbykey(L"model", L"Beta").wait();
  EXPECT_EQ(CurrentItem.Get().modify_date, L"2022/07/01");
  ResetContentItem();
  GetNewestIdbyModelname(L"Alpha Pro", L"", L"").wait();
  EXPECT_EQ(CurrentItem.Get().advanced_param1, L"left");
  EXPECT_EQ(CurrentItem.Get().modify_date, L"2021/03/15");
  EXPECT_EQ(NewestIndex.load(), 1);

  peer_.Control(R"({"faults": {"list": {"mode": "empty"}}})");
  ResetContentItem();
  GetNewestIdbykey(L"model", L"Beta").wait();
  EXPECT_EQ(CurrentItem.Get().id, 0);
  EXPECT_EQ(UpdateError.load(), 0);
}

TEST_F(Queries, ProfileByIdAndItsDependencyList) {
  ResetContentItem();
  GetProfileJson(42).wait();
  ASSERT_EQ(Gets().size(), 1u);
  EXPECT_EQ(Gets()[0].path, "/developer/lumo/v1/profiles/42/");
  const ContentItem item = CurrentItem.Get();
  EXPECT_EQ(item.id, 42);
  EXPECT_EQ(item.category, 7);
  EXPECT_EQ(item.model, L"Gamma");
  EXPECT_EQ(item.version, L"");  // null keeps the reset value
  EXPECT_EQ(item.md5, L"null");
  EXPECT_EQ(item.advanced_param1, L"null");
  EXPECT_EQ(item.advanced_param2, L"");
  EXPECT_EQ(item.modify_date, L"2020/01/02");
  EXPECT_EQ(item.prerequisites, L"https://content.vyxpulse.test/developer/lumo/v1/dependencies/42/");

  GetDependanceIdbyCategory(item.prerequisites, 13).wait();
  const DependanceRows rows = DependanceTable.Get();
  EXPECT_EQ(rows[0], (DependanceRow{L"101", L"13", L"Gamma FW", L"1.2.3", L"null", L"a1", L"null", L"null",
                                    L"2021/03/15"}));
  EXPECT_EQ(rows[1], (DependanceRow{L"102", L"9", L"Gamma SDK", L"2.0", L"sdk", L"a1", L"null", L"null", L"0"}));
  EXPECT_TRUE(rows[2].empty());
  FilterDependanceByCategory(13);
  EXPECT_EQ(SelectionCount.load(), 1);
  SelectDependance(0);
  EXPECT_EQ(SelectedDependance.Get().id, 101);
  EXPECT_EQ(SelectedDependance.Get().model, L"Gamma FW");

  // A list longer than the table: the first 20 entries are kept.
  DependanceTable = DependanceRows{};
  GetDependanceIdbyCategory(L"https://content.vyxpulse.test/developer/lumo/v1/dependencies/25/", 0).wait();
  const DependanceRows many = DependanceTable.Get();
  for (size_t i = 0; i < kDependanceRowCount; ++i) {
    ASSERT_EQ(many[i].size(), 9u) << i;
    EXPECT_EQ(many[i][0], std::to_wstring(200 + i));
  }
  FilterDependanceByCategory(13);
  EXPECT_EQ(SelectionCount.load(), 10);
  EXPECT_EQ(UpdateError.load(), 0);
}

TEST_F(Queries, EachFailureKindEndsAsDocumented) {
  enum class Outcome { Completes, RaisesJsonError, RaisesHttpError };
  struct Case {
    const char* name;
    const char* control;  // null: the service is down
    std::function<pplx::task<void>()> query;
    Outcome outcome;
    int updateError;
    const char* logLine;
    int id;  // CurrentItem.id afterwards
  };
  auto beta = [] { return GetNewestIdbykey(L"model", L"Beta"); };
  const Case cases[] = {
      {"status 500", R"({"faults": {"list": {"mode": "500"}}})", beta, Outcome::RaisesHttpError, 1,
       "[warning]\t[GetNewestIdbykey] status_code : 500", 0},
      {"not JSON by content type", R"({"faults": {"list": {"mode": "wrong_type"}}})", beta, Outcome::RaisesHttpError, 1,
       "[warning]\t[exception] GetNewestIdbykey", 0},
      {"stalled answer", R"({"faults": {"list": {"mode": "stall"}}})", beta, Outcome::RaisesHttpError, 1,
       "[exception] GetNewestIdbykey", 0},
      // A body without JSON is no answer, as one not JSON by its content type.
      {"empty body", R"({"faults": {"list": {"mode": "empty_body"}}})", beta, Outcome::RaisesHttpError, 1,
       "[GetNewestIdbykey] The answer's body is empty", 0},
      {"white space only", R"({"faults": {"list": {"mode": "empty_body", "blanks": " \r\n\t "}}})", beta,
       Outcome::RaisesHttpError, 1, "[GetNewestIdbykey] The answer's body is empty", 0},
      {"model name, empty body", R"({"faults": {"list": {"mode": "empty_body"}}})",
       [] { return GetModelName(L"1A2B0001"); }, Outcome::RaisesHttpError, 1,
       "[GetModelName] The answer's body is empty", 0},
      {"profile by id, empty body", R"({"faults": {"profile": {"mode": "empty_body"}}})",
       [] { return GetProfileJson(42); }, Outcome::RaisesHttpError, 1, "[GetProfileJson] The answer's body is empty",
       0},
      {"dependency list, empty body", R"({"faults": {"dependencies": {"mode": "empty_body"}}})",
       [] { return GetDependanceIdbyCategory(L"https://content.vyxpulse.test/developer/lumo/v1/dependencies/42/", 0); },
       Outcome::RaisesHttpError, 1, "[GetDependanceIdbyCategory] The answer's body is empty", 0},
      // JSON under no content type is read as nothing: no answer.
      {"JSON without a content type", R"({"faults": {"list": {"mode": "body", "body": {}, "content_type": ""}}})",
       beta, Outcome::RaisesHttpError, 1, "[GetNewestIdbykey] The answer holds no JSON", 0},
      // JSON that names nothing is an answer.
      {"an empty object", R"({"faults": {"list": {"mode": "body", "body": {}}}})", beta, Outcome::Completes, 0,
       "[GetNewestIdbykey] Path : ", 0},
      {"dependency list, an empty object", R"({"faults": {"dependencies": {"mode": "body", "body": {}}}})",
       [] { return GetDependanceIdbyCategory(L"https://content.vyxpulse.test/developer/lumo/v1/dependencies/42/", 0); },
       Outcome::Completes, 0, "[GetDependanceIdbyCategory] Path : ", 0},
      {"malformed JSON", R"({"faults": {"list": {"mode": "malformed"}}})", beta, Outcome::RaisesJsonError, 0,
       "[GetNewestIdbykey] Path : ", 0},
      {"profile by id, status 500", R"({"faults": {"profile": {"mode": "500"}}})", [] { return GetProfileJson(42); },
       Outcome::RaisesHttpError, 1, "[GetProfileJson] status_code : 500", 0},
      // One profile's answer that cannot be used fails the waiting flow.
      {"profile by id, cut mid-body", R"({"faults": {"profile": {"mode": "reset"}}})",
       [] { return GetProfileJson(42); }, Outcome::RaisesHttpError, 1, "[warning]\t[exception] GetProfileJson", 0},
      {"profile by id, only an id", R"({"faults": {"profile": {"mode": "body", "body": {"id": 42}}}})",
       [] { return GetProfileJson(42); }, Outcome::RaisesJsonError, 0,
       "[GetProfileJson] The answer is not a profile (no id or package member)", 0},
      {"profile by id, another profile",
       R"({"faults": {"profile": {"mode": "body", "body": {"id": 43, "model": "Delta", "package": "x.zip"}}}})",
       [] { return GetProfileJson(42); }, Outcome::RaisesJsonError, 0,
       "[GetProfileJson] The answer is another profile (id 43, asked for 42)", 0},
      {"profile by id, an id that is no number",
       R"({"faults": {"profile": {"mode": "body", "body": {"id": "42", "model": "Gamma", "package": "x.zip"}}}})",
       [] { return GetProfileJson(42); }, Outcome::RaisesJsonError, 0,
       "[GetProfileJson] The answer's id is not a number (id \"42\", asked for 42)", 0},
      {"profile by id, a null id",
       R"({"faults": {"profile": {"mode": "body", "body": {"id": null, "model": "Gamma", "package": "x.zip"}}}})",
       [] { return GetProfileJson(42); }, Outcome::RaisesJsonError, 0,
       "[GetProfileJson] The answer's id is not a number (id null, asked for 42)", 0},
      {"profile by id, an id with a fraction",
       R"({"faults": {"profile": {"mode": "body", "body": {"id": 42.5, "model": "Gamma", "package": "x.zip"}}}})",
       [] { return GetProfileJson(42); }, Outcome::RaisesJsonError, 0,
       "[GetProfileJson] The answer is another profile (id 42.5, asked for 42)", 0},
      // A walk that does not reach the list's last page takes nothing of it.
      {"second page 500", R"({"faults": {"list": {"mode": "500", "page": 2}}})", beta, Outcome::RaisesHttpError, 1,
       "[GetNextPath] status_code : 500", 0},
      {"second page malformed", R"({"faults": {"list": {"mode": "malformed", "page": 2}}})", beta,
       Outcome::RaisesJsonError, 1, "[GetNewestIdbykey] The list was not read to its last page (page 2 not read)", 0},
      {"second page empty", R"({"faults": {"list": {"mode": "empty_body", "page": 2}}})", beta,
       Outcome::RaisesHttpError, 1, "[GetNewestIdbykey] The list was not read to its last page (page 2 not read)", 0},
      {"next page names itself", R"({"faults": {"list": {"mode": "loop"}}})",
       [] { return GetNewestIdbyModelname(L"Alpha Pro", L"", L""); }, Outcome::Completes, 0,
       "[GetNextPath] Page read before, the walk ends", 12},
      {"dependency list 500", R"({"faults": {"dependencies": {"mode": "500"}}})",
       [] { return GetDependanceIdbyCategory(L"https://content.vyxpulse.test/developer/lumo/v1/dependencies/42/", 0); },
       Outcome::RaisesHttpError, 1, "[GetDependanceIdbyCategory] status_code : 500", 0},
      {"service down", nullptr, beta, Outcome::RaisesHttpError, 1, "[exception] GetNewestIdbykey", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetContentItem();
    DependanceTable = DependanceRows{};
    UpdateError = 0;
    if (c.control != nullptr) {
      peer_.Control(c.control);
    } else {
      peer_.Stop();
    }
    const size_t from = LogSize();
    auto task = c.query();
    if (c.outcome == Outcome::Completes) {
      EXPECT_NO_THROW(task.wait());
    } else if (c.outcome == Outcome::RaisesHttpError) {
      EXPECT_THROW(task.wait(), web::http::http_exception);
    } else {
      EXPECT_THROW(task.wait(), web::json::json_exception);
    }
    EXPECT_EQ(UpdateError.load(), c.updateError);
    EXPECT_NE(LogSince(from).find(c.logLine), std::string::npos) << LogSince(from);
    EXPECT_EQ(CurrentItem.Get().id, c.id);
    EXPECT_TRUE(DependanceTable.Get()[0].empty());
  }
  // The self-naming next page was read once (the first page has no page number).
  size_t loops = 0;
  for (const Request& r : peer_.Requests("GET"))
    if (r.path.find("model=Alpha%20Pro") != std::string::npos) ++loops;
  EXPECT_EQ(loops, 2u);
}

// An answer that sends its headers and then one byte of white space at a time,
// each well within the time-out between reads, is given up at the request's
// whole deadline (30 s of program time) and ends as a stalled answer does, on
// every route. One that ends before the deadline is read as usual.
TEST_F(Queries, TricklingAnswersAreGivenUpAtTheWholeRequestDeadline) {
  enum class Outcome { Completes, RaisesHttpError, TokenFails };
  struct Case {
    const char* name;
    const char* route;
    std::function<pplx::task<void>()> query;
    Outcome outcome;
    const char* logLine;
    int updateError;
  };
  const std::string deps = "https://content.vyxpulse.test/developer/lumo/v1/dependencies/42/";
  auto beta = [] { return GetNewestIdbykey(L"model", L"Beta"); };
  const Case cases[] = {
      {"list", "list", beta, Outcome::RaisesHttpError, "[warning]\t[exception] GetNewestIdbykey", 1},
      {"profile", "profile", [] { return GetProfileJson(42); }, Outcome::RaisesHttpError,
       "[warning]\t[exception] GetProfileJson", 1},
      {"dependency list", "dependencies", [deps] { return GetDependanceIdbyCategory(Utf8ToWide(deps), 0); },
       Outcome::RaisesHttpError, "[warning]\t[exception] GetDependanceIdbyCategory", 1},
      {"country code", "country", [] { GetCountryCode(); return pplx::task_from_result(); }, Outcome::Completes,
       "[error]\t[exception] GetCountryCode", 1},
      // Last: the other routes need the token.
      {"token", "token", [] { GetLimitedToken(true); return pplx::task_from_result(); }, Outcome::TokenFails,
       "[warning]\t[GetLimitedToken] GetLimitedTimeToken Fail", 0},
  };
  const double deadline = 30.0 * kScale;  // real seconds
  // Bytes come far more often than the time-out between reads, for far longer
  // than the deadline.
  const double interval = deadline / 6;
  const double trickle = deadline * 10 + 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetContentItem();
    DependanceTable = DependanceRows{};
    UpdateError = 0;
    IsChinaRegion = false;
    peer_.ClearLog();
    peer_.Control(std::string(R"({"country_body": "{\"country_code\":\"CN\"}", "faults": {")") + c.route +
                  R"(": {"mode": "trickle", "interval": )" + std::to_string(interval) + R"(, "seconds": )" +
                  std::to_string(trickle) + "}}}");
    const size_t from = LogSize();
    const auto started = std::chrono::steady_clock::now();
    auto task = c.query();
    if (c.outcome == Outcome::RaisesHttpError) {
      EXPECT_THROW(task.wait(), web::http::http_exception);
    } else {
      EXPECT_NO_THROW(task.wait());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const size_t requests = c.outcome == Outcome::TokenFails ? 3 : 1;
    // Every try is given up at its deadline. The entry's scale gives a
    // deadline 3 s of real time, which leaves a loaded machine's handshake
    // room to reach the trickle (at 0.02 it had 0.6 s, and a try was given up
    // before the service saw it); the service saw no more than the tries,
    // which the log counts below.
    EXPECT_GE(peer_.Requests().size(), 1u);
    EXPECT_LE(peer_.Requests().size(), requests);
    EXPECT_GE(seconds, static_cast<double>(requests) * deadline * 0.95);
    EXPECT_LT(seconds, static_cast<double>(requests) * (deadline + 1.5)) << "not given up at the deadline";
    const std::string log = LogSince(from);
    EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
    EXPECT_EQ(UpdateError.load(), c.updateError);
    EXPECT_EQ(CurrentItem.Get().id, 0);
    EXPECT_TRUE(DependanceTable.Get()[0].empty());
    EXPECT_FALSE(IsChinaRegion.load());
    if (c.outcome == Outcome::TokenFails) {
      EXPECT_FALSE(TokenValid.load());
      EXPECT_EQ(Count(log, "[GetLimitedToken] retry "), 3);
    }
  }
}

// Not a deadline case: it runs at the suite's scale, where the deadline (6 s
// real) leaves a loaded machine's handshake room beside the trickle.
TEST_F(Queries, ATrickleThatEndsBeforeTheDeadlineIsRead) {
  const double deadline = 30.0 * kScale;  // real seconds
  ResetContentItem();
  UpdateError = 0;
  peer_.Control(R"({"faults": {"profile": {"mode": "trickle", "interval": )" + std::to_string(deadline / 6) +
                R"(, "seconds": )" + std::to_string(deadline / 3) + "}}}");
  GetProfileJson(42).wait();
  EXPECT_EQ(CurrentItem.Get().id, 42);
  EXPECT_EQ(CurrentItem.Get().model, L"Gamma");
  EXPECT_EQ(UpdateError.load(), 0);
}

TEST_F(Queries, NextPagesOffTheContentServiceAreNotFollowed) {
  struct Case {
    const char* name;
    const char* nextBase;
    int port;  // where a followed page would arrive (0: nowhere to see it)
  };
  const Case cases[] = {
      {"plain http on the content host", "http://content.vyxpulse.test:8080", 8080},
      {"https on another host", "https://elsewhere.vyxpulse.test", 0},
      {"https on another port", "https://content.vyxpulse.test:2350", 2350},
      {"user info ahead of the host", "https://content.vyxpulse.test@elsewhere.vyxpulse.test", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    web::json::value control;
    control["next_base"] = web::json::value::string(c.nextBase);
    peer_.Control(control.serialize());
    peer_.ClearLog();
    ResetContentItem();
    UpdateError = 0;
    const size_t from = LogSize();
    EXPECT_THROW(GetNewestIdbykey(L"model", L"Beta").wait(), web::http::http_exception);
    const std::string log = LogSince(from);
    EXPECT_NE(log.find("[GetNextPath] Not an https URL of the content service, not followed: " +
                       std::string(c.nextBase)),
              std::string::npos)
        << log;
    // The list goes on where the walk may not follow: the query failed, and
    // the first page's newest is not taken.
    EXPECT_EQ(CurrentItem.Get().id, 0);
    EXPECT_EQ(UpdateError.load(), 1);
    EXPECT_NE(log.find("[GetNewestIdbykey] The list was not read to its last page (page 2 not read)"),
              std::string::npos)
        << log;
    const auto gets = Gets();
    ASSERT_EQ(gets.size(), 1u);
    EXPECT_EQ(gets[0].port, 443);
    for (const Request& r : peer_.Requests()) {
      if (c.port != 0) {
        EXPECT_NE(r.port, c.port);
      }
      EXPECT_EQ(r.host, kHost);
    }
  }
  // A dependency list elsewhere is not asked for either.
  peer_.ClearLog();
  UpdateError = 0;
  GetDependanceIdbyCategory(L"http://content.vyxpulse.test:8080/developer/lumo/v1/dependencies/42/", 0).wait();
  EXPECT_TRUE(peer_.Requests().empty());
  EXPECT_EQ(UpdateError.load(), 1);
  EXPECT_TRUE(DependanceTable.Get()[0].empty());
}

// A redirect is a failed request on every route: logged with its status and
// the host it named, and nothing (least of all a token) is sent there.
TEST_F(Queries, RedirectsAreFailedRequestsOnEveryRoute) {
  struct Case {
    const char* name;
    const char* route;
    int status;
    std::function<void()> call;
    const char* logName;
  };
  const auto dependencies = [] {
    EXPECT_ANY_THROW(
        GetDependanceIdbyCategory(L"https://content.vyxpulse.test/developer/lumo/v1/dependencies/42/", 0).wait());
  };
  const Case cases[] = {
      {"profile list", "list", 302, [] { EXPECT_ANY_THROW(GetNewestIdbykey(L"model", L"Beta").wait()); },
       "GetNewestIdbykey"},
      {"profile list, 307", "list", 307, [] { EXPECT_ANY_THROW(GetNewestIdbykey(L"model", L"Beta").wait()); },
       "GetNewestIdbykey"},
      {"model name", "list", 301, [] { EXPECT_ANY_THROW(GetModelName(L"1A2B0001").wait()); }, "GetModelName"},
      {"one profile", "profile", 302, [] { EXPECT_ANY_THROW(GetProfileJson(42).wait()); }, "GetProfileJson"},
      {"dependency list", "dependencies", 308, dependencies, "GetDependanceIdbyCategory"},
      {"token", "token", 307, [] { GetLimitedToken(true); }, "GetLimitedTimeToken"},
      {"country code", "country", 302, [] { GetCountryCode(); }, "GetCountryCode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    web::json::value control;
    control["faults"][c.route]["mode"] = web::json::value::string("redirect");
    control["faults"][c.route]["status"] = web::json::value::number(c.status);
    control["country_body"] = web::json::value::string(R"({"country_code":"CN"})");
    peer_.Control(control.serialize());
    peer_.ClearLog();
    ResetContentItem();
    DependanceTable = DependanceRows{};
    UpdateError = 0;
    IsChinaRegion = false;
    const size_t from = LogSize();
    c.call();
    const std::string log = LogSince(from);
    EXPECT_NE(log.find("[" + std::string(c.logName) + "] Redirect not followed: status " + std::to_string(c.status) +
                       ", host elsewhere.vyxpulse.test"),
              std::string::npos)
        << log;
    // The model-name query answers a failed status by renewing the token.
    if (std::string(c.logName) != "GetModelName") {
      EXPECT_EQ(UpdateError.load(), 1);
    }
    EXPECT_EQ(CurrentItem.Get().id, 0);
    EXPECT_TRUE(DependanceTable.Get()[0].empty());
    EXPECT_FALSE(IsChinaRegion.load());
    size_t redirected = 0;
    for (const Request& r : peer_.Requests()) {
      EXPECT_EQ(r.host.find("elsewhere"), std::string::npos) << r.method << " " << r.path << " " << r.authorization;
      if (r.status == c.status) ++redirected;
    }
    EXPECT_GE(redirected, 1u);
  }
  // The token is fetched again once the service answers as it should.
  peer_.Control("{}");
  GetLimitedToken(true);
  EXPECT_TRUE(TokenValid);
}

// A walk that ends before the list's last page ends as a failed first page
// does, whatever ended it: the query failed, and what the caller had before
// the walk (here a marker) is what it has after it, not the newest of the
// pages read.
TEST_F(Queries, AWalkThatDoesNotReachTheLastPageTakesNothing) {
  struct Case {
    const char* name;
    const char* control;
    const char* logLine;
  };
  const double deadline = 30.0 * kScale;  // real seconds
  const std::string trickle = R"({"faults": {"list": {"mode": "trickle", "page": 2, "interval": )" +
                              std::to_string(deadline / 6) + R"(, "seconds": )" + std::to_string(deadline * 10) +
                              "}}}";
  const Case cases[] = {
      {"page 2 answers 500", R"({"faults": {"list": {"mode": "500", "page": 2}}})",
       "[GetNextPath] status_code : 500"},
      {"page 2 does not parse", R"({"faults": {"list": {"mode": "malformed", "page": 2}}})",
       "[GetNextPath] Path : "},
      {"page 2 runs to its deadline", trickle.c_str(), "[exception] GetNextPath"},
      {"page 2 is not followed", R"({"next_base": "http://content.vyxpulse.test:8080"})",
       "[GetNextPath] Not an https URL of the content service, not followed"},
  };
  ContentItem marker;
  marker.id = 7;
  marker.model = L"Marker";
  marker.version = L"9.9";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer_.Control(c.control);
    CurrentItem = marker;
    NewestVersion = L"9.9";
    NewestIndex = 5;
    UpdateError = 0;
    const size_t from = LogSize();
    EXPECT_ANY_THROW(GetNewestIdbykey(L"model", L"Beta").wait());
    const std::string log = LogSince(from);
    EXPECT_EQ(UpdateError.load(), 1);
    EXPECT_EQ(CurrentItem.Get().id, 7);
    EXPECT_EQ(CurrentItem.Get().model, L"Marker");
    EXPECT_EQ(CurrentItem.Get().version, L"9.9");
    EXPECT_EQ(NewestVersion.Get(), L"9.9");
    EXPECT_EQ(NewestIndex.load(), 5);
    EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
    EXPECT_NE(log.find("[warning]\t[GetNewestIdbykey] The list was not read to its last page (page 2 not read): "
                       "nothing of it is taken"),
              std::string::npos)
        << log;
  }

  // ListQueryFailed tells a query that failed without a request (a
  // dependency list off the content service) from a list that names nothing,
  // and leaves the caller's UpdateError alone when the query did not fail; a
  // failed walk raises through it with UpdateError 1.
  UpdateError = 5;
  EXPECT_TRUE(ListQueryFailed([] {
    GetDependanceIdbyCategory(L"http://content.vyxpulse.test:8080/developer/lumo/v1/dependencies/42/", 0).wait();
  }));
  EXPECT_EQ(UpdateError.load(), 1);
  UpdateError = 5;
  EXPECT_ANY_THROW(ListQueryFailed([] { GetNewestIdbykey(L"model", L"Beta").wait(); }));
  EXPECT_EQ(UpdateError.load(), 1);
  peer_.Control("{}");
  UpdateError = 5;
  EXPECT_FALSE(ListQueryFailed([] { GetNewestIdbykey(L"model", L"Nobody Has This").wait(); }));
  EXPECT_FALSE(ListQueryFailed([] { GetNewestIdbykey(L"model", L"Beta").wait(); }));
  EXPECT_EQ(UpdateError.load(), 5);
  EXPECT_EQ(CurrentItem.Get().id, 23);  // the whole list read: the newest of both pages
}

TEST_F(Queries, LongChainsLoopsAndVersionsWithoutDigits) {
  // 80 profiles, two a page: the newest is on page 40.
  peer_.Control(R"({"series": {"model": "Long Run", "count": 80}})");
  ResetContentItem();
  GetNewestIdbykey(L"model", L"Long Run").wait();
  EXPECT_EQ(Gets().size(), 40u);
  EXPECT_EQ(CurrentItem.Get().id, 1079);
  EXPECT_EQ(CurrentItem.Get().version, L"1.0.79");

  // The last page names the first again: every page is read once, then the walk ends.
  peer_.Control(R"({"faults": {"list": {"mode": "cycle"}}})");
  peer_.ClearLog();
  ResetContentItem();
  const size_t from = LogSize();
  GetNewestIdbykey(L"model", L"Beta").wait();
  EXPECT_EQ(CurrentItem.Get().id, 23);
  EXPECT_LE(Gets().size(), 4u);
  EXPECT_NE(LogSince(from).find("the walk ends"), std::string::npos);

  // "beta" ahead of "2.0", and an empty version after it: neither wins.
  peer_.Control("{}");
  ResetContentItem();
  const size_t before = LogSize();
  GetNewestIdbykey(L"model", L"Beta Skip").wait();
  EXPECT_EQ(CurrentItem.Get().id, 72);
  EXPECT_EQ(CurrentItem.Get().version, L"2.0");
  const std::string log = LogSince(before);
  EXPECT_NE(log.find("A version without a digit is skipped: \"beta\""), std::string::npos) << log;
  EXPECT_NE(log.find("A version without a digit is skipped: \"\""), std::string::npos) << log;
}

TEST_F(Queries, QueryValuesArriveAsTheyWereGiven) {
  const std::wstring model = L"Sigma & Co #1+{x}=y";
  struct Case {
    const char* name;
    std::function<pplx::task<void>()> query;
  };
  const Case cases[] = {
      {"model", [&] { return GetNewestIdbyModelname(model, L"", L""); }},
      {"model and key", [&] { return GetNewestIdbyModelname(model, L"category__id__exact", L"1"); }},
      {"key", [&] { return GetNewestIdbykey(L"model", model); }},
      {"two keys", [&] { return GetNewestIdbykey2(L"category__id__exact", L"1", L"model", model); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer_.ClearLog();
    ResetContentItem();
    c.query().wait();
    EXPECT_EQ(CurrentItem.Get().id, 61);
    EXPECT_EQ(CurrentItem.Get().model, model);
    const auto gets = Gets();
    ASSERT_EQ(gets.size(), 1u);
    EXPECT_NE(gets[0].path.find("Sigma%20%26%20Co%20%231%2B%7Bx%7D%3Dy"), std::string::npos) << gets[0].path;
  }
}

TEST_F(Queries, ModelNameQueryRenewsARefusedToken) {
  JwtToken = L"not-a-token";
  const size_t from = LogSize();
  ResetContentItem();
  // A refused token is no answer: the try fails, with the token renewed.
  EXPECT_THROW(GetModelName(L"1A2B0001").wait(), web::http::http_exception);
  const std::string log = LogSince(from);
  EXPECT_NE(log.find("[warning]\t[GetModelNamebyVIDPID] status_code : 401"), std::string::npos) << log;
  EXPECT_EQ(UpdateError.load(), 0);
  EXPECT_EQ(peer_.Requests("POST").size(), 1u);
  EXPECT_EQ(JwtToken.Get().rfind(L"jwt-", 0), 0u);
  EXPECT_EQ(CurrentItem.Get().id, 0);
  // The renewed token works for the next query.
  GetModelName(L"1A2B0001").wait();
  EXPECT_EQ(CurrentItem.Get().id, 31);
}

TEST_F(Queries, UrlTheLibraryRejectsRaisesAtTheCallAndSendsNothing) {
  // Keys are inserted as given.
  EXPECT_THROW(GetNewestIdbykey(L"{bad key}", L"1"), web::uri_exception);
  EXPECT_TRUE(Gets().empty());
  // A value is encoded, so the same text as a value is sent.
  ResetContentItem();
  GetModelName(L"{1A2B 0001}").wait();
  ASSERT_EQ(Gets().size(), 1u);
  EXPECT_EQ(Gets()[0].path, "/developer/lumo/v1/profiles/?parameters=%7B1A2B%200001%7D");
}

TEST_F(ContentClient, HostsThatAreNotConfiguredGetNoRequest) {
  auto package = reg::Key::Create(reg::Hive::LocalMachine, L"SOFTWARE\\Kova\\VyxPulseAgentPackage");
  for (const wchar_t* unset : {L"", L"0", static_cast<const wchar_t*>(nullptr)}) {
    SCOPED_TRACE(unset ? WideToUtf8(unset) : "missing");
    for (const wchar_t* setting : {kContentHostSetting, kCountryCodeHostSetting}) {
      if (unset == nullptr) {
        package.DeleteValue(setting);
      } else {
        package.Set(setting, reg::Value::String(unset));
      }
    }
    ResetClientState();
    peer_.ClearLog();
    const size_t from = LogSize();
    SelectServerMode();
    EXPECT_TRUE(TokenUrl.Get().empty());
    EXPECT_TRUE(ProfilesUrl.Get().empty());
    GetLimitedToken(false);
    EXPECT_FALSE(TokenValid);
    UpdateError = 0;
    GetNewestIdbykey(L"model", L"Beta").wait();
    EXPECT_EQ(UpdateError.load(), 1);
    GetProfileJson(42).wait();
    UpdateError = 0;
    IsChinaRegion = true;
    GetCountryCode();
    EXPECT_EQ(UpdateError.load(), 1);
    EXPECT_TRUE(IsChinaRegion);
    const std::string log = LogSince(from);
    EXPECT_NE(log.find("[Mode] ContentHost is not configured"), std::string::npos) << log;
    EXPECT_NE(log.find("[GetLimitedTimeToken] The content service is not configured"), std::string::npos) << log;
    EXPECT_NE(log.find("[GetNewestIdbykey] The content service is not configured"), std::string::npos) << log;
    EXPECT_NE(log.find("[GetCountryCode] CountryCodeHost is not configured"), std::string::npos) << log;
    EXPECT_EQ(log.find("https://0"), std::string::npos) << log;
    EXPECT_TRUE(peer_.Requests().empty());
  }
  // The test host of the test modes, unset: no fall-back to the production host.
  SetPackageValue(kContentHostSetting, Utf8ToWide(kHost));
  package.DeleteValue(kContentTestHostSetting);
  SetPackageValue(L"Mode", L"2");
  ResetClientState();
  SelectServerMode();
  GetLimitedToken(false);
  EXPECT_FALSE(TokenValid);
  EXPECT_TRUE(peer_.Requests().empty());
  EXPECT_NE(Log().find("[Mode] ContentTestHost is not configured"), std::string::npos);
}

// ---- Country code ----

TEST_F(ContentClient, CountryCodeSetsTheRegionFromOffset17) {
  struct Case {
    const char* body;
    int status;
    bool before;
    bool after;
  };
  const Case cases[] = {
      {R"({"country_code":"CN"})", 200, false, true},
      {R"({"country_code":"CN"})", 500, false, true},
      {"abcCNefghijklmnopCN", 200, true, false},
      {R"({"country_code":"cn"})", 200, true, false},
      {"", 200, true, false},
      {R"({"country_code":"DE"})", 200, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.body) + " / " + std::to_string(c.status));
    web::json::value control;
    control["country_body"] = web::json::value::string(c.body);
    control["country_status"] = web::json::value::number(c.status);
    peer_.Control(control.serialize());
    peer_.ClearLog();
    IsChinaRegion = c.before;
    GetCountryCode();
    EXPECT_EQ(IsChinaRegion.load(), c.after);
    EXPECT_EQ(UpdateError.load(), 0);
    const auto gets = peer_.Requests("GET");
    ASSERT_EQ(gets.size(), 1u);
    EXPECT_EQ(gets[0].port, 2350);
    EXPECT_EQ(gets[0].path, "/api/v1/app/getcountrycode");
    EXPECT_EQ(gets[0].host, std::string(kCountryHost) + ":2350");
    EXPECT_TRUE(gets[0].authorization.empty());
  }
}

TEST_F(ContentClient, FailedCountryCodeQueryLeavesTheRegionUnchanged) {
  for (bool before : {true, false}) {
    for (bool down : {false, true}) {
      SCOPED_TRACE(std::string(before ? "set" : "clear") + (down ? ", service down" : ", stalled"));
      UpdateError = 0;
      IsChinaRegion = before;
      if (down) {
        peer_.Stop();
      } else {
        peer_.Start(root_);
        peer_.Control(R"({"country_body": "{\"country_code\":\"CN\"}", "faults": {"country": {"mode": "stall"}}})");
      }
      const size_t from = LogSize();
      GetCountryCode();
      EXPECT_EQ(IsChinaRegion.load(), before);
      EXPECT_EQ(UpdateError.load(), 1);
      EXPECT_NE(LogSince(from).find("[error]\t[exception] GetCountryCode"), std::string::npos) << LogSince(from);
    }
  }
}

// ---- Deadlines of the watcher thread ----

class Deadlines : public ContentClient {
 protected:
  bool StartsPeer() const override { return false; }
};

TEST_F(Deadlines, CallIsMadeOnceOnTheWatcherThreadAndNeverAfterDisarming) {
  std::atomic<int> calls{0};
  std::atomic<bool> ownThread{false};
  const std::thread::id self = std::this_thread::get_id();
  const content_http::ArmedDeadline passing(1000, [&] {
    ownThread = std::this_thread::get_id() != self;
    ++calls;
  });
  EXPECT_FALSE(passing.Passed());
  ASSERT_TRUE(vyxtest::WaitFor([&] { return calls.load() == 1 && passing.Passed(); }));
  EXPECT_TRUE(passing.Token().is_canceled());
  EXPECT_TRUE(ownThread.load());

  // Disarmed well before its deadline: never called. A later deadline that
  // has passed shows that the watcher went past the first one's time.
  std::atomic<bool> disarmedCalled{false};
  {
    const content_http::ArmedDeadline disarmed(platform::ProgramMsFor(1000), [&] { disarmedCalled = true; });
  }
  std::atomic<bool> later{false};
  const content_http::ArmedDeadline after(platform::ProgramMsFor(1500), [&] { later = true; });
  ASSERT_TRUE(vyxtest::WaitFor([&] { return later.load(); }));
  EXPECT_FALSE(disarmedCalled.load());
  EXPECT_EQ(calls.load(), 1);
}

TEST_F(Deadlines, TheCallIsMadeBeforeTheRequestIsCancelled) {
  // The cancelled request fails on the REST library's threads and can end its
  // item at once: what the call notes (a run's bound stopped the request) must
  // be there by then. The cancellation's own callback stands in for it.
  std::atomic<bool> called{false};
  std::atomic<int> calledAtCancel{-1};  // -1: not cancelled yet
  const content_http::ArmedDeadline armed(platform::ProgramMsFor(2000), [&] { called = true; });
  ASSERT_FALSE(armed.Passed()) << "the deadline passed before the test could watch it";
  armed.Token().register_callback([&] { calledAtCancel = called.load() ? 1 : 0; });
  ASSERT_TRUE(vyxtest::WaitFor([&] { return calledAtCancel.load() != -1; }));
  EXPECT_EQ(calledAtCancel.load(), 1) << "the request was cancelled before the deadline's call";
}

TEST_F(Deadlines, DisarmingWaitsForTheCallUnderWayAndAFailingCallLeavesTheWatcherRunning) {
  // The owner disarms while its call runs: the destructor returns only once
  // the call has, so what the call touches may go right after.
  std::atomic<bool> entered{false};
  std::atomic<bool> left{false};
  auto slow = std::make_unique<content_http::ArmedDeadline>(0, [&] {
    entered = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    left = true;
  });
  ASSERT_TRUE(vyxtest::WaitFor([&] { return entered.load(); }));
  slow.reset();
  EXPECT_TRUE(left.load());

  const size_t from = LogSize();
  const content_http::ArmedDeadline failing(0, [] { throw std::runtime_error("broken"); });
  std::atomic<bool> next{false};
  const content_http::ArmedDeadline following(10, [&] { next = true; });
  ASSERT_TRUE(vyxtest::WaitFor([&] { return next.load(); }));
  EXPECT_TRUE(failing.Passed());
  EXPECT_NE(LogSince(from).find("[error]\t[Deadline] The call at a deadline failed"), std::string::npos);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
