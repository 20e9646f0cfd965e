// The detection library run as the service runs it: the probe harness
// (scoutline_probe) loads Scoutline.dll by full path, asks for the version,
// the count and then the ids and the XML, and unloads it. Tests that link
// scoutline_probe_harness get the paths of the probe, the library, the
// simulated driver and the scenarios.
#pragma once
#include <sstream>
#include <string>
#include <vector>

#include "machine_root.h"

namespace sim {

struct ProbeRun {
  std::string out;               // everything the probe printed
  std::string count;             // the "count:" line's answer, e.g. "true 3"
  std::vector<std::string> ids;  // the "id:" lines, in order
  std::string xml;               // the lines after "xml:"
  double seconds = 0;
};

// One probe run with `options` (see scoutline_probe.cpp), `environment`
// ("NAME=value ...") in front, stopped after `timeoutSeconds`.
inline ProbeRun RunProbe(const std::string& options = "", int timeoutSeconds = 60,
                         const std::string& environment = "") {
  const CommandRun command = RunCommand(environment + (environment.empty() ? "" : " ") + "timeout " +
                                        std::to_string(timeoutSeconds) + " " + PROBE_PATH + " " + options + " " +
                                        SCOUTLINE_PATH);
  ProbeRun run;
  run.out = command.out;
  run.seconds = command.seconds;
  std::istringstream lines(run.out);
  bool inXml = false;
  for (std::string line; std::getline(lines, line);) {
    if (inXml) run.xml += line + "\n";
    else if (line.rfind("id: ", 0) == 0) run.ids.push_back(line.substr(4));
    else if (line.rfind("count: ", 0) == 0) run.count = line.substr(7);
    else if (line == "xml:") inXml = true;
  }
  return run;
}

// Builds the root's machine from a scenario of tests/fixtures/machines, with
// the simulated driver installed.
inline std::vector<std::string> BuildScenario(const MachineRoot& root, const std::string& scenario) {
  return root.Build(fs::path(SCENARIO_DIR) / scenario, SIM_KVIO_PATH);
}

}  // namespace sim
