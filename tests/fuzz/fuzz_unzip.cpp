// Package unzip over any archive bytes: nothing is written outside the
// destination folder (the rest of the system root is as it was), and what is
// inside it is only folders and regular files, no link of any kind and no
// set-user-id, set-group-id or sticky bit, nothing writable by others.
// Input: the zip file.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "fuzz_support.h"
#include "platform/paths.h"
#include "service/content/unpack.h"
#include "service/host/constants.h"

namespace {

namespace fs = std::filesystem;

const std::wstring kZip = L"C:\\fuzz\\package.zip";
const std::wstring kDestination = L"C:\\fuzz\\unpacked";

// Every path under the root (links not followed) but those inside `skip`
// and the service's log file, with its type and mode.
std::set<std::string> Tree(const fs::path& root, const fs::path& skip, const fs::path& log) {
  std::set<std::string> seen;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::none, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    const fs::path path = it->path();
    if (path == skip) {
      it.disable_recursion_pending();
      continue;
    }
    if (path == log) continue;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    seen.insert(path.string() + " " + std::to_string(st.st_mode));
  }
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path root = fuzz::ScratchRoot();
  const fs::path zip = platform::MapWindowsPath(kZip);
  const fs::path destination = platform::MapWindowsPath(kDestination);
  const fs::path log = platform::MapWindowsPath(LogFilePath);
  std::error_code ignored;
  fs::remove_all(destination, ignored);
  fs::create_directories(destination);
  std::ofstream(zip, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                               static_cast<std::streamsize>(size));
  const std::set<std::string> before = Tree(root, destination, log);

  (void)UnzipWithShell(kZip, kDestination);

  fuzz::Require(Tree(root, destination, log) == before, "nothing is written outside the destination");
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(destination, fs::directory_options::none, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    struct stat st {};
    fuzz::Require(::lstat(it->path().c_str(), &st) == 0, "an unpacked entry can be looked at");
    fuzz::Require(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode), "only folders and regular files are unpacked");
    fuzz::Require((st.st_mode & (S_ISUID | S_ISGID | S_ISVTX | S_IWOTH)) == 0,
                  "no set-id or sticky bit and nothing writable by others");
  }
  fuzz::Require(!error, "the destination can be walked");
  return 0;
}
