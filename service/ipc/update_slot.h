// The one update slot shared by both apps (IsUpdating). A request takes it in
// one atomic step before anything else; whoever took it gives it back on every
// way out of the run.
#pragma once
#include "service/host/state.h"

// True when the slot was free and is now this caller's.
inline bool TakeUpdateSlot() {
  bool expected = false;
  return IsUpdating.compare_exchange_strong(expected, true);
}

// Gives the slot back when it goes out of scope, exceptions included.
class UpdateSlotRelease {
 public:
  UpdateSlotRelease() = default;
  ~UpdateSlotRelease() { IsUpdating = false; }
  UpdateSlotRelease(const UpdateSlotRelease&) = delete;
  UpdateSlotRelease& operator=(const UpdateSlotRelease&) = delete;
};
