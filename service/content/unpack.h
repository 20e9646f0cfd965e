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
// names end in ".exe" (any letter case) are made executable (0755). True only
// when the archive unpacked whole: every entry not refused was written in
// full. False when no entry was written (the zip is missing or unreadable, the
// destination does not exist, the archive is empty or every entry was
// refused), when the archive is refused as a whole, when it is damaged or cut,
// when an entry could not be written, or when a regular entry was not stored
// whole: a write stored fewer bytes than it was given (a full disk, a file
// size limit, any write error, even one the archive library only warns
// about), or the entry's data ended before the size its headers give. Nothing
// is padded to its size. A failed unpack removes every file
// and folder it wrote (a file it replaced included) and logs that, so no
// program of a package that did not unpack whole is left to run. A caller that
// gets false treats the attempt as failed and runs nothing from the folder,
// which may still hold files of an earlier package.
[[nodiscard]] bool UnzipWithShell(const std::wstring& zipPath, const std::wstring& destination);
