// The busy flags of the version checks, the loopback grant through the process
// runner, and the network probe of the setting, in a fresh root per test.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "platform/paths.h"
#include "records_fixture.h"
#include "service/host/state.h"
#include "service/workers/startup.h"
#include "service/workers/version_sweep.h"
#include "service/host/flow_gate.h"
#include "service/workers/workers.h"

namespace {

class CheckFlags : public RecordsTest {
 protected:
  // Holds a running check and an update, as asked (the check first: an
  // update may begin beside a check, not the other way round).
  struct Running {
    FlowTicket check, update;
    Running(bool updating, bool checking) {
      if (checking) check = TryBeginFlow(FlowKind::kCheck);
      if (updating) update = TryBeginFlow(FlowKind::kAppUpdate);
      EXPECT_EQ(static_cast<bool>(check), checking);
      EXPECT_EQ(static_cast<bool>(update), updating);
    }
  };
};

TEST_F(CheckFlags, EditorCheckHoldsBothFlagsAndGivesThemBack) {
  struct Case {
    const char* name;
    bool updating, checking;  // taken before the call
    bool throws;
    bool runs;
  };
  const Case cases[] = {
      {"free", false, false, false, true},
      {"an update runs", true, false, false, false},
      {"a check runs", false, true, false, false},
      {"both taken", true, true, false, false},
      {"the checks throw", false, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Running running(c.updating, c.checking);
    UpdatePercentage = 77;
    bool ran = false;
    bool heldBoth = false;
    const auto checks = [&] {
      ran = true;
      heldBoth = IsUpdating.load() && IsChecking.load() && UpdatePercentage.load() == 0;
      if (c.throws) throw std::runtime_error("content service gone");
    };
    if (c.throws) {
      EXPECT_THROW(RunHoldingUpdateAndCheck(checks), std::runtime_error);
    } else {
      EXPECT_EQ(RunHoldingUpdateAndCheck(checks), c.runs);
    }
    EXPECT_EQ(ran, c.runs);
    if (c.runs) {
      EXPECT_TRUE(heldBoth);
      EXPECT_EQ(IsUpdating.load(), c.updating);
      EXPECT_EQ(IsChecking.load(), c.checking);
    } else {
      // A refused request leaves the flags of the running flow alone.
      EXPECT_EQ(IsUpdating.load(), c.updating);
      EXPECT_EQ(IsChecking.load(), c.checking);
      EXPECT_EQ(UpdatePercentage.load(), 77);
    }
  }
}

TEST_F(CheckFlags, BusySweepsReturnAtOnce) {
  IsCheckDone = true;
  IsCheckNoResponse = false;
  for (const bool updating : {true, false}) {
    SCOPED_TRACE(updating);
    const Running running(updating, !updating);
    const size_t mark = LogMark();
    EXPECT_FALSE(CheckVersion());  // no check was made
    EXPECT_EQ(LogSince(mark), "");  // nothing checked, logged, counted or reset
    EXPECT_TRUE(IsCheckDone.load());
    EXPECT_EQ(IsUpdating.load(), updating);
    EXPECT_EQ(IsChecking.load(), !updating);

    creatorcheckversion();
    const std::string log = LogSince(mark);
    EXPECT_NE(log.find("[Zuvizuz][creatorcheckversion] Start"), std::string::npos);
    EXPECT_NE(log.find("[Zuvizuz][creatorcheckversion] End"), std::string::npos);
    EXPECT_EQ(log.find("[GetLimitedToken]"), std::string::npos) << log;
    EXPECT_EQ(IsUpdating.load(), updating);
    EXPECT_EQ(IsChecking.load(), !updating);
  }
}

// A sweep whose run got no token checks nothing and says why. This root names
// no content host, so no token is to be had and no request leaves.
TEST_F(CheckFlags, SweepsWithoutATokenSayTheyCheckNothing) {
  struct Case {
    const char* name;
    std::function<void()> sweep;
    const char* line;
  };
  const Case cases[] = {
      {"full check", [] { CheckVersion(); }, "[CheckVersion] No content-service token: nothing is checked"},
      {"editor's check", [] { creatorcheckversion(); },
       "[Zuvizuz][creatorcheckversion] No content-service token: nothing is checked"},
  };
  const bool countryQueried = IsCountryQueried;
  IsCountryQueried = true;  // no country query either
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TokenStored = false;
    IsCheckDone = false;
    const size_t mark = LogMark();
    c.sweep();
    const std::string log = LogSince(mark);
    EXPECT_NE(log.find("[GetLimitedToken] GetLimitedTimeToken Fail"), std::string::npos) << log;
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
    EXPECT_FALSE(IsCheckDone.load());
    EXPECT_FALSE(IsUpdating.load());
    EXPECT_FALSE(IsChecking.load());
  }
  IsCountryQueried = countryQueried;
}

class Loopback : public RecordsTest {
 protected:
  void Program(const std::string& script) {
    const auto file = platform::MapWindowsPath(std::string_view("C:\\Windows\\System32\\checknetisolation.exe"));
    std::filesystem::create_directories(file.parent_path());
    WriteFile(file, script);
    ::chmod(file.c_str(), 0755);
  }
};

TEST_F(Loopback, RunsTheFixedCommandLineAndReturnsItsOutput) {
  Program("#!/bin/sh\nprintf 'args:'\nfor a in \"$@\"; do printf ' [%s]' \"$a\"; done\n"
          "printf '\\n%0300d\\nOK.\\n' 0\n");
  const std::string output = AddLoopbackExemption();
  EXPECT_EQ(output, "args: [loopbackexempt] [-a] [-n=D3F07A19.LUMOVidodez_tb7kq2wn9xhrc]\n" +
                        std::string(300, '0') + "\nOK.\n");
}

TEST_F(Loopback, NoProgramRaisesThePopenFailure) {
  try {
    AddLoopbackExemption();
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "popen() failed!");
  }
}

TEST_F(Loopback, ProbeSettingEmptyMeansConnected) {
  EXPECT_TRUE(NetworkReachable());  // missing
  Setting(kConnectivityProbeSetting, L"");
  EXPECT_TRUE(NetworkReachable());
  Setting(kConnectivityProbeSetting, L"http://127.0.0.1:1/");
  EXPECT_FALSE(NetworkReachable());
  Setting(kConnectivityProbeSetting, L"not a url://");
  EXPECT_FALSE(NetworkReachable());
}

}  // namespace
