#include "service/records/companion_readings.h"

#include "service/host/constants.h"
#include "service/records/installed_readings.h"

namespace installed {

namespace {

constexpr LoadedLibrary kRegistered = LoadedLibrary::kNone;

const Component kComponents[] = {
    // file, section, local key; list values, takes others; channel name, product, update client's name;
    // refreshed, reading, library
    {&VersionInfoIniPath,
     L"LightingService",
     L"LocalVersion",
     {L"LightingService", LightingServiceGuid.c_str()},
     true,
     L"LightingService",
     L"{0E536061-3B55-4D45-BF58-0BDA261C94B0}",
     L"LUMO Service",
     true,
     LightingServiceVersion,
     kRegistered},
    {&VersionInfoIniPath,
     L"FrameworkServiceSetup",
     L"LocalVersion",
     {L"FrameworkServiceSetup", nullptr},
     false,
     nullptr,
     nullptr,
     nullptr,
     true,
     FrameworkServiceVersion,
     kRegistered},
    {&VersionInfoIniPath,
     L"MainSDK",
     L"LocalVersion",
     {L"MainSDK", nullptr},
     false,
     nullptr,
     nullptr,
     nullptr,
     true,
     MainSdkVersion,
     kRegistered},
    {&VersionInfoIniPath,
     L"RampartHouseService",
     L"LocalVersion",
     {L"RampartHouseService", L"RampartHouseServiceLite"},
     false,
     nullptr,
     nullptr,
     nullptr,
     true,
     ControlCentreServiceVersion,
     kRegistered},
    {&VersionInfoIniPath,
     L"VyxPulseAgent",
     L"LocalVersion",
     {nullptr, nullptr},
     false,
     L"VyxPulseAgent",
     L"{2d87bfb6-c184-4a59-9bbe-3e20ce797631}",
     L"Vyx Pulse Agent",
     false,
     ServiceOwnVersion,
     kRegistered},
    {&OptionInfoIniPath,
     L"OptionHal",
     L"LocalVersion",
     {nullptr, nullptr},
     false,
     nullptr,
     nullptr,
     nullptr,
     true,
     RegisteredOptionHal,
     kRegistered},
    {&OptionInfoIniPath,
     L"LUMO lighting effect add-on",
     L"LocalVersion",
     {nullptr, nullptr},
     false,
     nullptr,
     nullptr,
     nullptr,
     true,
     EffectAddOn32Version,
     kRegistered},
    // The update client owns the add-on by its 64-bit half.
    {&OptionInfoIniPath,
     L"LUMO lighting effect add-on",
     L"LocalVersionX64",
     {nullptr, nullptr},
     false,
     L"LUMO lighting effect add-on",
     L"{1E2EA04B-FCA7-457E-B6F4-F33E1858E859}",
     L"LumoLayerManager",
     true,
     EffectAddOn64Version,
     kRegistered},
    {&OptionInfoIniPath,
     L"detectdll",
     L"LocalVersion",
     {L"detectdll", L"D9892741-8C4F-4E13-AFC9-655231EF6B27"},
     false,
     nullptr,
     nullptr,
     nullptr,
     false,
     nullptr,
     LoadedLibrary::kDetection},
    {&OptionInfoIniPath,
     L"vgadetectdll",
     L"LocalVersion",
     {L"vgadetectdll", nullptr},
     false,
     nullptr,
     nullptr,
     nullptr,
     false,
     nullptr,
     LoadedLibrary::kGraphicsAdapter},
};

bool Names(const wchar_t* name, const std::wstring& text) { return name != nullptr && text == name; }

}  // namespace

std::span<const Component> Components() { return kComponents; }

const Component* ComponentOf(const std::wstring& file, const std::wstring& section, const std::wstring& localKey) {
  for (const Component& c : kComponents) {
    if (file == *c.file && section == c.section && localKey == c.localKey) return &c;
  }
  return nullptr;
}

const Component& ComponentForListValue(const std::wstring& value) {
  const Component* other = nullptr;
  for (const Component& c : kComponents) {
    for (const wchar_t* listed : c.listValues) {
      if (Names(listed, value)) return c;
    }
    if (c.takesOtherListValues) other = &c;
  }
  return *other;
}

const Component* ComponentForChannel(const std::wstring& name) {
  for (const Component& c : kComponents) {
    if (Names(c.channelName, name)) return &c;
  }
  return nullptr;
}

}  // namespace installed
