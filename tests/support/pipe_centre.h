// The fake control centre (tests/peers/control_centre_pipe.h) with the
// agent's real pipe client connected to it and the request handlers
// registered (InstallRequestHandlers). The client runs on a detached
// thread for the rest of the process, as in the agent; once the centre is
// stopped it goes on retrying, and a later centre (the next suite's) finds it
// connecting again. There is only ever one client, as in the agent: two
// readers would share the one pipe slot and replace each other's pipe. For programs that link the service libraries
// and include tests/peers.
#pragma once
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "control_centre_pipe.h"
#include "service/host/state.h"
#include "service/ipc/pipe_client.h"
#include "service/workers/request_table.h"

namespace vyxtest {

// Starts `centre`, lets the pipe client start (as after the recovery run) the
// first time, and waits up to 20 s until the client is connected to it.
inline ::testing::AssertionResult ConnectPipeClient(peers::ControlCentrePipe& centre) {
  if (!centre.Start()) return ::testing::AssertionFailure() << "the fake control centre did not start";
  IsRecoveryDone = true;
  InstallRequestHandlers();
  static std::once_flag clientStarted;
  std::call_once(clientStarted, [] { std::thread(&StartPipeClient).detach(); });
  if (!WaitFor([&] { return PipeConnected.load() && centre.Connections() >= 1; })) {
    return ::testing::AssertionFailure() << "the pipe client did not connect to the fake control centre";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace vyxtest
