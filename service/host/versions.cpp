// Version comparisons. Parts are compared as digit strings (leading zeros
// dropped, then length, then text), so no part can overflow; an empty part
// counts as 0.
#include "service/host/versions.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "service/host/text_helpers.h"

namespace {

// Cuts at every '.'; an empty text gives no part and a final '.' opens none.
std::vector<std::wstring_view> SplitParts(std::wstring_view text) {
  std::vector<std::wstring_view> parts;
  size_t start = 0;
  while (start < text.size()) {
    size_t dot = text.find(L'.', start);
    if (dot == std::wstring_view::npos) dot = text.size();
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
  return parts;
}

// <0, 0, >0 as the decimal numbers a and b compare.
int CompareNumbers(std::wstring_view a, std::wstring_view b) {
  while (!a.empty() && a.front() == L'0') a.remove_prefix(1);
  while (!b.empty() && b.front() == L'0') b.remove_prefix(1);
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b);
}

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// The parts of a version text as the one rule reads it (versions.h): from its
// first digit, digit runs separated by a dot or by a comma and the spaces
// after it, up to the first other character. No digit: no part.
std::vector<std::wstring_view> ReadVersionParts(std::wstring_view text) {
  std::vector<std::wstring_view> parts;
  size_t at = 0;
  while (at < text.size() && !IsDigit(text[at])) ++at;
  if (at == text.size()) return parts;
  for (;;) {
    const size_t start = at;
    while (at < text.size() && IsDigit(text[at])) ++at;
    parts.push_back(text.substr(start, at - start));
    if (at == text.size()) break;
    if (text[at] == L'.') {
      ++at;
    } else if (text[at] == L',') {
      ++at;
      while (at < text.size() && text[at] == L' ') ++at;
    } else {
      break;
    }
  }
  return parts;
}

bool AllPartsZero(const std::vector<std::wstring_view>& parts) {
  for (std::wstring_view part : parts) {
    if (part.find_first_not_of(L'0') != std::wstring_view::npos) return false;
  }
  return true;
}

// <0, 0, >0 as the versions read compare, part by part, a missing part 0.
int CompareParts(const std::vector<std::wstring_view>& a, const std::vector<std::wstring_view>& b) {
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const int order =
        CompareNumbers(i < a.size() ? a[i] : std::wstring_view(), i < b.size() ? b[i] : std::wstring_view());
    if (order != 0) return order;
  }
  return 0;
}

}  // namespace

bool IsNewerVersion(std::wstring candidate, std::wstring local) {
  if (candidate == L"none") return false;
  if (local == L"0" && candidate != L"0") return true;

  const std::wstring candidateDigits = KeepDigitsAndDots(candidate);
  const std::wstring localDigits = KeepDigitsAndDots(local);
  const auto candidateParts = SplitParts(candidateDigits);
  const auto localParts = SplitParts(localDigits);
  for (size_t i = 0;; ++i) {
    if (i >= candidateParts.size() || i >= localParts.size()) return false;
    const int order = CompareNumbers(candidateParts[i], localParts[i]);
    if (order != 0) return order > 0;
  }
}

bool NamesVersion(const std::wstring& text) { return !AllPartsZero(ReadVersionParts(text)); }

std::wstring VersionAsRead(const std::wstring& text) {
  const auto parts = ReadVersionParts(text);
  if (AllPartsZero(parts)) return L"0";
  std::wstring read;
  for (std::wstring_view part : parts) {
    if (!read.empty()) read += L'.';
    read += part;
  }
  return read;
}

bool IsVersionInstalled(const std::wstring& offered, const std::wstring& installed) {
  const auto installedParts = ReadVersionParts(installed);
  if (AllPartsZero(installedParts)) return false;
  return CompareParts(installedParts, ReadVersionParts(offered)) >= 0;
}

bool IsVersionBelow(const std::wstring& installed, const std::wstring& threshold) {
  const auto installedParts = ReadVersionParts(installed);
  return AllPartsZero(installedParts) || CompareParts(installedParts, ReadVersionParts(threshold)) < 0;
}

bool IsVersionAbove(const std::wstring& installed, const std::wstring& threshold) {
  const auto installedParts = ReadVersionParts(installed);
  return !AllPartsZero(installedParts) && CompareParts(installedParts, ReadVersionParts(threshold)) > 0;
}
