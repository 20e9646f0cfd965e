// Helpers over the INI record files (deviceinfo.ini, versioninfo.ini, the
// category and USB lists). Their conventions: a missing file, section or key
// reads as "0"; the service never stores an empty value ("2019/09/25" is stored
// in its place); section names are matched exactly (case counts) in the walks,
// although the look-ups themselves are case-blind. File arguments are Windows
// path texts.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

std::wstring ReadIniString(const std::wstring& section, const std::wstring& key, const std::wstring& file);
void WriteIniString(const std::wstring& section, const std::wstring& key, const std::wstring& value,
                    const std::wstring& file);
// First section (file order) whose `key` equals `value` exactly; its name goes
// to CurrentDeviceName. False (CurrentDeviceName unchanged) when none does.
// Every section name of `file`, in file order (empty for a missing file).
std::vector<std::wstring> ReadIniSectionNames(const std::wstring& file);
bool FindDeviceSection(const std::wstring& key, const std::wstring& value, const std::wstring& file);
// The "id" of the categorylist.ini section named `category`, 0 when none.
int32_t GetCategoryId(const std::wstring& category);
// True when usblist.ini has a section named exactly `vidPid`.
bool IsUsbListed(const std::wstring& vidPid);
