// The service frame's transitions and failure reports, seen through a service
// object whose operations fail on request (no manager behind it here).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/scm.h"
#include "service/host/service_base.h"
#include "service/host/state.h"

namespace {

namespace scm = platform::scm;

class ProbeService : public CServiceBase {
 public:
  ProbeService() : CServiceBase(L"Probe") {}
  // Keeps the level as a prefix, so the expected "2 ..." texts check level and message together.
  void LogEvent(const std::wstring& message, uint8_t level) override {
    events.push_back(std::to_wstring(level) + L" " + message);
  }
  enum class Fail { None, Code, Other };
  Fail startFails = Fail::None;
  Fail stopFails = Fail::None;
  int stops = 0;
  std::vector<std::wstring> events;

 protected:
  void OnStart(const std::vector<std::wstring>&) override { Raise(startFails); }
  void OnStop() override {
    // Counted before the possible throw, so failed stops count too.
    ++stops;
    Raise(stopFails);
  }

 private:
  // ServiceError carries a code that the report can print. The plain int is no std::exception, so
  // only a catch-all handler can stop it.
  static void Raise(Fail how) {
    if (how == Fail::Code) throw ServiceError{5};
    if (how == Fail::Other) throw 42;
  }
};

TEST(ServiceFrame, StartReportsAndFailures) {
  struct Case {
    ProbeService::Fail fail;
    uint32_t state;
    std::vector<std::wstring> events;
  };
  const Case cases[] = {
      {ProbeService::Fail::None, scm::kRunning, {L"2 Service trying to start."}},
      {ProbeService::Fail::Code, scm::kStopped, {L"2 Service trying to start.", L"2 Service Start failed w/err 0x00000005"}},
      {ProbeService::Fail::Other, scm::kStopped, {L"2 Service trying to start.", L"2 Service failed to start."}},
  };
  for (const Case& c : cases) {
    // A new service per case starts with an empty event list, so the whole list can be compared.
    ProbeService service;
    service.startFails = c.fail;
    service.Start({});
    EXPECT_EQ(service.CurrentState(), c.state);
    EXPECT_EQ(service.events, c.events);
  }
}

TEST(ServiceFrame, StopRunsOnStopOnceAndRestoresTheStateOnFailure) {
  ProbeService service;
  service.Start({});
  service.Stop();
  EXPECT_EQ(service.CurrentState(), scm::kStopped);
  service.Stop();  // a second stop (the RPC worker's and a control at once) finds it done
  EXPECT_EQ(service.stops, 1);

  ProbeService failing;
  // The start has to succeed first: running is then the state that a failed stop must return to.
  failing.Start({});
  failing.stopFails = ProbeService::Fail::Code;
  failing.Stop();
  EXPECT_EQ(failing.CurrentState(), scm::kRunning);
  EXPECT_EQ(failing.events.back(), L"2 Service Stop failed w/err 0x00000005");
  failing.stopFails = ProbeService::Fail::Other;
  // The first failure left the service running, so this stop calls OnStop again instead of finding
  // the work done.
  failing.Stop();
  EXPECT_EQ(failing.events.back(), L"2 Service failed to stop.");
}

TEST(ServiceFrame, ErrorTextIsCutToTheBuffer) {
  ProbeService service;
  // The 400 characters alone overfill the text, so the cut at 259 also drops the whole error
  // suffix with its code.
  service.LogError(std::wstring(400, L'x'), 0x1234);
  ASSERT_EQ(service.events.size(), 1u);
  EXPECT_EQ(service.events[0], L"2 " + std::wstring(259, L'x'));
  // A short text keeps its suffix, with the code as eight lower-case hex digits.
  service.LogError(L"OpenThing", 0xDEADBEEF);
  EXPECT_EQ(service.events[1], L"2 OpenThing failed w/err 0xdeadbeef");
}

TEST(ServiceFrame, CheckPointsComeFromOneProcessCounter) {
  ProbeService service;
  // The counter is shared by the whole process and other tests may have moved it, so only the
  // difference is checked.
  const uint32_t before = StatusCheckPoint.load();
  service.Start({});  // start pending takes one, running none
  service.Stop();     // stop pending takes one, stopped none
  EXPECT_EQ(StatusCheckPoint.load(), before + 2);
}

}  // namespace
