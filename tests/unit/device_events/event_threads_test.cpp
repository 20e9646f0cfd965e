// The listener and the worker running on their own threads on a simulated
// machine, fed through the control socket as a test or the demo plugs and
// unplugs devices. Time runs scaled (VYX_TIME_SCALE), so the worker's pauses
// are short. The threads live for the rest of the process (one test each).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "flow_recorder.h"
#include "platform/clock.h"
#include "platform/local_socket.h"
#include "platform/usb.h"
#include "records_fixture.h"
#include "service/devices/inventory/device_events.h"
#include "service/host/flow_gate.h"
#include "service/host/state.h"

namespace {

size_t QueueSize() {
  std::lock_guard<std::mutex> hold(DeviceEventQueueMutex);
  return DeviceEventQueue.size();
}

class EventThreads : public RecordsTest {
 protected:
  void SetUp() override {
    RecordsTest::SetUp();
    WriteFile(root_ / "machine" / "machine.txt", "[machine]\nname = plug test\n");
    recorder::Clear();
    BusinessModeValue = L"0";
    IsInitialized = true;
    std::thread([listener = Listener()] {
      try {
        listener();
      } catch (...) {
      }
    }).detach();
    std::thread(&ProcessDeviceEvents).detach();
    // The socket file is there from the bind, a moment before it listens.
    vyxtest::WaitFor([] { return platform::ConnectLocalSocket(platform::usb::ControlSocketPath()).IsOpen(); });
  }
  // The worker outlives the fixture: a case ends once it has logged the end of
  // every entry it took (its last line before it gives the gate back), so no
  // line of it meets the next case's log.
  void TearDown() override {
    vyxtest::WaitFor([] { return QueueSize() == 0 && !IsPlugFlowRunning.load(); });
    RecordsTest::TearDown();
  }
  // The listener thread's body (it outlives the fixture).
  virtual std::function<void()> Listener() { return &RunDeviceChangeWindow; }
  // Gives the worker time to take an entry it could run.
  static void LetWorkerLook() { std::this_thread::sleep_for(std::chrono::milliseconds(600)); }
};

TEST_F(EventThreads, PlugAndUnplugReachTheFlows) {
  ASSERT_TRUE(platform::usb::SimulatedPlug(0x2D19, 0x1A2B, 3));
  ASSERT_TRUE(recorder::WaitForCalls(1));
  EXPECT_EQ(recorder::Calls(), std::vector<std::string>{"add 2D191A2B 1 none 0"});
  EXPECT_EQ(platform::usb::PresentInstanceIds()->size(), 4u) << "the plugged device and its three functions";

  // The recorder made a record, so the removal goes to the record's flow.
  ASSERT_TRUE(platform::usb::SimulatedUnplug(0x2D19, 0x1A2B));
  ASSERT_TRUE(recorder::WaitForCalls(2));
  EXPECT_EQ(recorder::Calls()[1], "remove 2D191A2B");
  EXPECT_TRUE(platform::usb::PresentInstanceIds()->empty());

  // A foreign device: its arrival is not queued, its removal reaches the flow
  // for unrecorded devices.
  ASSERT_TRUE(platform::usb::SimulatedPlug(0x046D, 0xC52B));
  ASSERT_TRUE(platform::usb::SimulatedUnplug(0x046D, 0xC52B));
  ASSERT_TRUE(recorder::WaitForCalls(3));
  LetWorkerLook();
  EXPECT_EQ(recorder::Calls(),
            (std::vector<std::string>{"add 2D191A2B 1 none 0", "remove 2D191A2B", "remove2D19 046DC52B"}));
}

// Entries take their place when they are reported: they wait for the check
// that began before them, and an update asked for after them chooses its
// items only once their flows have run; an entry reported while the update
// runs waits for it.
TEST_F(EventThreads, EntriesRunInTheirPlaceAmongChecksAndUpdates) {
  FlowTicket check = TryBeginFlow(FlowKind::kCheck);
  ASSERT_TRUE(check);
  ASSERT_TRUE(platform::usb::SimulatedPlug(0x2D19, 0x0F3A));
  ASSERT_TRUE(platform::usb::SimulatedUnplug(0x2D19, 0x0F3A));
  ASSERT_TRUE(vyxtest::WaitFor([] { return QueueSize() == 2; }));
  LetWorkerLook();
  EXPECT_TRUE(recorder::Calls().empty()) << "the check began before them";

  FlowTicket update = TryBeginFlow(FlowKind::kAppUpdate);
  ASSERT_TRUE(update);
  std::atomic<bool> waited{false};
  std::atomic<size_t> flowsBeforeChoosing{99};
  std::thread chooser([&] {
    waited = update.WaitForEarlierFlows();
    flowsBeforeChoosing = recorder::Calls().size();
  });
  LetWorkerLook();
  EXPECT_TRUE(recorder::Calls().empty());
  check.End();
  chooser.join();
  EXPECT_TRUE(waited.load());
  EXPECT_EQ(flowsBeforeChoosing.load(), 2u) << "both entries' flows ran before the update chose its items";
  EXPECT_EQ(recorder::Calls(), (std::vector<std::string>{"add 2D190F3A 1 none 0", "remove 2D190F3A"}));

  ASSERT_TRUE(platform::usb::SimulatedPlug(0x2D19, 0x0F3A));
  ASSERT_TRUE(vyxtest::WaitFor([] { return QueueSize() == 1; }));
  LetWorkerLook();
  EXPECT_EQ(recorder::Calls().size(), 2u) << "reported after the update began: it waits for the update";
  update.End();
  ASSERT_TRUE(recorder::WaitForCalls(3));
}

// A flow that waits for a device to come back (the firmware read-back after a
// flash) wakes on the listener's arrival notice, whether or not the notice's
// entry is queued; a removal does not wake it, and without an arrival the wait
// ends at its bound.
TEST_F(EventThreads, AnArrivalNoticeWakesAWaiter) {
  struct Case {
    const char* what;
    std::function<bool()> notice;
    bool wakes;
    size_t queued;
  };
  const Case cases[] = {
      {"a maker device plugged in", [] { return platform::usb::SimulatedPlug(0x2D19, 0x1A61); }, true, 1},
      {"a device whose notices a flash suppresses",
       [] {
         SuppressDeviceEvents = true;
         FirmwareIdList.Set({"2D19FA01"});
         return platform::usb::SimulatedPlug(0x2D19, 0xFA01);
       },
       true, 0},
      {"a foreign device", [] { return platform::usb::SimulatedPlug(0x046D, 0xC52B); }, true, 0},
      {"a removal", [] { return platform::usb::SimulatedUnplug(0x2D19, 0x1A61); }, false, 1},
  };
  FlowTicket update = TryBeginFlow(FlowKind::kAppUpdate);  // holds the queued entries back
  ASSERT_TRUE(update);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearDeviceEvents();
    const uint64_t seen = UsbArrivalsSeen();
    // The bound: long enough that only the notice can end a wait that wakes.
    const uint64_t bound = c.wakes ? platform::ProgramMsFor(30000) : platform::ProgramMsFor(500);
    std::future<bool> woke = std::async(std::launch::async, [seen, bound] { return WaitForUsbArrival(seen, bound); });
    ASSERT_TRUE(c.notice());
    EXPECT_EQ(woke.get(), c.wakes);
    EXPECT_EQ(UsbArrivalsSeen() != seen, c.wakes);
    EXPECT_EQ(QueueSize(), c.queued);
    SuppressDeviceEvents = false;
  }
  // Nothing left for the worker to take once the slot is free: it outlives
  // the test, and the queue does not outlive the process's exit.
  ClearDeviceEvents();
  update.End();
}

