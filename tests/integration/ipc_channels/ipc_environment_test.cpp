// The test binary's entry: one shared root and log for every test.
#include <gtest/gtest.h>

#include <filesystem>

#include "ipc_test_support.h"
#include "own_root_main.h"
#include "service/host/log.h"

namespace {

// The log of every test, in the binary's root.
class SharedLog : public ::testing::Environment {
 public:
  void SetUp() override {
    std::filesystem::create_directories(ipctest::LogPath().parent_path());
    InitLogging();
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Every wait of the channels runs 20 times faster (read once, before the first
  // wait). The channels' threads live as long as the process (the pipe reader
  // goes on retrying), so the process ends without its static destructors.
  vyxtest::RunTestsInOwnRoot(argc, argv, "vyx-ipc-", new SharedLog);
}
