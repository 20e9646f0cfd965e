// Small text tools shared by all subsystems. The UTF-8 <-> wide pair
// (Utf8ToWide, WideToUtf8) comes from platform/text.h.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text.h"

// The characters '0'-'9' and '.' of the text, in order.
std::wstring KeepDigitsAndDots(std::wstring text);
// Every occurrence of `pattern` replaced by `replacement`.
std::wstring ReplaceAll(std::wstring text, std::wstring pattern, std::wstring replacement);
// Fields between the occurrences of `delimiter`, empty fields kept.
std::vector<std::string> SplitString(std::string text, std::string delimiter);
// The decimal number at the start of a text, read the way the C library reads
// one: leading white space, an optional sign, then the digits up to the first
// other character. Empty when there is no digit. A number far beyond 32 bits
// is held at +-2^40, so callers can still tell that it does not fit.
std::optional<int64_t> LeadingInteger(std::wstring_view text);
