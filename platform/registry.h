// The registry: file-backed hives under <root>/registry/, one text file per hive
// in a form close to a .reg export. Key and value names match case-blind and keep
// their case; "WOW6432Node" is an ordinary key name. Every write is atomic
// (temporary file + rename) under an advisory lock on the hive, so installers and
// tests writing from other processes never leave half a hive; readers see whole
// states only. Status codes are the Windows error codes the callers expect.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::registry {

// Windows error codes returned by the calls below.
inline constexpr int32_t kSuccess = 0;          // ERROR_SUCCESS
inline constexpr int32_t kFileNotFound = 2;     // ERROR_FILE_NOT_FOUND
inline constexpr int32_t kAccessDenied = 5;     // ERROR_ACCESS_DENIED
inline constexpr int32_t kInvalidHandle = 6;    // ERROR_INVALID_HANDLE
inline constexpr int32_t kInvalidParameter = 87;
inline constexpr int32_t kMoreData = 234;       // ERROR_MORE_DATA
inline constexpr int32_t kNoMoreItems = 259;    // ERROR_NO_MORE_ITEMS

enum class Hive { LocalMachine, ClassesRoot, Users, CurrentUser };

enum class ValueType : uint32_t {
  None = 0, String = 1, ExpandString = 2, Binary = 3, DWord = 4, MultiString = 7, QWord = 11
};

// A value as stored. For String/ExpandString `text` holds the characters
// (without terminator); MultiString uses `strings`; DWord/QWord use `number`;
// Binary uses `bytes`.
struct Value {
  ValueType type = ValueType::None;
  std::wstring text;
  std::vector<std::wstring> strings;
  uint64_t number = 0;
  std::vector<uint8_t> bytes;

  static Value String(std::wstring s) { Value v; v.type = ValueType::String; v.text = std::move(s); return v; }
  static Value DWord(uint32_t n) { Value v; v.type = ValueType::DWord; v.number = n; return v; }
  static Value QWord(uint64_t n) { Value v; v.type = ValueType::QWord; v.number = n; return v; }
  static Value Binary(std::vector<uint8_t> b) { Value v; v.type = ValueType::Binary; v.bytes = std::move(b); return v; }
  static Value Multi(std::vector<std::wstring> s) { Value v; v.type = ValueType::MultiString; v.strings = std::move(s); return v; }

  // The value's data as Windows stores it (UTF-16LE text with terminator(s),
  // little-endian numbers, raw bytes): what a sized read sees.
  std::vector<uint8_t> RawData() const;
};

// "HKEY_LOCAL_MACHINE", "HKLM", ... -> hive.
std::optional<Hive> ParseHiveName(std::wstring_view name);
std::wstring HiveName(Hive hive);

// An open key. Opening does not lock anything: every call reads or writes the
// hive's current state.
class Key {
 public:
  Key() = default;
  // Opens an existing key; IsOpen() is false when it does not exist.
  static Key Open(Hive hive, std::wstring_view path);
  // Opens the key, creating it and every key above it when missing.
  static Key Create(Hive hive, std::wstring_view path);

  bool IsOpen() const { return open_; }
  Hive hive() const { return hive_; }
  const std::wstring& path() const { return path_; }

  // Reads a value. kFileNotFound when the key or value is gone.
  int32_t Query(std::wstring_view name, Value& out) const;
  // RegQueryValueEx with a buffer of `capacityBytes`: kMoreData when the raw
  // data does not fit (out is then untouched).
  int32_t QueryRaw(std::wstring_view name, size_t capacityBytes, std::vector<uint8_t>& out,
                   ValueType* type = nullptr) const;
  // Both give kFileNotFound when the key was deleted since it was opened.
  int32_t Set(std::wstring_view name, const Value& value);
  int32_t DeleteValue(std::wstring_view name);

  // Direct sub-key names in the order they were created; value names likewise.
  std::vector<std::wstring> SubKeys() const;
  std::vector<std::wstring> ValueNames() const;

  // Opens or creates a sub-key of this key.
  Key OpenSub(std::wstring_view sub) const;
  Key CreateSub(std::wstring_view sub) const;

 private:
  Hive hive_ = Hive::LocalMachine;
  std::wstring path_;
  bool open_ = false;
};

// Deletes a key with its whole subtree. kFileNotFound when missing.
int32_t DeleteTree(Hive hive, std::wstring_view path);

// Watches a key's subtree for changes (inotify on the hive file plus a
// comparison of the subtree). Each change made after the watcher was created,
// or after the previous Wait returned, makes one Wait return true.
class KeyWatcher {
 public:
  KeyWatcher(Hive hive, std::wstring_view path);
  ~KeyWatcher();
  KeyWatcher(const KeyWatcher&) = delete;
  KeyWatcher& operator=(const KeyWatcher&) = delete;
  bool IsValid() const;
  // Waits at most `timeoutMs` program milliseconds (UINT32_MAX: for ever).
  // True when the subtree differs from what the last Wait (or the constructor) saw.
  bool Wait(uint32_t timeoutMs);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Whole-hive text in the .reg-like form (the `vyxreg export` output) and its
// reverse (`vyxreg import`): lines "[HKEY_...\Key]", "\"name\"=..." with
// dword:, qword:, hex:, hex(7): and plain "text" values; "@" is the default value.
// The form is described in docs/registry-hives.md. Empty for a missing key.
std::wstring ExportKey(Hive hive, std::wstring_view path);
// Merges a .reg-like text into the hives; returns the number of bad lines skipped.
int ImportText(std::wstring_view text);

}  // namespace platform::registry
