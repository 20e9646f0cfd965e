// How the platform layer reports a failure it cannot hand back to its caller
// (an exception on a thread of its own, a child that could not be cleaned up,
// a malformed report): one line to the hook the program installs. Without a
// hook (the libraries, the tools) such lines are dropped.
#pragma once
#include <string>

namespace platform {

using FailureLogHook = void (*)(const std::string& line);

// Installs the hook; null removes it. Set once at start, before any worker runs.
void SetFailureLogHook(FailureLogHook hook);
// Passes one line to the hook, if there is one. Never throws.
void LogFailure(const std::string& line);

}  // namespace platform
