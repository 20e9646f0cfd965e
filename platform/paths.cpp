// The system root and the one mapping from Windows path texts to Linux paths.
#include "platform/paths.h"

#include <cstdlib>
#include <system_error>
#include <vector>

#include "platform/text.h"

namespace platform {

namespace {

constexpr const char* kDefaultRoot = "/var/lib/vyx-pulse-agent";

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool IsAsciiLetter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }

// Splits on both separators; "." and empty components vanish and ".." removes
// the previous component, never going above the first one kept.
std::vector<std::wstring_view> SplitComponents(std::wstring_view text) {
  std::vector<std::wstring_view> parts;
  size_t i = 0;
  while (i <= text.size()) {
    size_t j = i;
    while (j < text.size() && !IsSeparator(text[j])) ++j;
    std::wstring_view part = text.substr(i, j - i);
    if (part == L"..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != L".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  return parts;
}

std::filesystem::path Join(std::filesystem::path base, std::wstring_view rest) {
  for (auto part : SplitComponents(rest)) base /= WideToUtf8(part);
  return base;
}

bool StartsWithNoCase(std::wstring_view text, std::wstring_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace

std::filesystem::path SystemRoot() {
  const char* env = std::getenv("VYX_ROOT");
  if (env != nullptr && *env != '\0') return std::filesystem::path(env);
  return std::filesystem::path(kDefaultRoot);
}

std::filesystem::path MapWindowsPath(std::wstring_view text) {
  const auto root = SystemRoot();
  // A Windows path text ends at its first NUL, as every API that takes one reads it.
  text = text.substr(0, text.find(L'\0'));

  // Device namespace: "\\.\pipe\name" is a socket under run/pipe/.
  for (std::wstring_view prefix : {std::wstring_view(L"\\\\.\\pipe\\"), std::wstring_view(L"//./pipe/")}) {
    if (StartsWithNoCase(text, prefix)) return Join(root / "run" / "pipe", text.substr(prefix.size()));
  }
  // Long-path prefix "\\?\C:\..." names the same file as "C:\...".
  if (text.starts_with(L"\\\\?\\") || text.starts_with(L"\\\\.\\")) text.remove_prefix(4);
  if (StartsWithNoCase(text, L"UNC\\")) {
    return Join(root / "unc", text.substr(4));
  }
  // "\\server\share\..." has no local drive: it lands under unc/.
  if (text.size() >= 2 && IsSeparator(text[0]) && IsSeparator(text[1])) {
    return Join(root / "unc", text.substr(2));
  }
  if (text.size() >= 2 && IsAsciiLetter(text[0]) && text[1] == L':') {
    std::string drive = "drive_";
    drive.push_back(static_cast<char>(text[0] | 0x20));
    return Join(root / drive, text.substr(2));
  }
  // Rooted without a drive, or relative: the C: drive.
  return Join(root / "drive_c", text);
}

std::filesystem::path MapWindowsPath(std::string_view text) { return MapWindowsPath(Utf8ToWide(text)); }

std::wstring ToWindowsPath(const std::filesystem::path& linuxPath) {
  const auto root = SystemRoot().lexically_normal();
  const auto rel = linuxPath.lexically_normal().lexically_relative(root);
  if (rel.empty()) return {};
  auto it = rel.begin();
  if (it == rel.end()) return {};
  const std::string first = it->string();
  if (first.size() != 7 || first.rfind("drive_", 0) != 0 || !IsAsciiLetter(static_cast<wchar_t>(first[6]))) {
    return {};
  }
  std::wstring out;
  out.push_back(static_cast<wchar_t>(first[6] & ~0x20));
  out += L":";
  ++it;
  if (it == rel.end()) return out + L"\\";
  for (; it != rel.end(); ++it) {
    const std::string part = it->string();
    if (part.empty() || part == ".") continue;
    out += L"\\";
    out += Utf8ToWide(part);
  }
  return out;
}

std::filesystem::path RunFolder(std::string_view sub) {
  auto folder = SystemRoot() / "run";
  if (!sub.empty()) folder /= std::string(sub);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return folder;
}

std::filesystem::path MachineFolder() { return SystemRoot() / "machine"; }

bool IsSimulatedMachine() {
  std::error_code ec;
  return std::filesystem::is_directory(MachineFolder(), ec);
}

bool MatchesWildcard(std::wstring_view pattern, std::wstring_view name) {
  // "*.*" is every name, with or without a dot, as Windows treats it.
  if (pattern == L"*.*") return true;
  auto same = [](wchar_t a, wchar_t b) { return a == b || ToUpperChar(a) == ToUpperChar(b); };
  // Greedy match with one back-track point for the last '*'.
  size_t p = 0, n = 0;
  size_t starP = std::wstring_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == L'*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() && (pattern[p] == L'?' || same(pattern[p], name[n]))) {
      ++p;
      ++n;
    } else if (starP != std::wstring_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == L'*') ++p;
  return p == pattern.size();
}

}  // namespace platform
