// The agent program started in console mode by the tests that run it whole.
// Until the test ends it, a watch waits for its end: an agent that ends first
// (a crash, a sanitizer's report, an exit of its own) gets its exit status or
// signal and the last lines of its output and of its log printed at once on
// the test's standard error, so a test that then waits in vain for it still
// says why it ended.
#pragma once
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace vyxtest {

// Where the first sanitizer report in a program's output starts (the test
// builds run the agent under the address and undefined-behaviour sanitizers,
// or under ThreadSanitizer), or npos when there is none.
inline size_t SanitizerReportAt(const std::string& output) {
  size_t first = std::string::npos;
  for (const char* report : {"AddressSanitizer", "runtime error:", "LeakSanitizer", "ThreadSanitizer"}) {
    first = std::min(first, output.find(report));
  }
  return first;
}
// The report and what follows it, for a failure message.
inline std::string SanitizerReport(const std::string& output) {
  const size_t at = SanitizerReportAt(output);
  return at == std::string::npos ? std::string() : output.substr(at, 6000);
}

// How a program ended, as a status of waitid or waitpid says it: "exit status
// 66", "signal SIGSEGV (11)".
inline std::string EndText(bool signalled, int number) {
  if (!signalled) return "exit status " + std::to_string(number);
  const char* name = ::sigabbrev_np(number);
  return "signal " + (name ? "SIG" + std::string(name) + " (" + std::to_string(number) + ")" : std::to_string(number));
}

// The last `count` lines of a file, or, when a sanitizer's report starts
// before them, everything from the report's line on: the report says why the
// program ended, and nothing follows it.
inline std::string LastLines(const std::filesystem::path& file, size_t count) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  if (in) bytes << in.rdbuf();
  const std::string text = bytes.str();
  size_t from = text.size();
  for (size_t lines = 0; lines < count && from > 0; ++lines) {
    const size_t newline = from >= 2 ? text.rfind('\n', from - 2) : std::string::npos;
    from = newline == std::string::npos ? 0 : newline + 1;
  }
  const size_t report = SanitizerReportAt(text);
  if (report < from) {
    const size_t newline = text.rfind('\n', report);
    from = newline == std::string::npos ? 0 : newline + 1;
  }
  return text.substr(from);
}

// Who ends the agent: the test (an end before that is told), or the agent
// itself, which the test waits for.
enum class AgentEnd { kByTheTest, kByItself };

// What the watch tells is printed by the time the ConsoleAgent is gone.
class ConsoleAgent {
 public:
  // Lines shown of the agent's output and of its log.
  static constexpr size_t kOutputLines = 40;
  static constexpr size_t kLogLines = 20;

  ConsoleAgent() = default;
  // Watches `child`, which prints into `output` and logs into `log`.
  ConsoleAgent(platform::process::Child child, std::filesystem::path output, std::filesystem::path log,
               AgentEnd end = AgentEnd::kByTheTest)
      : child_(std::move(child)) {
    if (child_.Started() && end == AgentEnd::kByTheTest) {
      watch_ = Watch::Start(child_.Pid(), std::move(output), std::move(log));
    }
  }

  bool Started() const { return child_.Started(); }
  pid_t Pid() const { return child_.Pid(); }
  bool Ended() const { return child_.Ended(); }
  int ExitCode() const { return child_.ExitCode(); }
  bool Signalled() const { return child_.Signalled(); }
  // As platform::process::Child::Wait; an end found here that the test did
  // not cause is told.
  bool Wait(uint32_t timeoutMs) {
    const bool ended = child_.Wait(timeoutMs);
    if (ended && watch_) {
      // A child reaped elsewhere has lost its code; a signal's is 128 + its number.
      const int code = child_.ExitCode();
      const bool signalled = child_.Signalled();
      watch_->Tell(code < 0 ? std::string("its status is lost") : EndText(signalled, signalled ? code - 128 : code));
    }
    return ended;
  }
  // The test ends the agent: `signal` to the agent itself, or SIGKILL to its
  // whole process group and the agent reaped. An end that came before is told.
  void Signal(int signal) {
    Ending();
    if (Started() && !Ended()) ::kill(child_.Pid(), signal);
  }
  void KillGroup() {
    Ending();
    child_.KillGroup();
  }

