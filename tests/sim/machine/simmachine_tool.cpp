// vyx-simmachine: builds a simulated machine under a system root from a
// scenario file, and plugs and unplugs USB devices of a running agent's
// simulated machine, for tests and the demo.
//   vyx-simmachine build SCENARIO ROOT [--driver PATH-OF-KvIO3.dll]
//   vyx-simmachine usb plug ROOT VID PID [INTERFACES]
//   vyx-simmachine usb unplug ROOT VID PID
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/usb.h"
#include "scenario.h"

namespace {

int Usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s build SCENARIO ROOT [--driver KvIO3.dll]\n"
               "       %s usb plug ROOT VID PID [INTERFACES]\n"
               "       %s usb unplug ROOT VID PID\n",
               program, program, program);
  return 2;
}

bool ParseHexId(const char* text, uint16_t& id) {
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 16);
  if (end == text || *end != '\0' || value > 0xFFFF) return false;
  id = static_cast<uint16_t>(value);
  return true;
}

// Plugging goes through the agent's control socket; the agent must be running.
int Usb(int argc, char** argv) {
  const std::string verb = argc > 2 ? argv[2] : "";
  const bool plug = verb == "plug";
  if ((!plug && verb != "unplug") || argc < 6 || argc > (plug ? 7 : 6)) return Usage(argv[0]);
  uint16_t vendor = 0, product = 0;
  if (!ParseHexId(argv[4], vendor) || !ParseHexId(argv[5], product)) return Usage(argv[0]);
  const uint32_t interfaces = argc == 7 ? static_cast<uint32_t>(std::strtoul(argv[6], nullptr, 10)) : 0;
  setenv("VYX_ROOT", argv[3], 1);
  const bool ok = plug ? platform::usb::SimulatedPlug(vendor, product, interfaces)
                       : platform::usb::SimulatedUnplug(vendor, product);
  if (!ok) std::fprintf(stderr, "the agent's USB control socket did not accept the request\n");
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "usb") return Usb(argc, argv);
  if (argc < 4 || std::string(argv[1]) != "build" || (argc != 4 && argc != 6) ||
      (argc == 6 && std::string(argv[4]) != "--driver")) {
    return Usage(argv[0]);
  }
  std::vector<std::string> errors;
  const bool ok = sim::BuildMachineFolder(argv[2], argv[3], argc == 6 ? argv[5] : "", errors);
  for (const auto& e : errors) std::fprintf(stderr, "%s\n", e.c_str());
  return ok ? 0 : 1;
}
