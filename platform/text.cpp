// Text codecs: UTF-8 <-> wide, wide <-> UTF-16, and Windows-style case folding
// of names. Decoders are lenient: a bad sequence becomes U+FFFD and decoding
// goes on, so no input can make them throw.
#include "platform/text.h"

#include <cstdint>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// 0xD800 to 0xDFFF are the halves of UTF-16 pairs and not characters of their own.
bool IsValidScalar(uint32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

void AppendUtf8(std::string& out, uint32_t c) {
  // Replacing bad values first means that the branches below see valid code points; U+FFFD itself
  // takes the three-byte form.
  if (!IsValidScalar(c)) c = kReplacement;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    // For example U+20AC gives E2 82 AC: the top 4 bits are 2, the middle 6 are 0x02 and the low 6
    // are 0x2C.
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Decodes one code point at text[i], advancing i. Overlong forms, surrogates
// and truncated sequences give U+FFFD and consume only the bytes that belong
// to the broken sequence.
uint32_t DecodeUtf8(std::string_view text, size_t& i) {
  // The caller must pass i below text.size(). The lead byte is consumed in every case, so a loop
  // over the text always moves forward.
  const auto lead = static_cast<unsigned char>(text[i++]);
  if (lead < 0x80) return lead;
  int extra;
  uint32_t c;
  uint32_t min;
  // 0xC0 and 0xC1 could start only overlong forms, and bytes above 0xF4 only values past U+10FFFF,
  // so they end in the last branch.
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1; c = lead & 0x1F; min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2; c = lead & 0x0F; min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3; c = lead & 0x07; min = 0x10000;
  } else {
    return kReplacement;
  }
  for (int k = 0; k < extra; ++k) {
    if (i >= text.size()) return kReplacement;
    const auto b = static_cast<unsigned char>(text[i]);
    // The byte that breaks the sequence is not consumed and is decoded afresh: E2 41 gives U+FFFD
    // and then 'A'.
    if ((b & 0xC0) != 0x80) return kReplacement;
    c = (c << 6) | (b & 0x3F);
    ++i;
  }
  // `min` is the smallest value that needs this length. E0 80 80 decodes to 0, below 0x800, and so
  // becomes one U+FFFD.
  if (c < min || !IsValidScalar(c)) return kReplacement;
  return c;
}

// Simple case mapping for ASCII, Latin-1, Latin Extended-A and Greek/Cyrillic
// basics: the letters Windows folds when it compares names.
wchar_t FoldUpper(wchar_t c) {
  if (c < 0x80) return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - 32) : c;
  // 0xF7 is the division sign, which has no case, as 0xD7, the multiplication sign, has none in
  // FoldLower.
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return static_cast<wchar_t>(c - 32);
  // The capital of this letter lies outside Latin-1, so the fixed offset of 32 doesn't fit it.
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x17F) {
    // Pairs: even upper, odd lower, except 0x139..0x148 and 0x179..0x17E (odd upper).
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) {
      // In these ranges the capital is the odd one, so 0x13A becomes 0x139.
      return (c % 2 == 0) ? static_cast<wchar_t>(c - 1) : c;
    }
    // These have no capital next to them, and the pair rule would turn 0x131 into 0x130, a
    // different letter.
    if (c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    return (c % 2 == 1) ? static_cast<wchar_t>(c - 1) : c;
  }
  // 0x3C2 is the final sigma; 32 below it is 0x3A2, which is not a letter.
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return static_cast<wchar_t>(c - 32);
  if (c >= 0x430 && c <= 0x44F) return static_cast<wchar_t>(c - 32);
  // This row pairs with 0x400 to 0x40F, 80 lower: 0x451 becomes 0x401.
  if (c >= 0x450 && c <= 0x45F) return static_cast<wchar_t>(c - 80);
  return c;
}

wchar_t FoldLower(wchar_t c) {
  if (c < 0x80) return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<wchar_t>(c + 32);
  // This has to come before the pair rule, which would turn the even 0x178 into 0x179.
  if (c == 0x178) return 0xFF;
  if (c >= 0x100 && c <= 0x17F) {
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) {
      return (c % 2 == 1) ? static_cast<wchar_t>(c + 1) : c;
    }
    if (c == 0x130 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    return (c % 2 == 0) ? static_cast<wchar_t>(c + 1) : c;
  }
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return static_cast<wchar_t>(c + 32);
  if (c >= 0x410 && c <= 0x42F) return static_cast<wchar_t>(c + 32);
  if (c >= 0x400 && c <= 0x40F) return static_cast<wchar_t>(c + 80);
  return c;
}

}  // namespace

std::wstring Utf8ToWide(std::string_view text) {
  std::wstring out;
  // Each decoded character uses at least one byte, so this capacity is enough for the whole
  // result.
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) out.push_back(static_cast<wchar_t>(DecodeUtf8(text, i)));
  return out;
}

std::string WideToUtf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t c : text) AppendUtf8(out, static_cast<uint32_t>(c));
  return out;
}

namespace platform {

std::u16string WideToUtf16(std::wstring_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (wchar_t wc : text) {
    auto c = static_cast<uint32_t>(wc);
    if (!IsValidScalar(c)) c = kReplacement;
    if (c < 0x10000) {
      out.push_back(static_cast<char16_t>(c));
    } else {
      c -= 0x10000;
      // For example U+1F600 leaves 0xF600, whose upper bits 0x3D give 0xD83D and whose low ten
      // bits 0x200 give 0xDE00.
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
  }
  return out;
}

std::wstring Utf16ToWide(std::u16string_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const uint32_t u = text[i];
    // A pair counts only when a low half follows directly. D83D DE00 gives 0x10000 + 0xF400 +
    // 0x200 = 0x1F600, and a high half at the end of the text falls through to the next branch.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      const uint32_t lo = text[++i];
      out.push_back(static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00)));
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      out.push_back(static_cast<wchar_t>(kReplacement));  // lone surrogate
    } else {
      out.push_back(static_cast<wchar_t>(u));
    }
  }
  return out;
}

std::wstring Utf16ToWide(const char16_t* text, size_t maxUnits) {
  if (text == nullptr) return {};
  // The limit is tested before the unit is read, so a buffer without a terminator is read up to
  // maxUnits and no further.
  size_t n = 0;
  while (n < maxUnits && text[n] != 0) ++n;
  return Utf16ToWide(std::u16string_view(text, n));
}

bool EqualsNoCase(std::wstring_view a, std::wstring_view b) {
  // Folding maps one character to one character, so texts of different lengths can't be equal.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && ToUpperChar(a[i]) != ToUpperChar(b[i])) return false;
  }
  return true;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  bool ascii = true;
  for (char c : a) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  for (char c : b) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  // One byte above 0x7F in either text sends both through the wide form, where accented letters
  // fold too. Pure ASCII needs no converted copy.
  if (!ascii) return EqualsNoCase(Utf8ToWide(a), Utf8ToWide(b));
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

std::wstring ToUpper(std::wstring_view text) {
  std::wstring out(text);
  for (auto& c : out) c = FoldUpper(c);
  return out;
}

wchar_t ToUpperNonAscii(wchar_t c) { return FoldUpper(c); }

std::wstring ToLower(std::wstring_view text) {
  std::wstring out(text);
  for (auto& c : out) c = FoldLower(c);
  return out;
}

std::string_view TrimAscii(std::string_view text, std::string_view blanks) {
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  // A non-blank character exists at this point, so the backward search finds one. The result is a
  // view into the caller's text and must not outlive it.
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace platform
