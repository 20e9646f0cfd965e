// The one version comparison of the system. "none" (no such package on the
// server) is never newer; a local "0" (not installed or unknown) is older than
// any other candidate; otherwise the digits-and-dots parts are compared from the
// left as numbers, and a side that runs out of parts first is not newer.
#pragma once
#include <string>

bool IsNewerVersion(std::wstring candidate, std::wstring local);
