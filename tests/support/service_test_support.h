// Shared by the service tests: a fresh system root per test (VYX_ROOT), and a
// way to run the built programs and collect what they print.
#pragma once
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/scm.h"
#include "platform/text.h"

namespace servicetest {

inline std::filesystem::path BinDir() { return VYX_BIN_DIR; }

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

struct Output {
  int exitCode = -1;
  std::string text;  // standard output and error together
};

class TempRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device seed;
    root_ = std::filesystem::temp_directory_path() /
            ("vyx-service-" + std::to_string(seed()) + "-" + std::to_string(seed()));
    std::filesystem::create_directories(root_);
    setenv("VYX_ROOT", root_.c_str(), 1);
    // Every wait of these tests and of the programs they start runs 20 times
    // faster (read once per process, so set before the first wait).
    setenv("VYX_TIME_SCALE", "0.05", 0);
    platform::ini::ClearCache();
  }
  void TearDown() override {
    // Services a test left running end with it.
    for (const std::wstring& name : platform::scm::ListServices()) {
      platform::scm::Status status;
      if (platform::scm::QueryStatus(name, status) == 0 && status.processId != 0) {
        kill(-static_cast<pid_t>(status.processId), SIGKILL);
        kill(static_cast<pid_t>(status.processId), SIGKILL);
      }
    }
    platform::ini::ClearCache();
    std::error_code error;
    std::filesystem::remove_all(root_, error);
    unsetenv("VYX_ROOT");
  }

  // Runs a program (a Linux path) and waits at most `timeoutMs` of program time.
  Output Run(const std::filesystem::path& program, const std::vector<std::string>& args,
             uint32_t timeoutMs = 60000) {
    const std::filesystem::path capture = root_ / ("capture-" + std::to_string(++captures_) + ".txt");
    platform::process::SpawnOptions options;
    options.outputFile = capture;
    options.nullInput = true;
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    platform::process::Child child = platform::process::Spawn(program, argv, options);
    Output out;
    if (!child.Started()) return out;
    if (!child.Wait(timeoutMs)) child.KillGroup();
    out.exitCode = child.ExitCode();
    out.text = ReadFile(capture);
    return out;
  }
  Output Tool(const std::string& name, const std::vector<std::string>& args) { return Run(BinDir() / name, args); }

  // Links a built program into the root under a Windows path; returns the link.
  std::filesystem::path Install(const std::string& builtName, const std::wstring& windowsPath) {
    const std::filesystem::path target = platform::MapWindowsPath(std::wstring_view(windowsPath));
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::create_symlink(BinDir() / builtName, target);
    return target;
  }

  std::filesystem::path root_;
  int captures_ = 0;
};

}  // namespace servicetest
