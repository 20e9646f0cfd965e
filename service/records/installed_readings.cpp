#include "service/records/installed_readings.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/ini.h"
#include "platform/paths.h"
#include "service/host/constants.h"
#include "service/host/ini_records.h"
#include "service/host/registry_helpers.h"
#include "service/records/device_records.h"

std::wstring InstalledKitVersion(const std::wstring& value) { return GetLumoKitValue(value); }

std::wstring InstalledPageVersion(const std::wstring& key) { return ReadHklmString(RegKeyRampartHttp, key, L"Version"); }

std::wstring DevicePageKey(const std::wstring& pid, const std::wstring& rowId, const std::wstring& guid) {
  if (pid == L"none") return guid;
  return std::to_wstring(PidValueFromVidPid(rowId != L"null" ? rowId : pid));
}

std::wstring InstalledSdkVersion(const std::wstring& name) { return ReadHklmString(RegKeyRampartSdk, name, L"Version"); }

std::wstring InstalledLidFirmwareVersion() {
  return ReadHklmString(RegKeyKovaSoftware, L"NBFWVersion", L"Mosai Version");
}

std::wstring InstalledProgramVersion(const std::wstring& guid) {
  const std::wstring version = ReadHklmGuidKeyString(RegKeyUninstallWow64, guid, L"DisplayVersion");
  return version != L"0" ? version : ReadHklmGuidKeyString(RegKeyUninstall, guid, L"DisplayVersion");
}

std::wstring LightingServiceVersion() { return GetLumoServiceVersion(); }
std::wstring FrameworkServiceVersion() { return ReadHklmString(RegKeyKovaWow64, L"RampartDevice", L"Version"); }
std::wstring MainSdkVersion() { return InstalledSdkVersion(L"MainSDK"); }
std::wstring ControlCentreServiceVersion() {
  return ReadHklmString(RegKeyKovaSoftware, L"RAMPART HOUSE Service", L"DisplayVersion");
}
std::wstring ServiceOwnVersion() { return ReadHklmString(RegKeyKovaWow64, L"Vyx Pulse Agent", L"Version"); }
std::wstring EffectAddOn32Version() {
  return ReadHklmString(RegKeyKovaWow64, L"LUMO lighting effect add-on", L"Version");
}
std::wstring EffectAddOn64Version() {
  return ReadHklmString(RegKeyKovaSoftware, L"LUMO lighting effect add-on x64", L"Version");
}
std::wstring RegisteredOptionHal() { return GetPackageRegValue(L"OptionHalVersion"); }
std::wstring InstalledKeyboardFirmwareVersion() {
  return ReadHklmString(RegKeyKovaSoftware, L"FWVersion", L"CurrentVersion");
}

namespace installed {

bool Entry::operator<(const Entry& other) const {
  return std::tie(file, section, localKey) < std::tie(other.file, other.section, other.localKey);
}

namespace {

// The readings remembered per machine (the system root: a test may lay out
// several machines in one process) and entry.
struct Remembered {
  std::mutex lock;
  std::map<std::pair<std::wstring, Entry>, Reading> readings;
};

Remembered& Memory() {
  static Remembered* memory = new Remembered;  // used by threads that outlive main's return
  return *memory;
}

std::wstring Machine() { return platform::SystemRoot().wstring(); }

}  // namespace

void RememberShown(const Entry& entry, Reading reading) {
  Remembered& memory = Memory();
  std::lock_guard<std::mutex> hold(memory.lock);
  memory.readings[{Machine(), entry}] = std::move(reading);
}

void Remember(const Entry& entry, const std::function<std::wstring()>& reading) {
  RememberShown(entry, Reading([reading]() -> std::optional<std::wstring> { return reading(); }));
}

std::wstring ReadShown(const Entry& entry, Reading reading, const std::wstring& unreadable) {
  const std::optional<std::wstring> shown = reading();
  RememberShown(entry, std::move(reading));
  return shown.value_or(unreadable);
}

std::wstring Read(const Entry& entry, const std::function<std::wstring()>& reading) {
  const std::wstring shown = reading();
  Remember(entry, reading);
  return shown;
}

std::optional<std::wstring> ReadAgain(const Entry& entry) {
  Reading reading;
  {
    Remembered& memory = Memory();
    std::lock_guard<std::mutex> hold(memory.lock);
    const auto found = memory.readings.find({Machine(), entry});
    if (found == memory.readings.end()) return std::nullopt;
    reading = found->second;
  }
  return reading();
}

void RecordWhatIsInstalled(const std::wstring& file, const std::wstring& section) {
  std::vector<std::pair<Entry, Reading>> entries;
  {
    Remembered& memory = Memory();
    std::lock_guard<std::mutex> hold(memory.lock);
    const std::wstring machine = Machine();
    for (const auto& [key, reading] : memory.readings) {
      if (key.first != machine) continue;
      if (!file.empty() && key.second.file != file) continue;
      if (!section.empty() && key.second.section != section) continue;
      entries.emplace_back(key.second, reading);
    }
  }
  // Readings run outside the memory's lock: they read the registry and may
  // take a while. Only an entry the record holds is written: a record or an
  // entry that is gone is not made again.
  for (const auto& [entry, reading] : entries) {
    const std::optional<std::wstring> recorded =
        platform::ini::Read(platform::MapWindowsPath(entry.file), entry.section, entry.localKey);
    if (!recorded) continue;
    const std::optional<std::wstring> shown = reading();
    if (!shown || *shown == *recorded) continue;
    WriteIniString(entry.section, entry.localKey, *shown, entry.file);
  }
}

void ForgetReadings() {
  Remembered& memory = Memory();
  std::lock_guard<std::mutex> hold(memory.lock);
  memory.readings.clear();
}

}  // namespace installed
