// The one update slot shared by both apps (IsUpdating). A request takes it in
// one atomic step before anything else; whoever took it gives it back on every
// way out of the run.
#pragma once
#include "service/host/state.h"

// True when the slot was free and is now this caller's.
inline bool TakeUpdateSlot() { return TakeFlag(IsUpdating); }

// Gives the slot back when it goes out of scope, exceptions included.
class UpdateSlotRelease : public FlagRelease {
 public:
  UpdateSlotRelease() : FlagRelease(IsUpdating) {}
};
