// The work lists of the two update runs, built from the versions the checks
// wrote: the lighting editor's run (devices, the lighting service and the
// platform HAL that are behind) and the unattended update (optional packages
// and components that are behind). Neither talks to the content service.
#pragma once
#include <string>
#include <vector>

#include "service/records/record_codes.h"

// One entry of the editor's work list, with the package entries it offers.
struct VidodezUpdateItem {
  std::wstring Name;  // a deviceinfo.ini section, "LightingService" or "NBDTHAL"
  std::wstring Kind;  // "Hal", "Content" or "Service"
  OfferedVersions Offered;
};

// Per plugged device (file order) {section, "Hal"} when any of its HAL packages
// is behind (offering every HAL index behind) and {section, "Content"} when
// its first content kit is; then the lighting service and the platform HAL
// and content, each offering its pair. Leaves the last compared pair in
// CurrentLocalVersion / CurrentServerVersion.
std::vector<VidodezUpdateItem> GetVidodezUpdateList();

// The entries of one item of that list that are behind now, read from the
// records as the list reads them (an item's start, after its records were
// brought up to what the machine shows).
OfferedVersions VidodezItemOffered(const VidodezUpdateItem& item);

// "Update" followed by "." and the section name of each component that is
// behind, e.g. "Update.detectdll.LightingService"; the effect add-on is behind
// when either of its halves is. Sets NBDTHalUpdated when a
// component of versioninfo.ini has a newer main package.
std::wstring GetAutoUpdateList();

// The entries behind of one name of that list, from the same walk, with the
// versions they offer now: an optional package's LocalVersion / ServerVersion
// pair (for the effect add-on also its 64-bit half, LocalVersionX64, where the
// record holds one), a component's pair and its first content kit.
OfferedVersions AutoUpdateOffered(const std::wstring& name);
