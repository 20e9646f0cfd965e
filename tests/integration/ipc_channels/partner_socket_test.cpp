// The partner socket with a real partner app: the check answer, the download
// notice, the closing notice, the fallback port and the lock.
#include <gtest/gtest.h>

#include <thread>

#include "ipc_test_support.h"
#include "partner_app.h"
#include "platform/clock.h"
#include "platform/tcp_socket.h"
#include "service/host/state.h"
#include "service/ipc/partner_socket.h"

namespace {

using ipctest::WaitFor;
using peers::Notice;
using peers::PartnerApp;

const Notice kCheckAnswer = {0x82, 0x01, 0x02, 0x00, 0, 0, 0, 0};
const Notice kDownloadNotice = {0x82, 0x01, 0x04, 0x02, 0, 0, 0, 0};
const Notice kClosingNotice = {0x82, 0x01, 0x07, 0x00, 0, 0, 0, 0};

class PartnerSocketTest : public ::testing::Test {
 protected:
  void TearDown() override {
    PartnerSocket.ClosePartner();
    EXPECT_TRUE(WaitFor([]() { return PartnerSocket.Port() == 0; }));
    SuppressPartnerDownloadNotice = true;
  }
};

TEST_F(PartnerSocketTest, PartnerHearsTheCheckAnswerThenTheDownloadThenTheClosing) {
  SuppressPartnerDownloadNotice = false;
  PartnerSocket.Start();
  ASSERT_TRUE(WaitFor([]() { return PartnerSocket.Port() == 13011; }));
  PartnerApp app;
  ASSERT_TRUE(app.Connect(13011));
  // Timed from the request: a time taken after reading the answer would
  // shrink by however long a loaded machine kept this thread from running.
  const uint64_t asked = platform::TickMs();
  ASSERT_TRUE(app.SendRequest());
  auto notice = app.Receive();
  ASSERT_TRUE(notice);
  EXPECT_EQ(*notice, kCheckAnswer);
  notice = app.Receive();
  ASSERT_TRUE(notice);
  EXPECT_EQ(*notice, kDownloadNotice);
  EXPECT_GE(platform::TickMs() - asked, 900u);  // about a second after the request

  PartnerSocket.ClosePartner();
  notice = app.Receive();
  ASSERT_TRUE(notice);
  EXPECT_EQ(*notice, kClosingNotice);
  // The listener has ended: nobody answers on the port any more.
  EXPECT_TRUE(WaitFor([]() { return !platform::ConnectTcp(13011).IsOpen(); }));
}

TEST_F(PartnerSocketTest, SuppressedDownloadNoticeAndAShortRequest) {
  SuppressPartnerDownloadNotice = true;
  PartnerSocket.Start();
  ASSERT_TRUE(WaitFor([]() { return PartnerSocket.Port() == 13011; }));
  PartnerApp app;
  ASSERT_TRUE(app.Connect(13011));
  ASSERT_TRUE(app.SendRequest());
  auto notice = app.Receive();
  ASSERT_TRUE(notice);
  EXPECT_EQ(*notice, kCheckAnswer);
  EXPECT_FALSE(app.Receive(2000));

  // A partner that sends fewer than 4 bytes gets no check answer but still
  // the download notice.
  SuppressPartnerDownloadNotice = false;
  PartnerApp shy;
  ASSERT_TRUE(shy.Connect(13011));
  ASSERT_TRUE(shy.SendRequest(2));
  notice = shy.Receive();
  ASSERT_TRUE(notice);
  EXPECT_EQ(*notice, kDownloadNotice);
}

TEST_F(PartnerSocketTest, TakesTheFallbackPortWhenTheFirstIsTaken) {
  platform::TcpListener other;
  ASSERT_EQ(other.Listen(13011, 1), 0);
  PartnerSocket.Start();
  EXPECT_TRUE(WaitFor([]() { return PartnerSocket.Port() == 13012; }));
  PartnerApp app;
  ASSERT_TRUE(app.Connect(13012));
  ASSERT_TRUE(app.SendRequest());
  auto notice = app.Receive();
  ASSERT_TRUE(notice);
  EXPECT_EQ(*notice, kCheckAnswer);
}

TEST_F(PartnerSocketTest, WithBothPortsTakenTheListenerEnds) {
  platform::TcpListener first, second;
  ASSERT_EQ(first.Listen(13011, 1), 0);
  ASSERT_EQ(second.Listen(13012, 1), 0);
  PartnerSocket.Start();
  EXPECT_EQ(PartnerSocket.Port(), 0);
  PartnerSocket.ClosePartner();  // nothing to close: no notice, no failure
}

TEST_F(PartnerSocketTest, StartThenCloseAtOnceLeavesNoListener) {
  SuppressPartnerDownloadNotice = true;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    PartnerSocket.Start();
    EXPECT_EQ(PartnerSocket.Port(), 13011);  // bound by the time Start returns
    PartnerSocket.ClosePartner();
    // Closed and its thread ended by the time ClosePartner returns.
    EXPECT_EQ(PartnerSocket.Port(), 0);
    EXPECT_FALSE(platform::ConnectTcp(13011).IsOpen());
    EXPECT_FALSE(platform::ConnectTcp(13012).IsOpen());
  }
  // A partner in hand does not keep the listener either.
  PartnerSocket.Start();
  PartnerApp app;
  ASSERT_TRUE(app.Connect(13011));
  ASSERT_TRUE(app.SendRequest());
  auto notice = app.Receive();
  ASSERT_TRUE(notice);
  EXPECT_EQ(*notice, kCheckAnswer);
  PartnerSocket.ClosePartner();
  EXPECT_FALSE(platform::ConnectTcp(13011).IsOpen());
}

TEST_F(PartnerSocketTest, CloseBeforeAnyStartDoesNothing) {
  SocketToUI::Socket4Uwp own;
  own.ClosePartner();
  EXPECT_EQ(own.Port(), 0);
}

TEST(PartnerLock, TimedLockGivesUpOnALockHeldElsewhere) {
  SocketToUI::LLock lock;
  std::atomic<bool> held{false}, release{false};
  std::thread holder([&]() {
    lock.Lock();
    held = true;
    while (!release) std::this_thread::yield();
    lock.Unlock();
  });
  ASSERT_TRUE(WaitFor([&]() { return held.load(); }));
  EXPECT_FALSE(lock.TimedLock(0));
  const uint64_t start = platform::TickMs();
  EXPECT_FALSE(lock.TimedLock(200));
  EXPECT_GE(platform::TickMs() - start, 200u);
  release = true;
  holder.join();
  EXPECT_TRUE(lock.TimedLock(0));
  EXPECT_TRUE(lock.TimedLock(0));  // the owner may take it again
  lock.Unlock();
  lock.Unlock();
}

}  // namespace
