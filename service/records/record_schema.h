// The package kinds of the device and component records: each kind's keys in
// deviceinfo.ini and versioninfo.ini and the content-service category its
// packages are filed under, and the builder of a new record's key list. Every
// reader and writer of a kind's keys takes them from here; the order in which
// a reader walks the kinds stays its own (it decides early stops).
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>

#include "service/host/constants.h"
#include "service/records/device_records.h"

namespace records {

enum class Kind : uint8_t { Hal, Content, Html, Firmware, Sdk, Mosai };

// The keys of index 0 (index i > 0: the key followed by the decimal i, see
// IndexedKey) and the count key of one kind.
struct KindKeys {
  Kind kind;
  const wchar_t* countKey;
  const wchar_t* localKey;
  const wchar_t* serverKey;
  const wchar_t* dateKey;
  // The content service's category of the kind's packages (none for Mosai).
  const wchar_t* category;
};

// In the order of Kind.
inline constexpr KindKeys kKindKeys[] = {
    {Kind::Hal, L"HALCount", L"LocalVersion", L"ServerVersion", L"ModifyDate", L"HAL"},
    {Kind::Content, L"ContentCount", L"ContentLocalVersion", L"ContentServerVersion", L"ContentModifyDate",
     L"Lumo Kit"},
    {Kind::Html, L"HTMLCount", L"HTMLLocalVersion", L"HTMLServerVersion", L"HTMLModifyDate", L"HTML"},
    {Kind::Firmware, L"FWCount", L"FWLocalVersion", L"FWServerVersion", L"FWModifyDate", L"Firmware"},
    {Kind::Sdk, L"SDKCount", L"SDKLocalVersion", L"SDKServerVersion", L"SDKModifyDate", L"SDK"},
    {Kind::Mosai, L"MosaiCount", L"MosaiLocalVersion", L"MosaiServerVersion", L"MosaiModifyDate", nullptr},
};

constexpr const KindKeys& KeysOf(Kind kind) { return kKindKeys[static_cast<size_t>(kind)]; }

constexpr bool KindKeysInOrder() {
  for (size_t i = 0; i < std::size(kKindKeys); ++i) {
    if (static_cast<size_t>(kKindKeys[i].kind) != i) return false;
  }
  return true;
}
static_assert(KindKeysInOrder(), "kKindKeys follows the order of Kind");

// The kinds of a device record, in the order a new record holds them.
inline constexpr Kind kRecordOrder[] = {Kind::Hal, Kind::Content, Kind::Html, Kind::Firmware, Kind::Sdk};

// The keys of entry `index` of one kind (its count key is KeysOf(kind).countKey).
std::wstring LocalKey(Kind kind, int32_t index = 0);
std::wstring ServerKey(Kind kind, int32_t index = 0);
std::wstring DateKey(Kind kind, int32_t index = 0);

// True when the server version of entry `index` is newer than its local version.
bool Behind(const std::wstring& section, Kind kind, int32_t index, const std::wstring& file);

// Local, server version and date of entry `index`, one write each, in that order.
void WriteEntry(const std::wstring& section, Kind kind, int32_t index, const std::wstring& local,
                const std::wstring& server, const std::wstring& date, const std::wstring& file = DeviceInfoIniPath);

// A record's keys with their values, in the order they are written (a new
// record keeps that order in its file). Block: the count and the three keys
// of a kind's entry 0; Entry: the three keys of entry 0 without the count.
class NewRecord {
 public:
  NewRecord& Key(const wchar_t* key, std::wstring value);
  NewRecord& Block(Kind kind, std::wstring count, std::wstring local, std::wstring server, std::wstring date);
  NewRecord& Block(Kind kind) { return Block(kind, L"0", L"0", L"0", L"0"); }
  // Every key "0" of each kind's block, in the order given.
  NewRecord& Blocks(std::initializer_list<Kind> kinds);
  NewRecord& Entry(Kind kind, std::wstring local, std::wstring server, std::wstring date);
  const RecordKeys& Keys() const { return keys_; }
  // One WriteIniString per key, in order.
  void Write(const std::wstring& section, const std::wstring& file = DeviceInfoIniPath) const;

 private:
  RecordKeys keys_;
};

// ---- The new device records, by how the device was found ----
// Each holds every key of the record in the order it is written; the kinds
// follow kRecordOrder except where a shape says otherwise.

// A USB device in its bootloader: the head up to the HTML block. The firmware
// rows, then BootloaderRecordTail, follow it.
NewRecord BootloaderRecordHead(const std::wstring& name, const std::wstring& deviceType, const std::wstring& vidPid);
// The bootloader record's end: the SDK entry (no SDKCount), error code and flags.
NewRecord BootloaderRecordTail();
// A USB device the content service knows by its content profile only.
NewRecord ContentOnlyRecord(const std::wstring& name, const std::wstring& deviceType, const std::wstring& vidPid,
                            const std::wstring& contentVersion, const std::wstring& contentDate);
// A business-mode device from ModelList.ini: one HAL, HTML and SDK entry each,
// installed and offered alike; no content or firmware block.
NewRecord BusinessRecord(const std::wstring& name, const std::wstring& deviceType, const std::wstring& vidPid,
                         const std::wstring& guid, const std::wstring& hal, const std::wstring& html,
                         const std::wstring& sdk);
// A device the detection library reports (no USB id).
NewRecord NonUsbRecord(const std::wstring& name, const std::wstring& deviceType, const std::wstring& guid,
                       const std::wstring& hal, const std::wstring& htmlCount, const std::wstring& html);
// A graphics card (no PIDMode).
NewRecord GraphicsCardRecord(const std::wstring& name, const std::wstring& guid, const std::wstring& hal);

}  // namespace records
