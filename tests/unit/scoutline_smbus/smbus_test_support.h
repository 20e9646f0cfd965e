// Helpers of the SMBus tests: a temporary system root holding a simulated
// machine (built from scenario text, with the simulated driver installed),
// the records it leaves (the bus transactions, the driver calls), and a way
// to run a case in a process of its own, since what the library learns about
// the hardware is kept once per process.
#pragma once
#include <gtest/gtest.h>
#include <spawn.h>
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

#include "machine_root.h"
#include "platform/clock.h"
#include "scoutline/access/kvio.h"

extern char** environ;

namespace smbustest {

namespace fs = std::filesystem;

using sim::Lines;

// A fresh VYX_ROOT (machine_root.h); the driver binding is released before a
// new machine is built and when the root goes.
class Root : public sim::MachineRoot {
 public:
  Root() : sim::MachineRoot(false) {}
  ~Root() { kvio::Uninitialize(); }

  // Builds the machine of this scenario text (a [machine] name is added) and
  // binds the driver to it. Bus transactions go to smbus.txt (hosts that say
  // "trace = smbus.txt"), driver calls to kvio.txt.
  bool Machine(const std::string& text, bool driverTrace = false) {
    kvio::Uninitialize();
    seenCalls_ = 0;
    const auto errors = BuildText("[machine]\nname = test machine\n\n" + text +
                                      (driverTrace ? "\n[driver]\ntrace = kvio.txt\n" : ""),
                                  SIM_KVIO_PATH);
    for (const auto& e : errors) ADD_FAILURE() << e;
    return errors.empty() && kvio::Initialize();
  }
  // The bus transactions since the last call.
  std::vector<std::string> Wire() {
    auto lines = Lines(machine() / "smbus.txt");
    fs::remove(machine() / "smbus.txt");
    return lines;
  }
  // The driver calls since the last call (the driver keeps its file open).
  std::vector<std::string> DriverCalls() {
    auto lines = Lines(machine() / "kvio.txt");
    const size_t seen = std::min(seenCalls_, lines.size());
    seenCalls_ = lines.size();
    return std::vector<std::string>(lines.begin() + static_cast<long>(seen), lines.end());
  }

 private:
  size_t seenCalls_ = 0;
};

// Runs one hidden test of this program ("Suite.DISABLED_Name") in a process of
// its own, started on the current root, so that everything the library
// learns once per process (the processor, the firmware-table call, the hosts
// found) comes from this machine. The case number is handed over in
// SMBUS_TEST_CASE; CaseNumber() reads it back.
inline void RunInOwnProcess(const std::string& test, int caseNumber) {
  setenv("SMBUS_TEST_CASE", std::to_string(caseNumber).c_str(), 1);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  std::vector<std::string> args = {self, "--gtest_filter=" + test, "--gtest_also_run_disabled_tests"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << test << " case " << caseNumber << " failed in its process";
}

// The driver bound for a scope (given back before the process ends, as the
// library's exports do).
struct BoundDriver {
  BoundDriver() : ok(kvio::Initialize()) {}
  ~BoundDriver() { kvio::Uninitialize(); }
  BoundDriver(const BoundDriver&) = delete;
  BoundDriver& operator=(const BoundDriver&) = delete;
  bool ok;
};

inline int CaseNumber() {
  const char* text = getenv("SMBUS_TEST_CASE");
  return text ? std::atoi(text) : -1;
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
