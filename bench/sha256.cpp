// SHA-256 of a 512 MiB file: our file hasher against `openssl dgst -sha256`
// run as a child process. Both read the file from the page cache (one warm-up
// read first); each is timed as the best of three runs. Goal: our time at most
// 1.2x openssl's.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "service/host/hashers.h"

namespace fs = std::filesystem;

namespace {

// The 64-bit operand keeps the shift and the later byte counts in 64 bits; the value is 536870912.
constexpr uint64_t kFileBytes = uint64_t{512} << 20;
constexpr int kRuns = 3;
// The hasher gets this Windows path as it is, while openssl gets the path that main maps it to;
// both must name the same file.
const std::string kWindowsFile = "C:\\ProgramData\\Kova\\VyxPulseAgentTemp\\file.zip";

// Tries the PATH entries in order and returns the first that exists, or an empty path. For
// "/usr/bin:/bin" the entries start at 0 and 9; the second ends at 13, the string's size, so start
// becomes 14 and the loop stops.
fs::path FindOpenssl() {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    fs::path candidate = fs::path(dirs.substr(start, end - start)) / "openssl";
    if (fs::exists(candidate)) return candidate;
    start = end + 1;
  }
  return {};
}

bool WriteTestFile(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  // 1048576 words make a block of 8 MiB, so 64 blocks give exactly kFileBytes. A size that does
  // not divide the file would make it longer than the figure used for MiB/s.
  std::vector<uint64_t> block((8u << 20) / sizeof(uint64_t));
  // The state must not be zero, since xorshift would then produce zeros for ever. A fixed start
  // gives the same file content on every run.
  uint64_t state = 0x9E3779B97F4A7C15ull;
  for (uint64_t written = 0; written < kFileBytes; written += block.size() * sizeof(uint64_t)) {
    for (auto& word : block) {  // xorshift64: incompressible, fast to make
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      word = state;
    }
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * sizeof(uint64_t)));
  }
  return static_cast<bool>(out);
}

// Milliseconds of one openssl run, or -1 when it fails.
double TimeOpenssl(const fs::path& openssl, const fs::path& file, const fs::path& output) {
  platform::process::SpawnOptions options;
  options.outputFile = output;
  options.nullInput = true;
  // The clock starts before Spawn, so openssl's time includes starting the process and waiting for
  // its exit.
  const uint64_t start = platform::TickMs();
  auto child = platform::process::Spawn(openssl, {"openssl", "dgst", "-sha256", file.string()}, options);
  if (!child.Started() || !child.Wait(platform::process::kInfinite) || child.ExitCode() != 0) return -1;
  return static_cast<double>(platform::TickMs() - start);
}

}  // namespace

int main() {
  const fs::path openssl = FindOpenssl();
  if (openssl.empty()) {
    std::fprintf(stderr, "openssl not found on PATH\n");
    return 1;
  }
  const fs::path root = fs::temp_directory_path() / ("vyx-bench-sha256-" + std::to_string(std::random_device{}()));
  setenv("VYX_ROOT", root.c_str(), 1);
  const fs::path file = platform::MapWindowsPath(std::string_view(kWindowsFile));
  const fs::path output = root / "openssl.out";
  int status = 0;

  if (!WriteTestFile(file)) {
    std::fprintf(stderr, "cannot write %s\n", file.c_str());
    status = 1;
  } else {
    std::string digest;
    // The result is not checked here, because a hasher that fails is caught by the first timed
    // run.
    Sha256Hasher->HashFile(kWindowsFile, digest);  // warm-up: the file is in the page cache

    // Larger than any real time, so the first run always replaces it in std::min.
    double ours = 1e300, theirs = 1e300;
    std::string ourDigest;
    for (int run = 0; run < kRuns; ++run) {
      ourDigest.clear();
      const uint64_t start = platform::TickMs();
      if (!Sha256Hasher->HashFile(kWindowsFile, ourDigest)) {
        std::fprintf(stderr, "our hasher failed\n");
        status = 1;
        break;
      }
      ours = std::min(ours, static_cast<double>(platform::TickMs() - start));
      // Removing the old output means the line compared after the loop can only come from the last
      // run. On the first run there is no file yet, which fs::remove does not treat as an error.
      fs::remove(output);
      const double ms = TimeOpenssl(openssl, file, output);
      if (ms < 0) {
        std::fprintf(stderr, "openssl failed\n");
        status = 1;
        break;
      }
      theirs = std::min(theirs, ms);
    }
    if (status == 0) {
      std::ifstream in(output);
      std::string opensslLine;
      std::getline(in, opensslLine);
      // openssl ends its line with the digest, 32 bytes as 64 hex digits, so only the tail is
      // compared. The size test comes first because the subtraction would wrap on a shorter line.
      // The comparison is case-sensitive.
      const bool same = opensslLine.size() >= 64 && opensslLine.substr(opensslLine.size() - 64) == ourDigest;
      const double mib = static_cast<double>(kFileBytes) / (1 << 20);
      std::printf("file: %.0f MiB, best of %d runs\n", mib, kRuns);
      std::printf("ours (Sha256Hasher): %8.0f ms  %7.1f MiB/s\n", ours, mib / (ours / 1000.0));
      std::printf("openssl dgst -sha256: %7.0f ms  %7.1f MiB/s\n", theirs, mib / (theirs / 1000.0));
      std::printf("digests %s\n", same ? "match" : "DIFFER");
      std::printf("ratio ours/openssl: %.3f (goal <= 1.2: %s)\n", ours / theirs, ours / theirs <= 1.2 ? "met" : "NOT met");
      // Only a differing digest fails the program here; a ratio above 1.2 is just printed.
      if (!same) status = 1;
    }
  }
  std::error_code error;
  fs::remove_all(root, error);
  return status;
}
