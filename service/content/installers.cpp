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

// Starts the program (argv[0] is the path as given, the rest are `args`),
// hidden and with no input. On failure the child is not started and `error`
// holds the system error.
proc::Child StartProgram(const std::wstring& path, const std::vector<std::wstring>& args, int& error) {
  error = 0;
  if (path.empty()) {
    error = ENOENT;
    return {};
  }
  const std::filesystem::path program = proc::ResolveProgram(path);
  if (program.empty()) {
    error = ENOENT;
    return {};
  }
  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.push_back(WideToUtf8(path));
  for (const std::wstring& a : args) argv.push_back(WideToUtf8(a));
  proc::SpawnOptions options;
  options.nullInput = true;
  proc::Child child = proc::Spawn(program, argv, options, &error);
  // A child that did not start must come with a nonzero error, since RunStarted logs this number
  // as the cause.
  if (!child.Started() && error == 0) error = ENOENT;
  return child;
}

// Splits a whole command line with the Windows rules and starts it.
proc::Child Start(const std::wstring& commandLine, int& error) {
  std::vector<std::wstring> args = proc::SplitCommandLine(commandLine);
  if (args.empty()) {
    error = ENOENT;
    return {};
  }
  // Copied before the erase, which removes the element that front() refers to.
  const std::wstring program = args.front();
  args.erase(args.begin());
  return StartProgram(program, args, error);
}

// The arguments of an argument text (the part of a command line after the
// program), split with the Windows rules.
std::vector<std::wstring> SplitArguments(const std::wstring& text) {
  // The x stands in for the program, so that the first word of the text is split as an argument
  // and not taken as the program name. " /quiet /norestart" splits into x, /quiet and /norestart
  // and returns the last two; an empty text returns none.
  std::vector<std::wstring> args = proc::SplitCommandLine(L"x " + text);
  if (!args.empty()) args.erase(args.begin());
  return args;
}

void LogExitCode(int code) { WriteLogString(kLogDebug, "[Update] exit_code : " + std::to_string(code)); }

}  // namespace

std::optional<uint32_t> ReadAcceptedCode(const std::wstring& text) {
  // 64 bits wide so that the limit can be tested after the step: the sum is at most FFFFFFFF
  // before it, and sixteen times that plus 15 still fits. "BC2" goes 11, 11*16+12 = 188, 188*16+2
  // = 3010.
  uint64_t sum = 0;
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
    sum = sum * 16 + static_cast<uint64_t>(digit);
    if (sum > UINT32_MAX) return std::nullopt;  // no exit code is that large
  }
  return static_cast<uint32_t>(sum);
}

namespace {

// How a run ended: whether the installer was started, whether it exited in
// time with a success code, and whether the run set the label's code.
struct RunEnd {
  bool started = false;
  bool succeeded = false;
  bool codeSet = false;
};

// Waits for a started installer and turns a time-out or a failed exit into the
// label's code.
RunEnd RunStarted(proc::Child child, int error, uint32_t waitMs, const std::wstring& label) {
  RunEnd end;
  if (!child.Started()) {
    WriteLogString(kLogDebug, "[Update][CreateProcess] Create Error! " + std::to_string(error));
    UpdateError = kInstallerNotStarted;
    return end;
  }
  end.started = true;
  WriteLog(kLogDebug, kEnd);
  const InstallerLabel* entry = FindInstallerLabel(label);
  if (!child.Wait(waitMs)) {
    WriteLog(kLogDebug, kTimeOut);
    child.KillGroup();
    // A label without an entry leaves UpdateError as it was, though the installer has been killed
    // all the same.
    if (entry != nullptr) {
      UpdateError = entry->timeoutCode;
      end.codeSet = true;
    }
    return end;
  }
  const int code = child.ExitCode();
  LogExitCode(code);
  end.succeeded = IsSuccessfulExitCode(code);
  if (!end.succeeded && entry != nullptr) {
    // Exit code 255 of a label with a restart line asks for a restart instead of counting as a
    // failure: UpdateError stays and codeSet remains false, so Install_300s goes on to set
    // kUpdateSucceeded. The run's succeeded flag is still false, so Install answers false for the
    // same exit.
    if (code == 255 && entry->restartLine != nullptr) {
      WriteLog(kLogDebug, entry->restartLine);
      RestartNeeded = true;
    } else {
      UpdateError = entry->exitFailureCode;
      end.codeSet = true;
    }
  }
  return end;
}

// Sets FwUpdateSucceeded only to true, so the callers clear it before the start. Unlike RunStarted
// it leaves UpdateError alone when the child did not start, and it returns true for any child that
// did, one that timed out or failed included.
bool RunStartedWithCodes(proc::Child child, const std::vector<std::wstring>& acceptedCodes,
                         const std::wstring& label) {
  if (!child.Started()) return false;
  const InstallerLabel* entry = FindInstallerLabel(label);
  if (!child.Wait(kInstallLongWaitMs)) {
    // A killed installer never counts as a success, whatever codes are accepted.
    child.KillGroup();
    LogExitCode(child.ExitCode());
    WriteLog(kLogDebug, kTimeOut);
    if (entry != nullptr) UpdateError = entry->timeoutCode;
  } else {
    const int code = child.ExitCode();
    LogExitCode(code);
    for (const std::wstring& text : acceptedCodes) {
      const std::optional<uint32_t> accepted = ReadAcceptedCode(text);
      // Compared as unsigned 32-bit numbers, so an exit code of -1 matches the text FFFFFFFF. A
      // text that ReadAcceptedCode rejects is passed over.
      if (accepted && *accepted == static_cast<uint32_t>(code)) {
        FwUpdateSucceeded = true;
        WriteLog(kLogDebug, "[Update] DeviceFWUpdateSuccess");
        break;
      }
    }
    LogExitCode(code);
    // For labels other than FW the usual success codes decide UpdateError, and a match in
    // acceptedCodes does not prevent the failure code.
    if (!IsSuccessfulExitCode(code) && entry != nullptr && entry->label != L"FW") {
      UpdateError = entry->exitFailureCode;
    }
    // For FW the accepted codes alone decide: an exit of 0 that is not among them still sets the
    // failure code. The label table must hold an FW entry, as the result is used without a null
    // test.
    if (!FwUpdateSucceeded && label == L"FW") UpdateError = FindInstallerLabel(L"FW")->exitFailureCode;
    WriteLog(kLogDebug, kEnd);
  }
  platform::SleepMs(1000);
  return true;
}

}  // namespace

