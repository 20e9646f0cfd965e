// scoutline_probe: loads the detection library exactly as the service does
// (full path, GetDllVersion, OvxHalDetect for the count, OvxHalDetect for the
// ids and the XML, unload) and prints what it answered.
//
//   scoutline_probe [options] PATH-OF-Scoutline.dll
//     --always-second-call   make the second call even when the count is 0
//     --count-delta N        give the second call the count plus N
//     --version-size N       buffer size passed to GetDllVersion (default 1024)
//     --all-devices          also run GetAllDevice's two calls
//
// Output lines: "version: <bool> <text>" ("(untouched)" when nothing was written), "count: <bool> <n>", "ids: <bool>",
// "id: <text>" per id, "buffers untouched: yes|no" (second call refused),
// "xml:" followed by the XML narrowed the service's way, "names: ..." and
// "name: ..." for GetAllDevice.
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "scoutline.h"

namespace {

constexpr size_t kIdBuffer = 1024;
constexpr size_t kXmlUnits = 65535;
constexpr char kFill = '\x5A';

const char* yesNo(bool b) { return b ? "true" : "false"; }

// The service narrows every UTF-16 unit to its low byte, up to the first zero.
std::string narrow(const std::vector<char16_t>& text) {
  std::string out;
  for (char16_t u : text) {
    if (u == 0) break;
    out.push_back(static_cast<char>(u & 0xFF));
  }
  return out;
}

template <typename F>
F bind(void* library, const char* name) {
  return reinterpret_cast<F>(::dlsym(library, name));
}

}  // namespace

int main(int argc, char** argv) {
  bool alwaysSecond = false, allDevices = false;
  int delta = 0, versionSize = static_cast<int>(kIdBuffer);
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--always-second-call") alwaysSecond = true;
    else if (a == "--all-devices") allDevices = true;
    else if (a == "--count-delta" && i + 1 < argc) delta = std::atoi(argv[++i]);
    else if (a == "--version-size" && i + 1 < argc) versionSize = std::atoi(argv[++i]);
    else path = argv[i];
  }
  if (path == nullptr) {
    std::fprintf(stderr, "usage: %s [--always-second-call] [--count-delta N] [--version-size N] [--all-devices] Scoutline.dll\n", argv[0]);
    return 2;
  }
  void* library = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::printf("load failed: %s\n", ::dlerror());
    return 2;
  }
  auto version = bind<GetDllVersionFunction>(library, "GetDllVersion");
  auto detect = bind<OvxHalDetectFunction>(library, "OvxHalDetect");
  auto allDevice = bind<GetAllDeviceFunction>(library, "GetAllDevice");
  if (version == nullptr || detect == nullptr) {
    std::printf("exports missing\n");
    ::dlclose(library);
    return 2;
  }

  // The version buffer starts filled, so that a refused call shows whether it wrote.
  std::vector<char> versionText(kIdBuffer, kFill);
  versionText.back() = '\0';
  const bool versionOk = version(versionText.data(), versionSize);
  const bool versionUntouched = std::all_of(versionText.begin(), versionText.end() - 1, [](char c) { return c == kFill; });
  std::printf("version: %s %s\n", yesNo(versionOk), versionUntouched ? "(untouched)" : versionText.data());

  std::vector<char16_t> xml(kXmlUnits, 0);
  int count = 1;
  const bool counted = detect(nullptr, &count, xml.data());
  std::printf("count: %s %d\n", yesNo(counted), count);
  std::fflush(stdout);

  if (count > 0 || alwaysSecond) {
    const int asked = count + delta;
    std::vector<std::vector<char>> buffers(static_cast<size_t>(asked > 0 ? asked : 0), std::vector<char>(kIdBuffer, kFill));
    std::vector<char*> ids;
    for (auto& b : buffers) ids.push_back(b.data());
    // An id array even for a count of 0, as the caller's "not NULL".
    char* none[1] = {nullptr};
    int n = asked;
    std::fill(xml.begin(), xml.end(), u'\x5A5A');
    const bool got = detect(ids.empty() ? none : ids.data(), &n, xml.data());
    std::printf("ids: %s\n", yesNo(got));
    if (got) {
      for (auto* id : ids) std::printf("id: %s\n", id);
      std::printf("xml:\n%s\n", narrow(xml).c_str());
    } else {
      bool untouched = true;
      for (const auto& b : buffers)
        for (char c : b) untouched = untouched && c == kFill;
      for (char16_t u : xml) untouched = untouched && u == u'\x5A5A';
      std::printf("buffers untouched: %s\n", untouched ? "yes" : "no");
    }
  }

  if (allDevices && allDevice != nullptr) {
    int names = 1;
    const bool ok = allDevice(nullptr, &names);
    std::printf("names: %s %d\n", yesNo(ok), names);
    if (ok) {
      std::vector<std::vector<char>> buffers(static_cast<size_t>(names), std::vector<char>(kIdBuffer, 0));
      std::vector<char*> pointers;
      for (auto& b : buffers) pointers.push_back(b.data());
      char* none[1] = {nullptr};
      const bool second = allDevice(pointers.empty() ? none : pointers.data(), &names);
      std::printf("names call: %s\n", yesNo(second));
      for (auto* p : pointers) std::printf("name: %s\n", p);
    }
  }
  std::fflush(stdout);
  ::dlclose(library);
  return 0;
}
