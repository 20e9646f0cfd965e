// Helpers of the device record format.
#include "service/records/device_records.h"

#include "service/host/constants.h"
#include "service/host/device_types.h"
#include "service/host/ini_records.h"

// Each key is a separate write, so a key listed twice ends with its later value, and an empty list
// writes nothing.
void WriteRecordKeys(const std::wstring& section, const RecordKeys& keys, const std::wstring& file) {
  for (const auto& [key, value] : keys) WriteIniString(section, key, value, file);
}

namespace records {

std::wstring Device(const std::wstring& section, const wchar_t* key) {
  return ReadIniString(section, key, DeviceInfoIniPath);
}

void SetDevice(const std::wstring& section, const std::wstring& key, const std::wstring& value) {
  WriteIniString(section, key, value, DeviceInfoIniPath);
}

}  // namespace records

std::wstring DeviceTypeByCategoryId(const std::wstring& categoryId) {
  // The id is matched as text, so "07" does not find an entry stored as "7"; find also leaves the
  // shared map without a new entry for an unknown id.
  const auto it = CategoryIdToDeviceTypeMap.find(categoryId);
  return it == CategoryIdToDeviceTypeMap.end() ? L"none" : it->second;
}
