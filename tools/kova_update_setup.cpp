// KovaUpdateSetup.exe stand-in. The real program is the set-up of the maker's
// updater runtime, shipped in the service's folder; the recovery worker runs
// it once after a start when the runtime is not registered. The Linux build
// provides this stand-in only for the demo and the tests: it records its call
// (tools/call_log.h) in C:\ProgramData\Kova\Update\KovaUpdateSetup.log of the
// system root and registers the runtime as its set-up does, REG_SZ "version"
// under HKLM\SOFTWARE\WOW6432Node\Kova\Update (docs/outside-world.md).
#include <cstdio>

#include "call_log.h"
#include "platform/registry.h"

namespace {
constexpr const wchar_t* kRuntimeKey = L"SOFTWARE\\WOW6432Node\\Kova\\Update";
constexpr const wchar_t* kRuntimeVersion = L"1.3.36.0";
}  // namespace

int main(int argc, char** argv) {
  if (!call_log::Record("KovaUpdateSetup", "C:\\ProgramData\\Kova\\Update\\KovaUpdateSetup.log", argc, argv)) return 1;
  namespace reg = platform::registry;
  reg::Key key = reg::Key::Create(reg::Hive::LocalMachine, kRuntimeKey);
  if (!key.IsOpen() || key.Set(L"version", reg::Value::String(kRuntimeVersion)) != reg::kSuccess) {
    std::fprintf(stderr, "KovaUpdateSetup: cannot register the runtime\n");
    return 1;
  }
  return 0;
}
