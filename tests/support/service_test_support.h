// Shared by the service tests: a fresh system root per test, and a way to run
// the built programs and collect what they print. The waits follow each test
// program's declared time scale (vyx_test_time_scale).
#pragma once
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/scm.h"
#include "platform/text.h"
#include "program_runs.h"
#include "real_time.h"
#include "temp_root.h"

namespace servicetest {

using vyxtest::ReadFile;
using vyxtest::WriteFile;

inline std::filesystem::path BinDir() { return VYX_BIN_DIR; }

struct Output {
  int exitCode = -1;
  std::string text;  // standard output and error together
};

class TempRoot : public vyxtest::TempRoot {
 protected:
  void TearDown() override {
    // Services a test left running end with it.
    for (const std::wstring& name : platform::scm::ListServices()) {
      platform::scm::Status status;
      if (platform::scm::QueryStatus(name, status) == 0 && status.processId != 0) {
        kill(-static_cast<pid_t>(status.processId), SIGKILL);
        kill(static_cast<pid_t>(status.processId), SIGKILL);
      }
    }
    // So do the programs those started in process groups of their own (an
    // installer of an agent killed while it ran), before the root goes.
    EXPECT_TRUE(vyxtest::EndProgramsInRoot(root_)) << "programs still run in " << root_;
    vyxtest::TempRoot::TearDown();
  }
  // Runs a program (a Linux path), with `environment` added to the test's,
  // and waits at most `timeoutMs` of program time, by default a minute of
  // real time: a hang guard, not a measure.
  Output Run(const std::filesystem::path& program, const std::vector<std::string>& args,
             uint32_t timeoutMs = platform::ProgramMsFor(60000), const std::vector<std::string>& environment = {}) {
    const std::filesystem::path capture = root_ / ("capture-" + std::to_string(++captures_) + ".txt");
    platform::process::SpawnOptions options;
    options.environment = environment;
    options.outputFile = capture;
    options.nullInput = true;
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    platform::process::Child child = platform::process::Spawn(program, argv, options);
    Output out;
    if (!child.Started()) return out;
    if (!child.Wait(timeoutMs)) child.KillGroup();
    out.exitCode = child.ExitCode();
    out.text = vyxtest::ReadFile(capture);
    return out;
  }
  // The test's own tools (vyxreg, vyxsc...): the test's hands.
  Output Tool(const std::string& name, const std::vector<std::string>& args) { return Run(BinDir() / name, args); }

  // Links a built program into the root under a Windows path; returns the link.
  std::filesystem::path Install(const std::string& builtName, const std::wstring& windowsPath) {
    const std::filesystem::path target = platform::MapWindowsPath(std::wstring_view(windowsPath));
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::create_symlink(BinDir() / builtName, target);
    return target;
  }

  int captures_ = 0;
};

}  // namespace servicetest
