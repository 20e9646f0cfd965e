// The entry of a test program whose process-wide pieces (the pipe client, the
// log) live as long as the process: one temporary root and log for the whole
// binary, removed at the end, and an exit without static destructors since
// such a thread may still be running.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace vyxtest {

// Runs every test in a fresh root named after `prefix`, inside `environment`
// when one is given (it is set up once the root exists); never returns. The
// time scale is the program's declared one (vyx_test_time_scale).
[[noreturn]] inline void RunTestsInOwnRoot(int argc, char** argv, const std::string& prefix,
                                           ::testing::Environment* environment = nullptr) {
  std::random_device seed;
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / (prefix + std::to_string(seed()) + "-" + std::to_string(seed()));
  std::filesystem::create_directories(root);
  // Open to every user, as a machine's own root is.
  std::filesystem::permissions(root, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                         std::filesystem::perms::others_exec);
  setenv("VYX_ROOT", root.c_str(), 1);
  ::testing::InitGoogleTest(&argc, argv);
  if (environment != nullptr) ::testing::AddGlobalTestEnvironment(environment);
  int result = RUN_ALL_TESTS();
  std::error_code error;
  std::filesystem::remove_all(root, error);
#if defined(__SANITIZE_ADDRESS__)
  if (__lsan_do_recoverable_leak_check() != 0 && result == 0) result = 1;
#endif
  std::fflush(nullptr);
  std::_Exit(result);
}

}  // namespace vyxtest
