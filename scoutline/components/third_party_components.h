// Other vendors' memory and M.2 lighting components: each known component is
// created in process, shown the caller token, and asked how many of its
// vendor's devices it sees. Every component that sees some becomes one result.
// The pipeline asks both kinds on every export call.
#pragma once
#include <cstdint>

#include "scoutline/devicerecord.h"
#include "scoutline/guid.h"

ThirdPartyList checkDramHalDetectFor3rdSolution();
ThirdPartyList checkM2HalDetectFor3rdSolution();

// One memory component call: true when it answered with a count other than 0
// (then in `count`, otherwise `count` is 0).
bool dramHalCalling(const Guid& clsid, uint32_t& count);
