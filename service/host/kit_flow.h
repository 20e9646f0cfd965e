// Which way a family's or device's lighting kits are laid out, by the date of
// its content profile (kKitRowsAfter, kLayoutKitsAfter in constants.h).
#pragma once
#include <string>

enum class KitFlow {
  kLayoutKits,  // one kit per keyboard layout (a notebook's profile after kLayoutKitsAfter)
  kKitRows,     // the kits as rows of their own (a profile after kKitRowsAfter)
  kSingleKit,   // the older single kit of the profile itself
};

// The flow of a profile dated `profileVersion`. `laysOutKits`: whether the
// machine may take the layout kits at all (a notebook); otherwise a profile
// after kLayoutKitsAfter has kit rows.
KitFlow KitFlowFor(const std::wstring& profileVersion, bool laysOutKits);
