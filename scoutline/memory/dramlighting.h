// Memory lighting detection: lighting-capable modules carry their maker's
// three-byte signature in SPD bytes 240-242 of the last SPD page.
// DramHalDetect (dramhaldetect.h) reads them from every module that
// enumerateDramSpd finds and looks them up with matchDramVendor.
#pragma once
#include <string>
#include <vector>

#include "scoutline/memory/spd.h"

// Keeps, in list order, the modules whose signature names a vendor, and
// gives those vendors' names (same order, same length).
void identifyDramVendors(std::vector<gs::DramSpd>& modules, std::vector<std::string>& names);

// The uncached detection behind DramHalDetect: true when a module matched;
// the first match's vendor goes to `vendor`.
bool detectDramLighting(std::string& vendor);
