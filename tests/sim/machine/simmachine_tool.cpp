// vyx-simmachine: builds a simulated machine under a system root from a
// scenario file, for tests and the demo.
//   vyx-simmachine build SCENARIO ROOT [--driver PATH-OF-KvIO3.dll]
#include <cstdio>
#include <string>
#include <vector>

#include "scenario.h"

int main(int argc, char** argv) {
  if (argc < 4 || std::string(argv[1]) != "build" || (argc != 4 && argc != 6) ||
      (argc == 6 && std::string(argv[4]) != "--driver")) {
    std::fprintf(stderr, "usage: %s build SCENARIO ROOT [--driver KvIO3.dll]\n", argv[0]);
    return 2;
  }
  std::vector<std::string> errors;
  const bool ok = sim::BuildMachineFolder(argv[2], argv[3], argc == 6 ? argv[5] : "", errors);
  for (const auto& e : errors) std::fprintf(stderr, "%s\n", e.c_str());
  return ok ? 0 : 1;
}
