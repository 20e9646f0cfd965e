#include "service/records/update_counts.h"

#include "service/content/content_state.h"
#include "service/records/record_reading.h"
#include "service/host/constants.h"
#include "service/host/ini_records.h"
#include "service/host/versions.h"

namespace {

struct PackageKind {
  const wchar_t* count;
  const wchar_t* local;
  const wchar_t* server;
};

constexpr PackageKind kHal{L"HALCount", L"LocalVersion", L"ServerVersion"};
constexpr PackageKind kContent{L"ContentCount", L"ContentLocalVersion", L"ContentServerVersion"};
constexpr PackageKind kHtml{L"HTMLCount", L"HTMLLocalVersion", L"HTMLServerVersion"};
constexpr PackageKind kFirmware{L"FWCount", L"FWLocalVersion", L"FWServerVersion"};
constexpr PackageKind kSdk{L"SDKCount", L"SDKLocalVersion", L"SDKServerVersion"};

// The platform's kinds, in the order they are counted.
constexpr PackageKind kPlatformKinds[] = {kHal, kContent, kHtml, kFirmware, kSdk};

bool IsPending(const std::wstring& section, const PackageKind& kind, int32_t index, const std::wstring& file) {
  return IsNewerVersion(ReadIniString(section, IndexedKey(kind.server, index), file),
                        ReadIniString(section, IndexedKey(kind.local, index), file));
}

int32_t CountPendingOfKind(const std::wstring& section, const PackageKind& kind, const std::wstring& file,
                           const char* tag) {
  const int32_t count = ReadPackageCount(section, kind.count, file, tag);
  int32_t pending = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (IsPending(section, kind, i, file)) ++pending;
  }
  return pending;
}

// Walks the indexes up to the first one without an offered version; true at
// the first offered package whose installed version is "0".
bool OffersMissingPackage(const std::wstring& section, const wchar_t* localKey, const wchar_t* serverKey,
                          const std::wstring& file) {
  for (int32_t i = 0; i < kMaxPackagesPerKind; ++i) {
    const std::wstring installed = ReadIniString(section, IndexedKey(localKey, i), file);
    const std::wstring offered = ReadIniString(section, IndexedKey(serverKey, i), file);
    if (installed == L"0" && offered != L"0") return true;
    if (offered == L"0") return false;
  }
  return false;
}

}  // namespace

int32_t CountNBDTHalUpdates() {
  int32_t total = 0;
  for (const PackageKind& kind : kPlatformKinds) {
    total += CountPendingOfKind(L"NBDTHAL", kind, VersionInfoIniPath, "[CountNBDTHalUpdates]");
  }
  return total;
}

int32_t CountDeviceUpdates(const std::wstring& name) {
  constexpr const char* kTag = "[CountDeviceUpdates]";
  const std::wstring& file = DeviceInfoIniPath;
  std::wstring section = name;
  // The walk resets the download state (and empties the temp folder) per
  // section, which must not happen under another flow's download.
  const ContentStateGuard owner(ContentStateLock());
  for (const std::wstring& candidate : ReadIniSectionNames(file)) {
    ResetDownloadState();
    const std::wstring pid = ReadIniString(candidate, L"PID", file);
    if (pid == L"none") continue;
    if (ReadIniString(candidate, L"Plugin", file) == L"1" && ReadIniString(candidate, L"Name", file) == section) {
      section = section + L"_" + pid;
      break;
    }
  }
  if (ReadIniString(L"ALL MB", L"DisplayName", file) == section) section = L"ALL MB";

  int32_t total = CountPendingOfKind(section, kHal, file, kTag);
  if (ReadIniString(section, kContent.count, file) != L"0" && IsPending(section, kContent, 0, file)) ++total;
  total += CountPendingOfKind(section, kHtml, file, kTag);
  total += CountPendingOfKind(section, kFirmware, file, kTag);
  total += CountPendingOfKind(section, kSdk, file, kTag);
  return total;
}

bool NeedHtmlOrSdkUpdate(const std::wstring& section) {
  const std::wstring& file = section == L"NBDTHAL" ? VersionInfoIniPath : DeviceInfoIniPath;
  return OffersMissingPackage(section, kHtml.local, kHtml.server, file) ||
         OffersMissingPackage(section, kSdk.local, kSdk.server, file);
}

bool DeviceNeedsUpdate(const std::wstring& section) {
  return IsPending(section, kHal, 0, DeviceInfoIniPath) || IsPending(section, kContent, 0, DeviceInfoIniPath);
}
