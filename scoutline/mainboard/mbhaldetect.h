// The mainboard steps of the detection pipeline: the board's LED controller,
// the extension card, the RGB headers and the addressable (ARGB) headers.
#pragma once
#include <cstdint>

#include "scoutline/devicerecord.h"

// Cached once per loaded library.
bool MbHalDetect();
bool ExtCard2HalDetect();
bool RgbHeaderDetect();
// Not cached: the pipeline keeps its own flag. headerCount may be null.
bool checkARGBHeaderFromUsbSolution(int32_t* headerCount, ArgbHeaderList* headers);
