// The digest check of a downloaded package against the digests of its
// profile: SHA-256 when the profile gives one, MD5 otherwise. A mismatch of
// either kind sets UpdateError 3 (a 2 left by a failed download stays); an MD5
// match sets 0, a SHA-256 match leaves the code as the download left it.
//
// A file that passed the check is remembered by its own SHA-256, so that the
// unpacking of the download file can tell that what it opens is the very
// package that matched (see IsVerifiedPackage).
#pragma once
#include <string>

// True when the file matches. sha256 "null" or empty selects the MD5 branch.
// Digests compare exactly, letter case included; a file that cannot be read
// never matches.
bool CheckFileMD5orSha256MatchOrNot(const std::wstring& file, const std::wstring& md5, const std::wstring& sha256);

// The MD5 digest text of the file (Windows path), empty when it cannot be read.
std::wstring checkfilemd5(const std::wstring& file);

// 32 lower-case hexadecimal digits of the file's MD5 (RFC 1321). When the file
// cannot be opened, writes "<path> can't be opened" to standard output and
// answers an empty text.
std::string Md5File(const std::string& path);

// True when `file` is, byte for byte, the file whose check matched last.
bool IsVerifiedPackage(const std::wstring& file);
// Forgets the last match (a new download starts).
void ForgetVerifiedPackage();
