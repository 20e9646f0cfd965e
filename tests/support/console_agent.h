// The agent program started in console mode by the tests that run it whole,
// and a wait for a line in its log.
#pragma once
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/process.h"

namespace vyxtest {

// Starts `program -console` with its output in `console`; `environment`
// ("NAME=value") is added to the test's own.
inline platform::process::Child StartConsoleAgent(const std::filesystem::path& program,
                                                  const std::filesystem::path& console,
                                                  std::vector<std::string> environment = {}) {
  platform::process::SpawnOptions options;
  options.environment = std::move(environment);
  options.outputFile = console;
  options.nullInput = true;
  return platform::process::Spawn(program, {program.string(), "-console"}, options);
}

// Where the first sanitizer report in a program's output starts (the test
// builds run the agent under the address and undefined-behaviour sanitizers,
// or under ThreadSanitizer), or npos when there is none.
inline size_t SanitizerReportAt(const std::string& output) {
  size_t first = std::string::npos;
  for (const char* report : {"AddressSanitizer", "runtime error:", "LeakSanitizer", "ThreadSanitizer"}) {
    first = std::min(first, output.find(report));
  }
  return first;
}
// The report and what follows it, for a failure message.
inline std::string SanitizerReport(const std::string& output) {
  const size_t at = SanitizerReportAt(output);
  return at == std::string::npos ? std::string() : output.substr(at, 6000);
}

}  // namespace vyxtest
