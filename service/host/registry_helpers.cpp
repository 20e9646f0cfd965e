// Registry readers over the platform hives. A text value is read the way a
// 1024-byte RegQueryValueEx buffer reads it: the raw data (UTF-16 for texts)
// up to its first terminator, whatever the stored type.
#include "service/host/registry_helpers.h"

#include <algorithm>
#include <cstring>

#include "platform/clock.h"
#include "platform/text.h"
#include "service/host/constants.h"
#include "service/host/log.h"

namespace reg = platform::registry;

namespace {

constexpr size_t kTextBufferBytes = 1024;
constexpr size_t kMaxSubKeyNameLength = 254;  // 255 characters with the terminator

// This key and kLumoKitKey are also passed to Key::Open directly, without KeyPath, so they must
// not end with a backslash. The two keys below that do end with one are read through ReadString,
// which trims it.
const std::wstring kPackageKey = RegKeyKovaSoftware + L"VyxPulseAgentPackage";
const std::wstring kLumoKitKey = RegKeyKovaSoftware + L"VPAinfo\\LumoKit";
const std::wstring kLastCheckTimeKey = RegKeyKovaSoftware + L"VPAinfo\\LastCheckTime\\";
const std::wstring kLumoServiceKey = RegKeyKovaWow64 + L"KvVyxLumoService\\";

// Key bases end with a backslash; the hive paths take none at the end.
std::wstring KeyPath(std::wstring path) {
  while (!path.empty() && path.back() == L'\\') path.pop_back();
  return path;
}

// The shared path of the text readers: trims the key path, opens the key and leaves the default
// and empty-value rules to QueryRegString. A failed open needs no check here, because
// QueryRegString tests the key.
std::wstring ReadString(reg::Hive hive, const std::wstring& path, const std::wstring& valueName,
                        const std::wstring& defaultValue) {
  std::wstring out;
  QueryRegString(reg::Key::Open(hive, KeyPath(path)), valueName, out, defaultValue);
  return out;
}

// The key name of a GUID, whether it came bare or already in braces.
std::wstring GuidKeyName(const std::wstring& guid) {
  // The size test comes first because front() and back() must not be called on an empty string.
  if (guid.size() >= 2 && guid.front() == L'{' && guid.back() == L'}') return guid;
  return L"{" + guid + L"}";
}

}  // namespace

int32_t QueryRegString(const reg::Key& key, std::wstring valueName, std::wstring& out, std::wstring defaultValue) {
  // Set before anything can fail, so each early return leaves the default in `out`.
  out = std::move(defaultValue);
  if (!key.IsOpen()) return reg::kInvalidHandle;
  std::vector<uint8_t> raw;
  const int32_t status = key.QueryRaw(valueName, kTextBufferBytes, raw);
  if (status != reg::kSuccess) return status;
  std::u16string units;
  // Joins byte pairs low byte first and stops at the first zero unit: 31 00 32 00 00 00 gives
  // "12". An odd last byte is ignored, and a value stored without a terminator ends with its data.
  for (size_t i = 0; i + 1 < raw.size(); i += 2) {
    const char16_t unit = static_cast<char16_t>(raw[i] | (raw[i + 1] << 8));
    if (unit == 0) break;
    units.push_back(unit);
  }
  std::wstring text = platform::Utf16ToWide(units);
  // A present but empty value gives "0" even when the caller's default is something else, such as
  // "null" or "none".
  out = text.empty() ? L"0" : std::move(text);
  return reg::kSuccess;
}

std::wstring ReadHklmString(std::wstring keyBase, std::wstring subKey, std::wstring valueName) {
  return ReadString(reg::Hive::LocalMachine, keyBase + subKey, valueName, L"0");
}

std::wstring ReadHklmGuidKeyString(std::wstring keyBase, std::wstring guid, std::wstring valueName) {
  return ReadString(reg::Hive::LocalMachine, keyBase + GuidKeyName(guid), valueName, L"0");
}

// The "none" default covers only a DeviceType that cannot be read; one that is present but empty
// still gives "0".
std::wstring ReadClsidInstanceValue(std::wstring keyPrefix, std::wstring guid, std::wstring valueName) {
  const std::wstring defaultValue = valueName == L"DeviceType" ? L"none" : L"0";
  return ReadString(reg::Hive::ClassesRoot, keyPrefix + GuidKeyName(guid), valueName, defaultValue);
}

std::wstring ReadHklmDword(std::wstring keyBase, std::wstring subKey, std::wstring valueName) {
  const reg::Key key = reg::Key::Open(reg::Hive::LocalMachine, KeyPath(keyBase + subKey));
  if (!key.IsOpen()) return L"0";
  std::vector<uint8_t> raw;
  // The limit of 4 bytes makes a longer value fail here instead of being cut to its first bytes.
  if (key.QueryRaw(valueName, 4, raw) != reg::kSuccess) return L"0";
  uint32_t number = 0;
  // Little-endian and unsigned: 2C 01 00 00 gives "300", and four FF bytes give "4294967295".
  // Bytes absent from a shorter value count as zero.
  for (size_t i = 0; i < raw.size() && i < 4; ++i) number |= static_cast<uint32_t>(raw[i]) << (8 * i);
  return std::to_wstring(number);
}

std::wstring GetPackageRegValue(std::wstring valueName) {
  return ReadString(reg::Hive::LocalMachine, kPackageKey, valueName, L"0");
}

