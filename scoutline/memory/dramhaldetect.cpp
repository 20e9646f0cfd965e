// Memory vendor lookup by SPD signature.
#include "scoutline/memory/dramhaldetect.h"

#include "scoutline/memory/vendortables.h"

// Looks three SPD bytes up in the vendor table by exact comparison; a combination found nowhere
// gives an empty string.
std::string matchDramVendor(uint8_t byte240, uint8_t byte241, uint8_t byte242) {
  const DramSignature wanted{byte240, byte241, byte242};
  for (const auto& [name, signatures] : DramVendorTable)
    for (const auto& signature : signatures)
      if (signature == wanted) return name;
  return {};
}
