// The one update slot shared by both apps (IsUpdating). A request takes it in
// one atomic step before anything else (through the check/update gate, so no
// check begins while it is held); whoever took it gives it back on every way
// out of the run, and before the app is told that the run ended, so that a
// request sent on that message finds the slot free.
#pragma once
#include "service/host/state.h"

// True when the slot was free and is now this caller's.
inline bool TakeUpdateSlot() { return TryBeginUpdate(); }

// The slot its creator has taken: given back once, by GiveBack() or when it
// goes out of scope, exceptions included.
class UpdateSlotRelease {
 public:
  UpdateSlotRelease() = default;
  ~UpdateSlotRelease() { GiveBack(); }
  UpdateSlotRelease(const UpdateSlotRelease&) = delete;
  UpdateSlotRelease& operator=(const UpdateSlotRelease&) = delete;

  // Gives the slot back now; later calls and the end of the scope do nothing,
  // so a slot that another run has taken since is never cleared.
  void GiveBack() {
    if (!held_) return;
    held_ = false;
    IsUpdating = false;
  }
  bool Held() const { return held_; }

 private:
  bool held_ = true;
};
