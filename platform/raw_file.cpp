// RawFile and the whole-file operations over POSIX calls.
#include "platform/raw_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace platform {

namespace {

// Indexed by RawFile::Mode, so the rows must stay in the order of the enumerators.
constexpr int kFlags[] = {
    O_WRONLY | O_CREAT | O_CLOEXEC,
    O_WRONLY | O_CREAT | O_CLOEXEC | O_TRUNC,
    O_RDWR | O_CREAT | O_CLOEXEC | O_TRUNC | O_APPEND,
    O_WRONLY | O_CREAT | O_CLOEXEC | O_TRUNC | O_APPEND,
};

// A null `offset` writes at the descriptor's own position; otherwise pwrite is used and that
// position stays put. A short write continues with the rest: if 4 of 10 bytes land at offset 100,
// the next call writes 6 at 104.
bool WriteEvery(int fd, const char* data, size_t length, const uint64_t* offset) {
  uint64_t at = offset ? *offset : 0;
  while (length > 0) {
    const ssize_t n = offset ? ::pwrite(fd, data, length, static_cast<off_t>(at)) : ::write(fd, data, length);
    if (n < 0) {
      // An interrupted call wrote nothing, so the same range is tried again.
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    at += static_cast<uint64_t>(n);
    length -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool RawFile::Open(const std::filesystem::path& path, Mode mode) {
  fd_.Reset(::open(path.c_str(), kFlags[mode], 0644));
  return fd_.IsOpen();
}

bool RawFile::WriteAt(const void* data, size_t length, uint64_t offset) {
  // Needs a mode without append: on Linux, pwrite ignores the offset under O_APPEND.
  return WriteEvery(fd_.Get(), static_cast<const char*>(data), length, &offset);
}

bool RawFile::Write(const void* data, size_t length) {
  return WriteEvery(fd_.Get(), static_cast<const char*>(data), length, nullptr);
}

void WriteStandardError(const void* data, size_t length) {
  WriteEvery(STDERR_FILENO, static_cast<const char*>(data), length, nullptr);
}

bool RemoveFileOrLink(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return true;
  // lstat describes the link itself, so a link to a folder passes this test and is unlinked.
  if (S_ISDIR(st.st_mode)) return true;
  return ::unlink(path.c_str()) == 0;
}

std::optional<uint64_t> FileSizeOf(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

bool RenameFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Fails across file systems, as rename never copies.
  return ::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace platform
