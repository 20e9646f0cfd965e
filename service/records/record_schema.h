// The one format of the device and component records (deviceinfo.ini,
// versioninfo.ini): the indexed package keys and their counts, the helpers of
// the device records, and the package kinds: each kind's keys and the
// content-service category its packages are filed under, and the builder of
// a new record's key list. Records are read and written through
// ReadIniString/WriteIniString (service/host/ini_records.h); "0" is the read
// default and the mark of absent. devices/ and records/ take a kind's keys
// from here, but for the family's HAL entry 0 in the unattended list
// (MainBehind) and in a fresh family record (WriteNBDTHalRecord). Elsewhere
// these spell a device's or the family's kind keys themselves: the tests of a
// device record in answers/, the family record's Mosai and kit tests in
// workers/, the family recovery's HAL rows, and ForgetKit and
// RepairFamilyRecords, which write keys of their own records
// (docs/service-architecture.md names each). A companion component's
// LocalVersion, ServerVersion and ModifyDate and the family's application
// keys belong to no kind. The order in which a reader walks the kinds stays
// its own (it decides early stops).
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "service/host/board_record.h"
#include "service/host/constants.h"

// ---- The indexed package keys: the key of package i (the bare key for 0,
// the key followed by the decimal i after that) and the per-kind count keys,
// read defensively ----

// The most packages of one kind that any reader walks. The writers store at most
// one dependency page (20 rows) per kind; a damaged count must not make a reader
// walk millions of keys.
inline constexpr int32_t kMaxPackagesPerKind = 64;

std::wstring IndexedKey(const std::wstring& key, int32_t index);

// A count key read as a decimal number (as the C library reads one: leading
// blanks and a sign, then digits). A value without a leading number, or below
// 0, counts as 0 and a value above kMaxPackagesPerKind counts as that much;
// each of these gets a log line under `tag`.
int32_t ReadPackageCount(const std::wstring& section, const std::wstring& key, const std::wstring& file,
                         const char* tag);

// ---- The device records of deviceinfo.ini ----

// Fixed section names (= Name) of the devices that the detection libraries
// report; the board's, MainboardSection, is in service/host/board_record.h.
inline const std::wstring MemorySection = L"Memory";
inline const std::wstring AddressableHeaderSection = L"AddressableHeader";
inline const std::wstring M2SsdSection = L"M.2 SSD";

// The DeviceType of a graphics-card record.
inline const std::wstring VgaCardDeviceType = L"VGA card";

// A record's keys with their values, in the order they are written: a new
// record keeps that order in its file (WriteRecordKeys, record_codes.h).
using RecordKeys = std::vector<std::pair<std::wstring, std::wstring>>;

namespace records {
// One key of a deviceinfo.ini record ("0" when absent), and its write.
std::wstring Device(const std::wstring& section, const wchar_t* key);
void SetDevice(const std::wstring& section, const std::wstring& key, const std::wstring& value);
}  // namespace records

// The device-type name of a content-service category id (decimal text);
// "none" when the id has none.
std::wstring DeviceTypeByCategoryId(const std::wstring& categoryId);

// ---- The package kinds ----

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
  // Written by WriteRecordKeys (record_codes.h).
  const RecordKeys& Keys() const { return keys_; }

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
