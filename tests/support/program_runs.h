// Whether a program file runs, for the helpers the agent starts and does not
// wait for (the file courier): one that still runs when its test ends may
// write into the test's root after the root was removed.
#pragma once
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "real_time.h"

namespace vyxtest {

// True while a process that is not a zombie has `program` among the words of
// its command line (a script's path follows its interpreter's).
inline bool ProgramRuns(const std::filesystem::path& program) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(") ");
    if (close == std::string::npos || text.compare(close + 2, 1, "Z") == 0) continue;
    std::ifstream cmdline(entry.path() / "cmdline", std::ios::binary);
    for (std::string word; std::getline(cmdline, word, '\0');) {
      if (word == program.string()) return true;
    }
  }
  return false;
}

// Waits up to `realMs` of real time until no process runs `program`.
inline bool WaitForProgramToEnd(const std::filesystem::path& program, uint64_t realMs = 20000) {
  return WaitFor([&] { return !ProgramRuns(program); }, realMs);
}

}  // namespace vyxtest
