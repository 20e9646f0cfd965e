/*
 * Judges a record's offer against the installed versions written in the record, so the answer is
 * only as fresh as those keys. Both public checks go through one shared rule and therefore agree
 * on which halves count.
 */
#include "service/records/offered_pair.h"

#include "service/host/ini_records.h"
#include "service/host/versions.h"
#include "service/records/installed_readings.h"

namespace {

constexpr const wchar_t* kLocalKey = L"LocalVersion";
constexpr const wchar_t* kLocalKeyX64 = L"LocalVersionX64";
constexpr const wchar_t* kServerKey = L"ServerVersion";

// Whether the record has a 64-bit half to judge.
bool HasHalfX64(const std::wstring& file, const std::wstring& section, bool twoHalves) {
  return twoHalves && JudgesHalfX64(ReadIniString(section, kLocalKeyX64, file));
}

bool InstallsOffer(const std::wstring& file, const std::wstring& section, bool twoHalves,
                   const std::wstring& offered) {
  if (!IsVersionInstalled(offered, ReadIniString(section, kLocalKey, file))) return false;
  return !HasHalfX64(file, section, twoHalves) ||
         IsVersionInstalled(offered, ReadIniString(section, kLocalKeyX64, file));
}

}  // namespace

bool JudgesHalfX64(const std::wstring& installed64) { return IsRegistered(installed64); }

bool PairInstalled(const std::wstring& file, const std::wstring& section, bool twoHalves) {
  // An offer that names no version is left to IsVersionInstalled here, whereas PairOffered returns
  // no entries for it.
  return InstallsOffer(file, section, twoHalves, ReadIniString(section, kServerKey, file));
}

OfferedVersions PairOffered(const std::wstring& file, const std::wstring& section, bool twoHalves) {
  const std::wstring offered = ReadIniString(section, kServerKey, file);
  if (!NamesVersion(offered) || InstallsOffer(file, section, twoHalves, offered)) return {};
  OfferedVersions entries{{file, section, kLocalKey, kServerKey, offered}};
  // Added even when only the other half is behind: with offer 2.0, LocalVersion 1.0 and
  // LocalVersionX64 2.0, both entries are returned.
  if (HasHalfX64(file, section, twoHalves)) entries.push_back({file, section, kLocalKeyX64, kServerKey, offered});
  return entries;
}
