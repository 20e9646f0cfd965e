// A fresh system root per test: a temporary folder (TempFolder, the one maker
// of temporary folders of the tests) set as VYX_ROOT and removed again at the
// end, so the Windows paths the code touches land under it.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "real_time.h"
#include "temp_folder.h"

namespace vyxtest {

// The whole file, read in one piece (the waits read growing logs over and over).
inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  if (in) bytes << in.rdbuf();
  return bytes.str();
}

// How often `what` stands in `text`, overlapping places included.
inline int CountOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Writes the bytes, creating the folders above the file.
inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

class TempRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::make_unique<TempFolder>("vyx-test-");
    root_ = folder_->path();
    // Open to every user, as a machine's own root is: tests start programs as
    // another user (console-session launches) that must reach their files.
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                            std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                            std::filesystem::perms::others_exec);
    setenv("VYX_ROOT", root_.c_str(), 1);
    platform::ini::ClearCache();
  }
  void TearDown() override {
    platform::ini::ClearCache();
    std::error_code error;
    // A test may have taken the rights away from the root itself.
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, error);
    folder_.reset();
    unsetenv("VYX_ROOT");
  }

  // The local path of a Windows path text, with its folders created.
  static std::filesystem::path Local(const std::wstring& windowsPath, bool makeParent = true) {
    auto path = platform::MapWindowsPath(windowsPath);
    if (makeParent) std::filesystem::create_directories(path.parent_path());
    return path;
  }
  static void WriteFile(const std::filesystem::path& path, const std::string& bytes) { vyxtest::WriteFile(path, bytes); }
  static std::string ReadFile(const std::filesystem::path& path) { return vyxtest::ReadFile(path); }

  std::unique_ptr<TempFolder> folder_;
  std::filesystem::path root_;
};

}  // namespace vyxtest
