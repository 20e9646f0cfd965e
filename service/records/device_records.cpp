// Helpers of the device record format.
#include "service/records/device_records.h"

#include "service/host/constants.h"
#include "service/host/device_types.h"
#include "service/host/ini_records.h"
#include "service/host/registry_helpers.h"
#include "service/records/installed_readings.h"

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
  const auto it = CategoryIdToDeviceTypeMap.find(categoryId);
  return it == CategoryIdToDeviceTypeMap.end() ? L"none" : it->second;
}

std::wstring InstalledHalVersion(const std::wstring& guid) {
  return NewerOfTwoPlaces(ReadClsidInstanceValue(HalInstanceKey, guid, L"Version"),
                          ReadClsidInstanceValue(HalInstanceKey2, guid, L"Version"));
}

int PidValueFromVidPid(const std::wstring& vidPid) {
  int value = 0;
  for (size_t i = 4; i < vidPid.size() && i < 8; ++i) {
    const wchar_t c = vidPid[i];
    int digit;
    if (c >= L'A' && c <= L'F') {
      digit = c - L'A' + 10;
    } else if (c >= L'a' && c <= L'f') {
      digit = c - L'a' + 10;
    } else {
      digit = static_cast<int>(static_cast<signed char>(static_cast<uint8_t>(c & 0xFF))) - 48;
    }
    value = value * 16 + digit;
  }
  return value;
}
