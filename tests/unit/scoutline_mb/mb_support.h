// Helpers of the mainboard detection tests: a temporary system root holding a
// simulated machine built from scenario text, with the simulated driver
// installed as the system folder's KvIO3.dll.
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "kvio.h"
#include "scenario.h"

namespace mbtest {

namespace fs = std::filesystem;

inline std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A fresh VYX_ROOT, removed afterwards. Build() turns scenario text into its
// machine folder; the driver binding is released first so that the next
// kvio::Initialize opens the new machine.
class MachineRoot {
 public:
  MachineRoot() {
    std::string pattern = (fs::temp_directory_path() / "vyx-mb-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    root_ = pattern;
    ::setenv("VYX_ROOT", root_.c_str(), 1);
  }
  ~MachineRoot() {
    kvio::Uninitialize();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  MachineRoot(const MachineRoot&) = delete;
  MachineRoot& operator=(const MachineRoot&) = delete;

  // Scenario text plus extra machine.txt lines (sections naming files that
  // the test wrote into the machine folder with WriteBlob).
  std::vector<std::string> Build(const std::string& scenario, const std::string& extra = "") {
    kvio::Uninitialize();
    const fs::path file = root_ / "scenario.txt";
    std::ofstream(file) << scenario << "\n" << extra;
    for (const auto& [name, bytes] : blobs_)
      std::ofstream(root_ / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                          static_cast<std::streamsize>(bytes.size()));
    std::vector<std::string> errors;
    sim::BuildMachineFolder(file, root_, SIM_KVIO_PATH, errors);
    return errors;
  }
  // A file the scenario names (copied into the machine folder by Build).
  void WriteBlob(const std::string& name, std::vector<uint8_t> bytes) { blobs_.emplace_back(name, std::move(bytes)); }

  const fs::path& path() const { return root_; }
  fs::path machine() const { return root_ / "machine"; }
  std::string Trace(const std::string& name = "trace.txt") const { return ReadText(machine() / name); }

 private:
  fs::path root_;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> blobs_;
};

// The SMBIOS part every maker board scenario starts with.
inline std::string MakerBoard(const std::string& cpuVendor = "GenuineIntel", const std::string& romSize = "16M") {
  return "[machine]\nname = test board\n[cpu]\nvendor = " + cpuVendor +
         "\n[smbios bios]\nvendor = test\nrom-size = " + romSize +
         "\n[smbios baseboard]\nmanufacturer = Kovarin Computer Inc.\nproduct = KX-TEST\n";
}

}  // namespace mbtest
