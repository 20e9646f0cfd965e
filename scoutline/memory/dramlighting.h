// Memory lighting detection: lighting-capable modules carry their maker's
// three-byte signature in SPD bytes 240-242 of the last SPD page.
// DramHalDetect reads them from every module that enumerateDramSpd finds and
// looks them up with matchDramVendor.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "scoutline/memory/spd.h"

// True when at least one module carries a known signature; the vendor of the
// first such module goes to gDramVendorName. Cached once per loaded library.
bool DramHalDetect();

// The vendor whose signature is exactly these SPD bytes 240, 241, 242, or "".
std::string matchDramVendor(uint8_t byte240, uint8_t byte241, uint8_t byte242);

// Keeps, in list order, the modules whose signature names a vendor, and
// gives those vendors' names (same order, same length).
void identifyDramVendors(std::vector<gs::DramSpd>& modules, std::vector<std::string>& names);

// The uncached detection behind DramHalDetect: true when a module matched;
// the first match's vendor goes to `vendor`.
bool detectDramLighting(std::string& vendor);
