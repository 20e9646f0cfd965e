/*
 * Answers update questions from the platform and device ini records, reading them anew on each
 * call and keeping no result here. CountPendingOfKind takes the number of rows from a kind's count
 * key and asks records::Behind about each index; the totals are sums of it. The two yes/no
 * questions go without that key: one walks the offered versions themselves, the other looks at
 * index 0 alone.
 */
#include "service/records/update_counts.h"

#include "service/records/record_schema.h"
#include "service/host/constants.h"
#include "service/host/ini_records.h"
#include "service/host/versions.h"

namespace {

using records::Kind;

int32_t CountPendingOfKind(const std::wstring& section, Kind kind, const std::wstring& file, const char* tag) {
  const int32_t count = ReadPackageCount(section, records::KeysOf(kind).countKey, file, tag);
  int32_t pending = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (records::Behind(section, kind, i, file)) ++pending;
  }
  return pending;
}

// Walks the indexes up to the first one without an offered version; true at
// the first offered package that has nothing installed by the version rule
// ("0", "unknown", no version at all).
bool OffersMissingPackage(const std::wstring& section, Kind kind, const std::wstring& file) {
  const wchar_t* localKey = records::KeysOf(kind).localKey;
  const wchar_t* serverKey = records::KeysOf(kind).serverKey;
  for (int32_t i = 0; i < kMaxPackagesPerKind; ++i) {
    const std::wstring installed = ReadIniString(section, IndexedKey(localKey, i), file);
    const std::wstring offered = ReadIniString(section, IndexedKey(serverKey, i), file);
    // An older installed package is no hit: with "1.0" installed and "2.0" offered the walk goes
    // on, while "0" installed and "2.0" offered gives true.
    if (!HoldsInstalledVersion(installed) && NamesVersion(offered)) return true;
    if (offered == L"0") return false;
  }
  return false;
}

}  // namespace

int32_t CountNBDTHalUpdates() {
  int32_t total = 0;
  // The platform's kinds, counted in record order.
  for (const Kind kind : records::kRecordOrder) {
    total += CountPendingOfKind(L"NBDTHAL", kind, VersionInfoIniPath, "[CountNBDTHalUpdates]");
  }
  return total;
}

int32_t CountSectionUpdates(const std::wstring& section, bool withFirmware) {
  constexpr const char* kTag = "[CountDeviceUpdates]";
  const std::wstring& file = DeviceInfoIniPath;
  int32_t total = CountPendingOfKind(section, Kind::Hal, file, kTag);
  // Content adds at most 1, however many kits the record counts, and a count of "0" rules it out
  // before index 0 is looked at.
  if (ReadIniString(section, records::KeysOf(Kind::Content).countKey, file) != L"0" &&
      records::Behind(section, Kind::Content, 0, file)) {
    ++total;
  }
  total += CountPendingOfKind(section, Kind::Html, file, kTag);
  if (withFirmware) total += CountPendingOfKind(section, Kind::Firmware, file, kTag);
  total += CountPendingOfKind(section, Kind::Sdk, file, kTag);
  return total;
}

bool NeedHtmlOrSdkUpdate(const std::wstring& section) {
  const std::wstring& file = section == L"NBDTHAL" ? VersionInfoIniPath : DeviceInfoIniPath;
  return OffersMissingPackage(section, Kind::Html, file) || OffersMissingPackage(section, Kind::Sdk, file);
}

bool DeviceNeedsUpdate(const std::wstring& section) {
  // A pending HAL settles the answer, so the content kit is then not looked at.
  return records::Behind(section, Kind::Hal, 0, DeviceInfoIniPath) ||
         records::Behind(section, Kind::Content, 0, DeviceInfoIniPath);
}
