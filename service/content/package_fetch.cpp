/*
 * Fetches a package into an emptied folder and lets the digest check decide whether unpacking is
 * tried; the download's own outcome only names the reason when that check fails.
 */
#include "service/content/package_fetch.h"

#include "service/content/digest_check.h"
#include "service/content/package_download.h"
#include "service/content/unpack.h"
#include "service/host/constants.h"
#include "service/host/files.h"

PackageFetch DownloadAndUnpack(const std::wstring& url, const std::wstring& md5, const std::wstring& sha256,
                               const std::function<void()>& downloaded) {
  DeleteFolder(TempFolderPath);
  CreateFolder(TempFolderPath);
  const DownloadOutcome download = Download(url, DownloadZipPath);
  if (downloaded) downloaded();
  PackageFetch outcome = PackageFetch::kUnpacked;
  // Checked even after a failed download: a file that matches all the same goes on to the unpack,
  // and the failed outcome is then dropped.
  if (!CheckFileMD5orSha256MatchOrNot(DownloadZipPath, md5, sha256)) {
    if (download == DownloadOutcome::kFailedByItsFile) {
      outcome = PackageFetch::kDownloadFileUnwritable;
    } else if (download == DownloadOutcome::kFailed) {
      outcome = PackageFetch::kDownloadFailed;
    } else {
      outcome = PackageFetch::kDigestMismatch;
    }
  } else if (!UnzipWithShell(DownloadZipPath, TempFolderPath)) {
    outcome = PackageFetch::kUnpackFailed;
  }
  if (outcome != PackageFetch::kUnpacked) DeleteFolder(TempFolderPath);
  return outcome;
}
