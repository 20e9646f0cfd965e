// The connectivity monitor of the real netpull.dll: listeners called from the
// simulated machine's network file, the probe after a route change, the stop
// that joins its threads, the real rtnetlink source inside the sandbox, and a
// download that waits for the network to come back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "netpull_fixture.h"
#include "platform/registry.h"

namespace nptest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct States {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<int32_t> seen;

  static void Call(void* self, int32_t state) {
    auto* s = static_cast<States*>(self);
    {
      std::lock_guard lock(s->mutex);
      s->seen.push_back(state);
    }
    s->cv.notify_all();
  }
  // Waits until `count` calls arrived (or a while passed) and returns them.
  std::vector<int32_t> WaitFor(size_t count, std::chrono::milliseconds limit = 3000ms) {
    std::unique_lock lock(mutex);
    cv.wait_for(lock, limit, [&] { return seen.size() >= count; });
    return seen;
  }
};

size_t ThreadCount() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

class Monitor : public NetpullTest {
 protected:
  void SetFlags(const std::string& text) { WriteFile(root_ / "machine" / "network", text); }
  void SetProbeHost(const std::string& host) {
    namespace reg = platform::registry;
    reg::Key key = reg::Key::Create(reg::Hive::LocalMachine, L"SOFTWARE\\Kova\\VyxPulseAgentPackage");
    ASSERT_EQ(key.Set(L"NetworkProbeHost", reg::Value::String(std::wstring(host.begin(), host.end()))),
              reg::kSuccess);
  }
};

TEST_F(Monitor, ListenersAreCalledOnEveryChangeOfTheFakeSource) {
  States states;
  NetWorkListener* listener = api_.registerNetWorkListen(&states, &States::Call);
  ASSERT_NE(listener, nullptr);
  EXPECT_EQ(api_.isNetWorkConnect(), 1);

  struct Step {
    const char* flags;
    std::vector<int32_t> calls;  // all calls so far
    int connected;
  };
  const Step steps[] = {
      {"0x20", {1}, 0},          // local network only
      {"0x10", {1}, 0},          // neither Internet nor local: no change
      {"0x40", {1, 2}, 1},       // Internet
      {"0x440", {1, 2}, 1},      // still connected: nobody called
      {"0", {1, 2, 1}, 0},       // nothing
      {"0x400", {1, 2, 1, 2}, 1},
  };
  for (const Step& step : steps) {
    SetFlags(step.flags);
    const auto seen = states.WaitFor(step.calls.size());
    std::this_thread::sleep_for(150ms);  // no extra call may follow
    std::lock_guard lock(states.mutex);
    EXPECT_EQ(states.seen, step.calls) << step.flags;
    EXPECT_EQ(api_.isNetWorkConnect(), step.connected) << step.flags;
  }
  api_.unRegisterNetWorkListen(&listener);
  EXPECT_EQ(listener, nullptr);
  SetFlags("0x20");
  std::this_thread::sleep_for(200ms);
  std::lock_guard lock(states.mutex);
  EXPECT_EQ(states.seen.size(), 4u) << "called after its removal";
}

class RouteProbe : public Monitor, public ::testing::WithParamInterface<bool> {
 protected:
  std::string NetworkFlags() const override { return "0x20 0"; }
};

TEST_P(RouteProbe, ARouteChangeWhileDisconnectedProbesTheProbeHost) {
  const bool hostSet = GetParam();
  if (hostSet) SetProbeHost(kHost);
  StartPeer();
  States states;
  NetWorkListener* listener = api_.registerNetWorkListen(&states, &States::Call);
  EXPECT_EQ(api_.isNetWorkConnect(), 0);
  SetFlags("0x20 1");  // one route change, flags unchanged
  const auto seen = states.WaitFor(1, hostSet ? 3000ms : 600ms);
  bool probed = false;
  for (const PeerRequest& r : peer_.Requests()) probed |= r.method == "GET" && r.path == "/";
  EXPECT_EQ(probed, hostSet);
  EXPECT_EQ(seen, hostSet ? std::vector<int32_t>{2} : std::vector<int32_t>{});
  EXPECT_EQ(api_.isNetWorkConnect(), hostSet ? 1 : 0);
  api_.unRegisterNetWorkListen(&listener);
}

