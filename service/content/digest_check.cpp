// Package digest check.
#include "service/content/digest_check.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/paths.h"
#include "platform/text.h"
#include "service/content/content_state.h"
#include "service/host/hashers.h"
#include "service/host/log.h"

namespace {

// Checks a package file against its offered digest and remembers the last file that matched, so
// that IsVerifiedPackage can later tell whether the same path still holds the same bytes. The
// record keeps a SHA-256 even when the match was made by MD5. There is one slot: a new match
// replaces it and a mismatch empties it, so only the latest checked package can count as verified.
struct VerifiedFile {
  std::filesystem::path path;  // local path of the file that matched
  std::string sha256;          // its digest at that moment
};
Shared<VerifiedFile> lastVerified{VerifiedFile{}};

std::string FileSha256(const std::filesystem::path& local) {
  std::ifstream in(local, std::ios::binary);
  std::string digest;
  if (!in || !Sha256Hasher->HashStream(in, digest)) return {};
  return digest;
}

void Remember(const std::wstring& file) {
  const std::filesystem::path local = platform::MapWindowsPath(file);
  lastVerified = VerifiedFile{local, FileSha256(local)};
}

}  // namespace

std::string Md5File(const std::string& path) {
  std::ifstream in(platform::MapWindowsPath(std::string_view(path)), std::ios::binary);
  std::string digest;
  if (!in) {
    std::printf("%s can't be opened\n", path.c_str());
    std::fflush(stdout);
    return {};
  }
  if (!Md5Hasher->HashStream(in, digest)) return {};  // a folder, a failed read
  return digest;
}

std::wstring checkfilemd5(const std::wstring& file) { return Utf8ToWide(Md5File(WideToUtf8(file))); }

bool CheckFileMD5orSha256MatchOrNot(const std::wstring& file, const std::wstring& md5, const std::wstring& sha256) {
  if (sha256 == L"null" || sha256.empty()) {
    WriteLog(kLogDebug, "[CheckFileMD5orSha256MatchOrNot] MD5");
    const std::wstring digest = checkfilemd5(file);
    // An unreadable file gives an empty digest, which would equal an empty md5 without the first
    // test. The comparison is exact, letter case included.
    if (!digest.empty() && digest == md5) {
      WriteLog(kLogDebug, "[checkfilemd5] MDS Correct");
      UpdateError = kUpdateSucceeded;
      Remember(file);
      return true;
    }
    WriteLog(kLogDebug, "[checkfilemd5] MDS Incorrect");
    ForgetVerifiedPackage();
    // A download failure already recorded (2) stays as the cause; any other value becomes 3.
    if (UpdateError != kDownloadFailed) UpdateError = kDigestMismatch;
    return false;
  }
  WriteLog(kLogDebug, "[CheckFileMD5orSha256MatchOrNot] Sha256");
  const std::string expected = WideToUtf8(sha256);
  std::string digest;
  (void)Sha256Hasher->HashFile(WideToUtf8(file), digest);
  if (digest.empty() || digest != expected) {
    ForgetVerifiedPackage();
    if (UpdateError != kDownloadFailed) UpdateError = kDigestMismatch;
    return false;
  }
  Remember(file);
  return true;
}

bool IsVerifiedPackage(const std::wstring& file) {
  const std::filesystem::path local = platform::MapWindowsPath(file);
  const VerifiedFile verified = lastVerified.Get();
  // The path test comes before the costly hashing and compares path text, so another spelling of
  // the same file is not verified. Without the empty test, a forgotten record could match an
  // unreadable file, since both digests are empty.
  if (verified.sha256.empty() || verified.path != local) return false;
  return FileSha256(local) == verified.sha256;
}

void ForgetVerifiedPackage() { lastVerified = VerifiedFile{}; }
