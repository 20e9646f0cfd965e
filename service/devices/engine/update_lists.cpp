#include "service/devices/engine/update_lists.h"

#include <string_view>

#include "platform/text.h"
#include "service/devices/inventory/product_line.h"
#include "service/host/constants.h"
#include "service/host/ini_records.h"
#include "service/host/log.h"
#include "service/host/state.h"
#include "service/host/versions.h"
#include "service/records/record_reading.h"
#include "service/records/record_schema.h"

using records::Kind;

namespace {

// Remembers the pair as the current versions, then compares them.
bool IsBehind(const std::wstring& local, const std::wstring& server) {
  CurrentLocalVersion = local;
  CurrentServerVersion = server;
  return IsNewerVersion(server, local);
}

bool IsBehind(const std::wstring& section, const std::wstring& localKey, const std::wstring& serverKey,
              const std::wstring& file) {
  return IsBehind(ReadIniString(section, localKey, file), ReadIniString(section, serverKey, file));
}

bool AnyHalBehind(const std::wstring& section) {
  for (int32_t i = 0; i < kMaxPackagesPerKind; ++i) {
    const std::wstring local = ReadIniString(section, records::LocalKey(Kind::Hal, i), DeviceInfoIniPath);
    const std::wstring server = ReadIniString(section, records::ServerKey(Kind::Hal, i), DeviceInfoIniPath);
    if (IsBehind(local, server)) return true;
    if (server == L"0") return false;
  }
  return false;
}

// The optional packages that the unattended update looks after.
struct OptionalPackage {
  std::wstring_view section;
  bool onNotebooks;  // also on the notebook product lines
};
constexpr OptionalPackage kOptionalPackages[] = {
    {L"detectdll", false},
    {L"vgadetectdll", false},
    {L"LUMO lighting effect add-on", true},
};

// The components of versioninfo.ini that the unattended update looks after.
constexpr std::wstring_view kAutoUpdatedComponents[] = {L"LightingService", L"VyxPulseAgent", L"NBDTHAL"};

}  // namespace

std::vector<VidodezUpdateItem> GetVidodezUpdateList() {
  std::vector<VidodezUpdateItem> items;
  for (const std::wstring& section : ReadIniSectionNames(DeviceInfoIniPath)) {
    if (ReadIniString(section, L"Plugin", DeviceInfoIniPath) != L"1") continue;
    if (AnyHalBehind(section)) items.push_back({section, L"Hal"});
    if (IsBehind(section, records::KeysOf(Kind::Content).localKey, records::KeysOf(Kind::Content).serverKey,
                 DeviceInfoIniPath)) {
      items.push_back({section, L"Content"});
    }
  }
  if (IsBehind(L"LightingService", L"LocalVersion", L"ServerVersion", VersionInfoIniPath)) {
    items.push_back({L"LightingService", L"Service"});
  }
  if (IsBehind(L"NBDTHAL", L"LocalVersion", L"ServerVersion", VersionInfoIniPath)) {
    items.push_back({L"NBDTHAL", L"Hal"});
  }
  if (IsBehind(L"NBDTHAL", records::KeysOf(Kind::Content).localKey, records::KeysOf(Kind::Content).serverKey,
               VersionInfoIniPath)) {
    items.push_back({L"NBDTHAL", L"Content"});
  }
  return items;
}

OfferedVersions AutoUpdateOffered(const std::wstring& name) {
  OfferedVersions offered;
  const auto note = [&offered, &name](const std::wstring& file, const std::wstring& localKey,
                                      const std::wstring& serverKey) {
    const std::wstring server = ReadIniString(name, serverKey, file);
    if (IsNewerVersion(server, ReadIniString(name, localKey, file))) {
      offered.push_back({file, name, localKey, serverKey, server});
    }
  };
  for (const OptionalPackage& package : kOptionalPackages) {
    if (name == package.section) note(OptionInfoIniPath, L"LocalVersion", L"ServerVersion");
  }
  for (std::wstring_view component : kAutoUpdatedComponents) {
    if (name != component) continue;
    note(VersionInfoIniPath, L"LocalVersion", L"ServerVersion");
    note(VersionInfoIniPath, records::KeysOf(Kind::Content).localKey, records::KeysOf(Kind::Content).serverKey);
  }
  return offered;
}

std::wstring GetAutoUpdateList() {
  std::wstring list = L"Update";
  const bool notebook = IsLaptopProductLine(ProductLine.Get());
  for (const std::wstring& section : ReadIniSectionNames(OptionInfoIniPath)) {
    for (const OptionalPackage& package : kOptionalPackages) {
      if (section != package.section || (notebook && !package.onNotebooks)) continue;
      if (IsNewerVersion(ReadIniString(section, L"ServerVersion", OptionInfoIniPath),
                         ReadIniString(section, L"LocalVersion", OptionInfoIniPath))) {
        WriteLogString(kLogDebug, "[AutoUpdate] " + WideToUtf8(ReadIniString(section, L"Name", OptionInfoIniPath)));
        list += L"." + section;
      }
    }
  }
  for (const std::wstring& section : ReadIniSectionNames(VersionInfoIniPath)) {
    bool known = false;
    for (std::wstring_view component : kAutoUpdatedComponents) known = known || section == component;
    if (!known) continue;
    bool listed = false;
    if (IsBehind(section, L"LocalVersion", L"ServerVersion", VersionInfoIniPath)) {
      list += L"." + section;
      listed = true;
      NBDTHalUpdated = true;
    }
    if (IsBehind(section, records::KeysOf(Kind::Content).localKey, records::KeysOf(Kind::Content).serverKey,
                 VersionInfoIniPath)) {
      WriteLogString(kLogDebug,
                     "[AutoUpdate][Content] " + WideToUtf8(ReadIniString(section, L"Name", VersionInfoIniPath)));
      if (!listed) list += L"." + section;
    }
  }
  return list;
}
