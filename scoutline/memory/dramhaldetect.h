// Memory lighting detection: modules whose SPD carries a known maker signature.
#pragma once
#include <cstdint>
#include <string>

// True when at least one module carries a known signature; the vendor of the
// first such module goes to gDramVendorName. Cached once per loaded library.
bool DramHalDetect();

// The vendor whose signature is exactly these SPD bytes 240, 241, 242, or "".
std::string matchDramVendor(uint8_t byte240, uint8_t byte241, uint8_t byte242);
