// The board's device record.
#include "service/host/board_record.h"

#include "service/host/constants.h"
#include "service/host/ini_records.h"
#include "service/host/state.h"

// Compares exactly, case included; the ini file is read only when the detected board's name did
// not match.
std::wstring MainboardRecordName(const std::wstring& name) {
  if (name == MBName.Get() || name == ReadIniString(MainboardSection, L"DisplayName", DeviceInfoIniPath)) {
    return MainboardSection;
  }
  return name;
}
