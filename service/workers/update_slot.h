// The one update slot shared by both apps (IsUpdating). A request takes it in
// one atomic step before anything else (through the check/update gate, so no
// check begins while it is held); whoever took it gives it back on every way
// out of the run.
#pragma once
#include "service/host/state.h"

// True when the slot was free and is now this caller's.
inline bool TakeUpdateSlot() { return TryBeginUpdate(); }

// Gives the slot back when it goes out of scope, exceptions included.
class UpdateSlotRelease : public FlagRelease {
 public:
  UpdateSlotRelease() : FlagRelease(IsUpdating) {}
};
