// The fake content service (tests/peers/content_service.py) on port 443, with
// its request log, ready file and control file in the test's folder: started
// and stopped through PeerProcess, told what to do next by a control file
// swapped in whole, and read back from its log (a JSON line a request). For
// programs that link cpprest, which parses the log lines.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <cpprest/json.h>

#include "peer_process.h"

namespace vyxtest {

class ContentPeer {
 public:
  // `command`: the interpreter, the script and the options for what it
  // serves (catalogue, categories, token, ...); the port and the files in
  // `work` are added here.
  ::testing::AssertionResult Start(const std::filesystem::path& work, std::vector<std::string> command) {
    log_ = work / "peer.log";
    control_ = work / "peer.control";
    const std::filesystem::path ready = work / "peer.ready";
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

  // The JSON the peer acts on from now on; a short pause lets it read it.
  void Control(const std::string& json) const {
    const std::filesystem::path tmp = control_.string() + ".tmp";
    std::ofstream(tmp) << json;
    std::filesystem::rename(tmp, control_);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  void ClearLog() const { std::ofstream(log_, std::ios::trunc); }

  // The path of every GET logged, and its authorization header (empty where
  // there was none) when asked.
  std::vector<std::string> Gets(std::vector<std::string>* authorizations = nullptr) const {
    std::vector<std::string> out;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) {
      const auto v = web::json::value::parse(line);
      if (v.at("method").as_string() != "GET") continue;
      out.push_back(v.at("path").as_string());
      const auto& h = v.at("headers");
      if (authorizations) {
        authorizations->push_back(h.has_field("authorization") ? h.at("authorization").as_string() : "");
      }
    }
    return out;
  }

 private:
  PeerProcess process_;
  std::filesystem::path log_, control_;
};

}  // namespace vyxtest
