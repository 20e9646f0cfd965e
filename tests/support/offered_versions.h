// Shared by the tests that script an update flow: what a flow that installs
// everything leaves behind. In the record section, each "...ServerVersion..."
// key's value under its "...LocalVersion..." key; on the machine, a companion
// component's registration, and a device's or the family's HAL and content
// kit, at that version, where the agent reads them.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "service/host/constants.h"
#include "service/host/ini_records.h"
#include "service/host/lumo_kit.h"

namespace vyxtest {

// Where the agent reads a companion component's installed version, by the
// record entry that keeps it.
struct CompanionRegistration {
  const std::wstring* file;
  const wchar_t* section;
  const wchar_t* localKey;
  std::wstring key;
  const wchar_t* value;
};

inline std::vector<CompanionRegistration> CompanionRegistrations() {
  return {
      {&VersionInfoIniPath, L"LightingService", L"LocalVersion", RegKeyKovaWow64 + L"KvVyxLumoService", L"Version"},
      {&VersionInfoIniPath, L"FrameworkServiceSetup", L"LocalVersion", RegKeyKovaWow64 + L"RampartDevice", L"Version"},
      {&VersionInfoIniPath, L"MainSDK", L"LocalVersion", RegKeyRampartSdk + L"MainSDK", L"Version"},
      {&OptionInfoIniPath, L"OptionHal", L"LocalVersion", RegKeyKovaSoftware + L"VyxPulseAgentPackage",
       L"OptionHalVersion"},
      {&OptionInfoIniPath, L"LUMO lighting effect add-on", L"LocalVersion",
       RegKeyKovaWow64 + L"LUMO lighting effect add-on", L"Version"},
      {&OptionInfoIniPath, L"LUMO lighting effect add-on", L"LocalVersionX64",
       RegKeyKovaSoftware + L"LUMO lighting effect add-on x64", L"Version"},
  };
}

// Registers `version` where the agent reads the installed version of the
// companion component recorded in `file` [section] under `localKey`; nothing
// for any other entry.
inline void RegisterCompanionVersion(const std::wstring& file, const std::wstring& section,
                                     const std::wstring& localKey, const std::wstring& version) {
  namespace reg = platform::registry;
  for (const CompanionRegistration& place : CompanionRegistrations()) {
    if (*place.file != file || place.section != section || place.localKey != localKey) continue;
    reg::Key::Create(reg::Hive::LocalMachine, place.key).Set(place.value, reg::Value::String(version));
  }
}

// No companion component registered: a case that lays out a machine of its own.
inline void UnregisterCompanionVersions() {
  namespace reg = platform::registry;
  for (const CompanionRegistration& place : CompanionRegistrations()) {
    reg::Key::Create(reg::Hive::LocalMachine, place.key).DeleteValue(place.value);
  }
}

// A lighting kit installed under `value` at `version`: its LumoKit value and
// its content folder (the record naming the folder is written first).
inline void RegisterLumoKit(const std::wstring& value, const std::wstring& version) {
  namespace reg = platform::registry;
  std::error_code ignored;
  std::filesystem::create_directories(platform::MapWindowsPath(LumoKitContentFolder(value)), ignored);
  reg::Key::Create(reg::Hive::LocalMachine, RegKeyKovaSoftware + L"VPAinfo\\LumoKit")
      .Set(value, reg::Value::String(version));
}

// Registers `version` where the agent reads a device's or the family's entry
// `localKey`: its HAL under the CLSID its record names, its content kit under
// the record's kit value (the section's name; the family's "NBDTHAL") with its
// content folder. Nothing
// for the other entries.
inline void RegisterDeviceVersion(const std::wstring& file, const std::wstring& section,
                                  const std::wstring& localKey, const std::wstring& version) {
  namespace reg = platform::registry;
  if (localKey == L"LocalVersion") {
    const std::wstring guid = ReadIniString(section, L"GUID", file);
    if (guid == L"0" || guid == L"none") return;
    reg::Key::Create(reg::Hive::ClassesRoot, HalInstanceKey + L"{" + guid + L"}")
        .Set(L"Version", reg::Value::String(version));
  } else if (localKey == L"ContentLocalVersion") {
    RegisterLumoKit(section, version);
  }
}

// No device's or family's HAL or kit registered where RegisterDeviceVersion
// registers them: a case that lays out a machine of its own.
inline void UnregisterDeviceVersions() {
  namespace reg = platform::registry;
  reg::DeleteTree(reg::Hive::LocalMachine, RegKeyKovaSoftware + L"VPAinfo\\LumoKit");
  for (const std::wstring& key : {HalInstanceKey, HalInstanceKey2}) {
    reg::DeleteTree(reg::Hive::ClassesRoot, key.substr(0, key.size() - 1));
  }
}

// A machine that shows what its records say: registers, for every companion
// component and every device or family record of `file`, the local version
// the record names where the agent reads it; nothing for "0".
inline void RegisterRecordedVersions(const std::wstring& file) {
  const std::filesystem::path path = platform::MapWindowsPath(file);
  for (const std::wstring& section : platform::ini::Sections(path)) {
    for (const wchar_t* key : {L"LocalVersion", L"LocalVersionX64", L"ContentLocalVersion"}) {
      const std::optional<std::wstring> version = platform::ini::Read(path, section, key);
      if (!version || *version == L"0") continue;
      RegisterCompanionVersion(file, section, key, *version);
      if (file == DeviceInfoIniPath || (file == VersionInfoIniPath && section == L"NBDTHAL")) {
        RegisterDeviceVersion(file, section, key, *version);
      }
    }
  }
}

inline void InstallOfferedVersions(const std::wstring& file, const std::wstring& section) {
  for (const std::wstring& key : platform::ini::Keys(platform::MapWindowsPath(file), section)) {
    const size_t at = key.find(L"ServerVersion");
    if (at == std::wstring::npos) continue;
    std::wstring local = key;
    local.replace(at, 6, L"Local");
    const std::wstring version = ReadIniString(section, key, file);
    WriteIniString(section, local, version, file);
    RegisterCompanionVersion(file, section, local, version);
    if (file == DeviceInfoIniPath || (file == VersionInfoIniPath && section == L"NBDTHAL")) {
      RegisterDeviceVersion(file, section, local, version);
    }
  }
}

}  // namespace vyxtest
