// The device-type maps as data. Each is filled from its pair list in order; a
// key listed twice keeps its first value.
#include "service/host/device_types.h"

#include <initializer_list>
#include <utility>

namespace {

// Holds the constant name tables and the lookups over them. FirstWins builds each map from its
// pair list, where emplace ignores a key that is already present, so the order of the rows matters
// for a repeated key. NormaliseDeviceType and GetCategoryByLightingType go through Lookup and
// answer "none" for an unknown key, while GetLightingTypeByCategory hands the key back. The maps
// are filled during this file's static initialisation, so static initialisers in other files must
// not rely on them.
template <class Text>
std::map<Text, Text> FirstWins(std::initializer_list<std::pair<const Text, Text>> pairs) {
  std::map<Text, Text> map;
  for (const auto& pair : pairs) map.emplace(pair);
  return map;
}

// The fallback is taken by value so that it can be moved out on a miss; on a hit the mapped text
// is copied, and the map stays untouched.
template <class Text>
Text Lookup(const std::map<Text, Text>& map, const Text& key, Text absent) {
  auto it = map.find(key);
  return it != map.end() ? it->second : std::move(absent);
}

}  // namespace

// Values are mostly not keys, so a name must be normalised once only: "Motherboard" becomes
// "MotherBoard", and normalising that again gives "none".
const std::map<std::wstring, std::wstring> UpdateDeviceTypeMap = FirstWins<std::wstring>({
    {L"NB_Keyboard_LED", L"Laptop"},
    {L"NB_Keyboard", L"Laptop"},
    {L"Desktop", L"Desktop"},
    {L"VGA", L"VGA"},
    {L"Headset", L"Headset"},
    {L"Microphone", L"Microphone"},
    {L"Extension Card", L"Extension_Card"},
    {L"Mouse", L"Mouse"},
    {L"Display", L"Display"},
    {L"MousePad", L"MousePad"},
    {L"Keyboard", L"Keyboard"},
    {L"DRAM", L"DRAM"},
    {L"Add Strip", L"AddressableStrip"},
    {L"Terminal", L"Terminal"},
    {L"Spotlight", L"Projector"},
    {L"Motherboard", L"MotherBoard"},
    {L"Odd", L"ODD"},
    {L"HDD", L"HDD"},
    {L"AIO_Cooler", L"AIO_Cooler"},
    {L"OLED", L"OLED"},
    {L"Node", L"Node"},
    {L"Add_RGB_CARD", L"Add_RGB_CARD"},
    {L"HUE", L"HUE"},
});

// "Laptop" is listed twice and the first row wins, so it yields "NB_Keyboard_LED"; swapping the
// two rows would change the answer to "NB_Keyboard".
const std::map<std::string, std::string> CategoryToLightingTypeMap = FirstWins<std::string>({
    {"Laptop", "NB_Keyboard_LED"},
    {"Laptop", "NB_Keyboard"},
    {"Desktop", "Desktop"},
    {"VGA card", "Vga"},
    {"Headset", "VyxAudioDevices_Headset"},
    {"Microphone", "VyxAudioDevices_Microphone"},
    {"Extension_Card", "Extension_Card"},
    {"Mouse", "Mouse"},
    {"Monitor", "VyxDisplay"},
    {"Mousepad", "MousePad"},
    {"Keyboard", "Keyboard"},
    {"DIMM", "GSkillDram"},
    {"AddressableStrip", "AddressableStrip"},
    {"Terminal", "Terminal"},
    {"Spotlight", "Projecter"},
    {"Motherboard", "Mainboard_Master"},
    {"Odd", "ODD"},
    {"HDD", "HDD"},
    {"AIO Cooler", "WaterCooler"},
    {"OLED", "OLED"},
    {"HUE", "HUE"},
    {"Add_RGB_CARD", "Add_RGB_CARD"},
    {"Headset Stand", "VyxAudioDevices_HeadphoneStand"},
    {"EXT_SSD", "EXT_SSD"},
    {"M2_SSD", "M2_SSD"},
    {"Case", "NOTEBOOK_CHASSIS"},
    {"Audio Adapter", "VyxAudioDevices_AudioAdapter"},
});

