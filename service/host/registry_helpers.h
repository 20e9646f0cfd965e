// Registry readers and the service's own registry values. One reading rule: a
// value is read as text; what cannot be read gives the helper's default
// (as a rule "0"), and a value that is present but empty reads as "0". Key
// bases are the constants of constants.h (they end with a backslash).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/registry.h"

// Reads a text value of an open key (at most 511 characters). Returns the
// registry status; `out` holds the text ("0" for an empty one) on success and
// `defaultValue` otherwise.
int32_t QueryRegString(const platform::registry::Key& key, std::wstring valueName, std::wstring& out,
                       std::wstring defaultValue);
// HKLM\<keyBase><subKey>, value `valueName`; "0" when unreadable.
std::wstring ReadHklmString(std::wstring keyBase, std::wstring subKey, std::wstring valueName);
// HKLM\<keyBase>{<guid>} (`guid` bare or in braces); "0" when unreadable.
std::wstring ReadHklmGuidKeyString(std::wstring keyBase, std::wstring guid, std::wstring valueName);
// HKCR\<keyPrefix>{<guid>} (`guid` bare or in braces); default "none" for "DeviceType", else "0".
std::wstring ReadClsidInstanceValue(std::wstring keyPrefix, std::wstring guid, std::wstring valueName);
// A 32-bit value as unsigned decimal text; "0" when missing or longer than 4 bytes.
std::wstring ReadHklmDword(std::wstring keyBase, std::wstring subKey, std::wstring valueName);

// SOFTWARE\Kova\VyxPulseAgentPackage (the key is never created here).
std::wstring GetPackageRegValue(std::wstring valueName);
void SetPackageRegValue(std::wstring valueName, std::wstring text);

// SOFTWARE\Kova\VPAinfo\LumoKit: installed lighting-kit versions by record name.
std::wstring GetLumoKitValue(std::wstring valueName);
void SetLumoKitValue(std::wstring valueName, std::wstring text);
bool HasLumoKitValue(std::wstring valueName);
void DeleteLumoKitValue(std::wstring valueName);

// SOFTWARE\Kova\VPAinfo\LastCheckTime, value LastCheckTime ("YYYYMMDD").
std::wstring GetLastCheckTime();
// Today's local date as "YYYYMMDD".
std::wstring GetTodayText();

std::wstring GetLumoServiceVersion();
std::wstring GetRampartSdkUninstall(std::wstring subKey);

// Direct sub-key names; empty for a key that is not open.
std::vector<std::wstring> ListSubKeys(const platform::registry::Key& key);
// Whether the lighting HAL of this device class (guid without braces) is registered.
bool IsDeviceClsidRegistered(std::wstring deviceGuid);

// The 4-byte "Version" of HKLM\SOFTWARE\WOW6432Node\Kova\ZUVIR2 (the older
// port and memory driver), read whatever its registry type; 0 when the key or
// the value is missing or the value is longer than 4 bytes.
int ReadZUVIR2Version();
