// The entries and records an update item's outcome is about, as the record
// files name them: a package entry that was behind, with the version it
// offered, and a record (a section of a record file). Below every other
// header of records/ that uses them.
#pragma once
#include <string>
#include <vector>

#include "service/host/constants.h"

// One package entry of a record file that was behind: where it is and the
// version it offered when it was noted. Where its record keeps a place that
// names a row (a HAL's CLSID, an SDK's name, a firmware row), the entry is
// that row's: `row` holds it (the place's text without a learned name), and
// whoever judges the entry later finds the key that holds the row then, since
// a check or a flow may have put the row at another index of its kind.
struct OfferedEntry {
  std::wstring file;
  std::wstring section;
  std::wstring localKey;
  std::wstring serverKey;
  std::wstring offered;
  std::wstring row = {};
};
using OfferedVersions = std::vector<OfferedEntry>;

// A record an item's outcome is written into: a section of a record file.
struct ItemRecord {
  std::wstring file;
  std::wstring section;
  bool operator==(const ItemRecord&) const = default;
};
using ItemRecords = std::vector<ItemRecord>;

// The device kit's two records: the framework service and the main SDK. The
// one spelling of their sections; every flow that names them uses these.
inline const ItemRecord kFrameworkServiceRecord{VersionInfoIniPath, L"FrameworkServiceSetup"};
inline const ItemRecord kMainSdkRecord{VersionInfoIniPath, L"MainSDK"};
inline const ItemRecord* const kDeviceKitRecords[] = {&kFrameworkServiceRecord, &kMainSdkRecord};
