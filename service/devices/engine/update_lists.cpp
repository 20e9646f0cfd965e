#include "service/devices/engine/update_lists.h"

#include <string_view>

#include "platform/text.h"
#include "service/devices/inventory/product_line.h"
#include "service/host/constants.h"
#include "service/host/ini_records.h"
#include "service/host/log.h"
#include "service/host/state.h"
#include "service/host/versions.h"
#include "service/records/companion_readings.h"
#include "service/records/record_schema.h"

using records::Kind;

namespace {

// Remembers the pair as the current versions, then compares them.
bool IsBehind(const std::wstring& local, const std::wstring& server) {
  CurrentLocalVersion = local;
  CurrentServerVersion = server;
  return IsVersionBehind(server, local);
}

// The record's entry under the two keys, with the version it offers, when it
// is behind.
OfferedVersions EntryBehind(const std::wstring& file, const std::wstring& section, const std::wstring& localKey,
                            const std::wstring& serverKey) {
  const std::wstring server = ReadIniString(section, serverKey, file);
  if (!IsBehind(ReadIniString(section, localKey, file), server)) return {};
  return {{file, section, localKey, serverKey, server}};
}

OfferedVersions MainBehind(const std::wstring& file, const std::wstring& section) {
  return EntryBehind(file, section, L"LocalVersion", L"ServerVersion");
}

// The first content kit of the record, when it is behind.
OfferedVersions ContentBehind(const std::wstring& file, const std::wstring& section) {
  const records::KindKeys& content = records::KeysOf(Kind::Content);
  return EntryBehind(file, section, content.localKey, content.serverKey);
}

// Every HAL index of a device record that is behind, up to the first index
// that offers nothing.
OfferedVersions HalIndexesBehind(const std::wstring& section) {
  OfferedVersions behind;
  for (int32_t i = 0; i < kMaxPackagesPerKind; ++i) {
    const std::wstring localKey = records::LocalKey(Kind::Hal, i);
    const std::wstring serverKey = records::ServerKey(Kind::Hal, i);
    const std::wstring server = ReadIniString(section, serverKey, DeviceInfoIniPath);
    if (IsBehind(ReadIniString(section, localKey, DeviceInfoIniPath), server)) {
      behind.push_back({DeviceInfoIniPath, section, localKey, serverKey, server});
    }
    if (server == L"0") break;
  }
  return behind;
}

// The optional packages that the unattended update looks after.
struct OptionalPackage {
  std::wstring_view section;
  bool onNotebooks;  // also on the notebook product lines
  bool twoHalves;    // a 32-bit and a 64-bit half (LocalVersionX64), installed together
};
constexpr OptionalPackage kOptionalPackages[] = {
    {L"detectdll", false, false},
    {L"vgadetectdll", false, false},
    {L"LUMO lighting effect add-on", true, true},
};

// The components of versioninfo.ini that the unattended update looks after.
constexpr std::wstring_view kAutoUpdatedComponents[] = {L"LightingService", L"VyxPulseAgent", L"NBDTHAL"};

// One component of the unattended pass with the entries it offers: an
// optional package's pair (and its 64-bit half where the record holds one),
// or a component's pair and its first content kit.
struct AutoUpdateItem {
  std::wstring file;
  std::wstring section;
  OfferedVersions offered;
  bool mainBehind;     // its LocalVersion / ServerVersion pair
  bool contentBehind;  // its first content kit
};

// The unattended pass's walk: the optional packages of this product line
// behind (optioninfo.ini order), then the components behind (versioninfo.ini
// order).
std::vector<AutoUpdateItem> WalkAutoUpdate() {
  std::vector<AutoUpdateItem> items;
  const bool notebook = IsLaptopProductLine(ProductLine.Get());
  for (const std::wstring& section : ReadIniSectionNames(OptionInfoIniPath)) {
    for (const OptionalPackage& package : kOptionalPackages) {
      if (section != package.section || (notebook && !package.onNotebooks)) continue;
      // A package of two halves is behind when either half is.
      OfferedVersions offered = PairOffered(OptionInfoIniPath, section, package.twoHalves);
      if (offered.empty()) continue;
      items.push_back(AutoUpdateItem{OptionInfoIniPath, section, std::move(offered), true, false});
    }
  }
  for (const std::wstring& section : ReadIniSectionNames(VersionInfoIniPath)) {
    bool known = false;
    for (std::wstring_view component : kAutoUpdatedComponents) known = known || section == component;
    if (!known) continue;
    const OfferedVersions main = MainBehind(VersionInfoIniPath, section);
    const OfferedVersions content = ContentBehind(VersionInfoIniPath, section);
    if (main.empty() && content.empty()) continue;
    AutoUpdateItem item{VersionInfoIniPath, section, main, !main.empty(), !content.empty()};
    item.offered.insert(item.offered.end(), content.begin(), content.end());
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace

std::vector<VidodezUpdateItem> GetVidodezUpdateList() {
  std::vector<VidodezUpdateItem> items;
  const auto add = [&items](const std::wstring& name, const wchar_t* kind, OfferedVersions offered) {
    if (!offered.empty()) items.push_back(VidodezUpdateItem{name, kind, std::move(offered)});
  };
  for (const std::wstring& section : ReadIniSectionNames(DeviceInfoIniPath)) {
    if (ReadIniString(section, L"Plugin", DeviceInfoIniPath) != L"1") continue;
    add(section, L"Hal", HalIndexesBehind(section));
    add(section, L"Content", ContentBehind(DeviceInfoIniPath, section));
  }
  add(L"LightingService", L"Service", MainBehind(VersionInfoIniPath, L"LightingService"));
  add(L"NBDTHAL", L"Hal", MainBehind(VersionInfoIniPath, L"NBDTHAL"));
  add(L"NBDTHAL", L"Content", ContentBehind(VersionInfoIniPath, L"NBDTHAL"));
  return items;
}

OfferedVersions VidodezItemOffered(const VidodezUpdateItem& item) {
  // The list's walk leaves its last pair as the current one: so does this.
  const std::wstring local = CurrentLocalVersion.Get();
  const std::wstring server = CurrentServerVersion.Get();
  OfferedVersions offered;
  if (item.Kind == L"Hal" && item.Name != L"NBDTHAL") {
    offered = HalIndexesBehind(item.Name);
  } else if (item.Kind == L"Content") {
    offered = ContentBehind(item.Name == L"NBDTHAL" ? VersionInfoIniPath : DeviceInfoIniPath, item.Name);
  } else {
    offered = MainBehind(VersionInfoIniPath, item.Name);
  }
  CurrentLocalVersion = local;
  CurrentServerVersion = server;
  return offered;
}

OfferedVersions AutoUpdateOffered(const std::wstring& name) {
  for (AutoUpdateItem& item : WalkAutoUpdate()) {
    if (item.section == name) return std::move(item.offered);
  }
  return {};
}

std::wstring GetAutoUpdateList() {
  std::wstring list = L"Update";
  for (const AutoUpdateItem& item : WalkAutoUpdate()) {
    list += L"." + item.section;
    const std::string name = WideToUtf8(ReadIniString(item.section, L"Name", item.file));
    if (item.file == OptionInfoIniPath) {
      WriteLogString(kLogDebug, "[AutoUpdate] " + name);
      continue;
    }
    if (item.mainBehind) NBDTHalUpdated = true;
    if (item.contentBehind) WriteLogString(kLogDebug, "[AutoUpdate][Content] " + name);
  }
  return list;
}
