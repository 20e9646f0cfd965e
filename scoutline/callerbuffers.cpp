// Copying answers into the caller's id, name and XML buffers.
#include "scoutline/callerbuffers.h"

#include <algorithm>
#include <cstring>

// Cuts texts to the size of the caller's buffers and terminates them; a null target is skipped.
void copyId(char* target, const std::string& text) {
  if (target == nullptr) return;
  size_t n = std::min(text.size(), kIdBytes);
  // text[n] is the first byte left out. A two-byte character at 258 and 259 moves the cut back to
  // 258, dropping it whole.
  if (n < text.size())
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  std::memcpy(target, text.data(), n);
  target[n] = '\0';
}

bool copyXmlText(char16_t* target, const std::u16string& text) {
  if (target == nullptr) return true;
  const size_t units = std::min(text.size(), kXmlUnits - 1);
  std::memcpy(target, text.data(), units * sizeof(char16_t));
  target[units] = u'\0';
  return units == text.size();
}
