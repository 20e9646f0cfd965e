// Text codecs. Wide text inside the program is std::wstring (UTF-32 here);
// narrow text is UTF-8; byte layouts that cross a process, library or file
// boundary as "wide" text are UTF-16 (char16_t, little-endian on the wire).
// These are the only conversions in the project.
#pragma once
#include <string>
#include <string_view>

// UTF-8 -> wide. Invalid sequences become U+FFFD; never throws.
std::wstring Utf8ToWide(std::string_view text);
// wide -> UTF-8. Invalid code points (surrogates, > U+10FFFF) become U+FFFD.
std::string WideToUtf8(std::wstring_view text);

namespace platform {
// wide <-> UTF-16 for byte layouts (library exports, wire formats).
std::u16string WideToUtf16(std::wstring_view text);
std::wstring Utf16ToWide(std::u16string_view text);
// Reads a terminated UTF-16 text from a buffer of at most `maxUnits` units.
std::wstring Utf16ToWide(const char16_t* text, size_t maxUnits);

// Case-blind comparison as Windows does it for names (ASCII and Latin letters).
bool EqualsNoCase(std::wstring_view a, std::wstring_view b);
bool EqualsNoCase(std::string_view a, std::string_view b);
std::wstring ToUpper(std::wstring_view text);
// The upper-case form of one character under the same folding (for hashing
// names case-blind without building a folded copy).
wchar_t ToUpperNonAscii(wchar_t c);
inline wchar_t ToUpperChar(wchar_t c) {
  if (c < 0x80) return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - 32) : c;
  return ToUpperNonAscii(c);
}
std::wstring ToLower(std::wstring_view text);

// Narrow text of the small ASCII formats (description files, HTTP headers,
// XML attribute values): the blanks around it cut off, and ASCII letters
// lowered. Other bytes stay as they are.
inline constexpr std::string_view kAsciiBlanks = " \t\r\n\v\f";
std::string_view TrimAscii(std::string_view text, std::string_view blanks = kAsciiBlanks);
std::string LowerAscii(std::string_view text);
}  // namespace platform
