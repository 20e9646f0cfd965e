// Driver of bench/download.sh: loads netpull.dll and downloads
// one URL as the service does (one handle, runDownLoad, freeDownLoadHandle),
// so the benchmark can time it and measure the process's peak memory.
//
// Usage: bench_netpull_fetch NETPULL_DLL URL WINDOWS_TARGET PARTS
// (WINDOWS_TARGET like "C:\out\file.bin", under $VYX_ROOT). Without arguments
// it only prints this usage: it measures nothing on its own.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "netpull/netpull.h"
#include "platform/shared_library.h"

namespace {

std::u16string Widen(const char* text) {
  std::u16string out;
  for (const char* p = text; *p != '\0'; ++p) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*p)));
  return out;
}

template <typename F>
F Bind(const platform::SharedLibrary& library, const char* name) {
  F function = nullptr;
  if (!library.Bind(name, function)) {
    std::fprintf(stderr, "netpull_fetch: missing export %s\n", name);
    std::exit(2);
  }
  return function;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::printf("usage: %s NETPULL_DLL URL WINDOWS_TARGET PARTS (a driver of bench/download.sh)\n", argv[0]);
    return 0;
  }
  platform::SharedLibrary library;
  if (!library.LoadFile(argv[1])) {
    std::fprintf(stderr, "netpull_fetch: %s\n", library.Error().c_str());
    return 2;
  }
  auto makeHandle = Bind<decltype(&getDownLoadFullHandleByUrl)>(library, "getDownLoadFullHandleByUrl");
  auto run = Bind<decltype(&runDownLoad)>(library, "runDownLoad");
  auto release = Bind<decltype(&freeDownLoadHandle)>(library, "freeDownLoadHandle");
  auto detach = Bind<decltype(&onDetachLeave)>(library, "onDetachLeave");

  const std::u16string url = Widen(argv[2]);
  const std::u16string target = Widen(argv[3]);
  const auto began = std::chrono::steady_clock::now();
  DownLoadFilesInfo* handle = makeHandle(url.c_str(), target.c_str(), std::atoi(argv[4]), 2, 0);
  const bool ok = handle != nullptr && run(handle);
  release(&handle);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  detach();
  library.Unload();
  std::printf("%s %.3f\n", ok ? "ok" : "failed", seconds);
  return ok ? 0 : 1;
}