 private:
  // The watch's thread sleeps in poll until the agent ends (its pidfd) or the
  // watch is stopped (an eventfd); it reads the agent's status without
  // reaping it, which stays the test's.
  class Watch {
   public:
    // None when no eventfd can be had to stop it by.
    static std::unique_ptr<Watch> Start(pid_t pid, std::filesystem::path output, std::filesystem::path log) {
      const int stop = ::eventfd(0, EFD_CLOEXEC);
      if (stop < 0) return nullptr;
      return std::make_unique<Watch>(pid, std::move(output), std::move(log), stop);
    }
    Watch(pid_t pid, std::filesystem::path output, std::filesystem::path log, int stop)
        : pid_(pid), output_(std::move(output)), log_(std::move(log)), stop_(stop), thread_([this] { Run(); }) {}
    ~Watch() {
      const uint64_t one = 1;
      [[maybe_unused]] const ssize_t written = ::write(stop_, &one, sizeof one);
      thread_.join();
      ::close(stop_);
    }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    // Prints how the agent ended and its last lines, once, unless the test
    // ended it.
    void Tell(const std::string& how) {
      if (endedByTest_.load() || told_.exchange(true)) return;
      const std::string text =
          "\n==== The agent (pid " + std::to_string(pid_) + ") ended before the test ended it: " + how +
          "\n---- The last lines of its output (" + output_.string() + "):\n" + LastLines(output_, kOutputLines) +
          "\n---- The last lines of its log (" + log_.string() + "):\n" + LastLines(log_, kLogLines) +
          "\n==== End of the agent's lines\n";
      std::fwrite(text.data(), 1, text.size(), stderr);
      std::fflush(stderr);
    }
    // The test is about to end the agent: an end already there is told first.
    void Ending() {
      TellIfEnded();
      endedByTest_ = true;
    }

   private:
    // True when the agent has ended (told then), or can no longer be waited
    // for (the test reaped it and tells its end itself).
    bool TellIfEnded() {
      siginfo_t info{};
      if (::waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
      if (info.si_pid != pid_) return false;
      Tell(EndText(info.si_code != CLD_EXITED, info.si_status));
      return true;
    }
    void Run() {
      const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
      // Without a pidfd (an old kernel) the agent is looked at every 100 ms.
      while (!TellIfEnded()) {
        pollfd ready[2] = {{stop_, POLLIN, 0}, {pidfd, POLLIN, 0}};
        if (::poll(ready, pidfd >= 0 ? 2 : 1, pidfd >= 0 ? -1 : 100) < 0 && errno != EINTR) break;
        if (ready[0].revents != 0) break;
      }
      if (pidfd >= 0) ::close(pidfd);
    }

    const pid_t pid_;
    const std::filesystem::path output_;
    const std::filesystem::path log_;
    const int stop_;
    std::atomic<bool> endedByTest_{false};
    std::atomic<bool> told_{false};
    std::thread thread_;
  };

  void Ending() {
    if (watch_) watch_->Ending();
  }

  platform::process::Child child_;
  std::unique_ptr<Watch> watch_;  // stopped before the child is let go
};

// The agent's log file, where the agent that a test starts writes it (under
// the test's VYX_ROOT).
inline std::filesystem::path ConsoleAgentLog() {
  return platform::MapWindowsPath(std::string_view("C:\\ProgramData\\Kova\\Vyx Pulse Agent\\VyxPulseAgent.log"));
}

// Starts `program -console` with `options` (its output in options.outputFile),
// watched as ConsoleAgent says.
inline ConsoleAgent LaunchConsoleAgent(const std::filesystem::path& program,
                                       const platform::process::SpawnOptions& options,
                                       AgentEnd end = AgentEnd::kByTheTest) {
  return ConsoleAgent(platform::process::Spawn(program, {program.string(), "-console"}, options), options.outputFile,
                      ConsoleAgentLog(), end);
}

// Starts `program -console` with its output in `console`; `environment`
// ("NAME=value") is added to the test's own.
inline ConsoleAgent StartConsoleAgent(const std::filesystem::path& program, const std::filesystem::path& console,
                                      std::vector<std::string> environment = {},
                                      AgentEnd end = AgentEnd::kByTheTest) {
  platform::process::SpawnOptions options;
  options.environment = std::move(environment);
  options.outputFile = console;
  options.nullInput = true;
  return LaunchConsoleAgent(program, options, end);
}

}  // namespace vyxtest
