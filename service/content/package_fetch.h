// One fetch of a package: a fresh download folder, the download, the digest
// check and the unpack into that folder, which is removed again when any of
// them fails. Every flow that installs from a package fetches it here and
// maps the reason of a failure to the code it reports.
#pragma once
#include <functional>
#include <string>

// How a fetch ended; anything but kUnpacked leaves no download folder.
enum class PackageFetch {
  kUnpacked,                // the package is unpacked whole in the download folder
  kDownloadFailed,          // the download failed (network, server, deadline) and left no matching file
  kDownloadFileUnwritable,  // the download file could not be created or written
  kDigestMismatch,          // downloaded, but the file's digest is not the one the profile gives
  kUnpackFailed,            // the digest matched, the package did not unpack whole (nothing of it is left)
};

// Whether the fetch ended with no package whose digest matched (the download
// or the digest check failed), as against one that matched and did not unpack.
inline bool NoMatchingPackage(PackageFetch fetched) {
  return fetched != PackageFetch::kUnpacked && fetched != PackageFetch::kUnpackFailed;
}

// Fetches the package at `url` into TempFolderPath: the folder emptied and
// made anew (so the names in it are this package's alone), the download into DownloadZipPath (`downloaded` runs right after
// it, whatever its outcome), the digest check against `md5` / `sha256` and the
// unpack. The download and the digest check set UpdateError as they always do.
PackageFetch DownloadAndUnpack(const std::wstring& url, const std::wstring& md5, const std::wstring& sha256,
                               const std::function<void()>& downloaded = {});
