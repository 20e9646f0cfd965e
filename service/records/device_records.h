// The device records of deviceinfo.ini: the section names of the detected
// devices and the small helpers of the record format (the indexed package keys
// are in service/records/record_reading.h). Records are read and written
// through ReadIniString/WriteIniString (service/host/ini_records.h); "0" is the
// read default and the mark of absent.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "service/records/record_reading.h"
#include "service/host/constants.h"

// Fixed section names (= Name) of the devices that the detection libraries report.
inline const std::wstring MainboardSection = L"ALL MB";
inline const std::wstring MemorySection = L"Memory";
inline const std::wstring AddressableHeaderSection = L"AddressableHeader";
inline const std::wstring M2SsdSection = L"M.2 SSD";

// The DeviceType of a graphics-card record.
inline const std::wstring VgaCardDeviceType = L"VGA card";

// A record's keys with their values, in the order they are written: a new
// record keeps that order in its file.
using RecordKeys = std::vector<std::pair<std::wstring, std::wstring>>;
// Writes the keys one after the other into `section` of `file`.
void WriteRecordKeys(const std::wstring& section, const RecordKeys& keys,
                     const std::wstring& file = DeviceInfoIniPath);

namespace records {
// One key of a deviceinfo.ini record ("0" when absent), and its write.
std::wstring Device(const std::wstring& section, const wchar_t* key);
void SetDevice(const std::wstring& section, const std::wstring& key, const std::wstring& value);
}  // namespace records

// The device-type name of a content-service category id (decimal text);
// "none" when the id has none.
std::wstring DeviceTypeByCategoryId(const std::wstring& categoryId);
