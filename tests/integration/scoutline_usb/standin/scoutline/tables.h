// Stand-in for the component tables until the library's own are in the tree.
#pragma once
#include <cstdint>
#include <map>
#include <string>

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};

extern const std::map<std::string, GUID> ThirdPartyDramSolutions;
extern const std::map<std::string, GUID> M2Solutions;
