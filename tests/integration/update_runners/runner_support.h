// Shared by the update-run tests: the fake content service (for tokens), stub
// helper scripts and a real-time wait.
#pragma once
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "peer_process.h"
#include "temp_root.h"

extern char** environ;

namespace runnertest {

inline constexpr const char* kAccessToken = "7d1f0c9e2b4a68135f0e9d7c2a4b6e8f10325476";
inline constexpr const char* kHost = "content.vyxpulse.test";

// Polls `done` for at most `realMs` of real time.
template <class Pred>
bool WaitFor(Pred done, int realMs = 20000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// An executable shell script.
inline void WriteScript(const std::filesystem::path& file, const std::string& body) {
  namespace fs = std::filesystem;
  fs::create_directories(file.parent_path());
  vyxtest::WriteFile(file, "#!/bin/sh\n" + body);
  fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
}

// tests/peers/content_service.py on 443, handing out tokens for `accessToken`.
class ContentPeer {
 public:
  bool Start(const std::filesystem::path& work, const std::string& accessToken) {
    const std::filesystem::path ready = work / "peer.ready";
    std::filesystem::create_directories(work);
    std::vector<std::string> args = {"python3",  PEER_SCRIPT, "--catalogue", CATALOGUE,   "--categories",
                                     CATEGORIES, "--port",    "443",         "--access-token", accessToken,
                                     "--ready",  ready.string()};
    return peer_.Start(std::move(args)) && peer_.WaitReady(ready);
  }
  void Stop() { peer_.Stop(); }

 private:
  vyxtest::PeerProcess peer_;
};

}  // namespace runnertest
