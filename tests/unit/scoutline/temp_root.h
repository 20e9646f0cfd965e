// A temporary system root for one test.
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

// Makes a unique directory under /tmp, points VYX_ROOT at it for the whole process and deletes the
// tree on destruction; the variable stays set until a later instance overwrites it.
class TempRoot {
 public:
  TempRoot() {
    char tmpl[] = "/tmp/vyx-scoutline-unit-XXXXXX";
    if (mkdtemp(tmpl) != nullptr) path_ = tmpl;
    setenv("VYX_ROOT", path_.c_str(), 1);
  }
  ~TempRoot() {
    // Taking an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path Write(const std::string& relative, const std::string& bytes) const {
    const auto p = path_ / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  static std::string Read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::filesystem::path path_;
};