// A plug flow that throws ends with a log line that names its event's device;
// the worker goes on with the next entry.
TEST_F(EventThreads, AFailingFlowLeavesTheWorkerRunning) {
  const size_t mark = LogMark();
  ASSERT_TRUE(platform::usb::SimulatedPlug(0x2D19, 0xDEAD));
  ASSERT_TRUE(recorder::WaitForCalls(1));
  ASSERT_TRUE(platform::usb::SimulatedPlug(0x2D19, 0x1A2B));
  ASSERT_TRUE(recorder::WaitForCalls(2));
  EXPECT_EQ(recorder::Calls(), (std::vector<std::string>{"add 2D19DEAD failed", "add 2D191A2B 1 none 0"}));
  EXPECT_NE(LogSince(mark).find("[DeviceChange] The flow of 1_2D19DEAD ended by an error: the device does not answer"),
            std::string::npos)
      << LogSince(mark);
}

// A turn of the worker that throws, out of the gate's turn or out of the
// pause after a flow, is logged; the worker goes on and runs the next entry.
std::atomic<bool> turnThrows{false};
std::atomic<bool> pauseThrows{false};

TEST_F(EventThreads, ATurnThatThrowsLeavesTheWorkerRunning) {
  SetFlowGateTestHook([](FlowKind kind) {
    if (kind == FlowKind::kPlugFlow && turnThrows.exchange(false)) throw std::runtime_error("the turn broke");
  });
  platform::SetSleeper([](uint64_t ms) {
    if (ms == 500 && pauseThrows.exchange(false)) throw std::runtime_error("the pause broke");
    std::this_thread::sleep_for(std::chrono::milliseconds(platform::ScaledMs(ms)));
  });
  // A check holds the entries back while the notices are answered, so the
  // faults come in the worker's turns only.
  const size_t mark = LogMark();
  FlowTicket check = TryBeginFlow(FlowKind::kCheck);
  ASSERT_TRUE(check);
  ASSERT_TRUE(platform::usb::SimulatedPlug(0x2D19, 0x1A2B));
  ASSERT_TRUE(vyxtest::WaitFor([] { return QueueSize() == 1; }));
  turnThrows = true;
  check.End();
  ASSERT_TRUE(recorder::WaitForCalls(1)) << LogSince(mark);
  EXPECT_FALSE(turnThrows.load());

  check = TryBeginFlow(FlowKind::kCheck);
  ASSERT_TRUE(check);
  ASSERT_TRUE(platform::usb::SimulatedPlug(0x2D19, 0x0F3A));
  ASSERT_TRUE(platform::usb::SimulatedPlug(0x2D19, 0x0F3B));
  ASSERT_TRUE(vyxtest::WaitFor([] { return QueueSize() == 2; }));
  pauseThrows = true;
  check.End();
  ASSERT_TRUE(recorder::WaitForCalls(3)) << LogSince(mark);
  EXPECT_FALSE(pauseThrows.load());
  SetFlowGateTestHook(nullptr);
  platform::SetSleeper({});
  EXPECT_EQ(recorder::Calls(),
            (std::vector<std::string>{"add 2D191A2B 1 none 0", "add 2D190F3A 1 none 0", "add 2D190F3B 1 none 0"}));
  const std::string log = LogSince(mark);
  for (const char* line : {"[DeviceChange] The event worker's turn ended by an error: the turn broke",
                           "[DeviceChange] The event worker's turn ended by an error: the pause broke"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
}

// No worker to run the entries (it ended): a check asked for after a reported
// plug goes on at once instead of waiting its bound, the queue is emptied
// with an error line, and later notices take no place.
class NoEventWorker : public RecordsTest {};

TEST_F(NoEventWorker, ACheckAfterAReportedPlugDoesNotWaitForAWorkerThatEnded) {
  std::optional<EventWorkerScope> worker(std::in_place);  // stands in for ProcessDeviceEvents
  PushDeviceEvent(L"1_2D191A2B");
  ASSERT_EQ(QueueSize(), 1u);
  FlowTicket check = TryBeginFlow(FlowKind::kCheck);
  ASSERT_TRUE(check);
  std::future<bool> waited = std::async(std::launch::async, [&check] { return check.WaitForEarlierFlows(); });
  EXPECT_EQ(waited.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
      << "the entry was reported before the check";
  const size_t mark = LogMark();
  worker.reset();
  // The check's bound is 10 minutes of program time (30 s here): far beyond this guard.
  ASSERT_EQ(waited.wait_for(std::chrono::seconds(3)), std::future_status::ready);
  EXPECT_TRUE(waited.get());
  check.End();
  EXPECT_EQ(QueueSize(), 0u);
  EXPECT_NE(LogSince(mark).find("[error]\t[DeviceChange] The event worker ended: 1 queued entries dropped"),
            std::string::npos)
      << LogSince(mark);

  PushDeviceEvent(L"0_2D191A2B");
  EXPECT_EQ(QueueSize(), 0u);
  EXPECT_NE(LogSince(mark).find("[DeviceChange] No event worker runs: 0_2D191A2B dropped"), std::string::npos)
      << LogSince(mark);
  FlowTicket next = TryBeginFlow(FlowKind::kCheck);
  ASSERT_TRUE(next);
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_TRUE(next.WaitForEarlierFlows());
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1));
}

// A notice whose handling throws is logged with its device; the listener
// answers it and goes on with the next notice.
class ThrowingNotice : public EventThreads {
 protected:
  std::function<void()> Listener() override {
    return [] {
      RunDeviceChangeListener([](uint32_t event, const std::wstring& interfacePath) {
        if (interfacePath.find(L"PID_DEAD") != std::wstring::npos) {
          throw std::runtime_error("the record file is locked");
        }
        DeviceChangeWndProc(event, interfacePath);
      });
    };
  }
};

TEST_F(ThrowingNotice, LeavesTheListenerRunning) {
  const size_t mark = LogMark();
  EXPECT_TRUE(platform::usb::SimulatedPlug(0x2D19, 0xDEAD));
  ASSERT_TRUE(platform::usb::SimulatedPlug(0x2D19, 0x1A2B));
  ASSERT_TRUE(recorder::WaitForCalls(1));
  EXPECT_EQ(recorder::Calls(), std::vector<std::string>{"add 2D191A2B 1 none 0"});
  EXPECT_NE(LogSince(mark).find("[DeviceChange] The notice of \\\\?\\USB#VID_2D19&PID_DEAD#"),
            std::string::npos)
      << LogSince(mark);
  EXPECT_NE(LogSince(mark).find("ended by an error: the record file is locked"), std::string::npos) << LogSince(mark);
}

TEST_F(EventThreads, BadControlRequestsAreRefused) {
  const char* requests[] = {"plug\n", "plug 2D19\n", "eject 2D19 1A2B\n", "plug 2D19 1A2B many\n",
                            "plug 12345 1A2B\n", "\n"};
  for (const char* request : requests) {
    SCOPED_TRACE(request);
    platform::SocketConnection connection = platform::ConnectLocalSocket(platform::usb::ControlSocketPath());
    ASSERT_TRUE(connection.IsOpen());
    ASSERT_EQ(connection.Send(request, std::strlen(request), 5000), platform::SocketIo::Ok);
    char answer[6] = {};
    ASSERT_EQ(connection.Receive(answer, 5, 5000), platform::SocketIo::Ok);
    EXPECT_EQ(std::string(answer), "error");
  }
  // A client that goes away without a line does not stop the listener.
  { platform::SocketConnection silent = platform::ConnectLocalSocket(platform::usb::ControlSocketPath()); }
  ASSERT_TRUE(platform::usb::SimulatedPlug(0x2D19, 0x1A2B));
  ASSERT_TRUE(recorder::WaitForCalls(1));
  EXPECT_EQ(recorder::Calls(), std::vector<std::string>{"add 2D191A2B 1 none 0"});
}

}  // namespace
