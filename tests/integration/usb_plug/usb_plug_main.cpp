// The USB plug tests' entry: one root and log for the whole binary, since
// the pipe client started by a test lives as long as the process.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "service/host/log.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

int main(int argc, char** argv) {
  // A second of the flows is 20 ms here: the 120 s rescan wait takes 2.4 s.
  setenv("VYX_TIME_SCALE", "0.02", 1);
  std::random_device seed;
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("vyx-usbplug-" + std::to_string(seed()) + "-" + std::to_string(seed()));
  std::filesystem::create_directories(root);
  setenv("VYX_ROOT", root.c_str(), 1);
  ::testing::InitGoogleTest(&argc, argv);
  int result = RUN_ALL_TESTS();
  std::error_code error;
  std::filesystem::remove_all(root, error);
  // The pipe client's thread goes on retrying: end without static destructors.
#if defined(__SANITIZE_ADDRESS__)
  if (__lsan_do_recoverable_leak_check() != 0 && result == 0) result = 1;
#endif
  std::fflush(nullptr);
  std::_Exit(result);
}
