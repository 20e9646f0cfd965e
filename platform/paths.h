// The system root: one folder that holds the emulated Windows side of a machine
// (drive_c/, registry/, services/, run/, machine/). It comes from VYX_ROOT,
// default /var/lib/vyx-pulse-agent. Windows paths stay Windows paths in the code;
// MapWindowsPath turns one into a Linux path at the moment a file is touched.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// The root folder, read from VYX_ROOT on every call (tests switch it).
std::filesystem::path SystemRoot();

// "C:\ProgramData\Kova\x.ini" -> <root>/drive_c/ProgramData/Kova/x.ini.
// A drive letter of any case maps to drive_<lower-case letter>/; backslashes
// and slashes both separate. "\\.\pipe\<name>" maps to run/pipe/<name>.
// A text without a drive (relative or "\x") is taken relative to drive_c/;
// "\\server\share\x" maps to unc/server/share/x. "." vanishes and ".." goes
// up one component but never above the drive, so a mapped path never leaves
// the root. The text ends at its first NUL.
std::filesystem::path MapWindowsPath(std::wstring_view windowsPath);
std::filesystem::path MapWindowsPath(std::string_view windowsPath);

// The reverse, for paths under <root>/drive_<x>/: gives "X:\...". Empty when
// the path lies outside the root's drives.
std::wstring ToWindowsPath(const std::filesystem::path& linuxPath);

// <root>/run/<sub>, created on demand (sockets, locks, pipes, rpc, com).
std::filesystem::path RunFolder(std::string_view sub);

// <root>/machine: present only on a simulated machine.
std::filesystem::path MachineFolder();
bool IsSimulatedMachine();

// Windows file-name matching: '*' and '?' wildcards, case-blind.
bool MatchesWildcard(std::wstring_view pattern, std::wstring_view name);

}  // namespace platform
