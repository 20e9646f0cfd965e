// The regional mirror rule, and a download without a bound library.
#include <gtest/gtest.h>

#include "pipeline_fixture.h"
#include "service/content/package_download.h"

namespace {

// Checks how a package address becomes its regional mirror, and how a download ends when no
// library is bound. MirrorUrl returns the address and reports through its last argument whether
// the mirror rule applied, which can be true for an unchanged address, as with a ".net" host.
// Outside the region, or with the storage word in the host, it reports false and keeps the
// address. The download test needs the pipeline fixture because Download changes UpdateError, the
// log and the temp folder.
TEST(MirrorRule, Urls) {
  struct Case {
    const char* url;
    bool inRegion;
    const wchar_t* storageWord;
    const char* result;
    bool mirrored;
  };
  // The host ends at a port, a path, a query or the end of the text, and a user name before "@" is
  // not part of it. A host already in ".com.cn" gets no second ".cn".
  const Case cases[] = {
      {"https://pkg.vyx.com/a/b.zip?x=1", true, L"", "https://pkg.vyx.com.cn/a/b.zip?x=1", true},
      {"https://pkg.vyx.com/a/b.zip?x=1", false, L"", "https://pkg.vyx.com/a/b.zip?x=1", false},
      {"https://dl.vyx.com/x.com/b.zip", true, L"", "https://dl.vyx.com.cn/x.com/b.zip", true},
      {"https://pkg.vyx.com.cn/b.zip", true, L"", "https://pkg.vyx.com.cn/b.zip", true},
      {"https://store.vyxcdn.com/b.zip", true, L"vyxcdn", "https://store.vyxcdn.com/b.zip", false},
      {"https://pkg.vyx.net/b.zip", true, L"", "https://pkg.vyx.net/b.zip", true},
      // Only the ".com" that ends the host: never one in the path or query.
      {"https://cdn.vyx.net/pkg.com/b.zip?m=a.com", true, L"", "https://cdn.vyx.net/pkg.com/b.zip?m=a.com", true},
      {"https://pkg.vyx.com/mirror.com/b.zip", true, L"", "https://pkg.vyx.com.cn/mirror.com/b.zip", true},
      {"https://pkg.vyx.com:8443/b.zip", true, L"", "https://pkg.vyx.com.cn:8443/b.zip", true},
      {"https://me@pkg.vyx.com/b.zip", true, L"", "https://me@pkg.vyx.com.cn/b.zip", true},
      {"https://a.com@pkg.vyx.net/b.zip", true, L"", "https://a.com@pkg.vyx.net/b.zip", true},
      {"https://pkg.vyx.comx/b.com", true, L"", "https://pkg.vyx.comx/b.com", true},
      {"https://pkg.vyx.com?x=1", true, L"", "https://pkg.vyx.com.cn?x=1", true},
      {"https://pkg.vyx.com", true, L"", "https://pkg.vyx.com.cn", true},
      {"null", true, L"", "null", true},
  };
  for (const Case& c : cases) {
    // Starts as the opposite of the expected value, so MirrorUrl must set it in each row.
    bool mirrored = !c.mirrored;
    EXPECT_EQ(MirrorUrl(c.url, c.inRegion, c.storageWord, mirrored), c.result) << c.url;
    EXPECT_EQ(mirrored, c.mirrored) << c.url;
  }
}

class UnboundDownload : public PipelineTest {};

TEST_F(UnboundDownload, NoHandleAtAnyAttempt) {
  // Nothing bound in this process: every attempt finds no handle.
  UpdateError = 9;
  EXPECT_EQ(Download(L"https://pkg.vyx.com/b.zip", DownloadZipPath), DownloadOutcome::kFailed);
  EXPECT_EQ(UpdateError.load(), 2);  // nothing was downloaded
  // The handle line appears once per attempt, four in all, but the address is logged once for the
  // whole download.
  EXPECT_EQ(LogCount("[Download] HANDLE Fail"), 4);
  EXPECT_EQ(LogCount("[Download] Path : https://pkg.vyx.com/b.zip"), 1);
  EXPECT_TRUE(std::filesystem::is_directory(platform::MapWindowsPath(TempFolderPath)));
}

}  // namespace
