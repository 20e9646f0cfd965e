/*
 * Answers what the machine shows installed, one read-only lookup per kind of package, mostly a
 * single registry value handed back as text. Kinds that may register in two places pass both
 * values through NewerOfTwoPlaces, which picks the one to report. Nothing is cached here, so a
 * caller that reads again after an install gets the new state.
 */
#include "service/records/installed_readings.h"

#include "service/host/constants.h"
#include "service/host/ini_records.h"
#include "service/host/lumo_kit.h"
#include "service/host/registry_helpers.h"
#include "service/host/usb_presence.h"
#include "service/host/versions.h"

std::wstring InstalledHalVersion(const std::wstring& guid) {
  return NewerOfTwoPlaces(ReadClsidInstanceValue(HalInstanceKey, guid, L"Version"),
                          ReadClsidInstanceValue(HalInstanceKey2, guid, L"Version"));
}

std::wstring InstalledKitVersion(const std::wstring& value) { return ShownLumoKitVersion(value); }

std::wstring InstalledPageVersion(const std::wstring& key) { return ReadHklmString(RegKeyRampartHttp, key, L"Version"); }

std::wstring DevicePageKey(const std::wstring& pid, const std::wstring& rowId, const std::wstring& guid) {
  // The PID is tested first, so a device off USB uses its GUID even when the page row has an id.
  if (pid == L"none") return guid;
  return std::to_wstring(PidValueFromVidPid(rowId != L"null" ? rowId : pid));
}

std::wstring InstalledSdkVersion(const std::wstring& name) { return ReadHklmString(RegKeyRampartSdk, name, L"Version"); }

std::wstring InstalledFirmwareVersion(const std::wstring& shownUnder, const std::wstring& valueName) {
  const std::wstring version =
      ReadHklmString(RegKeyRampartHttp, std::to_wstring(PidValueFromVidPid(shownUnder)), valueName);
  // Without this mapping IsRegistered would take "-1" or "0.00.00" for a registered version, as
  // NamesNothing knows neither text.
  return version == L"-1" || version == L"0.00.00" ? L"0" : version;
}

std::wstring InstalledLidFirmwareVersion() {
  return ReadHklmString(RegKeyKovaSoftware, L"NBFWVersion", L"Mosai Version");
}

std::wstring NewerOfTwoPlaces(const std::wstring& first, const std::wstring& second) {
  // With "0" first and "unknown" second this returns "unknown"; with neither registered, the
  // second text comes back as it was read.
  if (!NamesVersion(first) && !NamesVersion(second)) return IsRegistered(first) ? first : second;
  // The order of the arguments matters: "1.0.0" first and "2.0.0" second gives "2.0.0", while
  // equal versions keep the first.
  return IsVersionBehind(second, first) ? second : first;
}

std::wstring InstalledProgramVersion(const std::wstring& guid) {
  return NewerOfTwoPlaces(ReadHklmGuidKeyString(RegKeyUninstallWow64, guid, L"DisplayVersion"),
                          ReadHklmGuidKeyString(RegKeyUninstall, guid, L"DisplayVersion"));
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
// A number, unlike the other readings, so none is 0 and the text rules such as IsRegistered do not
// apply.
int OlderPortDriverVersion() { return ReadZUVIR2Version(); }
std::wstring UpdaterRuntimeVersion() { return ReadHklmString(RegKeyKovaWow64, L"Update", L"version"); }
