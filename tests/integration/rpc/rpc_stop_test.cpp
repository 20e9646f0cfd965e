// The endpoint in this process: unregistering it (the service stop) ends the
// blocked listening call, ends the clients' connections, removes the socket
// file and frees the binding vector; it can then listen again.
#include <unistd.h>

#include <future>

#include "rpc_client.h"
#include "service/host/state.h"
#include "service/ipc/rpc_server.h"
#include "temp_root.h"

namespace {

class RpcEndpointStop : public vyxtest::TempRoot {
 protected:
  std::filesystem::path Socket() const { return root_ / "run" / "rpc" / "9600"; }

  // Starts listening on a thread of its own; waits until a client gets a session.
  std::future<uint32_t> Listen() {
    auto listening = std::async(std::launch::async, &StartLightingRpcServer);
    for (int i = 0; i < 500; ++i) {
      rpcpeer::Client probe(Socket());
      const uint64_t session = probe.Connected() ? probe.OpenSession() : 0;
      if (session != 0 && probe.CallStatus(1, {rpcpeer::U64(session)}) == 0) return listening;
      usleep(10000);
    }
    ADD_FAILURE() << "the endpoint never answered";
    return listening;
  }
};

TEST_F(RpcEndpointStop, UnregisterEndsListeningAndItCanListenAgain) {
  for (int round = 0; round < 2; ++round) {
    auto listening = Listen();
    EXPECT_NE(RpcBindingVector.load(), nullptr);
    // A second start while it listens is no failure.
    EXPECT_EQ(StartLightingRpcServer(), 0u);

    rpcpeer::Client client(Socket());
    const uint64_t session = client.OpenSession();
    ASSERT_NE(session, 0u);

    UnregisterLightingRpcServer();
    ASSERT_EQ(listening.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "round " << round;
    EXPECT_EQ(listening.get(), 0u);
    EXPECT_TRUE(client.EndedByServer(5000));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(Socket())));
    EXPECT_EQ(RpcBindingVector.load(), nullptr);
    EXPECT_FALSE(rpcpeer::Client(Socket()).Connected());
  }
}

TEST_F(RpcEndpointStop, StartFailsWhereNoEndpointCanBeMade) {
  // run/rpc is a file: the folder for the socket cannot be made.
  WriteFile(root_ / "run" / "rpc", "not a folder");
  EXPECT_EQ(StartLightingRpcServer(), 1720u);
  EXPECT_EQ(RpcBindingVector.load(), nullptr);
}

}  // namespace
