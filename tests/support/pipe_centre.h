// The fake control centre (tests/peers/control_centre_pipe.h) with the
// agent's real pipe client connected to it and the request handlers
// registered (InstallRequestHandlers). The client runs on a detached
// thread for the rest of the process, as in the agent; once the centre is
// stopped it goes on retrying. For programs that link the service libraries
// and include tests/peers.
#pragma once
#include <gtest/gtest.h>

#include <thread>

#include "control_centre_pipe.h"
#include "service/host/state.h"
#include "service/ipc/pipe_client.h"
#include "service/workers/request_table.h"

namespace vyxtest {

// Starts `centre`, lets the pipe client start (as after the recovery run) and
// waits up to 20 s until the client is connected to it.
inline ::testing::AssertionResult ConnectPipeClient(peers::ControlCentrePipe& centre) {
  if (!centre.Start()) return ::testing::AssertionFailure() << "the fake control centre did not start";
  IsRecoveryDone = true;
  InstallRequestHandlers();
  std::thread(&StartPipeClient).detach();
  if (!WaitFor([&] { return PipeConnected.load() && centre.Connections() >= 1; })) {
    return ::testing::AssertionFailure() << "the pipe client did not connect to the fake control centre";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace vyxtest
