// Silent installer runs. The installer's path goes to the platform process
// runner as its own argument and the argument text is split with the Windows
// rules (the msiexec entry point and the runners split a whole command line);
// the program is started directly (never through a shell), hidden, under the
// service's own account, and waited for with a fixed time-out. A run past its time is killed. The
// runners turn a time-out or a failed exit into the UpdateError code of the
// run's label (see kInstallerLabels).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

inline constexpr uint32_t kInstallWaitMs = 60000;
inline constexpr uint32_t kInstallWaitLightingServiceMs = 90000;
inline constexpr uint32_t kInstallLongWaitMs = 300000;

// exe with the arguments of `args` (which bring their own leading blank); 60 s,
// 90 s for "LS". True when the installer exited in time with a success code,
// whatever its label.
bool Install(const std::wstring& exe, const std::wstring& args, const std::wstring& label);
// command + args as given (e.g. "msiexec.exe /i <msi>" and " /quiet /qn /norestart"); 60 s.
void StartInstallmsi(const std::wstring& command, const std::wstring& args, const std::wstring& label);
// As Install with 300 s; afterwards UpdateError is 4 when the process was not
// created, the runner's time-out or exit-failure code when it set one, and 0
// otherwise.
void Install_300s(const std::wstring& exe, const std::wstring& args, const std::wstring& label);
// exe with the arguments of `args`; 300 s; the exit code is compared with the
// accepted codes (hexadecimal texts) and FwUpdateSucceeded set on a match.
void Install_300sWithCodes(const std::wstring& exe, const std::wstring& args,
                           const std::vector<std::wstring>& acceptedCodes, const std::wstring& label);
// Starts the program at `path` and does not wait for it.
void LaunchWithShell(const std::wstring& path);

// Runs the command line for at most waitMs. False only when the process could
// not be created (UpdateError 4 then).
bool RunInstallerProcess(const std::wstring& commandLine, uint32_t waitMs, const std::wstring& label);
// Runs the command line for at most 300 s and compares the exit code with the
// accepted codes. False only when the process could not be created.
bool RunInstallerProcessWithCodes(const std::wstring& commandLine, const std::vector<std::wstring>& acceptedCodes,
                                  const std::wstring& label);

// An accepted-code text read as an unsigned 32-bit hexadecimal number (digits
// 0-9, A-F in either case; an empty text reads 0). Empty when the text holds
// another character or its value is above FFFFFFFF.
std::optional<uint32_t> ReadAcceptedCode(const std::wstring& text);
