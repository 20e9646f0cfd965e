// Helpers of the SMBus tests: a temporary system root holding a simulated
// machine (built from scenario text, with the simulated driver installed),
// the records it leaves (the bus transactions, the driver calls), and a way
// to run a case in a fresh process, since what the library learns about the
// hardware is kept once per process.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "kvio.h"
#include "platform/clock.h"
#include "scenario.h"

namespace smbustest {

namespace fs = std::filesystem;

inline std::vector<std::string> Lines(const fs::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

class Root {
 public:
  Root() {
    char tmpl[] = "/tmp/vyx-smbus-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) std::abort();
    root_ = tmpl;
    setenv("VYX_ROOT", root_.c_str(), 1);
  }
  ~Root() {
    kvio::Uninitialize();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  Root(const Root&) = delete;
  Root& operator=(const Root&) = delete;

  // Builds the machine of this scenario text (a [machine] name is added) and
  // binds the driver to it. Bus transactions go to smbus.txt (hosts that say
  // "trace = smbus.txt"), driver calls to kvio.txt.
  bool Machine(const std::string& text, bool driverTrace = false) {
    kvio::Uninitialize();
    seenCalls_ = 0;
    const fs::path scenario = root_ / "test.scenario";
    std::ofstream(scenario) << "[machine]\nname = test machine\n\n"
                            << text << (driverTrace ? "\n[driver]\ntrace = kvio.txt\n" : "");
    std::vector<std::string> errors;
    const bool ok = sim::BuildMachineFolder(scenario, root_, SIM_KVIO_PATH, errors);
    for (const auto& e : errors) ADD_FAILURE() << e;
    return ok && kvio::Initialize();
  }
  // The bus transactions since the last call.
  std::vector<std::string> Wire() {
    auto lines = Lines(root_ / "machine" / "smbus.txt");
    fs::remove(root_ / "machine" / "smbus.txt");
    return lines;
  }
  // The driver calls since the last call (the driver keeps its file open).
  std::vector<std::string> DriverCalls() {
    auto lines = Lines(root_ / "machine" / "kvio.txt");
    const size_t seen = std::min(seenCalls_, lines.size());
    seenCalls_ = lines.size();
    return std::vector<std::string>(lines.begin() + static_cast<long>(seen), lines.end());
  }
  const fs::path& path() const { return root_; }

 private:
  fs::path root_;
  size_t seenCalls_ = 0;
};

// Runs `body` in a child process (fresh once-per-process answers) and fails
// the test when the child reported a failure or died.
inline void InFreshProcess(const std::function<void()>& body) {
  std::fflush(stdout);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    body();
    std::fflush(stdout);
    _exit(testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the case failed in its process (status " << status << ")";
}

// Records every sleep instead of waiting, while it lives.
class RecordingSleeper {
 public:
  RecordingSleeper() {
    platform::SetSleeper([this](uint64_t ms) { sleeps.push_back(ms); });
  }
  ~RecordingSleeper() { platform::SetSleeper({}); }
  uint64_t Total() const {
    uint64_t t = 0;
    for (auto s : sleeps) t += s;
    return t;
  }
  std::vector<uint64_t> sleeps;
};

}  // namespace smbustest
