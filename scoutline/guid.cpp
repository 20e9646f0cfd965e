// GUID text forms.
#include "scoutline/guid.h"

#include <cstdio>

// Prints data1 to data3 as numbers and data4 byte by byte; 36 characters and the terminator fit in
// 40.
std::string formatGuid(const Guid& g) {
  char text[40];
  std::snprintf(text, sizeof text, "%.8lX-%.4hX-%.4hX-%02X%02X-%02X%02X%02X%02X%02X%02X",
                static_cast<unsigned long>(g.data1), g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2],
                g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
  return text;
}
