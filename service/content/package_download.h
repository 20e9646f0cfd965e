// Package download through the download library: one handle per attempt (five
// parts, two retries, 30 s of waiting for the network), up to four attempts
// within one deadline, into the service's download file; an attempt that the
// library ends because that file cannot be created or written is the last. In the region of the
// regional mirror the URL is first moved to the mirror. The download returns
// how it ended to its caller; its code goes to UpdateError.
#pragma once
#include <string>

#include "netpull/netpull.h"

// The mirror rule: when `inRegion` holds and the URL does not name the
// maker's storage host (`storageHostWord`, ignored when empty), a host that
// ends in ".com" gets ".cn" added; the path, query and any other ".com" stay
// as they are. `mirrored` tells whether the rule applied (also when nothing
// needed rewriting).
std::string MirrorUrl(const std::string& url, bool inRegion, const std::wstring& storageHostWord, bool& mirrored);

// The storage-host word from the package settings (value StorageHostWord);
// empty when it is not set.
std::wstring StorageHostWord();

// True when the URL begins with "https://" (scheme in any letter case).
bool IsHttpsUrl(const std::string& url);

// How a package download ended.
enum class DownloadOutcome {
  kDone,             // the package is in the download file
  kFailed,           // by the network or the server (past the deadline, no handle, a URL not https too)
  kFailedByItsFile,  // its download file could not be created or written, which no later download mends
};

// Downloads `url` into DownloadZipPath (the callers pass that path as target).
// The whole download, every attempt included, has a deadline of 30 min of
// program time: then the transfer under way is stopped and no further attempt
// starts. UpdateError 0 after a success, 2 after failed transfers, after the
// one attempt whose download file could not be created or written, past the
// deadline, when no attempt got a handle, or when the URL is not an https one
// (nothing is fetched then).
DownloadOutcome Download(const std::wstring& url, const std::wstring& target);

// A handle for the URL into the download file, or null.
DownLoadFilesInfo* getSetupHandle(const std::wstring& url);
