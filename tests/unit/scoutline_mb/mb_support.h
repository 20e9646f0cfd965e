// Helpers of the mainboard detection tests: a temporary system root holding a
// simulated machine built from scenario text, with the simulated driver
// installed as the system folder's KvIO3.dll.
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "machine_root.h"
#include "scoutline/access/kvio.h"

namespace mbtest {

namespace fs = std::filesystem;

using sim::ReadText;

// A fresh VYX_ROOT (machine_root.h). Build() turns scenario text into its
// machine folder; the driver binding is released first so that the next
// kvio::Initialize opens the new machine.
class MachineRoot : public sim::MachineRoot {
 public:
  MachineRoot() : sim::MachineRoot(false) {}
  ~MachineRoot() { kvio::Uninitialize(); }

  // Scenario text plus extra machine.txt lines (sections naming files that
  // the test wrote into the machine folder with WriteBlob).
  std::vector<std::string> Build(const std::string& scenario, const std::string& extra = "") {
    kvio::Uninitialize();
    for (const auto& [name, bytes] : blobs_)
      std::ofstream(path() / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                           static_cast<std::streamsize>(bytes.size()));
    return BuildText(scenario + "\n" + extra, SIM_KVIO_PATH);
  }
  // A file the scenario names (copied into the machine folder by Build).
  void WriteBlob(const std::string& name, std::vector<uint8_t> bytes) { blobs_.emplace_back(name, std::move(bytes)); }

  std::string Trace(const std::string& name = "trace.txt") const { return ReadText(machine() / name); }

 private:
  std::vector<std::pair<std::string, std::vector<uint8_t>>> blobs_;
};

// The SMBIOS part every maker board scenario starts with.
inline std::string MakerBoard(const std::string& cpuVendor = "GenuineIntel", const std::string& romSize = "16M") {
  return "[machine]\nname = test board\n[cpu]\nvendor = " + cpuVendor +
         "\n[smbios bios]\nvendor = test\nrom-size = " + romSize +
         "\n[smbios baseboard]\nmanufacturer = Kovarin Computer Inc.\nproduct = KX-TEST\n";
}

}  // namespace mbtest
