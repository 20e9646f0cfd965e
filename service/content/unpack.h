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
// folder (Windows path), replacing files already there. False when the
// archive lists no entries, is refused as a whole, or an entry could not be
// written; true otherwise, also when the zip cannot be opened or the
// destination does not exist (nothing unpacked then).
bool UnzipWithShell(const std::wstring& zipPath, const std::wstring& destination);
