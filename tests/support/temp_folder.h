// A fresh temporary folder for one test, removed with the object, in the
// temporary folder (TMPDIR, else /tmp). Tests whose files see thousands of
// whole-file replacements may ask for a memory-backed one: the file
// operations are the same, without the disk work that a journalling file
// system does on each rename (a replace waits there for the new file's data
// to be written out, and on a machine whose other jobs keep the disk busy
// thousands of such waits take minutes). Its place is VYX_MEMORY_TMPDIR when
// that names one (CI gives each suite a memory-backed folder of its own there,
// beside its TMPDIR, and checks both for leftovers), else /dev/shm when the
// machine has it and no TMPDIR names the place for temporary files.
#pragma once
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace vyxtest {

class TempFolder {
 public:
  enum class Backing { Disk, Memory };

  explicit TempFolder(const std::string& prefix = "vyx-", Backing backing = Backing::Disk) {
    std::filesystem::path base = std::filesystem::temp_directory_path();
    const char* chosen = std::getenv("TMPDIR");
    const bool tmpdirGiven = chosen != nullptr && *chosen != '\0';
    const char* memory = std::getenv("VYX_MEMORY_TMPDIR");
    if (backing == Backing::Memory && memory != nullptr && *memory != '\0') {
      base = memory;
    } else if (backing == Backing::Memory && !tmpdirGiven && ::access("/dev/shm", W_OK | X_OK) == 0) {
      base = "/dev/shm";
    }
    std::string pattern = (base / (prefix + "XXXXXX")).string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("cannot make a folder like " + pattern);
    path_ = buffer.data();
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace vyxtest
