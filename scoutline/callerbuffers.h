// Copies into the caller's buffers of the exports: id and name buffers of at
// least 260 bytes, and the result XML buffer of 65,535 UTF-16 units. A text
// longer than its buffer is cut, never written past it.
#pragma once
#include <cstddef>
#include <string>

constexpr size_t kIdBytes = 259;      // plus the terminator
constexpr size_t kXmlUnits = 65535;   // terminator included

// At most kIdBytes bytes and a zero; a cut never splits a UTF-8 sequence.
void copyId(char* target, const std::string& text);
// At most kXmlUnits - 1 units and a zero; true when the whole text fitted.
bool copyXmlText(char16_t* target, const std::u16string& text);
