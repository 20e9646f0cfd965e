// The fake content service (tests/peers/content_service.py) on port 443, with
// its request log, ready file and control file in the test's folder: the one
// launcher of it for every suite. Started and stopped through PeerProcess and
// told what to do next by a control file swapped in whole. ContentPeer
// (content_peer.h) reads its log as well.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "peer_process.h"

namespace vyxtest {

class ContentPeerLauncher {
 public:
  // `command`: the interpreter, the script and the options for what it
  // serves (catalogue, categories, tokens, "--files" folder, more "--port"s,
  // ...); port 443 and the files in `work` are added here. Each start
  // begins with an empty log and without the control file of an earlier one.
  ::testing::AssertionResult Start(const std::filesystem::path& work, std::vector<std::string> command) {
    Stop();
    log_ = work / "peer.log";
    control_ = work / "peer.control";
    const std::filesystem::path ready = work / "peer.ready";
    std::error_code ignored;
    std::filesystem::create_directories(work, ignored);
    std::filesystem::remove(ready, ignored);
    std::filesystem::remove(control_, ignored);
    ClearLog();
    for (const std::string& option : {std::string("--port"), std::string("443"), std::string("--log"), log_.string(),
                                      std::string("--ready"), ready.string(), std::string("--control"),
                                      control_.string()}) {
      command.push_back(option);
    }
    if (!process_.Start(std::move(command))) return ::testing::AssertionFailure() << "the content service did not start";
    if (!process_.WaitReady(ready)) return ::testing::AssertionFailure() << "the content service did not start";
    return ::testing::AssertionSuccess();
  }
  void Stop() { process_.Stop(); }

  // The JSON the peer acts on from now on; `pause` lets it read it (it looks
  // for a changed file now and then).
  void Control(const std::string& json, std::chrono::milliseconds pause = std::chrono::milliseconds(300)) const {
    const std::filesystem::path tmp = control_.string() + ".tmp";
    std::ofstream(tmp) << json;
    std::filesystem::rename(tmp, control_);
    std::this_thread::sleep_for(pause);
  }
  void ClearLog() const { std::ofstream(log_, std::ios::trunc); }

  // The request log: a JSON line a request.
  const std::filesystem::path& LogFile() const { return log_; }

 private:
  PeerProcess process_;
  std::filesystem::path log_, control_;
};

}  // namespace vyxtest
