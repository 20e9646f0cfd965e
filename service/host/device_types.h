// The fixed maps between the three naming schemes of device kinds: the
// DeviceType names of the records, the lighting service's device types and the
// content service's category ids. Keys match exactly (case and blanks count).
#pragma once
#include <map>
#include <string>

extern const std::map<std::wstring, std::wstring> UpdateDeviceTypeMap;
extern const std::map<std::string, std::string> CategoryToLightingTypeMap;
extern const std::map<std::wstring, std::wstring> LightingTypeToCategoryMap;
extern const std::map<std::wstring, std::wstring> CategoryIdToDeviceTypeMap;

// Detected or update device type -> normalised type; "none" when unknown.
std::wstring NormaliseDeviceType(std::wstring key);
// Lighting-service device type -> category; "none" when unknown.
std::wstring GetCategoryByLightingType(std::wstring key);
// Recorded category -> lighting-service device type; the key itself when unknown.
std::string GetLightingTypeByCategory(std::string key);
