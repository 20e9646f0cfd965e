// Shared by the update-run tests: the fake content service (for tokens), stub
// helper scripts and the real-time wait.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "content_peer_launcher.h"
#include "temp_root.h"

namespace runnertest {

inline constexpr const char* kAccessToken = "7d1f0c9e2b4a68135f0e9d7c2a4b6e8f10325476";
inline constexpr const char* kHost = "content.vyxpulse.test";

using vyxtest::WaitFor;

// An executable shell script.
inline void WriteScript(const std::filesystem::path& file, const std::string& body) {
  namespace fs = std::filesystem;
  fs::create_directories(file.parent_path());
  vyxtest::WriteFile(file, "#!/bin/sh\n" + body);
  fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
}

// Starts the fake content service in `work`, handing out tokens for `accessToken`.
inline ::testing::AssertionResult StartContentPeer(vyxtest::ContentPeerLauncher& peer,
                                                   const std::filesystem::path& work, const std::string& accessToken) {
  return peer.Start(work, {"python3", PEER_SCRIPT, "--catalogue", CATALOGUE, "--categories", CATEGORIES,
                           "--access-token", accessToken});
}

}  // namespace runnertest
