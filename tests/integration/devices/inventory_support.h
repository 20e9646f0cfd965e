// Helpers of the inventory tests: a simulated machine root with the installed
// libraries and settings, responder processes for HID devices, and the two
// driver services that the scenario build registers.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "peer_process.h"
#include "probe_run.h"

namespace inventory_test {

// A responder process of tests/peers/ plugging one HID device in; unplugged
// (SIGTERM, then waited for) when the object goes.
class Responder {
 public:
  Responder(const std::string& script, const std::filesystem::path& machine, const std::string& name,
            const std::string& scenario, const std::filesystem::path& log = {});
  bool Plugged() const { return plugged_; }

 private:
  vyxtest::PeerProcess process_;
  bool plugged_ = false;
};

// A command run with its output; the exit status.
int Run(const std::string& command, std::string* output = nullptr);

// The settings of scripts/settings.reg imported with vyxreg.
void ImportSettings();
// Scoutline.dll and GlowBridge_x64.dll (with the simulated card helpers)
// installed where the agent loads them.
void InstallLibraries(const std::filesystem::path& root);

std::string Golden(const std::string& name);

}  // namespace inventory_test
