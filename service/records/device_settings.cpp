/*
 * Reads the package settings from the registry and applies the one rule built on them. Each
 * accessor goes through Setting, which turns the helpers' "0" into an empty string, and the two
 * minimum versions then fall back to built-in defaults. ApplyDualModeMouseRule compares these
 * settings with a device record and edits the caller's two versions in place.
 */
#include "service/records/device_settings.h"

#include "service/host/registry_helpers.h"
#include "service/host/versions.h"
#include "service/records/record_schema.h"

namespace {

// The registry helpers read a missing or empty value as "0", which is never a
// model name.
std::wstring Setting(const wchar_t* valueName) {
  std::wstring value = GetPackageRegValue(valueName);
  return value == L"0" ? std::wstring() : value;
}

}  // namespace

std::wstring SpecialKeyboardModelName() { return Setting(L"SpecialKeyboardModel"); }
std::wstring NoKeyboardSeriesName() { return Setting(L"NoKeyboardSeriesName"); }
std::wstring PerKeyKeyboardModelName() { return Setting(L"PerKeyKeyboardModel"); }
std::wstring DualModeMouseModelName() { return Setting(L"DualModeMouseModel"); }
std::wstring PlatformSeriesName() { return Setting(L"PlatformSeriesName"); }
std::wstring DualModeMouseUsbMinimum() {
  std::wstring value = Setting(L"DualModeMouseUsbMinimum");
  return value.empty() ? L"1.79" : value;
}
std::wstring DualModeMouseDongleMinimum() {
  std::wstring value = Setting(L"DualModeMouseDongleMinimum");
  return value.empty() ? L"1.39" : value;
}
std::optional<DualModeMouseFirmware> ApplyDualModeMouseRule(const std::wstring& section, std::wstring& installed,
                                                            std::wstring& offered) {
  const std::wstring model = DualModeMouseModelName();
  // The empty test keeps an unset model from matching a record whose Name is empty. Until the rule
  // applies, the caller's strings stay untouched.
  if (model.empty() || records::Device(section, L"Name") != model) return std::nullopt;
  const std::wstring way = records::Device(section, L"PIDMode");
  std::wstring minimum;
  if (way == L"USB") {
    minimum = DualModeMouseUsbMinimum();
  } else if (way == L"DG") {
    minimum = DualModeMouseDongleMinimum();
  } else {
    return std::nullopt;
  }
  // The minimum itself does not stand: over USB with the default "1.79", an installed "1.79" sets
  // both versions to "0", while "1.80" leaves them as they are.
  const bool stands = IsVersionAbove(installed, minimum);
  if (!stands) {
    installed = L"0";
    offered = L"0";
  }
  return DualModeMouseFirmware{way, stands};
}

std::wstring KeyboardFirmwareName() { return Setting(L"KeyboardFirmwareName"); }
