// A folder that a download cannot write into, in the ways that stop root too
// (the tests run as root, whom permission bits do not stop): a file where the
// folder was, a read-only bind mount of it, or a tiny memory file system over
// it (no space left). The mounts need a mount namespace of the test's own
// (tests/support/sandbox gives one); the object unmounts what it mounted.
#pragma once
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace vyxtest {

enum class Spoiled { FolderIsAFile, ReadOnly, NoSpace };

inline const char* SpoiledName(Spoiled spoiled) {
  switch (spoiled) {
    case Spoiled::FolderIsAFile:
      return "FolderIsAFile";
    case Spoiled::ReadOnly:
      return "ReadOnly";
    case Spoiled::NoSpace:
      return "NoSpace";
  }
  return "";
}
inline void PrintTo(Spoiled spoiled, std::ostream* out) { *out << SpoiledName(spoiled); }

class SpoiledFolder {
 public:
  SpoiledFolder() = default;
  ~SpoiledFolder() { Restore(); }
  SpoiledFolder(const SpoiledFolder&) = delete;
  SpoiledFolder& operator=(const SpoiledFolder&) = delete;

  // Spoils `folder` (made first when missing). The no-space file system holds
  // 64 KiB.
  ::testing::AssertionResult Spoil(const std::filesystem::path& folder, Spoiled how) {
    namespace fs = std::filesystem;
    std::error_code ec;
    switch (how) {
      case Spoiled::FolderIsAFile: {
        fs::remove_all(folder, ec);
        fs::create_directories(folder.parent_path(), ec);
        std::ofstream(folder) << "a file where the folder was";
        if (fs::is_regular_file(folder, ec)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no file at " << folder;
      }
      case Spoiled::ReadOnly:
        fs::create_directories(folder, ec);
        return ReadOnlyBind(folder);
      case Spoiled::NoSpace:
        fs::create_directories(folder, ec);
        if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") != 0) break;
        mounted_.push_back(folder);
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "mount over " << folder << ": " << std::strerror(errno);
  }

  // A file (it must exist) that can be read but not written or replaced.
  ::testing::AssertionResult SpoilFile(const std::filesystem::path& file) {
    if (!std::filesystem::is_regular_file(file)) return ::testing::AssertionFailure() << "no file " << file;
    return ReadOnlyBind(file);
  }

  // Unmounts what Spoil mounted (a file stays).
  void Restore() {
    for (auto it = mounted_.rbegin(); it != mounted_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
    mounted_.clear();
  }

 private:
  ::testing::AssertionResult ReadOnlyBind(const std::filesystem::path& path) {
    if (::mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      return ::testing::AssertionFailure() << "bind mount of " << path << ": " << std::strerror(errno);
    }
    mounted_.push_back(path);
    if (::mount(nullptr, path.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      return ::testing::AssertionFailure() << "read-only remount of " << path << ": " << std::strerror(errno);
    }
    return ::testing::AssertionSuccess();
  }

  std::vector<std::filesystem::path> mounted_;
};

}  // namespace vyxtest
