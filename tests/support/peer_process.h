// The one launcher of the fake peers (tests/peers/): starts a peer program,
// waits until it is ready (it makes a file or socket the test names), and stops
// it with SIGTERM, then SIGKILL when it does not end, and reaps it. The ready
// wait is long (a Python peer can take seconds to start on a loaded machine);
// a peer that ends before it is ready ends the wait at once.
#pragma once
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vyxtest {

class PeerProcess {
 public:
  static constexpr std::chrono::milliseconds kReadyTimeout{60000};
  static constexpr std::chrono::milliseconds kStopTimeout{3000};

  PeerProcess() = default;
  ~PeerProcess() { Stop(); }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // Starts argv (argv[0] is looked up on PATH); false when it cannot start.
  bool Start(std::vector<std::string> args) {
    Stop();
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    return pid_ > 0;
  }

  // True once `ready` exists; false when the peer ended or the time-out passed.
  bool WaitReady(const std::filesystem::path& ready, std::chrono::milliseconds timeout = kReadyTimeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!std::filesystem::exists(ready)) {
      if (!Running() || std::chrono::steady_clock::now() >= until) return std::filesystem::exists(ready);
      // Checked every 50 ms, as the peers were always waited for: a peer
      // says it is ready just before it serves, and some tests give the first
      // request little time.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }

  bool Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
    pid_ = -1;
    return false;
  }

  // SIGTERM, a wait of up to `timeout`, then SIGKILL; the peer is reaped. True
  // when it ended by itself.
  bool Stop(std::chrono::milliseconds timeout = kStopTimeout) {
    if (pid_ <= 0) return true;
    ::kill(pid_, SIGTERM);
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      if (!Running()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return false;
  }

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

}  // namespace vyxtest
