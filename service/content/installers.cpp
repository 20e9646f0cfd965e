// Installer entry points and the two runners.
#include "service/content/installers.h"

#include <cerrno>
#include <string>

#include "platform/clock.h"
#include "platform/process.h"
#include "platform/text.h"
#include "service/content/content_state.h"
#include "service/host/log.h"
#include "service/host/state.h"

namespace {

namespace proc = platform::process;

constexpr const char* kFinishedLong = "[Install_300s] Finsh";
constexpr const char* kFailedLong = "[Install_300s] Process Error!";
constexpr const char* kTimeOut = "[Update][CreateProcess] TimeOut";
constexpr const char* kEnd = "[Update][CreateProcess] End";

// Splits and starts the command line, hidden and with no input. On failure the
// child is not started and `error` holds the system error.
proc::Child Start(const std::wstring& commandLine, int& error) {
  error = 0;
  std::vector<std::wstring> args = proc::SplitCommandLine(commandLine);
  if (args.empty() || args.front().empty()) {
    error = ENOENT;
    return {};
  }
  const std::filesystem::path program = proc::ResolveProgram(args.front());
  if (program.empty()) {
    error = ENOENT;
    return {};
  }
  std::vector<std::string> argv;
  argv.reserve(args.size());
  for (const std::wstring& a : args) argv.push_back(WideToUtf8(a));
  proc::SpawnOptions options;
  options.nullInput = true;
  proc::Child child = proc::Spawn(program, argv, options, &error);
  if (!child.Started() && error == 0) error = ENOENT;
  return child;
}

void LogExitCode(int code) { WriteLogString(2, "[Update] exit_code : " + std::to_string(code)); }

}  // namespace

std::optional<int32_t> ReadAcceptedCode(const std::wstring& text) {
  int64_t sum = 0;
  for (const wchar_t c : text) {
    int digit;
    if (c >= L'0' && c <= L'9') {
      digit = c - L'0';
    } else if (c >= L'a' && c <= L'f') {
      digit = c - L'a' + 10;
    } else if (c >= L'A' && c <= L'F') {
      digit = c - L'A' + 10;
    } else {
      return std::nullopt;
    }
    sum = sum * 16 + digit;
    if (sum > INT32_MAX) return std::nullopt;  // never matches, as a signed 32-bit sum would overflow
  }
  return static_cast<int32_t>(sum);
}

bool RunInstallerProcess(const std::wstring& commandLine, uint32_t waitMs, const std::wstring& label) {
  int error = 0;
  proc::Child child = Start(commandLine, error);
  if (!child.Started()) {
    WriteLogString(2, "[Update][CreateProcess] Create Error! " + std::to_string(error));
    UpdateError = kInstallerNotStarted;
    return false;
  }
  WriteLog(2, kEnd);
  const InstallerLabel* entry = FindInstallerLabel(label);
  if (!child.Wait(waitMs)) {
    WriteLog(2, kTimeOut);
    child.KillGroup();
    if (entry != nullptr) UpdateError = entry->timeoutCode;
    return true;
  }
  const int code = child.ExitCode();
  LogExitCode(code);
  if (!IsSuccessfulExitCode(code) && entry != nullptr) {
    if (code == 255 && entry->restartLine != nullptr) {
      WriteLog(2, entry->restartLine);
      RestartNeeded = true;
    } else {
      UpdateError = entry->exitFailureCode;
    }
  }
  return true;
}

bool RunInstallerProcessWithCodes(const std::wstring& commandLine, const std::vector<std::wstring>& acceptedCodes,
                                  const std::wstring& label) {
  FwUpdateSucceeded = false;
  int error = 0;
  proc::Child child = Start(commandLine, error);
  if (!child.Started()) return false;
  const InstallerLabel* entry = FindInstallerLabel(label);
  if (!child.Wait(kInstallLongWaitMs)) {
    // A killed installer never counts as a success, whatever codes are accepted.
    child.KillGroup();
    LogExitCode(child.ExitCode());
    WriteLog(2, kTimeOut);
    if (entry != nullptr) UpdateError = entry->timeoutCode;
  } else {
    const int code = child.ExitCode();
    LogExitCode(code);
    for (const std::wstring& text : acceptedCodes) {
      const std::optional<int32_t> accepted = ReadAcceptedCode(text);
      if (accepted && std::to_string(*accepted) == std::to_string(static_cast<uint32_t>(code))) {
        FwUpdateSucceeded = true;
        WriteLog(2, "[Update] DeviceFWUpdateSuccess");
        break;
      }
    }
    LogExitCode(code);
    if (!IsSuccessfulExitCode(code) && entry != nullptr && entry->label != L"FW") {
      UpdateError = entry->exitFailureCode;
    }
    if (!FwUpdateSucceeded && label == L"FW") UpdateError = FindInstallerLabel(L"FW")->exitFailureCode;
    WriteLog(2, kEnd);
  }
  platform::SleepMs(1000);
  return true;
}

void Install(const std::wstring& exe, const std::wstring& args, const std::wstring& label) {
  uint32_t wait = kInstallWaitMs;
  if (label == L"LS") {
    WriteLog(2, "[Install] wait 90s for LS install");
    wait = kInstallWaitLightingServiceMs;
  }
  const bool started = RunInstallerProcess(L"\"" + exe + L"\"" + args, wait, label);
  WriteLog(2, started ? "[Install] Finsh" : "[Install] Process Error!");
}

void StartInstallmsi(const std::wstring& command, const std::wstring& args, const std::wstring& label) {
  const std::wstring commandLine = command + args;
  WriteLogString(2, "[Install][StartInstallmsi] " + WideToUtf8(commandLine));
  const bool started = RunInstallerProcess(commandLine, kInstallWaitMs, label);
  WriteLog(2, started ? "[Install][StartInstallmsi] Process finsh" : "[Install][StartInstallmsi] Process Error!");
}

void Install_300s(const std::wstring& exe, const std::wstring& args, const std::wstring& label) {
  const bool started = RunInstallerProcess(L"\"" + exe + L"\"" + args, kInstallLongWaitMs, label);
  WriteLog(2, started ? kFinishedLong : kFailedLong);
  UpdateError = started ? kUpdateSucceeded : kInstallerNotStarted;
}

void Install_300sWithCodes(const std::wstring& exe, const std::wstring& args,
                           const std::vector<std::wstring>& acceptedCodes, const std::wstring& label) {
  const std::wstring commandLine = args.empty() ? exe : L"\"" + exe + L"\" " + args;
  const bool started = RunInstallerProcessWithCodes(commandLine, acceptedCodes, label);
  WriteLog(2, started ? kFinishedLong : kFailedLong);
}

void LaunchWithShell(const std::wstring& path) {
  int error = 0;
  proc::Child child = Start(proc::QuoteArgument(path), error);
  if (child.Started()) child.Detach();
}
