// What machine the service runs on: the mainboard's product and series, the
// system family, the SMBIOS chassis type, and whether a notebook series is one
// the HAL flows leave alone (the excluded series are settings: the values
// ExcludedSeries1 to ExcludedSeries5 of the package key).
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

std::wstring GetBaseBoardProduct();
std::wstring GetBaseBoardSeries();
bool IsRukSystemFamily();
// Stores bits 0 to 6 of a type-3 structure's chassis byte in ChassisType.
// False (nothing stored) for a structure too short to hold that byte.
bool ReadChassisType(const uint8_t* structure, size_t length);
bool IsSupportedModel(std::wstring seriesName);

// Calls `visit` with every structure (formatted part and its length) of a raw
// SMBIOS structure table, up to the end-of-table structure or the first
// structure that does not fit in the table.
void WalkSmbiosStructures(const std::vector<uint8_t>& table,
                          const std::function<void(const uint8_t* structure, size_t length)>& visit);
// ReadChassisType for every type-3 structure of the machine's SMBIOS table;
// the last one decides. ChassisType stays as it is without a table.
void ProbeChassisType();
