// The version comparisons of the system.
#pragma once
#include <string>

// Whether `candidate` is newer than `local`, kept for comparing two offers with
// each other or an offer with a fixed version (never an installed version: that
// is IsVersionInstalled / IsVersionBehind / IsVersionBelow below). "none" (no such
// package on the server) is never newer; a local "0" (not installed or
// unknown) is older than any other candidate; otherwise the digits-and-dots
// parts are compared from the left as numbers, and a side that runs out of
// parts first is not newer.
bool IsNewerVersion(std::wstring candidate, std::wstring local);

// The one rule for an installed version against an offered one: it answers
// both "is it behind?" (every list, count, offer, check and path choice) and
// "is it installed?" (every item end, read-back and repeat of an install).
//
// A version text is read this way: what comes before its first digit is
// skipped, then the parts follow, separated by dots or by commas (with or
// without spaces after them), and the first other character ends it. So
// "1.2.0.0 x64", "1, 2, 0, 0" and "v1.2.0.0" all read 1.2.0.0, and
// "5.2.0.0-rc1" reads 5.2.0.0. Parts compare as numbers of any length, a
// missing or empty part counting as 0. A text with no digit, or whose parts are
// all 0 ("", "0", "0.0.0.0", "none", "unknown"), names no version.

// Whether `installed` counts as installing `offered`: it names a version, and
// that version is equal to or newer than the one offered. An offered text
// that names none asks only that something be installed. So "1.2" installs
// 1.2.0.0, "1" does not, 5.3.0.0 installs 5.2.0.0.
bool IsVersionInstalled(const std::wstring& offered, const std::wstring& installed);

// Whether `text` names a version at all (see above).
bool NamesVersion(const std::wstring& text);

// The version `text` names as the rule above reads it, its parts apart by dots
// ("v1, 2, 0" and "1.2.0;rc" read "1.2.0"); "0" when it names none. Every
// comparison above takes it as it takes `text`.
std::wstring VersionAsRead(const std::wstring& text);

// Whether `installed` names any installed version at all.
inline bool HoldsInstalledVersion(const std::wstring& installed) { return NamesVersion(installed); }

// Whether an item offered `offered` is behind with `installed`: the server
// names a version and the installed one does not count as installing it.
inline bool IsVersionBehind(const std::wstring& offered, const std::wstring& installed) {
  return NamesVersion(offered) && !IsVersionInstalled(offered, installed);
}

// An installed text (recorded, registered or read back) against a fixed
// threshold, the installed side read by the same rule. A text that names no
// version is below every threshold and above none.
bool IsVersionBelow(const std::wstring& installed, const std::wstring& threshold);
inline bool IsVersionAtLeast(const std::wstring& installed, const std::wstring& threshold) {
  return !IsVersionBelow(installed, threshold);
}
// Strictly newer than the threshold ("a service newer than 2.6.2").
bool IsVersionAbove(const std::wstring& installed, const std::wstring& threshold);
