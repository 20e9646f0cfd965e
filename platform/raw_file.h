// Plain file access for the libraries that write their data and logs
// themselves (the download library's part file and log): open, positioned and
// appending writes that retry interrupted calls, and the few whole-file
// operations with their POSIX meaning. Paths are Linux paths; callers map
// Windows paths first.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/unique_fd.h"

namespace platform {

class RawFile {
 public:
  enum Mode {
    kWrite,           // write only, created when missing, kept as it is
    kWriteTruncate,   // write only, created when missing, emptied
    kAppendTruncate,  // read and append, created when missing, emptied
    kWriteAppendTruncate,  // append only, created when missing, emptied
  };
  // False when the file cannot be opened; an open file of this object is closed first.
  bool Open(const std::filesystem::path& path, Mode mode);
  bool IsOpen() const { return fd_.IsOpen(); }
  void Close() { fd_.Reset(); }

  // Every byte at `offset` (the others parts' ranges stay as they are).
  bool WriteAt(const void* data, size_t length, uint64_t offset);
  // Every byte at the end (append mode) or the current position.
  bool Write(const void* data, size_t length);

 private:
  UniqueFd fd_;
};

// Every byte to standard error.
void WriteStandardError(const void* data, size_t length);

// Removes a file or link (never following it); true also when nothing is
// there or the name is a folder, which stays.
bool RemoveFileOrLink(const std::filesystem::path& path);
// The size of a file (following links); nullopt when it cannot be read.
std::optional<uint64_t> FileSizeOf(const std::filesystem::path& path);
// rename(2): replaces an existing target atomically.
bool RenameFile(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace platform
