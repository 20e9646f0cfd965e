// The package download's deadline through a companion update: the fake
// content service trickles the package on its /files/ route, the real
// download library keeps receiving a byte well inside its 30 s stall window,
// and only the download's own deadline of 30 min ends it. The program runs at
// a time scale that makes that deadline a few real seconds.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "companion_fixture.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "service/companion/companion_internal.h"
#include "service/content/content_item.h"
#include "service/host/constants.h"
#include "service/host/state.h"

namespace companiontest {
namespace {

const double kScale = std::strtod(VYX_TEST_TIME_SCALE, nullptr);  // the program's declared time scale

int CountOf(const std::string& log, const std::string& line) {
  int n = 0;
  for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
  return n;
}

// Bytes that do not compress, so the package is as large in the zip.
std::string Noise(size_t size) {
  std::mt19937 random(7);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(random());
  return out;
}

// The companion's package step (download, digest check, unpacking) that its
// update and recovery flows share. It is driven without the content-service
// queries before it: at this scale their own 30 s deadline is 60 ms real,
// which a loaded machine's TLS handshake can outlast.
TEST_F(Companion, PackageThatTricklesIsGivenUpAtTheDownloadDeadline) {
  const std::string sdk = "SOFTWARE\\WOW6432Node\\Kova\\RampartSDK\\MainSDK";
  WritePackage("sdk.zip", {{"sdk/", "", AE_IFDIR, 0755},
                           {"sdk/SdkSetup.exe", Script({RecordLine("SdkSetup.exe"), RegisterLine(sdk, "Version", "2.1")}),
                            AE_IFREG, 0755},
                           {"sdk/data.bin", Noise(256 * 1024)}});
  peer_.Start({{620, 13, "MainSDK", "2.1", "", "sdk.zip"}});
  ContentItem item;
  item.id = 620;
  item.model = L"MainSDK";
  item.package = L"https://content.vyxpulse.test/files/sdk.zip";
  item.file_hash_sha256 = Utf8ToWide(PackageDigest("sdk.zip"));

  // Real seconds. A byte far more often than the library's stall window, for
  // far longer than the deadline: every part keeps trickling until it is stopped.
  const double deadline = 1800.0 * kScale;
  const double interval = 30.0 * kScale / 6;
  const double trickle = deadline * 4 + 5;
  peer_.Control(R"({"faults": {"files": {"mode": "trickle", "interval": )" + std::to_string(interval) +
                R"(, "seconds": )" + std::to_string(trickle) + "}}}");
  const auto started = std::chrono::steady_clock::now();
  const DownloadOutcome fetched = companion::FetchPackage(item);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  EXPECT_EQ(fetched, DownloadOutcome::kFailed);
  EXPECT_EQ(UpdateError.load(), 2);
  const std::string log = NewLog();
  EXPECT_EQ(CountOf(log, "[error]\t[Download] Not ended within its deadline of 30 min, given up: "
                         "https://content.vyxpulse.test/files/sdk.zip"),
            1)
      << log;
  // Nothing unpacked or installed, no package left behind.
  EXPECT_TRUE(Calls().empty());
  EXPECT_FALSE(fs::exists(platform::MapWindowsPath(DownloadZipPath)));
  EXPECT_FALSE(fs::exists(platform::MapWindowsPath(TempFolderPath)));
  // The transfer was under way, and stopped at the deadline.
  EXPECT_GE(peer_.Count("GET /files/sdk.zip"), 1);
  EXPECT_GE(seconds, deadline * 0.95);
  EXPECT_LT(seconds, deadline + 3) << "not given up at the deadline";
  std::printf("download ended after %.2f s (deadline %.2f s)\n", seconds, deadline);
}

}  // namespace
}  // namespace companiontest
