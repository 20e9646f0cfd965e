// Helpers of the USB and component tests: USB LED controller responders as
// separate processes plugged into a simulated machine (machine_root.h).
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "machine_root.h"

extern char** environ;

namespace usbtest {

namespace fs = std::filesystem;

inline void WaitRealMs(int ms) { ::poll(nullptr, 0, ms); }

using sim::CountOf;
using sim::ReadText;
using sim::WriteText;
// A fresh VYX_ROOT with a machine/ folder (a simulated machine), removed afterwards.
using TempRoot = sim::MachineRoot;

// One USB LED controller (tests/peers/usb_led_controller.py) plugged in as
// machine/hid/<name>.dev while it runs.
class Responder {
 public:
  Responder(const TempRoot& root, std::string name, const std::string& scenarioJson)
      : name_(std::move(name)), machine_(root.machine()) {
    const fs::path scenario = root.path() / (name_ + "-" + std::to_string(++serial_) + ".json");
    WriteText(scenario, scenarioJson);
    log_ = root.path() / (name_ + "-" + std::to_string(serial_) + ".log");
    fs::remove(devicePath());
    std::vector<std::string> args = {"python3", VYX_USB_LED_RESPONDER, "--machine", machine_.string(), "--name",
                                     name_, "--scenario", scenario.string(), "--log", log_.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid_, "python3", nullptr, nullptr, argv.data(), environ) != 0) throw std::runtime_error("spawn");
    for (int i = 0; i < 1000 && !fs::exists(devicePath()); ++i) WaitRealMs(10);
    if (!fs::exists(devicePath())) throw std::runtime_error("responder did not start");
  }
  ~Responder() { Stop(); }
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  // Unplugs the device: the responder removes its description and socket.
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 300 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) WaitRealMs(10);
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      std::error_code ec;
      fs::remove(devicePath(), ec);
      fs::remove(machine_ / "hid" / (name_ + ".sock"), ec);
    }
    pid_ = -1;
  }

  // Frames() once at least `count` frames arrived (the device logs on its own
  // threads), or after two seconds.
  std::vector<std::string> WaitFrames(size_t count) const {
    auto frames = Frames();
    for (int i = 0; i < 200 && frames.size() < count; ++i) {
      WaitRealMs(10);
      frames = Frames();
    }
    return frames;
  }

  fs::path devicePath() const { return machine_ / "hid" / (name_ + ".dev"); }
  // Every frame the device received, one "<type> <hex>" line each.
  std::vector<std::string> Frames() const {
    std::vector<std::string> lines;
    std::istringstream in(ReadText(log_));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  static inline int serial_ = 0;
  std::string name_;
  fs::path machine_;
  fs::path log_;
  pid_t pid_ = -1;
};

// A minimal scenario for a controller with the given product id and mode.
inline std::string Scenario(const std::string& product, const std::string& extra = "") {
  return "{\"vendor\": \"2D19\", \"product\": \"" + product + "\"" + (extra.empty() ? "" : ", " + extra) + "}";
}

}  // namespace usbtest
