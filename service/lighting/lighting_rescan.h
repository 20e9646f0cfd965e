// The lighting rescan: the lighting service looks for its devices again after
// the hardware changed, and the current effect is put back on the new set.
#pragma once

// Resets the lighting service, reads its devices afresh, restores the mode,
// speed and per-device colours (by position in name order) and sends the
// effect profile; ends with the helper released. Raises nothing.
void LightingService();
