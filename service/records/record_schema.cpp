/*
 * Turns a package kind and an index into ini key names, reads and writes entries under them, and
 * builds the key lists of new device records. The kind table gives the bare names and IndexedKey
 * adds the index. A NewRecord only gathers pairs in memory, so the builders at the end touch no
 * file; their result reaches one when its Keys() are written. The order of the chained calls is
 * the order of the keys in the record, so moving a call changes the layout.
 */
#include "service/records/record_schema.h"

#include "service/host/constants.h"
#include "service/host/device_types.h"
#include "service/host/ini_records.h"
#include "service/host/log.h"
#include "service/host/text_helpers.h"
#include "service/host/versions.h"

std::wstring IndexedKey(const std::wstring& key, int32_t index) {
  return index == 0 ? key : key + std::to_wstring(index);
}

int32_t ReadPackageCount(const std::wstring& section, const std::wstring& key, const std::wstring& file,
                         const char* tag) {
  const std::wstring text = ReadIniString(section, key, file);
  // An absent key reads as "0" and so gives 0 without a warning; only text with no leading number
  // takes the first branch below. For example, "-3" gives 0, "12" gives 12 and "70" gives 64.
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
  if (*value > kMaxPackagesPerKind) {
    WriteLogString(kLogWarning,
                   where + "is " + WideToUtf8(text) + ", counted as " + std::to_string(kMaxPackagesPerKind));
    return kMaxPackagesPerKind;
  }
  return static_cast<int32_t>(*value);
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
  // Looked up with find, so an unknown id adds nothing to the shared map.
  const auto it = CategoryIdToDeviceTypeMap.find(categoryId);
  return it == CategoryIdToDeviceTypeMap.end() ? L"none" : it->second;
}

