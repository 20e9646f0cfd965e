// Launching a program in the console user's session: the user who owns the
// active graphical session of seat0 (logind). The child runs with that user's
// uid, gids and a fresh environment for that user, in a process group of its
// own, and is not waited for.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace platform::console {

struct ConsoleUser {
  process::Identity identity;
  std::vector<std::string> environment;  // the user's own, not the caller's
  std::string home;
};

// The user of the active graphical session, or nullopt when there is none.
std::optional<ConsoleUser> ActiveConsoleUser();

// Starts `program` (a Windows path) with `arguments` as the console user.
// False when there is no console user or the program cannot be started.
bool LaunchInConsoleSession(const std::wstring& program, const std::vector<std::string>& arguments);

}  // namespace platform::console
