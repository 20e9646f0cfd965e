// What the fuzz targets share: a check that ends the run with its reason (a
// crash to the fuzzer, a failed test to the replay driver), and a scratch
// system root so that nothing a parser logs or stores reaches a real one.
#pragma once
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace fuzz {

inline void Require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

// A fresh root under the temporary folder, set as VYX_ROOT for the whole run
// and removed at its end. The path is never destroyed: the exit handler that
// removes the folder was registered before the path was whole, so it runs
// after a static path's destructor would have.
inline const std::filesystem::path& ScratchRoot() {
  static const std::filesystem::path& root = *[] {
    std::string pattern = (std::filesystem::temp_directory_path() / "vyx-fuzz-XXXXXX").string();
    Require(::mkdtemp(pattern.data()) != nullptr, "a scratch root can be made");
    ::setenv("VYX_ROOT", pattern.c_str(), 1);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(ScratchRoot(), ignored);
    });
    return new std::filesystem::path(pattern);
  }();
  return root;
}

// Every target runs in a scratch root from its start.
inline const bool kScratchRootSet = !ScratchRoot().empty();

// Reads the input front to back: the fuzzer's bytes as a stream of small
// choices and a rest.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Empty() const { return at_ == size_; }
  size_t Left() const { return size_ - at_; }
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::string_view Take(size_t count) {
    if (count > Left()) count = Left();
    std::string_view taken(reinterpret_cast<const char*>(data_ + at_), count);
    at_ += count;
    return taken;
  }
  std::string_view Rest() { return Take(Left()); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace fuzz
