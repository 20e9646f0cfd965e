// Reads of one key of a 300-section deviceinfo.ini through ReadIniString, the
// way the flows read records key by key. After the first read the INI engine
// answers from its cache. Goal: at least 1,000,000 reads a second.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "platform/clock.h"
#include "platform/paths.h"
#include "service/host/constants.h"
#include "service/host/ini_records.h"

namespace fs = std::filesystem;

namespace {

// Also the number of values the index takes in WriteDeviceInfo; main reads section 150, so this
// must stay above 150.
constexpr int kSections = 300;
constexpr double kGoalPerSecond = 1'000'000.0;
constexpr uint64_t kMinimumMs = 2000;

// Binary mode keeps each "\r\n" exactly as written. Nothing is returned: a file that did not get
// written shows up in main, where the first read then differs from the expected value.
void WriteDeviceInfo(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  for (int i = 0; i < kSections; ++i) {
    char pid[16];
    // Four hex digits of the index follow the prefix, so i = 150 (0x96) gives 2D190096 and the
    // section name that main looks up.
    std::snprintf(pid, sizeof pid, "2D19%04X", i);
    out << "[Vyx Device " << i << "_" << pid << "]\r\n"
        << "PID=" << pid << "\r\nName=Vyx Device " << i << "\r\nPlugin=1\r\nDeviceType=Mouse\r\n"
        << "HALCount=1\r\nLocalVersion=1.0.0." << i << "\r\nServerVersion=1.0.1." << i << "\r\n"
        << "ContentCount=1\r\nContentLocalVersion=2.0." << i << "\r\nContentServerVersion=2.1." << i << "\r\n"
        << "ContentModifyDate=2024/01/01\r\nFWCount=1\r\nFWLocalVersion=3.0\r\nFWServerVersion=3.0\r\n"
        << "SyncStatus=true\r\nLightingMode=9\r\n";
  }
}

}  // namespace

int main() {
  const fs::path root = fs::temp_directory_path() / ("vyx-bench-ini-" + std::to_string(std::random_device{}()));
  // Must come before MapWindowsPath, so that the Windows path lands under this run's own temporary
  // folder.
  setenv("VYX_ROOT", root.c_str(), 1);
  WriteDeviceInfo(platform::MapWindowsPath(DeviceInfoIniPath));

  // A key of a section in the middle of the file, read over and over.
  const std::wstring section = L"Vyx Device 150_2D190096";
  const std::wstring key = L"ContentServerVersion";
  const std::wstring expected = L"2.1.150";
  int status = 0;
  // This read checks the value and also fills the cache before the clock starts, so parsing the
  // file is not part of the measured time.
  if (ReadIniString(section, key, DeviceInfoIniPath) != expected) {
    std::fprintf(stderr, "unexpected value\n");
    status = 1;
  } else {
    uint64_t reads = 0;
    size_t checksum = 0;
    const uint64_t start = platform::TickMs();
    uint64_t elapsed = 0;
    while (elapsed < kMinimumMs) {
      // The clock is read once per 10000 reads, which keeps its cost out of the result. The loop
      // ends only with a full batch, so elapsed is at least 2000 ms and can safely be a divisor.
      for (int i = 0; i < 10000; ++i) checksum += ReadIniString(section, key, DeviceInfoIniPath).size();
      reads += 10000;
      elapsed = platform::TickMs() - start;
    }
    const double perSecond = static_cast<double>(reads) / (static_cast<double>(elapsed) / 1000.0);
    std::printf("%llu reads of one key of a %d-section deviceinfo.ini in %llu ms\n",
                static_cast<unsigned long long>(reads), kSections, static_cast<unsigned long long>(elapsed));
    std::printf("reads per second: %.0f\n", perSecond);
    std::printf("ratio to the goal of %.0f/s: %.3f (%s)\n", kGoalPerSecond, perSecond / kGoalPerSecond,
                perSecond >= kGoalPerSecond ? "met" : "NOT met");
    // Using the sizes keeps the reads from being optimised away and checks them: "2.1.150" has 7
    // characters, so 10000 reads must add up to 70000. Missing the speed goal does not change the
    // exit status.
    if (checksum != reads * expected.size()) status = 1;
  }
  std::error_code error;
  fs::remove_all(root, error);
  return status;
}