INSTANTIATE_TEST_SUITE_P(ProbeHost, RouteProbe, ::testing::Bool());

TEST_F(Monitor, DetachStopsAndJoinsTheMonitorForGood) {
  const size_t before = ThreadCount();
  States states;
  NetWorkListener* listener = api_.registerNetWorkListen(&states, &States::Call);
  EXPECT_GT(ThreadCount(), before);
  api_.onDetachLeave();
  EXPECT_EQ(ThreadCount(), before);
  SetFlags("0x20");
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(states.WaitFor(1, 10ms).empty());
  EXPECT_EQ(api_.isNetWorkConnect(), 1);  // the last state, and no new start
  EXPECT_EQ(ThreadCount(), before);
  api_.unRegisterNetWorkListen(&listener);
}

class RealSource : public Monitor {
 protected:
  std::string NetworkFlags() const override { return ""; }
};

TEST_F(RealSource, LoopbackOnlyIsNotConnectedAndADefaultRouteIsSeen) {
  EXPECT_EQ(api_.isNetWorkConnect(), 0);
  States states;
  NetWorkListener* listener = api_.registerNetWorkListen(&states, &States::Call);
  // A default route over a veth pair inside the sandbox's own namespace: no
  // packet can leave it, but the route table now names a way out.
  ASSERT_EQ(std::system("ip link add np0 type veth peer name np1 && ip addr add 192.0.2.1/24 dev np0 && "
                        "ip link set np1 up && ip link set np0 up && ip route add default dev np0"),
            0);
  EXPECT_EQ(states.WaitFor(1), std::vector<int32_t>{2});
  EXPECT_EQ(api_.isNetWorkConnect(), 1);
  ASSERT_EQ(std::system("ip link del np0"), 0);
  EXPECT_EQ(states.WaitFor(2), (std::vector<int32_t>{2, 1}));
  EXPECT_EQ(api_.isNetWorkConnect(), 0);
  api_.unRegisterNetWorkListen(&listener);
}

class Offline : public Monitor {
 protected:
  std::string NetworkFlags() const override { return "0x20"; }
};

TEST_F(Offline, ADownloadWaitsForTheNetworkToComeBack) {
  const fs::path source = WriteRandomFile("later.bin", 2 << 20, 21);
  Recorder log;
  DownLoadFilesInfo* h = api_.getDownLoadFullHandleByUrl(Url("later.bin").c_str(), Target("later.bin").c_str(), 3, 2, -1);
  ASSERT_NE(h, nullptr);
  api_.setDownLoadInterruptReport(h, &log, &Recorder::Status);
  bool ok = false;
  {
    BackgroundRun run(api_, h);
    std::this_thread::sleep_for(500ms);  // no server and no network yet
    StartPeer();
    SetFlags("0x40");
    ok = run.Wait();
  }
  api_.freeDownLoadHandle(&h);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(SameFiles(source, Linux("C:\\dl\\later.bin")));
  EXPECT_EQ(log.statuses, (std::vector<int32_t>{STATUS_NETWORK_DISCONNECT, STATUS_NETWORK_READY, STATUS_NORMAL}));
}

TEST_F(Offline, AStopEndsAWaitForTheNetworkWithoutLimit) {
  WriteRandomFile("never.bin", 1 << 20, 22);
  Recorder log;
  DownLoadFilesInfo* h = api_.getDownLoadFullHandleByUrl(Url("never.bin").c_str(), Target("never.bin").c_str(), 3, 2, -1);
  ASSERT_NE(h, nullptr);
  api_.setDownLoadInterruptReport(h, &log, &Recorder::Status);
  {
    BackgroundRun run(api_, h);
    std::this_thread::sleep_for(500ms);  // waiting for the network, without limit
    EXPECT_LT(run.Stop(), 1500ms);
    EXPECT_FALSE(run.Wait());
  }
  api_.freeDownLoadHandle(&h);
  EXPECT_EQ(log.statuses, std::vector<int32_t>{STATUS_NETWORK_DISCONNECT});
  EXPECT_TRUE(PartFilesLeft().empty());
}

}  // namespace
}  // namespace nptest
