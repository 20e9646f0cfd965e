// The digest check on real files.
#include <gtest/gtest.h>

#include <cwctype>

#include "pipeline_fixture.h"
#include "service/content/digest_check.h"

namespace {

// Runs the digest check on small files under the test's own root and compares what each call
// leaves behind: the returned bool, the shared UpdateError code and the log line of the branch
// taken. A match is also remembered, so IsVerifiedPackage has to agree with the latest check until
// the content changes or ForgetVerifiedPackage runs. Files are written through Local(), while the
// functions under test get the Windows form of the same path.
const std::wstring kFile = L"C:\\ProgramData\\Kova\\VyxPulseAgentTemp\\file.zip";
// Digests of the bytes "abc".
const std::wstring kMd5 = L"900150983cd24fb0d6963f7d28e17f72";
const std::wstring kSha256 = L"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Changes its own copy, so kMd5 and kSha256 stay in lower case, the only form the rows below
// expect to match.
std::wstring Upper(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(c));
  return text;
}

class DigestCheck : public PipelineTest {};

TEST_F(DigestCheck, Outcomes) {
  struct Case {
    const char* name;
    bool fileThere;
    std::wstring md5, sha256;
    int32_t errorBefore;
    bool match;
    int32_t errorAfter;
    const char* logLine;
  };
  // A sha256 of "null" or "" selects the MD5 branch; other text, "NULL" included, selects the
  // SHA-256 branch, where the md5 is not consulted. An MD5 match resets the code (7 becomes 0), a
  // SHA-256 match keeps it (7 stays 7). A mismatch turns 0 into 3 but leaves the 2 of a failed
  // download.
  const Case cases[] = {
      {"right md5, sha null", true, kMd5, L"null", 7, true, 0, "[checkfilemd5] MDS Correct"},
      {"wrong md5, sha empty", true, L"0123", L"", 0, false, 3, "[checkfilemd5] MDS Incorrect"},
      {"wrong md5 after failed download", true, L"0123", L"null", 2, false, 2, "[checkfilemd5] MDS Incorrect"},
      {"md5 in upper case", true, Upper(kMd5), L"null", 0, false, 3, "[checkfilemd5] MDS Incorrect"},
      {"right sha256, wrong md5", true, L"0123", kSha256, 2, true, 2, "[CheckFileMD5orSha256MatchOrNot] Sha256"},
      {"sha256 in upper case", true, kMd5, Upper(kSha256), 0, false, 3, "[CheckFileMD5orSha256MatchOrNot] Sha256"},
      {"NULL is a digest", true, kMd5, L"NULL", 0, false, 3, "[CheckFileMD5orSha256MatchOrNot] Sha256"},
      {"wrong sha256 after failed download", true, kMd5, kMd5, 2, false, 2, "[CheckFileMD5orSha256MatchOrNot] Sha256"},
      {"right sha256 keeps the code", true, L"", kSha256, 7, true, 7, "[CheckFileMD5orSha256MatchOrNot] Sha256"},
      {"missing file, md5 branch", false, kMd5, L"null", 0, false, 3, "[checkfilemd5] MDS Incorrect"},
      // An unreadable file has no digest; an empty expected digest must not match it.
      {"missing file, empty md5", false, L"", L"", 0, false, 3, "[checkfilemd5] MDS Incorrect"},
      {"missing file, sha branch", false, kMd5, kSha256, 0, false, 3, "[CheckFileMD5orSha256MatchOrNot] Sha256"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto local = Local(kFile);
    // Without this the "missing file" rows would find the "abc" written by an earlier row.
    std::filesystem::remove(local);
    if (c.fileThere) WriteFile(local, "abc");
    const size_t logBefore = Log().size();
    UpdateError = c.errorBefore;
    EXPECT_EQ(CheckFileMD5orSha256MatchOrNot(kFile, c.md5, c.sha256), c.match);
    EXPECT_EQ(UpdateError.load(), c.errorAfter);
    EXPECT_NE(Log().substr(logBefore).find(c.logLine), std::string::npos);
    // A failed check must also drop an earlier match: the second row has the same path and bytes
    // as the first, yet expects false here.
    EXPECT_EQ(IsVerifiedPackage(kFile), c.match);
  }
}

TEST_F(DigestCheck, Md5OfFiles) {
  const auto local = Local(L"C:\\data\\x.bin");
  struct Case {
    std::string bytes, md5;
  };
  std::string big(3000, 'a');  // spans several 1024-byte reads
  const Case cases[] = {{"", "d41d8cd98f00b204e9800998ecf8427e"},
                        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
                        {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
                        {big, "6ca003d00c9bb4569a4a27d751db7a89"}};
  for (const Case& c : cases) {
    WriteFile(local, c.bytes);
    EXPECT_EQ(Md5File("C:\\data\\x.bin"), c.md5);
    EXPECT_EQ(checkfilemd5(L"C:\\data\\x.bin"), std::wstring(c.md5.begin(), c.md5.end()));
  }
  testing::internal::CaptureStdout();
  EXPECT_EQ(Md5File("C:\\data\\none.bin"), "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "C:\\data\\none.bin can't be opened\n");
  // A folder opens but cannot be read: no digest either.
  EXPECT_EQ(Md5File("C:\\data"), "");
}

TEST_F(DigestCheck, VerifiedPackageIsForgottenWhenTheFileChanges) {
  const auto local = Local(kFile);
  WriteFile(local, "abc");
  ASSERT_TRUE(CheckFileMD5orSha256MatchOrNot(kFile, L"", kSha256));
  EXPECT_TRUE(IsVerifiedPackage(kFile));
  EXPECT_FALSE(IsVerifiedPackage(L"C:\\ProgramData\\Kova\\VyxPulseAgentTemp\\other.zip"));
  // Same length as before, so the size alone does not show the change.
  WriteFile(local, "abd");
  EXPECT_FALSE(IsVerifiedPackage(kFile));
  // With the checked bytes back, changed content is no longer a reason for the false expected
  // below.
  WriteFile(local, "abc");
  ForgetVerifiedPackage();
  EXPECT_FALSE(IsVerifiedPackage(kFile));
}

}  // namespace
