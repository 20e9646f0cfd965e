// Shared by the record readers of records/ alone: nothing above the folder
// calls these.
#pragma once
#include <string>

#include "service/records/offered_entries.h"

// What the machine shows installed for `entry` now (installed::Shown): its
// record's local version when no place is known.
std::wstring InstalledNow(const OfferedEntry& entry);
