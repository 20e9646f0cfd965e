// Other vendors' memory and M.2 lighting components: each known component is
// created in process, shown the caller token, and asked how many of its
// vendor's devices it sees. Every component that sees some becomes one result.
// The two checks themselves are declared in thirdparty.h.
#pragma once
#include <cstdint>

#include "scoutline/components/thirdparty.h"
#include "scoutline/guid.h"

// One memory component call: true when it answered with a count other than 0
// (then in `count`, otherwise `count` is 0).
bool dramHalCalling(const Guid& clsid, uint32_t& count);
