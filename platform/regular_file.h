// Reading a file that must be a regular file. Opening never waits: a FIFO, a
// device or a socket at the path is refused instead of holding the thread.
#pragma once
#include <filesystem>
#include <string>

namespace platform {

// The whole content of the regular file at `path`. False when it cannot be
// opened or read, or is no regular file (a link to one counts as one).
bool ReadRegularFile(const std::filesystem::path& path, std::string& bytes);

}  // namespace platform
