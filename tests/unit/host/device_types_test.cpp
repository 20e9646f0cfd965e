/*
 * Pins the translations between device types, lighting types, categories and category ids. The two
 * wide-text lookups answer "none" for an unknown key, while the narrow one gives the key back
 * unchanged. Matching is exact, so a change of case or a trailing space makes a key unknown.
 */
#include <gtest/gtest.h>

#include "platform/text.h"
#include "service/host/device_types.h"

namespace {

// Holds the lookup as a function pointer so that one table and one loop serve both wide-text
// functions.
struct WideCase {
  std::wstring (*lookup)(std::wstring);
  const wchar_t* key;
  const wchar_t* expected;
};

TEST(DeviceTypeMaps, LookupsAreExactWithTheirDefaults) {
  // The result of a lookup is not always a valid key: "Extension Card" gives "Extension_Card", but
  // that text gives "none". Normalising a type twice can therefore lose it.
  const WideCase cases[] = {
      {NormaliseDeviceType, L"Spotlight", L"Projector"},
      {NormaliseDeviceType, L"Extension Card", L"Extension_Card"},
      {NormaliseDeviceType, L"Extension_Card", L"none"},
      {NormaliseDeviceType, L"NB_Keyboard_LED", L"Laptop"},
      {NormaliseDeviceType, L"Motherboard", L"MotherBoard"},
      {NormaliseDeviceType, L"HUE ", L"none"},
      {GetCategoryByLightingType, L"VyxDisplay", L"Display"},
      {GetCategoryByLightingType, L"Mainboard_Master", L"MotherBoard"},
      {GetCategoryByLightingType, L"NB_Keyboard", L"Laptop"},
      {GetCategoryByLightingType, L"Projecter", L"Spotlight"},
      {GetCategoryByLightingType, L"vyxdisplay", L"none"},
      {GetCategoryByLightingType, L"Unknown", L"none"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.lookup(c.key), c.expected) << WideToUtf8(c.key);
  }

  const std::pair<std::string, std::string> narrow[] = {
      {"Laptop", "NB_Keyboard_LED"},  // the first of the two "Laptop" pairs wins
      {"Motherboard", "Mainboard_Master"},
      {"motherboard", "motherboard"},  // unknown keys come back unchanged
      {"Monitor", "VyxDisplay"},
      {"AIO Cooler", "WaterCooler"},
      {"Audio Adapter", "VyxAudioDevices_AudioAdapter"},
      {"Mouse ", "Mouse "},
  };
  for (const auto& [key, expected] : narrow) EXPECT_EQ(GetLightingTypeByCategory(key), expected) << key;
}

// The sizes are fixed numbers, so adding or removing a pair means changing them here as well.
TEST(DeviceTypeMaps, SizesAndCategoryIds) {
  EXPECT_EQ(UpdateDeviceTypeMap.size(), 23u);
  EXPECT_EQ(CategoryToLightingTypeMap.size(), 26u);
  EXPECT_EQ(LightingTypeToCategoryMap.size(), 27u);
  EXPECT_EQ(CategoryIdToDeviceTypeMap.size(), 29u);
  EXPECT_EQ(CategoryIdToDeviceTypeMap.at(L"29"), L"Sensor Box");
  EXPECT_EQ(CategoryIdToDeviceTypeMap.at(L"40"), L"Audio Adapter");
  // Ids are compared as text, so "01" with a leading zero is a key of its own and must be absent,
  // as are the gaps in the numbering.
  for (const wchar_t* absent : {L"11", L"16", L"23", L"24", L"27", L"36", L"38", L"01"}) {
    EXPECT_EQ(CategoryIdToDeviceTypeMap.count(absent), 0u) << WideToUtf8(absent);
  }
}

}  // namespace