namespace records {

std::wstring LocalKey(Kind kind, int32_t index) { return IndexedKey(KeysOf(kind).localKey, index); }
std::wstring ServerKey(Kind kind, int32_t index) { return IndexedKey(KeysOf(kind).serverKey, index); }
std::wstring DateKey(Kind kind, int32_t index) { return IndexedKey(KeysOf(kind).dateKey, index); }

bool Behind(const std::wstring& section, Kind kind, int32_t index, const std::wstring& file) {
  const KindKeys& keys = KeysOf(kind);
  // The offered version goes first and the installed one second; swapping them would reverse the
  // answer. An absent key enters the comparison as "0".
  return IsVersionBehind(ReadIniString(section, IndexedKey(keys.serverKey, index), file),
                        ReadIniString(section, IndexedKey(keys.localKey, index), file));
}

// The kind's count key is left alone, so a caller that adds an entry past the current count has to
// raise the count itself for readers that walk by it.
void WriteEntry(const std::wstring& section, Kind kind, int32_t index, const std::wstring& local,
                const std::wstring& server, const std::wstring& date, const std::wstring& file) {
  const KindKeys& keys = KeysOf(kind);
  WriteIniString(section, IndexedKey(keys.localKey, index), local, file);
  WriteIniString(section, IndexedKey(keys.serverKey, index), server, file);
  WriteIniString(section, IndexedKey(keys.dateKey, index), date, file);
}

NewRecord& NewRecord::Key(const wchar_t* key, std::wstring value) {
  // Appends without looking for the key, so naming a key twice leaves two pairs in the list.
  keys_.emplace_back(key, std::move(value));
  return *this;
}

NewRecord& NewRecord::Block(Kind kind, std::wstring count, std::wstring local, std::wstring server,
                            std::wstring date) {
  // The count goes in ahead of the three entry keys, so each block starts with its count in the
  // file.
  Key(KeysOf(kind).countKey, std::move(count));
  return Entry(kind, std::move(local), std::move(server), std::move(date));
}

NewRecord& NewRecord::Blocks(std::initializer_list<Kind> kinds) {
  for (const Kind kind : kinds) Block(kind);
  return *this;
}

NewRecord& NewRecord::Entry(Kind kind, std::wstring local, std::wstring server, std::wstring date) {
  // Uses the bare key names, which are those of index 0; entries of a higher index have to be
  // added through Key with an indexed name.
  const KindKeys& keys = KeysOf(kind);
  Key(keys.localKey, std::move(local));
  Key(keys.serverKey, std::move(server));
  return Key(keys.dateKey, std::move(date));
}

namespace {

// The head most device records share: Name, DeviceType, LightingMode, PID,
// PIDMode (left out when null), Mode, GUID.
NewRecord DeviceHead(const std::wstring& name, const std::wstring& deviceType, const wchar_t* lightingMode,
                     const std::wstring& pid, const wchar_t* pidMode, const wchar_t* mode, const std::wstring& guid) {
  NewRecord record;
  record.Key(L"Name", name).Key(L"DeviceType", deviceType).Key(L"LightingMode", lightingMode).Key(L"PID", pid);
  // Null and L"none" differ for a reader: a key left out reads back as "0", while L"none" reads
  // back as that text.
  if (pidMode != nullptr) record.Key(L"PIDMode", pidMode);
  record.Key(L"Mode", mode).Key(L"GUID", guid);
  return record;
}

}  // namespace

NewRecord BootloaderRecordHead(const std::wstring& name, const std::wstring& deviceType, const std::wstring& vidPid) {
  // Spelled out instead of using DeviceHead because Layout stands between DeviceType and
  // LightingMode. The chain yields a reference to the temporary, and the return copies the record
  // before that temporary is destroyed.
  return NewRecord()
      .Key(L"Name", name)
      .Key(L"DeviceType", deviceType)
      .Key(L"Layout", L"US")
      .Key(L"LightingMode", L"NODEVICEPAGE")
      .Key(L"PID", vidPid)
      .Key(L"PIDMode", L"none")
      .Key(L"Mode", L"none")
      .Key(L"GUID", L"none")
      .Blocks({Kind::Hal, Kind::Content, Kind::Html});
}

NewRecord BootloaderRecordTail() {
  return NewRecord()
      .Entry(Kind::Sdk, L"0", L"0", L"0")
      .Key(L"ErrorCode", L"0")
      .Key(L"SyncStatus", L"false")
      .Key(L"Plugin", L"1");
}

NewRecord ContentOnlyRecord(const std::wstring& name, const std::wstring& deviceType, const std::wstring& vidPid,
                            const std::wstring& contentVersion, const std::wstring& contentDate) {
  return DeviceHead(name, deviceType, L"none", vidPid, L"none", L"none", L"none")
      .Block(Kind::Hal)
      .Block(Kind::Content, L"0", L"0", contentVersion, contentDate)
      .Blocks({Kind::Html, Kind::Firmware, Kind::Sdk})
      .Key(L"SyncStatus", L"false")
      .Key(L"Plugin", L"1");
}

NewRecord BusinessRecord(const std::wstring& name, const std::wstring& deviceType, const std::wstring& vidPid,
                         const std::wstring& guid, const std::wstring& hal, const std::wstring& html,
                         const std::wstring& sdk) {
  // The caller passes versions but no dates, so the three entries share this fixed one.
  constexpr const wchar_t* kDate = L"2020/01/01";
  return DeviceHead(name, deviceType, L"SUPPORTLUMO", vidPid, L"USB", L"USB", guid)
      .Block(Kind::Hal, L"1", hal, hal, kDate)
      .Block(Kind::Html, L"1", html, html, kDate)
      .Block(Kind::Sdk, L"1", sdk, sdk, kDate)
      .Key(L"SyncStatus", L"false")
      .Key(L"Plugin", L"1");
}

NewRecord NonUsbRecord(const std::wstring& name, const std::wstring& deviceType, const std::wstring& guid,
                       const std::wstring& hal, const std::wstring& htmlCount, const std::wstring& html) {
  return DeviceHead(name, deviceType, L"NODEVICEPAGE", L"none", L"none", L"none", guid)
      .Block(Kind::Hal, L"0", hal, L"0", L"0")
      .Block(Kind::Content)
      .Block(Kind::Html, htmlCount, html, html, L"0")
      .Blocks({Kind::Firmware, Kind::Sdk})
      .Key(L"ErrorCode", L"0")
      .Key(L"SyncStatus", L"true")
      .Key(L"Plugin", L"1");
}

NewRecord GraphicsCardRecord(const std::wstring& name, const std::wstring& guid, const std::wstring& hal) {
  // The null argument is what keeps PIDMode out of this record; the type is fixed, so callers pass
  // none.
  return DeviceHead(name, VgaCardDeviceType, L"NODEVICEPAGE", L"none", nullptr, L"none", guid)
      .Block(Kind::Hal, L"0", hal, L"0", L"0")
      .Blocks({Kind::Content, Kind::Html, Kind::Firmware, Kind::Sdk})
      .Key(L"SyncStatus", L"true")
      .Key(L"Plugin", L"1");
}

}  // namespace records