bool RunInstallerProcess(const std::wstring& commandLine, uint32_t waitMs, const std::wstring& label) {
  int error = 0;
  proc::Child child = Start(commandLine, error);
  return RunStarted(std::move(child), error, waitMs, label).started;
}

bool RunInstallerProcessWithCodes(const std::wstring& commandLine, const std::vector<std::wstring>& acceptedCodes,
                                  const std::wstring& label) {
  // Cleared before the start, so a match left by an earlier run cannot pass for this one, even
  // when the program does not start.
  FwUpdateSucceeded = false;
  int error = 0;
  return RunStartedWithCodes(Start(commandLine, error), acceptedCodes, label);
}

bool Install(const std::wstring& exe, const std::wstring& args, const std::wstring& label) {
  uint32_t wait = kInstallWaitMs;
  if (label == L"LS") {
    WriteLog(kLogDebug, "[Install] wait 90s for LS install");
    wait = kInstallWaitLightingServiceMs;
  }
  int error = 0;
  proc::Child child = StartProgram(exe, SplitArguments(args), error);
  const RunEnd end = RunStarted(std::move(child), error, wait, label);
  // Finished here means started: a timed-out or failed run logs the same line, and only the return
  // value tells it from a success.
  WriteLog(kLogDebug, end.started ? "[Install] Finsh" : "[Install] Process Error!");
  return end.succeeded;
}

void StartInstallmsi(const std::wstring& command, const std::wstring& args, const std::wstring& label) {
  // Joined without a separator, so args must begin with a blank: "msiexec.exe /i a.msi" and
  // "/quiet" would run together into "a.msi/quiet".
  const std::wstring commandLine = command + args;
  WriteLogString(kLogDebug, "[Install][StartInstallmsi] " + WideToUtf8(commandLine));
  const bool started = RunInstallerProcess(commandLine, kInstallWaitMs, label);
  WriteLog(kLogDebug,
           started ? "[Install][StartInstallmsi] Process finsh" : "[Install][StartInstallmsi] Process Error!");
}

void Install_300s(const std::wstring& exe, const std::wstring& args, const std::wstring& label) {
  int error = 0;
  proc::Child child = StartProgram(exe, SplitArguments(args), error);
  const RunEnd end = RunStarted(std::move(child), error, kInstallLongWaitMs, label);
  WriteLog(kLogDebug, end.started ? kFinishedLong : kFailedLong);
  if (!end.started) {
    UpdateError = kInstallerNotStarted;
  } else if (!end.codeSet) {
    UpdateError = kUpdateSucceeded;  // the runner's time-out or exit-failure code stays
  }
}

void Install_300sWithCodes(const std::wstring& exe, const std::wstring& args,
                           const std::vector<std::wstring>& acceptedCodes, const std::wstring& label) {
  FwUpdateSucceeded = false;
  int error = 0;
  proc::Child child = StartProgram(exe, SplitArguments(args), error);
  const bool started = RunStartedWithCodes(std::move(child), acceptedCodes, label);
  WriteLog(kLogDebug, started ? kFinishedLong : kFailedLong);
}

void LaunchWithShell(const std::wstring& path) {
  int error = 0;
  proc::Child child = StartProgram(path, {}, error);
  // A start that fails is neither logged nor put into UpdateError.
  if (child.Started()) child.Detach();
}
