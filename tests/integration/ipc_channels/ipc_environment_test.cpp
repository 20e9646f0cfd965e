// The test binary's entry: one shared root and log for every test.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "ipc_test_support.h"
#include "service/host/log.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

class SharedRoot : public ::testing::Environment {
 public:
  void SetUp() override {
    std::random_device seed;
    root_ = std::filesystem::temp_directory_path() / ("vyx-ipc-" + std::to_string(seed()));
    std::filesystem::create_directories(root_);
    setenv("VYX_ROOT", root_.c_str(), 1);
    std::filesystem::create_directories(ipctest::LogPath().parent_path());
    InitLogging();
  }
  void TearDown() override {
    std::error_code error;
    std::filesystem::remove_all(root_, error);
  }

 private:
  std::filesystem::path root_;
};

}  // namespace

int main(int argc, char** argv) {
  // Every wait of the channels runs 20 times faster (read once, before the first wait).
  setenv("VYX_TIME_SCALE", "0.05", 1);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new SharedRoot);
  int result = RUN_ALL_TESTS();
  // The channels' threads live as long as the process (the pipe reader goes on
  // retrying), so the process must not run its static destructors under them:
  // it ends here, after the leak check that exit would have run.
#if defined(__SANITIZE_ADDRESS__)
  if (__lsan_do_recoverable_leak_check() != 0 && result == 0) result = 1;
#endif
  std::fflush(nullptr);
  std::_Exit(result);
}
