// GUIDs as the detection library keeps them (the usual memory layout) and
// their text forms.
#pragma once
#include <cstdint>
#include <string>

struct Guid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
  bool operator==(const Guid&) const = default;
};

// "E7C8DA76-C9B9-4297-8681-DD878330AFE7": 36 characters, upper case, no braces.
std::string formatGuid(const Guid& guid);
