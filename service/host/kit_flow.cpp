/*
 * Tests the profile's date against the layout-kit cut-off first, and falls through to the kit-row
 * one otherwise.
 */
#include "service/host/kit_flow.h"

#include "service/host/constants.h"
#include "service/host/versions.h"

KitFlow KitFlowFor(const std::wstring& profileVersion, bool laysOutKits) {
  if (laysOutKits && IsNewerVersion(profileVersion, kLayoutKitsAfter)) return KitFlow::kLayoutKits;
  if (IsNewerVersion(profileVersion, kKitRowsAfter)) return KitFlow::kKitRows;
  return KitFlow::kSingleKit;
}
