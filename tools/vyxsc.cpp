// vyxsc: the service control manager's command-line tool, in the manner of sc.exe.
//   vyxsc create NAME binPath= "C:\...\prog.exe args" [type= own|kernel|filesys]
//                [start= auto|demand|disabled|boot|system] [DisplayName= TEXT]
//   vyxsc delete NAME
//   vyxsc start NAME [-wait]      (-wait: until running, or the check point stalls past the wait hint)
//   vyxsc stop NAME [-wait]       (-wait: until stopped, likewise)
//   vyxsc query [NAME]            (status and configuration; all services without NAME)
// Exit code: 0; 1 when a call failed (its Windows error code is printed) or a
// wait ended in another state; 2 for a usage error.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/scm.h"
#include "platform/text.h"
#include "tools/sanitizer_options.h"

namespace scm = platform::scm;

namespace {

// Runs one service control manager command and prints the result in the layout of sc.exe. main
// dispatches on the command word; create gathers its options into a configuration first, while
// start and stop act on a name and may then wait for the state to settle. Numeric states, types
// and error codes pass through small lookup functions and tables on their way to the output. Fail
// and Usage return the exit codes 1 and 2, which callers hand straight on.
const char* StateName(uint32_t state) {
  // The position is the state number, so the order must not change: state 4 prints RUNNING.
  static const char* const kNames[] = {"UNKNOWN",       "STOPPED",          "START_PENDING", "STOP_PENDING",
                                       "RUNNING",       "CONTINUE_PENDING", "PAUSE_PENDING", "PAUSED"};
  return state < 8 ? kNames[state] : "UNKNOWN";
}

// Indexes by number as well: 2 gives AUTO_START, and 5 or more gives UNKNOWN instead of reading
// past the table.
const char* StartTypeName(uint32_t type) {
  static const char* const kNames[] = {"BOOT_START", "SYSTEM_START", "AUTO_START", "DEMAND_START", "DISABLED"};
  return type < 5 ? kNames[type] : "UNKNOWN";
}

// Compares whole values, not bits. A type equal to neither driver constant is shown as
// WIN32_OWN_PROCESS.
const char* TypeName(uint32_t type) {
  return type == scm::kKernelDriver       ? "KERNEL_DRIVER"
         : type == scm::kFileSystemDriver ? "FILE_SYSTEM_DRIVER"
                                          : "WIN32_OWN_PROCESS";
}

struct ErrorText {
  uint32_t code;
  const char* text;
};
// Only supplies wording for Fail. A code without an entry is still printed as a number, with an
// empty text below it.
constexpr ErrorText kErrors[] = {
    {scm::kFileNotFound, "The system cannot find the file specified."},
    {scm::kAccessDenied, "Access is denied."},
    {scm::kInvalidParameter, "The parameter is incorrect."},
    {scm::kInvalidName, "The filename, directory name, or volume label syntax is incorrect."},
    {scm::kInvalidServiceControl, "The requested control is not valid for this service."},
    {scm::kServiceRequestTimeout, "The service did not respond to the start or control request in a timely fashion."},
    {scm::kServiceAlreadyRunning, "An instance of the service is already running."},
    {scm::kServiceDisabled, "The service cannot be started, either because it is disabled or because it has no enabled devices associated with it."},
    {scm::kServiceDoesNotExist, "The specified service does not exist as an installed service."},
    {scm::kServiceCannotAcceptControl, "The service cannot accept control messages at this time."},
    {scm::kServiceNotActive, "The service has not been started."},
    {scm::kProcessAborted, "The process terminated unexpectedly."},
    {scm::kServiceMarkedForDelete, "The specified service has been marked for deletion."},
    {scm::kServiceExists, "The specified service already exists."},
};

// Prints to stdout, like the successful output, and returns 1 for the caller to use as the exit
// code.
int Fail(const char* operation, uint32_t code) {
  const char* text = "";
  for (const ErrorText& e : kErrors) {
    if (e.code == code) text = e.text;
  }
  std::printf("[SC] %s FAILED %u:\n\n%s\n\n", operation, code, text);
  return 1;
}

// Shared by query, start and stop. The type is printed in hex and the state in decimal, so a
// script that reads these fields must not treat them alike.
void PrintStatus(const std::wstring& name, const scm::Status& s) {
  std::printf("SERVICE_NAME: %s\n", WideToUtf8(name).c_str());
  std::printf("        TYPE               : %x  %s\n", s.serviceType, TypeName(s.serviceType));
  std::printf("        STATE              : %u  %s\n", s.currentState, StateName(s.currentState));
  std::printf("                                (%s, %s, %s)\n",
              (s.controlsAccepted & scm::kAcceptStop) ? "STOPPABLE" : "NOT_STOPPABLE",
              (s.controlsAccepted & scm::kAcceptPauseContinue) ? "PAUSABLE" : "NOT_PAUSABLE",
              (s.controlsAccepted & scm::kAcceptShutdown) ? "ACCEPTS_SHUTDOWN" : "IGNORES_SHUTDOWN");
  std::printf("        WIN32_EXIT_CODE    : %u  (0x%x)\n", s.win32ExitCode, s.win32ExitCode);
  std::printf("        SERVICE_EXIT_CODE  : %u  (0x%x)\n", s.serviceExitCode, s.serviceExitCode);
  std::printf("        CHECKPOINT         : 0x%x\n", s.checkPoint);
  std::printf("        WAIT_HINT          : 0x%x\n", s.waitHint);
  std::printf("        PID                : %u\n", s.processId);
}

int Query(const std::wstring& name) {
  scm::Status status;
  scm::Config config;
  uint32_t err = scm::QueryStatus(name, status);
  // The configuration is asked for only after the status succeeded, so err keeps the first
  // failure. Nothing is printed until both calls have worked.
  if (err == scm::kSuccess) err = scm::QueryConfig(name, config);
  if (err != scm::kSuccess) return Fail("EnumQueryServicesStatus:OpenService", err);
  // Uses the name from the configuration rather than the one typed on the command line.
  PrintStatus(config.name, status);
  std::printf("        START_TYPE         : %u   %s\n", config.startType, StartTypeName(config.startType));
  std::printf("        BINARY_PATH_NAME   : %s\n", WideToUtf8(config.binaryPath).c_str());
  std::printf("        DISPLAY_NAME       : %s\n\n", WideToUtf8(config.displayName).c_str());
  return 0;
}

int Usage() {
  std::printf(
      "Usage:\n"
      "  vyxsc create NAME binPath= COMMAND [type= own|kernel|filesys]\n"
      "               [start= auto|demand|disabled|boot|system] [DisplayName= TEXT]\n"
      "  vyxsc delete NAME\n"
      "  vyxsc start NAME [-wait]\n"
      "  vyxsc stop NAME [-wait]\n"
      "  vyxsc query [NAME]\n");
  // Differs from Fail's 1, so a script can tell a wrong command line from a call that failed.
  return 2;
}

// "key= value" (two arguments) or "key=value" (one); the key matched case-blind.
bool TakeOption(const std::vector<std::wstring>& args, size_t& i, const std::wstring& key, std::wstring& value) {
  const std::wstring& a = args[i];
  // The key includes its "=", so "start" alone does not match. False means "not this option", and
  // Create goes on to try the next key.
  if (a.size() < key.size() || !platform::EqualsNoCase(a.substr(0, key.size()), key)) return false;
  if (a.size() == key.size()) {
    // A key at the very end has no value. Returning false lets Create run out of keys and show the
    // usage.
    if (i + 1 >= args.size()) return false;
    // Moves the caller's index too, so Create's loop does not take the value for another option.
    // "start= auto" uses two arguments this way, while "start=auto" uses one and leaves the index
    // alone.
    value = args[++i];
  } else {
    value = a.substr(key.size());
  }
  return true;
}

// Relies on main having checked that args[2] exists. The whole command line is parsed before the
// manager is called, so a wrong option creates nothing. Options left out keep the defaults of
// scm::Config, and a repeated option overwrites the earlier one.
int Create(const std::vector<std::wstring>& args) {
  scm::Config config;
  config.name = args[2];
  for (size_t i = 3; i < args.size(); ++i) {
    std::wstring value;
    if (TakeOption(args, i, L"binPath=", value)) {
      config.binaryPath = value;
    } else if (TakeOption(args, i, L"DisplayName=", value)) {
      config.displayName = value;
    } else if (TakeOption(args, i, L"type=", value)) {
      static const std::pair<const wchar_t*, uint32_t> kServiceTypes[] = {
          {L"own", scm::kOwnProcess}, {L"kernel", scm::kKernelDriver}, {L"filesys", scm::kFileSystemDriver}};
      // Tells an unknown word from a match, since the configuration already holds a default type
      // that would otherwise be used silently.
      bool known = false;
      for (const auto& [word, type] : kServiceTypes) {
        if (platform::EqualsNoCase(value, word)) {
          config.serviceType = type;
          known = true;
        }
      }
      if (!known) return Usage();
    } else if (TakeOption(args, i, L"start=", value)) {
      static const std::pair<const wchar_t*, uint32_t> kTypes[] = {{L"boot", scm::kBootStart},
                                                                   {L"system", scm::kSystemStart},
                                                                   {L"auto", scm::kAutoStart},
                                                                   {L"demand", scm::kDemandStart},
                                                                   {L"disabled", scm::kDisabled}};
      bool known = false;
      for (const auto& [word, type] : kTypes) {
        if (platform::EqualsNoCase(value, word)) {
          config.startType = type;
          known = true;
        }
      }
      // A misspelt start word ends here rather than creating a service with the default start
      // type.
      if (!known) return Usage();
    } else {
      return Usage();
    }
  }
  const uint32_t err = scm::CreateService(config);
  if (err != scm::kSuccess) return Fail("CreateService", err);
  std::printf("[SC] CreateService SUCCESS\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::wstring> args;
  // Unlike in vyxreg, the program name is kept, so the command is args[1], the service name
  // args[2] and the first option args[3].
  for (int i = 0; i < argc; ++i) args.push_back(Utf8ToWide(argv[i]));
  if (args.size() < 2) return Usage();
  const std::wstring& command = args[1];
  // Comes before the command is looked at, so without the manager even an unknown command ends
  // with this failure instead of the usage.
  if (scm::OpenManager() != scm::kSuccess) return Fail("OpenSCManager", scm::kAccessDenied);
  // Recognised only directly behind NAME, and used only by start and stop.
  const bool wait = args.size() > 3 && platform::EqualsNoCase(args[3], L"-wait");

  if (platform::EqualsNoCase(command, L"query")) {
    if (args.size() == 2) {
      for (const std::wstring& name : scm::ListServices()) Query(name);
      return 0;
    }
    return Query(args[2]);
  }
  // Has to follow the query branch, because query is the one command that works without a NAME.
  if (args.size() < 3) return Usage();
  const std::wstring& name = args[2];
  if (platform::EqualsNoCase(command, L"create")) return Create(args);
  if (platform::EqualsNoCase(command, L"delete")) {
    const uint32_t err = scm::DeleteService(name);
    if (err != scm::kSuccess) return Fail("DeleteService", err);
    std::printf("[SC] DeleteService SUCCESS\n");
    return 0;
  }
  if (platform::EqualsNoCase(command, L"start")) {
    const uint32_t err = scm::StartService(name);
    if (err != scm::kSuccess) return Fail("StartService", err);
    scm::Status status;
    scm::QueryStatus(name, status);
    // The wait's result replaces the status read just before, so the printed block shows the state
    // in which the wait ended.
    if (wait) status = scm::WaitWhilePending(name, scm::kStartPending);
    PrintStatus(name, status);
    // Without -wait a service that is still starting counts as success, because the start request
    // was accepted. With it, any state other than running gives 1.
    return (wait && status.currentState != scm::kRunning) ? 1 : 0;
  }
  if (platform::EqualsNoCase(command, L"stop")) {
    scm::Status status;
    // Fills in status itself, so this branch needs no separate query before printing.
    const uint32_t err = scm::ControlService(name, scm::kControlStop, status);
    if (err != scm::kSuccess) return Fail("ControlService", err);
    if (wait) status = scm::WaitWhilePending(name, scm::kStopPending);
    PrintStatus(name, status);
    // The same rule as for start: only a stop that was waited for is judged by its final state.
    return (wait && status.currentState != scm::kStopped) ? 1 : 0;
  }
  return Usage();
}
