// Unpacking a package zip into a folder. Every entry lands inside the
// destination: entries with an absolute path, a drive, or a ".." step, links
// of any kind and special files are refused with a log line, and an archive
// with more than kMaxUnpackEntries entries is refused whole. The download file
// itself is unpacked only when it is the very file whose digest matched.
#pragma once
#include <cstddef>
#include <string>

inline constexpr size_t kMaxUnpackEntries = 65536;

// Copies every entry of the zip (Windows path) into the existing destination
// folder (Windows path), replacing files already there. Regular files whose
// names end in ".exe" (any letter case) are made executable (0755). False when
// no entry was written (the zip is missing or unreadable, the destination does
// not exist, the archive is empty or every entry was refused), when the archive
// is refused as a whole, or when an entry could not be written; true otherwise.
bool UnzipWithShell(const std::wstring& zipPath, const std::wstring& destination);
