// The lighting service client's helper: one process-wide object that holds a
// session with the lighting service and the capabilities and statuses it read
// from it.
#pragma once
#include <string>
#include <utility>
#include <vector>

class LumoServiceHelper {
 public:
  // The process-wide helper, created (and filled from the lighting service) on
  // first use. Never fails: without an answer its lists stay empty.
  static LumoServiceHelper* GetInstance();
  // Ends the session and destroys the helper; the next GetInstance makes a new
  // one. Nothing happens when there is no helper.
  static void Release();
};

// One (name, value) pair of a device's additional information.
using CapabilityPair = std::pair<std::wstring, std::wstring>;

// The additional information of the keyboard and the mainboard ("kblayout",
// "Nation", ...) from one time-limited capability query. Empty when the
// lighting service does not answer.
std::vector<CapabilityPair> GetOtherInfofromCap(LumoServiceHelper* helper);

// A short-lived thread's body: runs SyncStatusbyLastprofile once.
void ProfileSyncThread();
