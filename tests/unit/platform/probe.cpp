// A second process for the platform tests:
//   platform_probe scale                       TimeScale, ScaledMs(1), ScaledMs(120000)
//   platform_probe sleep MS                    real ms and tick ms that SleepMs(MS) took
//   platform_probe hold-lock NAME MS           takes the named lock, says "held", keeps it MS
//   platform_probe ini-write FILE SEC PFX N    writes PFX0..PFX<N-1> = v0..v<N-1>
//   platform_probe ini-toggle FILE             replaces [Record] ErrorCode, ErrorCodeFor and
//                                              DeviceKitErrorCode together (WriteKeys), a failure and
//                                              its clearing in turn, until killed; says "toggling"
//   platform_probe ini-write-cut FILE          replaces FILE with a value larger than the
//                                              file size it may write: the kernel kills it
//                                              (SIGXFSZ) in the middle of the replace
//   platform_probe exit-while-busy FILE        leaves main while detached threads
//                                              still read and write an INI file,
//                                              the registry and the clock
#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/ini.h"
#include "platform/named_lock.h"
#include "platform/registry.h"
#include "platform/text.h"

int main(int argc, char** argv) {
  const std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "scale") {
    std::printf("%g %llu %llu\n", platform::TimeScale(), static_cast<unsigned long long>(platform::ScaledMs(1)),
                static_cast<unsigned long long>(platform::ScaledMs(120000)));
    return 0;
  }
  if (cmd == "sleep" && argc == 3) {
    const uint64_t ms = std::strtoull(argv[2], nullptr, 10);
    const auto start = std::chrono::steady_clock::now();
    const uint64_t tick = platform::TickMs();
    platform::SleepMs(ms);
    const uint64_t ticked = platform::TickMs() - tick;
    const auto real = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::printf("%lld %llu\n", static_cast<long long>(real.count()), static_cast<unsigned long long>(ticked));
    return 0;
  }
  if (cmd == "hold-lock" && argc == 4) {
    platform::NamedLock lock(Utf8ToWide(argv[2]));
    if (!lock.Acquire(UINT32_MAX)) return 1;
    std::printf("held\n");
    std::fflush(stdout);
    platform::SleepMs(std::strtoull(argv[3], nullptr, 10));
    lock.Release();
    std::printf("released\n");
    return 0;
  }
  if (cmd == "ini-write" && argc == 6) {
    const int n = std::atoi(argv[5]);
    for (int i = 0; i < n; ++i) {
      const auto key = Utf8ToWide(std::string(argv[4]) + std::to_string(i));
      if (!platform::ini::Write(argv[2], Utf8ToWide(argv[3]), key, L"v" + std::to_wstring(i))) return 1;
    }
    return 0;
  }
  if (cmd == "ini-toggle" && argc == 3) {
    using Changes = std::vector<platform::ini::KeyChange>;
    const Changes failed = {{L"ErrorCode", L"6"}, {L"ErrorCodeFor", L"LocalVersion=1.2.0.0"}, {L"DeviceKitErrorCode", L"6"}};
    const Changes cleared = {{L"ErrorCode", L"0"}, {L"ErrorCodeFor", std::nullopt}, {L"DeviceKitErrorCode", std::nullopt}};
    for (uint64_t i = 0;; ++i) {
      if (!platform::ini::WriteKeys(argv[2], L"Record", i % 2 == 0 ? failed : cleared)) return 1;
      if (i == 1) {
        std::printf("toggling\n");
        std::fflush(stdout);
      }
    }
  }
  if (cmd == "ini-write-cut" && argc == 3) {
    std::signal(SIGXFSZ, SIG_DFL);
    const rlimit noCore{0, 0};
    const rlimit fileSize{4096, 4096};
    if (::setrlimit(RLIMIT_CORE, &noCore) != 0 || ::setrlimit(RLIMIT_FSIZE, &fileSize) != 0) return 1;
    platform::ini::Write(argv[2], L"Record", L"Large", std::wstring(8192, L'x'));
    return 2;  // not reached: the write of the temporary file is cut short
  }
  if (cmd == "exit-while-busy" && argc == 3) {
    const std::string file = argv[2];
    // Leaves only once every thread has written once, so that they are busy
    // whatever the load holds them back at first.
    static std::atomic<int> wroteOnce{0};
    for (int t = 0; t < 4; ++t) {
      std::thread([file, t] {
        const std::wstring key = L"T" + std::to_wstring(t);
        for (uint64_t i = 0;; ++i) {
          platform::ini::Write(file, L"Busy", key, std::to_wstring(i));
          platform::ini::Read(file, L"Busy", key);
          platform::registry::Key::Create(platform::registry::Hive::LocalMachine, L"SOFTWARE\\Busy")
              .Set(key, platform::registry::Value::DWord(static_cast<uint32_t>(i)));
          if (i == 0) ++wroteOnce;
          platform::SleepMs(0);
        }
      }).detach();
    }
    while (wroteOnce.load() < 4) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    platform::SleepMs(100);
    std::printf("leaving\n");
    return 0;
  }
  std::fprintf(stderr, "platform_probe: bad arguments\n");
  return 2;
}
