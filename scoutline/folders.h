// The Windows folders the detection library uses, as Windows path texts
// (mapped under the system root when a file is touched).
#pragma once
#include <string>

// "C:\Windows\System32".
std::wstring systemDirectory();
// The calling account's profile folder: USERPROFILE when set, the system
// account's profile for root, else "C:\Users\<login name>". Empty when unknown.
std::wstring userProfileFolder();
// "C:\ProgramData".
std::wstring commonAppDataFolder();
