// Test helpers around the simulated machine: a temporary system root that the
// code under test sees as VYX_ROOT (its machine/ folder makes it a simulated
// machine), machine folders built from scenarios, reading the files the run
// leaves, and running a program with its output captured.
#pragma once
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "scenario.h"
#include "temp_folder.h"  // tests/support

namespace sim {

namespace fs = std::filesystem;

inline std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Writes the text, creating the folders above the file.
inline void WriteText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Appends lines to the machine description (machine/machine.txt).
inline void AppendText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

inline std::vector<std::string> Lines(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// How often `what` occurs in `text`.
inline size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// A fresh VYX_ROOT (a temporary folder of tests/support), removed again when
// the object goes. The calling account's profile is C:\Users\tester, so the
// detection log lands under the root too. With `simulated`, machine/ exists
// from the start (a machine with nothing described yet); Build() fills it
// from a scenario.
class MachineRoot {
 public:
  explicit MachineRoot(bool simulated = true) : folder_("vyx-machine-") {
    if (simulated) fs::create_directories(machine());
    ::setenv("VYX_ROOT", path().c_str(), 1);
    ::setenv("USERPROFILE", "C:\\Users\\tester", 1);
  }

  const fs::path& path() const { return folder_.path(); }
  fs::path machine() const { return path() / "machine"; }
  fs::path LogFile() const { return path() / "drive_c/Users/tester/scoutline.log"; }
  fs::path XmlFile() const { return path() / "drive_c/ProgramData/KOVA/Scoutline/scoutline.xml"; }

  // The machine of a scenario file; with a driver, that driver is installed
  // as the system folder's KvIO3.dll. The scenario's mistakes, none on success.
  std::vector<std::string> Build(const fs::path& scenario, const fs::path& driver) const {
    std::vector<std::string> errors;
    if (!BuildMachineFolder(scenario, path(), driver, errors) && errors.empty()) errors.push_back("not built");
    return errors;
  }
  // The same from scenario text, kept as scenario.txt in the root.
  std::vector<std::string> BuildText(const std::string& text, const fs::path& driver) const {
    const fs::path file = path() / "scenario.txt";
    WriteText(file, text);
    return Build(file, driver);
  }

 private:
  vyxtest::TempFolder folder_;
};

// What a program printed on standard output, and how long it ran.
struct CommandRun {
  std::string out;
  double seconds = 0;
};

// Runs a shell command line and collects its standard output.
inline CommandRun RunCommand(const std::string& command) {
  CommandRun run;
  const auto start = std::chrono::steady_clock::now();
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
    ::pclose(pipe);
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return run;
}

}  // namespace sim
