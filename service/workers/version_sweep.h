// The busy-flag discipline of the editor's short check, apart so that it can
// be exercised with any body.
#pragma once
#include <functional>

// Begins an editor's check at the check/update gate (it holds the update slot
// and the check), waits for the plug entries reported before it, sets
// UpdatePercentage to 0 and runs `checks` within the check bound
// (service/content/check_bound.h). False, with nothing run, when the
// gate refused it (a check or an update runs); false with nothing run when a
// plug flow still runs at the wait's bound. What it holds is given back on
// every way out; an exception of `checks` reaches the caller afterwards.
bool RunHoldingUpdateAndCheck(const std::function<void()>& checks);
