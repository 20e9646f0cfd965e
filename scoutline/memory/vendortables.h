// The constant tables of memory detection: the memory makers' SPD signatures
// (bytes 240-242 of a lighting module's SPD) and the other vendors' memory and
// M.2 lighting components by key. Built when the library is loaded, never
// changed, destroyed when it is unloaded.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "scoutline/guid.h"

using DramSignature = std::array<uint8_t, 3>;

// Vendor name -> its signatures; iterates in byte-wise order of the names.
extern const std::map<std::string, std::vector<DramSignature>> DramVendorTable;
// Vendor key -> CLSID of its memory lighting component, in the order they are tried.
extern const std::map<std::string, Guid> ThirdPartyDramSolutions;
// The M.2 drive lighting component.
extern const std::map<std::string, Guid> M2Solutions;

// The vendor of the first matched module (set by memory detection, kept for
// as long as the library stays loaded).
extern std::string gDramVendorName;
