// Small text tools shared by all subsystems. The UTF-8 <-> wide pair
// (Utf8ToWide, WideToUtf8) comes from platform/text.h.
#pragma once
#include <string>
#include <vector>

#include "platform/text.h"

// The characters '0'-'9' and '.' of the text, in order.
std::wstring KeepDigitsAndDots(std::wstring text);
// Every occurrence of `pattern` replaced by `replacement`.
std::wstring ReplaceAll(std::wstring text, std::wstring pattern, std::wstring replacement);
// Fields between the occurrences of `delimiter`, empty fields kept.
std::vector<std::string> SplitString(std::string text, std::string delimiter);
