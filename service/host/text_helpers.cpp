/*
 * Each routine makes one pass from left to right and keeps nothing between calls. An empty pattern
 * or delimiter, which would match at every position, is answered before the search starts.
 */
#include "service/host/text_helpers.h"

#include <algorithm>

std::wstring KeepDigitsAndDots(std::wstring text) {
  std::wstring kept;
  kept.reserve(text.size());
  for (wchar_t c : text) {
    if ((c >= L'0' && c <= L'9') || c == L'.') kept.push_back(c);
  }
  return kept;
}

std::wstring ReplaceAll(std::wstring text, std::wstring pattern, std::wstring replacement) {
  if (pattern.empty()) return text;
  // The search resumes after the inserted text, so a replacement that holds
  // the pattern cannot make the loop run for ever.
  size_t pos = text.find(pattern);
  while (pos != std::wstring::npos) {
    text.replace(pos, pattern.size(), replacement);
    pos = text.find(pattern, pos + replacement.size());
  }
  return text;
}

std::vector<std::string> SplitString(std::string text, std::string delimiter) {
  if (delimiter.empty()) return {text};
  std::vector<std::string> fields;
  // The added delimiter closes the last field, so the loop needs no tail case: "a,b" becomes
  // "a,b," and gives "a" and "b", and an empty text gives one empty field.
  text += delimiter;
  size_t start = 0;
  size_t pos;
  while ((pos = text.find(delimiter, start)) != std::string::npos) {
    fields.push_back(text.substr(start, pos - start));
    start = pos + delimiter.size();
  }
  return fields;
}

std::optional<int64_t> LeadingInteger(std::wstring_view text) {
  constexpr int64_t kHeld = int64_t{1} << 40;
  size_t i = 0;
  while (i < text.size() && (text[i] == L' ' || (text[i] >= L'\t' && text[i] <= L'\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
  int64_t value = 0;
  bool digits = false;
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
    digits = true;
    // Once the value reaches 2^40 it is no longer multiplied, so the product stays near 10 * 2^40
    // and cannot overflow. Further digits are still consumed.
    if (value < kHeld) value = std::min(kHeld, value * 10 + (text[i] - L'0'));
  }
  if (!digits) return std::nullopt;
  return negative ? -value : value;
}
