/*
 * Names the keys of indexed package entries and reads their count keys, turning unusable counts
 * into a number a reader's loop can take as its bound.
 */
#include "service/records/record_reading.h"

#include "service/host/ini_records.h"
#include "service/host/log.h"
#include "service/host/text_helpers.h"

std::wstring IndexedKey(const std::wstring& key, int32_t index) {
  // Index 0 adds no digit: LocalVersion, then LocalVersion1, LocalVersion2.
  return index == 0 ? key : key + std::to_wstring(index);
}

int32_t ReadPackageCount(const std::wstring& section, const std::wstring& key, const std::wstring& file,
                         const char* tag) {
  const std::wstring text = ReadIniString(section, key, file);
  const std::optional<int64_t> value = LeadingInteger(text);
  const std::string where = std::string(tag) + " [" + WideToUtf8(section) + "] " + WideToUtf8(key) + " ";
  if (!value) {
    WriteLogString(kLogWarning, where + "is not a number (" + WideToUtf8(text) + "), counted as 0");
    return 0;
  }
  if (*value < 0) {
    WriteLogString(kLogWarning, where + "is negative (" + WideToUtf8(text) + "), counted as 0");
    return 0;
  }
  // The comparison is made on 64 bits, so a count too large for int32_t is capped here before the
  // cast below could truncate it.
  if (*value > kMaxPackagesPerKind) {
    WriteLogString(kLogWarning,
                   where + "is " + WideToUtf8(text) + ", counted as " + std::to_string(kMaxPackagesPerKind));
    return kMaxPackagesPerKind;
  }
  return static_cast<int32_t>(*value);
}