void SetPackageRegValue(std::wstring valueName, std::wstring text) {
  reg::Key key = reg::Key::Open(reg::Hive::LocalMachine, kPackageKey);
  // Without the package key the write is dropped, and the caller is not told; neither is it told
  // of a failed Set.
  if (key.IsOpen()) key.Set(valueName, reg::Value::String(std::move(text)));
}

std::wstring GetLumoKitValue(std::wstring valueName) {
  return ReadString(reg::Hive::LocalMachine, kLumoKitKey, valueName, L"0");
}

void SetLumoKitValue(std::wstring valueName, std::wstring text) {
  reg::Key key = reg::Key::Open(reg::Hive::LocalMachine, kLumoKitKey);
  // Unlike the package key, this one is created on demand, so the first kit can be recorded on a
  // machine that has none yet.
  if (!key.IsOpen()) key = reg::Key::Create(reg::Hive::LocalMachine, kLumoKitKey);
  if (key.IsOpen()) key.Set(valueName, reg::Value::String(std::move(text)));
}

// Tests presence alone, whatever the value's content. GetLumoKitValue cannot answer this, since it
// gives "0" for a missing value, an empty one and a stored "0" alike.
bool HasLumoKitValue(std::wstring valueName) {
  const reg::Key key = reg::Key::Open(reg::Hive::LocalMachine, kLumoKitKey);
  reg::Value value;
  return key.IsOpen() && key.Query(valueName, value) == reg::kSuccess;
}

void DeleteLumoKitValue(std::wstring valueName) {
  reg::Key key = reg::Key::Open(reg::Hive::LocalMachine, kLumoKitKey);
  // A missing key or value leaves nothing to delete, and the status is not passed on.
  if (key.IsOpen()) key.DeleteValue(valueName);
}

std::wstring GetLastCheckTime() {
  return ReadString(reg::Hive::LocalMachine, kLastCheckTimeKey, L"LastCheckTime", L"0");
}

// Month and day are zero-padded, so the text has a fixed width and its order is date order.
std::wstring GetTodayText() { return Utf8ToWide(platform::FormatNow("%Y%m%d")); }

std::wstring GetLumoServiceVersion() {
  return ReadString(reg::Hive::LocalMachine, kLumoServiceKey, L"Version", L"0");
}

// `subKey` is appended as it stands, without the braces that ReadHklmGuidKeyString would add.
std::wstring GetRampartSdkUninstall(std::wstring subKey) {
  return ReadString(reg::Hive::LocalMachine, RegKeyRampartSdk + subKey, L"Uninstall", L"0");
}

std::vector<std::wstring> ListSubKeys(const reg::Key& key) {
  std::vector<std::wstring> names;
  if (!key.IsOpen()) return names;
  for (auto& name : key.SubKeys()) {
    // An over-long name is left out whole, not shortened, because a cut name would no longer open
    // its key.
    if (name.size() <= kMaxSubKeyNameLength) names.push_back(std::move(name));
  }
  return names;
}

bool IsDeviceClsidRegistered(std::wstring deviceGuid) {
  // Any of the six key forms the service knows counts as registered, so the
  // answer turns true whichever of them the HAL installer writes.
  static const std::wstring kInstance =
      L"CLSID\\{9C9E903E-BBC7-4A0E-8326-ED6AC85B9FCC}\\Instance\\{E9BBD754-6CF4-492E-BA89-782177A2771B}\\Instance\\";
  static const std::wstring kInstance2 =
      L"CLSID\\{109DC3E4-B9FF-4AF3-9008-AB13705D4E5F}\\Instance\\{E9BBD754-6CF4-492E-BA89-782177A2771B}\\Instance\\";
  const std::wstring forms[] = {
      kInstance, L"WOW6432Node\\" + kInstance, L"CLSID\\", L"WOW6432Node\\CLSID\\", kInstance2, HalInstanceKey2,
  };
  // The key only has to open; none of its values is read. The braces are added here without a
  // check, so a guid that already has them would be looked up with doubled braces and not be
  // found.
  for (const auto& form : forms) {
    if (reg::Key::Open(reg::Hive::ClassesRoot, form + L"{" + deviceGuid + L"}").IsOpen()) return true;
  }
  return false;
}

// Reads the same four bytes as ReadHklmDword but returns a signed number, so four FF bytes give
// -1. A result of 0 can mean a failed read or a stored zero; only the debug log tells them apart.
int ReadZUVIR2Version() {
  const platform::registry::Key key =
      platform::registry::Key::Open(platform::registry::Hive::LocalMachine, RegKeyKovaWow64 + L"ZUVIR2");
  if (!key.IsOpen()) {
    WriteLog(kLogDebug, "lRet Fail");
    return 0;
  }
  std::vector<uint8_t> data;
  if (key.QueryRaw(L"Version", sizeof(int32_t), data) != 0) {
    WriteLog(kLogDebug, "lRet2222 Fail");
    return 0;
  }
  // Whatever the registry type: the first four bytes, little-endian; a
  // shorter value is read as far as it goes.
  uint8_t bytes[4] = {0, 0, 0, 0};
  // The zeroed buffer fills in for missing bytes: a two-byte value 05 01 reads as 261.
  std::memcpy(bytes, data.data(), std::min<size_t>(data.size(), sizeof(bytes)));
  return static_cast<int32_t>(static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
                              (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24));
}
