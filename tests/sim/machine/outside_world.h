// What a simulated machine has besides its hardware, built by vyx-simmachine
// from the scenario's generator sections (docs/simulated-machine.md):
//
// - the services of the maker's port and memory driver ("Razovuz3", and the
//   older "Zaduriv2" with the version value its set-up registers), installed
//   with the emulated service manager as kernel-driver services, running or
//   stopped; they stand for the real driver's services, and the Linux build has
//   them only for the demo and the tests;
// - the user at the console (machine/console-user), whom programs started in
//   the console user's session run as.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "description.h"

namespace sim {

// The driver services and their state, read from the scenario: without any
// [driver-service NAME] section "Razovuz3" runs; [driver] services = none
// leaves both out. Mistakes go to `errors`.
struct DriverService {
  std::string name;
  bool running = true;
  bool hasVersion = false;
  uint32_t version = 0;  // the older driver's registered "Version"
};
std::vector<DriverService> DriverServicesOf(const Description& scenario, std::vector<std::string>& errors);

// Registers them with the service manager of `root` (replacing the driver
// services and the version value an earlier build left there).
void InstallDriverServices(const std::filesystem::path& root, const std::vector<DriverService>& services,
                           std::vector<std::string>& errors);

// Writes machine/console-user from [console] user = NAME (nothing without it).
void WriteConsoleUser(const Description& scenario, const std::filesystem::path& machineFolder,
                      std::vector<std::string>& errors);

}  // namespace sim
