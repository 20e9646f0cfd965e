// The busy-flag discipline of the editor's short check, apart so that it can
// be exercised with any body.
#pragma once
#include <functional>

// Takes IsUpdating and IsChecking together, in one step of the check/update
// gate, waits for a plug flow that began before it, sets UpdatePercentage to 0
// and runs `checks`. False, with nothing run and both flags as they were, when
// either flag was already taken; false with nothing run when the plug flow
// still runs at the wait's bound. Both flags are given back on every way out;
// an exception of `checks` reaches the caller afterwards.
bool RunHoldingUpdateAndCheck(const std::function<void()>& checks);
