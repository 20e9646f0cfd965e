// A program of another simulated machine running beside a test: a copy of
// /bin/sleep under the given name in a root of its own (a fresh temporary
// folder, not the test's VYX_ROOT), started by its Windows path as the agent
// starts its helpers. It runs until the object goes, so a test can check that
// this machine's process look-ups do not see it.
#pragma once
#include <filesystem>
#include <stdexcept>
#include <string>

#include "platform/process.h"
#include "real_time.h"
#include "temp_folder.h"

namespace vyxtest {

class OtherRootProgram {
 public:
  // `windowsFolder` is relative to the other root's drive C ("Program Files
  // (x86)\\Kova\\RampartDevice"), `fileName` the program's file name.
  OtherRootProgram(const std::string& windowsFolder, const std::string& fileName) : root_("vyx-other-root-") {
    std::string folder = windowsFolder;
    for (char& c : folder) c = c == '\\' ? '/' : c;
    file_ = root_.path() / "drive_c" / folder / fileName;
    std::filesystem::create_directories(file_.parent_path());
    std::filesystem::copy_file("/bin/sleep", file_);
    child_ = platform::process::Spawn(file_, {"C:\\" + windowsFolder + "\\" + fileName, "600"});
    if (!child_.Started()) throw std::runtime_error("cannot start " + file_.string());
    // Started means forked: wait until the copy itself runs (its exe link names it).
    const std::filesystem::path exe = "/proc/" + std::to_string(child_.Pid()) + "/exe";
    if (!WaitFor([&]() {
          std::error_code error;
          return std::filesystem::read_symlink(exe, error) == file_;
        })) {
      throw std::runtime_error("the copy " + file_.string() + " did not start");
    }
  }
  ~OtherRootProgram() {
    if (child_.Started() && !child_.Ended()) child_.KillGroup();
  }
  OtherRootProgram(const OtherRootProgram&) = delete;
  OtherRootProgram& operator=(const OtherRootProgram&) = delete;

  pid_t Pid() const { return child_.Pid(); }

 private:
  TempFolder root_;
  std::filesystem::path file_;
  platform::process::Child child_;
};

}  // namespace vyxtest