// Not an exact inverse of the map above: "Monitor" leads to "VyxDisplay", which comes back as
// "Display", and both notebook keyboard types come back as "Laptop".
const std::map<std::wstring, std::wstring> LightingTypeToCategoryMap = FirstWins<std::wstring>({
    {L"NB_Keyboard_LED", L"Laptop"},
    {L"NB_Keyboard", L"Laptop"},
    {L"Desktop", L"Desktop"},
    {L"Vga", L"VGA card"},
    {L"VyxAudioDevices_Headset", L"Headset"},
    {L"VyxAudioDevices_Microphone", L"Microphone"},
    {L"Extension_Card", L"Extension_Card"},
    {L"Mouse", L"Mouse"},
    {L"VyxDisplay", L"Display"},
    {L"MousePad", L"MousePad"},
    {L"Keyboard", L"Keyboard"},
    {L"GSkillDram", L"DIMM"},
    {L"AddressableStrip", L"AddressableStrip"},
    {L"Terminal", L"Terminal"},
    {L"Projecter", L"Spotlight"},
    {L"Mainboard_Master", L"MotherBoard"},
    {L"ODD", L"ODD"},
    {L"HDD", L"HDD"},
    {L"WaterCooler", L"AIO Cooler"},
    {L"OLED", L"OLED"},
    {L"HUE", L"HUE"},
    {L"Add_RGB_CARD", L"Add_RGB_CARD"},
    {L"VyxAudioDevices_HeadphoneStand", L"Headset Stand"},
    {L"EXT_SSD", L"EXT_SSD"},
    {L"M2_SSD", L"M2_SSD"},
    {L"NOTEBOOK_CHASSIS", L"Case"},
    {L"VyxAudioDevices_AudioAdapter", L"Audio Adapter"},
});

// The ids have gaps, so a reader must handle a missing one; the map is const, which rules out
// operator[]. Not every value is a key of CategoryToLightingTypeMap: "4" gives "Monitor", which
// is, but "10" gives "Speaker", which is not.
const std::map<std::wstring, std::wstring> CategoryIdToDeviceTypeMap = FirstWins<std::wstring>({
    {L"1", L"Mouse"},
    {L"2", L"Keyboard"},
    {L"3", L"Headset"},
    {L"4", L"Monitor"},
    {L"5", L"Laptop"},
    {L"6", L"Desktop"},
    {L"7", L"Motherboard"},
    {L"8", L"VGA card"},
    {L"9", L"DIMM"},
    {L"10", L"Speaker"},
    {L"17", L"Odd"},
    {L"18", L"Mousepad"},
    {L"19", L"Terminal"},
    {L"20", L"Spotlight"},
    {L"21", L"AIO Cooler"},
    {L"22", L"Microphone"},
    {L"25", L"OLED"},
    {L"26", L"HDD"},
    {L"28", L"Node"},
    {L"29", L"Sensor Box"},
    {L"30", L"AddressableStrip"},
    {L"31", L"EXT_SSD"},
    {L"32", L"M2_SSD"},
    {L"33", L"Bootloader"},
    {L"34", L"Firmware"},
    {L"35", L"Parameters"},
    {L"37", L"Headset Stand"},
    {L"39", L"Case"},
    {L"40", L"Audio Adapter"},
});

// For example "Spotlight" gives "Projector", while "spotlight" gives "none" because case counts.
std::wstring NormaliseDeviceType(std::wstring key) {
  return Lookup(UpdateDeviceTypeMap, key, std::wstring(L"none"));
}

std::wstring GetCategoryByLightingType(std::wstring key) {
  return Lookup(LightingTypeToCategoryMap, key, std::wstring(L"none"));
}

// A caller cannot tell a miss from a hit by the result alone: "Mouse" is mapped to itself, and
// "Speaker" comes back unchanged because it has no row.
std::string GetLightingTypeByCategory(std::string key) {
  auto it = CategoryToLightingTypeMap.find(key);
  return it != CategoryToLightingTypeMap.end() ? it->second : key;
}
