// The version comparisons of the system.
#pragma once
#include <string>

// Whether `candidate` is newer than `local`: what is offered. "none" (no such
// package on the server) is never newer; a local "0" (not installed or
// unknown) is older than any other candidate; otherwise the digits-and-dots
// parts are compared from the left as numbers, and a side that runs out of
// parts first is not newer.
bool IsNewerVersion(std::wstring candidate, std::wstring local);

// Whether `installed` counts as installing `offered`: what an item is judged
// by after its flow. Both texts are reduced to digits and dots and compared
// part by part as numbers, a missing or empty part counting as 0; equal or
// newer counts. An installed text that names no version (no digit, or every
// part 0: "0", "", "unknown") is nothing installed and never counts. An
// offered text that names none ("none", "", "0") asks only that something be
// installed. So "1.2" installs 1.2.0.0, "1" does not, 5.3.0.0 installs
// 5.2.0.0.
bool IsVersionInstalled(const std::wstring& offered, const std::wstring& installed);

// Whether `installed` names any installed version at all.
inline bool HoldsInstalledVersion(const std::wstring& installed) { return IsVersionInstalled(L"0", installed); }
