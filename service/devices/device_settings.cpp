#include "service/devices/device_settings.h"

#include "service/host/registry_helpers.h"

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
std::wstring KeyboardFirmwareName() { return Setting(L"KeyboardFirmwareName"); }
