// Whether a program runs, for the helpers the agent starts and does not wait
// for (the file courier, an installer of a killed agent): one that still runs
// when its test ends may write into the test's root after the root was
// removed.
#pragma once
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "real_time.h"

namespace vyxtest {

// A /proc file's text; empty when it cannot be read whole. A process that
// ends while its file is read makes the read fail (ESRCH), which the stream
// library throws from within the read.
inline std::string ReadProcFile(const std::filesystem::path& file) {
  try {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  } catch (const std::exception&) {
    return {};
  }
}

// Calls `visit(pid folder)` for every process but this one that is not a
// zombie (a zombie writes nothing more).
inline void ForEachLiveProcess(const std::function<void(const std::filesystem::path&)>& visit) {
  const std::string self = std::to_string(::getpid());
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
    const std::string text = ReadProcFile(entry.path() / "stat");
    const size_t close = text.rfind(") ");
    if (close == std::string::npos || text.compare(close + 2, 1, "Z") == 0) continue;
    visit(entry.path());
  }
}

// Whether one of the NUL-separated words of a /proc file is `word`.
inline bool ProcFileHolds(const std::filesystem::path& file, const std::string& word) {
  const std::string text = ReadProcFile(file);
  for (size_t start = 0; start < text.size();) {
    const size_t end = std::min(text.find('\0', start), text.size());
    if (text.compare(start, end - start, word) == 0) return true;
    start = end + 1;
  }
  return false;
}

// True while a process that is not a zombie has `program` among the words of
// its command line (a script's path follows its interpreter's).
inline bool ProgramRuns(const std::filesystem::path& program) {
  bool runs = false;
  ForEachLiveProcess([&](const std::filesystem::path& process) {
    runs = runs || ProcFileHolds(process / "cmdline", program.string());
  });
  return runs;
}

// Waits up to `realMs` of real time until no process runs `program`.
inline bool WaitForProgramToEnd(const std::filesystem::path& program, uint64_t realMs = 20000) {
  return WaitFor([&] { return !ProgramRuns(program); }, realMs);
}

// The processes whose environment sets VYX_ROOT to `root`: whatever a test
// started in that root, and what those started in turn (the agent's
// installers and helpers run in process groups of their own, so they outlive
// the agent's group being killed).
inline std::vector<pid_t> ProgramsInRoot(const std::filesystem::path& root) {
  std::vector<pid_t> found;
  const std::string setting = "VYX_ROOT=" + root.string();
  ForEachLiveProcess([&](const std::filesystem::path& process) {
    if (ProcFileHolds(process / "environ", setting)) found.push_back(std::stoi(process.filename().string()));
  });
  return found;
}

// Kills every process still running in `root` and waits up to `realMs` of
// real time until none is left; true when none is.
inline bool EndProgramsInRoot(const std::filesystem::path& root, uint64_t realMs = 20000) {
  return WaitFor(
      [&] {
        const std::vector<pid_t> left = ProgramsInRoot(root);
        for (pid_t pid : left) ::kill(pid, SIGKILL);
        return left.empty();
      },
      realMs);
}

}  // namespace vyxtest
