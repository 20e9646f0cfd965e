// VyxPulseAgent's entry: -install, -remove and -console (also with "/", in any
// letter case); with no switch the program offers itself to the service
// control manager's dispatcher.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/failure_log.h"
#include "platform/process.h"
#include "platform/scm.h"
#include "platform/text.h"
#include "service/sample_service.h"
#include "service/host/log.h"
#include "service/host/state.h"

namespace scm = platform::scm;

namespace {

constexpr size_t kModulePathChars = 261;
constexpr uint32_t kInsufficientBuffer = 122;

void Print(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

void PrintError(const char* function, uint32_t error) {
  char line[128];
  std::snprintf(line, sizeof line, "%s failed w/err 0x%08lx\n", function, static_cast<unsigned long>(error));
  Print(line);
}

// One write, so a worker's last log line on the same output never lands
// inside it.
void PrintUsage() {
  Print("Parameters:\n"
        " -install  to install the service.\n"
        " -remove   to remove the service.\n"
        " -console  to run in console mode.\n");
}

const std::string kName = WideToUtf8(kServiceName);

void InstallService() {
  const std::wstring path = platform::process::ModuleFileName();
  if (path.empty() || path.size() >= kModulePathChars) {
    PrintError("GetModuleFileName", path.empty() ? scm::kFileNotFound : kInsufficientBuffer);
    return;
  }
  const std::wstring quoted = L"\"" + path + L"\"";
  uint32_t error = scm::OpenManager();
  if (error != scm::kSuccess) {
    PrintError("OpenSCManager", error);
    return;
  }
  scm::Config config;
  config.name = kServiceName;
  config.displayName = kServiceName;
  config.binaryPath = quoted;
  config.serviceType = scm::kOwnProcess;
  config.startType = scm::kAutoStart;
  config.errorControl = 1;
  error = scm::CreateService(config);
  if (error != scm::kSuccess) {
    PrintError("CreateService", error);
    return;
  }
  Print(kName + " is installed.\n");
}

void RemoveService() {
  uint32_t error = scm::OpenManager();
  if (error != scm::kSuccess) {
    PrintError("OpenSCManager", error);
    return;
  }
  scm::Config config;
  error = scm::QueryConfig(kServiceName, config);
  if (error != scm::kSuccess) {
    PrintError("OpenService", error);
    return;
  }
  scm::Status status;
  if (scm::ControlService(kServiceName, scm::kControlStop, status) == scm::kSuccess) {
    Print("Stopping " + kName + ".");
    while (true) {
      platform::SleepMs(1000);
      scm::Status now;
      if (scm::QueryStatus(kServiceName, now) != scm::kSuccess) break;
      status = now;
      if (status.currentState != scm::kStopPending) break;
      Print(".");
    }
    Print(status.currentState == scm::kStopped ? "\n" + kName + " is stopped.\n" : "\n" + kName + " failed to stop.\n");
  }
  error = scm::DeleteService(kServiceName);
  if (error != scm::kSuccess) {
    PrintError("DeleteService", error);
    return;
  }
  Print(kName + " is removed.\n");
}

int wmain(int argc, wchar_t** argv) {
  if (argc > 1 && (argv[1][0] == L'-' || argv[1][0] == L'/')) {
    const std::wstring word = argv[1] + 1;
    if (platform::EqualsNoCase(word, L"install")) {
      InstallService();
    } else if (platform::EqualsNoCase(word, L"remove")) {
      RemoveService();
    } else if (platform::EqualsNoCase(word, L"console")) {
      // Like the service's object below, it outlives the workers that use it.
      static CSampleService service;
      RunConsole(service);
      service.UnregisterTrace();
    } else {
      PrintUsage();
    }
    return 0;
  }
  // The service object lives as long as the process: a worker may still be on
  // its way out of Stop() when the dispatcher returns here.
  static CSampleService service;
  ServiceInstance = &service;
  const uint32_t error = scm::StartServiceCtrlDispatcher(kServiceName, &ServiceMain);
  if (error != scm::kSuccess) {
    char line[64];
    std::snprintf(line, sizeof line, "Service failed to run w/err 0x%08lx\n", static_cast<unsigned long>(error));
    Print(line);
  }
  service.UnregisterTrace();
  PrintUsage();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Failures the platform layer cannot hand back to a caller reach our log.
  platform::SetFailureLogHook([](const std::string& line) { WriteLogString(kLogError, line); });
  std::vector<std::wstring> wide;
  for (int i = 0; i < argc; ++i) wide.push_back(Utf8ToWide(argv[i]));
  std::vector<wchar_t*> pointers;
  for (std::wstring& arg : wide) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  const int code = wmain(argc, pointers.data());
  // Like a Windows process, the program ends here with its workers still
  // running: no static destructors under their feet.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}
