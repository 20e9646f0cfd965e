// The registry: one text file per hive under <root>/registry/ ("HKLM.reg",
// "HKCR.reg", "HKU.reg", "HKCU.reg") in the same .reg-like text that ExportKey
// produces and ImportText reads (docs/registry-hives.md). A hive is parsed into
// a flat list of keys in creation order; the file cache keeps the parsed hive
// until the file changes on disk, and every write replaces the whole file
// atomically under the hive's lock file.
#include "platform/registry.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>

#include "platform/clock.h"
#include "platform/file_store_internal.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace platform::registry {

namespace {

using detail::NoCaseMap;

// The names one hive goes by. InfoOf looks a row up by `hive`, ParseHiveName accepts either name,
// and the text form is written with `longName` only.
struct HiveInfo {
  Hive hive;
  const wchar_t* longName;
  const wchar_t* shortName;
  const char* fileName;
};

// Row order matters in two places: InfoOf and CacheOf fall back to row 0, and the cache array
// built by MakeHiveCaches uses the same indexes as this table. A new Hive needs a row here, or it
// would share the file and cache of LocalMachine.
constexpr std::array<HiveInfo, 4> kHives{{
    {Hive::LocalMachine, L"HKEY_LOCAL_MACHINE", L"HKLM", "HKLM.reg"},
    {Hive::ClassesRoot, L"HKEY_CLASSES_ROOT", L"HKCR", "HKCR.reg"},
    {Hive::Users, L"HKEY_USERS", L"HKU", "HKU.reg"},
    {Hive::CurrentUser, L"HKEY_CURRENT_USER", L"HKCU", "HKCU.reg"},
}};

const HiveInfo& InfoOf(Hive hive) {
  for (const auto& info : kHives) {
    if (info.hive == hive) return info;
  }
  return kHives[0];
}

std::filesystem::path HiveFile(Hive hive) { return SystemRoot() / "registry" / InfoOf(hive).fileName; }

// ---- the parsed hive -------------------------------------------------------

struct NamedValue {
  std::wstring name;
  Value value;
};

// One key with its values in the order they were first set. `valueIndex` maps a name, matched
// case-blind, to a position in `values`, so the two must change together. The value with an empty
// name is the default value, written as "@".
struct KeyRecord {
  std::wstring path;  // below the hive, components joined by '\', stored case
  std::vector<NamedValue> values;
  NoCaseMap<size_t> valueIndex;

  // Needed after an erase, because the positions behind the removed value shift down by one.
  void Reindex() {
    valueIndex.clear();
    for (size_t i = 0; i < values.size(); ++i) valueIndex.try_emplace(values[i].name, i);
  }
  // The pointer refers into `values` and is good only until that vector next changes.
  const NamedValue* FindValue(std::wstring_view name) const {
    auto it = valueIndex.find(name);
    return it == valueIndex.end() ? nullptr : &values[it->second];
  }
};

// True for strict descendants only, never for the key itself. The character after the ancestor's
// length must be a backslash, so with ancestor "Soft" the path "Soft\A" is below it and "Software"
// is not. The root has the empty path, so every non-empty path is below it.
bool IsBelow(std::wstring_view path, std::wstring_view ancestor) {
  if (ancestor.empty()) return !path.empty();
  return path.size() > ancestor.size() && path[ancestor.size()] == L'\\' &&
         EqualsNoCase(path.substr(0, ancestor.size()), ancestor);
}

// A path without a backslash sits directly under the root, so its parent is the empty path. The
// view points into the argument's text.
std::wstring_view ParentOf(std::wstring_view path) {
  const size_t slash = path.rfind(L'\\');
  return slash == std::wstring_view::npos ? std::wstring_view() : path.substr(0, slash);
}

// Keys in creation order; keys[0] is always the hive's root (path "").
struct HiveDoc {
  // The root record and its index entry exist from the start. Create relies on this to end its
  // recursion, and DeleteTree refuses the empty path so the root stays.
  std::vector<KeyRecord> keys{KeyRecord{}};
  NoCaseMap<size_t> keyIndex{{std::wstring(), 0}};

  // Rebuilds the path index after records have moved. Until then, stored positions may point at
  // the wrong key or past the end.
  void Reindex() {
    keyIndex.clear();
    for (size_t i = 0; i < keys.size(); ++i) keyIndex.try_emplace(keys[i].path, i);
  }
  // Returns null for an unknown path. The pointer is invalidated by the next Create that adds a
  // key and by DeleteTree, since both change the vector.
  KeyRecord* Find(std::wstring_view path) {
    auto it = keyIndex.find(path);
    return it == keyIndex.end() ? nullptr : &keys[it->second];
  }
  const KeyRecord* Find(std::wstring_view path) const {
    auto it = keyIndex.find(path);
    return it == keyIndex.end() ? nullptr : &keys[it->second];
  }
  // Finds or adds a key, adding missing ancestors first by recursion, so a parent stands before
  // its children in `keys`. With "Software" stored, Create("SOFTWARE\App") finds the parent and
  // adds "Software\App". Expects a path already put through NormalizePath. The reference lasts
  // only until `keys` changes again.
  KeyRecord& Create(std::wstring_view path) {
    if (KeyRecord* found = Find(path)) return *found;
    // The new key's path is its parent's stored spelling plus its own name.
    KeyRecord record;
    if (!path.empty()) {
      const std::wstring_view parent = ParentOf(path);
      // The parent's path is copied, not referenced, because the push_back below may reallocate
      // `keys`.
      const std::wstring parentPath = Create(parent).path;
      const auto name = path.substr(parent.empty() ? 0 : parent.size() + 1);
      record.path = parentPath.empty() ? std::wstring(name) : parentPath + L"\\" + std::wstring(name);
    }
    keys.push_back(std::move(record));
    keyIndex.try_emplace(keys.back().path, keys.size() - 1);
    return keys.back();
  }
  // Removes the key and everything below it. Returns false, changing nothing, for the root or an
  // unknown path.
  bool DeleteTree(std::wstring_view path) {
    if (path.empty() || Find(path) == nullptr) return false;
    // The copy guards against `path` being a view of a string inside `keys`, which erase_if moves
    // or destroys while the predicate still needs it.
    const std::wstring target(path);
    std::erase_if(keys, [&](const KeyRecord& k) { return EqualsNoCase(k.path, target) || IsBelow(k.path, target); });
    Reindex();
    return true;
  }
};

// Splits a key path on '\' dropping empty components; false when a component
// holds a character that cannot be stored on a header line.
bool NormalizePath(std::wstring_view path, std::wstring& out) {
  out.clear();
  size_t i = 0;
  // The bound is `<=` so that the pass at the very end yields an empty part, which is dropped like
  // any other. "\A\\B\" gives "A\B", while "" and "\" both give the empty root path.
  while (i <= path.size()) {
    size_t j = path.find(L'\\', i);
    if (j == std::wstring_view::npos) j = path.size();
    const auto part = path.substr(i, j - i);
    if (!part.empty()) {
      // The explicit length 3 makes the NUL part of the searched set; a plain literal would end
      // before it. A line break inside a component would split the header line when the file is
      // read back.
      if (part.find_first_of(std::wstring_view(L"\r\n\0", 3)) != std::wstring_view::npos) return false;
      if (!out.empty()) out += L'\\';
      out += part;
    }
    i = j + 1;
  }
  return true;
}

// ---- the text form -----------------------------------------------------------

std::wstring Quote(std::wstring_view s) {
  std::wstring out = L"\"";
  for (wchar_t c : s) {
    switch (c) {
      case L'\\': out += L"\\\\"; break;
      case L'"': out += L"\\\""; break;
      case L'\n': out += L"\\n"; break;
      case L'\r': out += L"\\r"; break;
      case L'\0': out += L"\\0"; break;
      default: out += c;
    }
  }
  out += L'"';
  return out;
}

std::wstring HexBytes(const std::vector<uint8_t>& bytes) {
  std::wstring out;
  wchar_t buf[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::swprintf(buf, 4, L"%02x", bytes[i]);
    if (i > 0) out += L',';
    out += buf;
  }
  return out;
}

// Writes the part after '=' so that ParseData can rebuild the value. The number 31 as a DWord
// becomes "dword:0000001f". The digit in "hex(2)", "hex(7)" and "hex(0)" is the ValueType number,
// which ParseData hands to ValueFromRaw.
std::wstring FormatData(const Value& v) {
  wchar_t buf[32];
  switch (v.type) {
    case ValueType::String:
      return Quote(v.text);
    case ValueType::DWord:
      std::swprintf(buf, 32, L"dword:%08x", static_cast<uint32_t>(v.number));
      return buf;
    case ValueType::QWord:
      std::swprintf(buf, 32, L"qword:%016llx", static_cast<unsigned long long>(v.number));
      return buf;
    case ValueType::Binary:
      return L"hex:" + HexBytes(v.bytes);
    case ValueType::ExpandString:
      // The raw form includes the terminator, so the text "A" becomes "hex(2):41,00,00,00".
      // ValueFromRaw cuts it off again on reading.
      return L"hex(2):" + HexBytes(v.RawData());
    case ValueType::MultiString:
      return L"hex(7):" + HexBytes(v.RawData());
    case ValueType::None:
      return L"hex(0):" + HexBytes(v.bytes);
  }
  return L"hex(0):";
}

std::wstring KeyHeader(Hive hive, std::wstring_view path) {
  std::wstring out = L"[";
  out += InfoOf(hive).longName;
  if (!path.empty()) {
    out += L'\\';
    out += path;
  }
  out += L"]\n";
  return out;
}

// Writes a header, one line per value and a blank line. Hive files and exports both use it, so a
// change here alters the stored format as well as the exported one.
void AppendKey(std::wstring& out, Hive hive, const KeyRecord& key) {
  out += KeyHeader(hive, key.path);
  for (const auto& v : key.values) {
    out += v.name.empty() ? std::wstring(L"@") : Quote(v.name);
    out += L'=';
    out += FormatData(v.value);
    out += L'\n';
  }
  out += L'\n';
}

// The key and its subtree; empty when the key does not exist.
std::wstring ExportFrom(const HiveDoc& doc, Hive hive, std::wstring_view path) {
  std::wstring out;
  if (doc.Find(path) == nullptr) return out;
  // Walking `keys` in creation order puts each parent ahead of its children and lets an import
  // recreate the same order.
  for (const auto& key : doc.keys) {
    if (!EqualsNoCase(key.path, path) && !IsBelow(key.path, path)) continue;
    if (key.path.empty() && key.values.empty()) continue;  // the bare hive root
    AppendKey(out, hive, key);
  }
  return out;
}

// One parsed line, ready for Apply. `path` is normalized and lies below `hive`; `name` and `value`
// stay empty for key operations, and `value` has no meaning for DeleteValue.
struct Op {
  enum Kind { CreateKey, DeleteKey, SetValue, DeleteValue } kind;
  Hive hive;
  std::wstring path;
  std::wstring name;
  Value value;
};

// Reads a quoted text at s[i] (s[i] == '"'); i ends after the closing quote.
bool ParseQuoted(std::wstring_view s, size_t& i, std::wstring& out) {
  out.clear();
  if (i >= s.size() || s[i] != L'"') return false;
  for (++i; i < s.size(); ++i) {
    wchar_t c = s[i];
    if (c == L'"') {
      ++i;
      return true;
    }
    // A backslash takes the next character with it, so an escaped quote does not end the text.
    // Apart from n, r and 0, the escaped character stands for itself, which covers both the
    // backslash and the quote.
    if (c == L'\\' && i + 1 < s.size()) {
      c = s[++i];
      if (c == L'n') c = L'\n';
      else if (c == L'r') c = L'\r';
      else if (c == L'0') c = L'\0';
    }
    out += c;
  }
  return false;
}

// The digit limit is also the range check: 2 digits fit a byte, 8 fit 32 bits and 16 fit 64 bits,
// so the shift below cannot lose digits. "1f" goes from 1 to 1 * 16 + 15 = 31. Empty text, a sign
// or a "0x" prefix fails.
bool ParseHexNumber(std::wstring_view s, size_t maxDigits, uint64_t& out) {
  if (s.empty() || s.size() > maxDigits) return false;
  out = 0;
  for (wchar_t c : s) {
    int d;
    if (c >= L'0' && c <= L'9') d = c - L'0';
    else if (c >= L'a' && c <= L'f') d = c - L'a' + 10;
    else if (c >= L'A' && c <= L'F') d = c - L'A' + 10;
    else return false;
    out = out << 4 | static_cast<uint64_t>(d);
  }
  return true;
}

// Reads comma-separated bytes with optional blanks around them. Empty text gives zero bytes, and a
// trailing comma is accepted since the loop ends there, but an empty element as in "01,,02" fails.
bool ParseHexBytes(std::wstring_view s, std::vector<uint8_t>& out) {
  out.clear();
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == L' ' || s[i] == L'\t')) ++i;
    if (i >= s.size()) break;
    size_t j = s.find(L',', i);
    if (j == std::wstring_view::npos) j = s.size();
    auto part = s.substr(i, j - i);
    while (!part.empty() && (part.back() == L' ' || part.back() == L'\t')) part.remove_suffix(1);
    uint64_t b;
    if (!ParseHexNumber(part, 2, b)) return false;
    out.push_back(static_cast<uint8_t>(b));
    i = j + 1;
  }
  return true;
}

// Combines byte pairs, low byte first, so 41 00 becomes U+0041. An odd byte at the end is ignored.
std::wstring Utf16LeBytesToWide(const std::vector<uint8_t>& bytes, size_t from, size_t to) {
  std::u16string units;
  for (size_t i = from; i + 1 < to; i += 2) units.push_back(static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8));
  return platform::Utf16ToWide(units);
}

// Builds a value of `type` from the raw bytes Windows would store.
bool ValueFromRaw(uint32_t type, const std::vector<uint8_t>& raw, Value& v) {
  v = Value();
  // The type number comes from the text and may match no enumerator, such as 5; the switch then
  // falls through to `return false` and the line counts as bad.
  switch (static_cast<ValueType>(type)) {
    case ValueType::String:
    case ValueType::ExpandString: {
      std::wstring text = Utf16LeBytesToWide(raw, 0, raw.size());
      // The value ends at the first NUL, so terminators are not kept. Without a NUL, find returns
      // npos, the largest size_t, and min picks the full length.
      text.resize(std::min(text.size(), text.find(L'\0')));
      v.type = static_cast<ValueType>(type);
      v.text = std::move(text);
      return true;
    }
    case ValueType::MultiString: {
      const std::wstring all = Utf16LeBytesToWide(raw, 0, raw.size());
      v.type = ValueType::MultiString;
      // For the characters a NUL b NUL NUL the first pass takes "a" and moves to 2, the second
      // takes "b" and moves to 4, and there j equals i, which ends the list. A last string without
      // its NUL is still taken.
      size_t i = 0;
      while (i < all.size()) {
        size_t j = all.find(L'\0', i);
        if (j == std::wstring::npos) j = all.size();
        if (j == i) break;  // the empty string that ends the list
        v.strings.emplace_back(all.substr(i, j - i));
        i = j + 1;
      }
      return true;
    }
    case ValueType::DWord:
      if (raw.size() != 4) return false;
      v.type = ValueType::DWord;
      // Each byte is widened before shifting. As a plain int, a top byte of 0x80 or more would
      // give a negative number whose sign fills the upper 32 bits of `number`.
      v.number = static_cast<uint64_t>(raw[0]) | static_cast<uint64_t>(raw[1]) << 8 |
                 static_cast<uint64_t>(raw[2]) << 16 | static_cast<uint64_t>(raw[3]) << 24;
      return true;
    case ValueType::QWord:
      if (raw.size() != 8) return false;
      v.type = ValueType::QWord;
      // Goes from the highest byte to the lowest: the bytes 02 01 followed by six zeros give 1
      // after the step for k = 1 and then 1 * 256 + 2 = 258.
      for (int k = 7; k >= 0; --k) v.number = v.number << 8 | raw[static_cast<size_t>(k)];
      return true;
    case ValueType::Binary:
    case ValueType::None:
      v.type = static_cast<ValueType>(type);
      v.bytes = raw;
      return true;
  }
  return false;
}

// Parses the text after '='. On a deletion `v` is left as it was, so callers must look at
// `isDelete` before using it.
bool ParseData(std::wstring_view data, Value& v, bool& isDelete) {
  isDelete = false;
  if (data == L"-") {
    isDelete = true;
    return true;
  }
  // Quoted text is handled before the search for a colon, because text such as "C:\\dir" contains
  // one. Anything after the closing quote makes the line bad.
  if (!data.empty() && data.front() == L'"') {
    size_t i = 0;
    std::wstring text;
    if (!ParseQuoted(data, i, text) || i != data.size()) return false;
    v = Value::String(std::move(text));
    return true;
  }
  const auto colon = data.find(L':');
  if (colon == std::wstring_view::npos) return false;
  const std::wstring tag = platform::ToLower(data.substr(0, colon));
  const auto rest = data.substr(colon + 1);
  uint64_t n;
  if (tag == L"dword") {
    if (!ParseHexNumber(rest, 8, n)) return false;
    v = Value::DWord(static_cast<uint32_t>(n));
    return true;
  }
  if (tag == L"qword") {
    if (!ParseHexNumber(rest, 16, n)) return false;
    v = Value::QWord(n);
    return true;
  }
  std::vector<uint8_t> bytes;
  if (!ParseHexBytes(rest, bytes)) return false;
  if (tag == L"hex") return ValueFromRaw(static_cast<uint32_t>(ValueType::Binary), bytes, v);
  // A size above 5 ensures there is at least one character between the parentheses. For "hex(7)"
  // the substr takes 6 - 5 = 1 character, "7". The type is itself hexadecimal, so "hex(b)" means
  // 11, a QWord.
  if (tag.size() > 5 && tag.starts_with(L"hex(") && tag.back() == L')') {
    if (!ParseHexNumber(std::wstring_view(tag).substr(4, tag.size() - 5), 8, n)) return false;
    return ValueFromRaw(static_cast<uint32_t>(n), bytes, v);
  }
  return false;
}

// Also strips a leading byte order mark and the '\r' left over from CRLF line ends.
std::wstring_view TrimBlanks(std::wstring_view s) {
  while (!s.empty() && (s.front() == L' ' || s.front() == L'\t' || s.front() == 0xFEFF)) s.remove_prefix(1);
  while (!s.empty() && (s.back() == L' ' || s.back() == L'\t' || s.back() == L'\r')) s.remove_suffix(1);
  return s;
}

// Turns .reg-like text into operations; returns the number of bad lines.
int ParseText(std::wstring_view text, std::vector<Op>& ops) {
  int bad = 0;
  bool haveKey = false;  // a key header (not a deletion) is current
  bool seenContent = false;
  Hive hive = Hive::LocalMachine;
  std::wstring path;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find(L'\n', pos);
    if (end == std::wstring_view::npos) end = text.size();
    std::wstring line(TrimBlanks(text.substr(pos, end - pos)));
    pos = end + 1;
    // Long binary data continues over lines ending in '\'.
    while (!line.empty() && line.back() == L'\\' && line.find(L"=hex") != std::wstring::npos && pos < text.size()) {
      // The trailing backslash is replaced by the next line, so `hex:01,\` followed by `02`
      // becomes `hex:01,02`. The "=hex" condition keeps other lines that end in a backslash from
      // swallowing their successor.
      end = text.find(L'\n', pos);
      if (end == std::wstring_view::npos) end = text.size();
      line.pop_back();
      line += TrimBlanks(text.substr(pos, end - pos));
      pos = end + 1;
    }
    if (line.empty() || line.front() == L';') continue;
    // Blank and comment lines were skipped above, so they do not use up the one free line: a
    // header such as REGEDIT4 may follow them.
    const bool first = !seenContent;
    seenContent = true;

    if (line.front() == L'[') {
      // Cleared before the header is checked, so values under a malformed or deleting header count
      // as bad instead of landing in the previous key.
      haveKey = false;
      if (line.back() != L']') {
        ++bad;
        continue;
      }
      // The line starts with '[' and ends with ']', so it has at least two characters and size - 2
      // cannot wrap. Only the last ']' closes the header; a key name may contain others.
      std::wstring_view inner = std::wstring_view(line).substr(1, line.size() - 2);
      const bool remove = !inner.empty() && inner.front() == L'-';
      if (remove) inner.remove_prefix(1);
      const size_t slash = inner.find(L'\\');
      // Without a backslash `slash` is npos and the substr yields the whole text, so "[HKLM]"
      // names the hive's root.
      const auto parsed = ParseHiveName(inner.substr(0, slash));
      std::wstring normal;
      if (!parsed || !NormalizePath(slash == std::wstring_view::npos ? std::wstring_view() : inner.substr(slash + 1), normal)) {
        ++bad;
        continue;
      }
      hive = *parsed;
      path = normal;
      if (remove) {
        ops.push_back(Op{Op::DeleteKey, hive, path, {}, {}});
      } else {
        ops.push_back(Op{Op::CreateKey, hive, path, {}, {}});
        haveKey = true;
      }
      continue;
    }
    if (line.front() == L'"' || line.front() == L'@') {
      std::wstring name;
      size_t i = 0;
      if (line.front() == L'@') {
        i = 1;
      } else if (!ParseQuoted(line, i, name)) {
        ++bad;
        continue;
      }
      while (i < line.size() && (line[i] == L' ' || line[i] == L'\t')) ++i;
      // A value line needs a current key and an '=' after the name. ParseQuoted has already
      // stepped over the name, so an '=' inside it does no harm.
      if (!haveKey || i >= line.size() || line[i] != L'=') {
        ++bad;
        continue;
      }
      Value value;
      bool isDelete = false;
      if (!ParseData(TrimBlanks(std::wstring_view(line).substr(i + 1)), value, isDelete)) {
        ++bad;
        continue;
      }
      ops.push_back(Op{isDelete ? Op::DeleteValue : Op::SetValue, hive, path, std::move(name), std::move(value)});
      continue;
    }
    if (!first) ++bad;  // the first line may be a format header of any wording
  }
  return bad;
}

// Compares every field, including those the type does not use, so a leftover in an unused field
// makes two values differ.
bool SameValue(const Value& a, const Value& b) {
  return a.type == b.type && a.text == b.text && a.strings == b.strings && a.number == b.number && a.bytes == b.bytes;
}

// False when the key already held exactly this value.
bool SetIn(KeyRecord& key, std::wstring_view name, const Value& value) {
  auto it = key.valueIndex.find(name);
  if (it != key.valueIndex.end()) {
    if (SameValue(key.values[it->second].value, value)) return false;
    key.values[it->second].value = value;
    return true;
  }
  key.values.push_back(NamedValue{std::wstring(name), value});
  key.valueIndex.try_emplace(key.values.back().name, key.values.size() - 1);
  return true;
}

bool DeleteIn(KeyRecord& key, std::wstring_view name) {
  auto it = key.valueIndex.find(name);
  if (it == key.valueIndex.end()) return false;
  key.values.erase(key.values.begin() + static_cast<std::ptrdiff_t>(it->second));
  key.Reindex();
  return true;
}

// Setting a value creates a missing key, while deleting one looks the key up with Find so that a
// deletion never adds a key. Deleting something absent has no effect.
void Apply(HiveDoc& doc, const Op& op) {
  switch (op.kind) {
    case Op::CreateKey:
      doc.Create(op.path);
      break;
    case Op::DeleteKey:
      doc.DeleteTree(op.path);
      break;
    case Op::SetValue:
      SetIn(doc.Create(op.path), op.name, op.value);
      break;
    case Op::DeleteValue:
      if (KeyRecord* key = doc.Find(op.path)) DeleteIn(*key, op.name);
      break;
  }
}

// ---- the hive store ---------------------------------------------------------

// The hive a file holds is known from its name; lines of other hives in a
// hive file are dropped.
void ParseHive(Hive hive, std::string_view data, HiveDoc& doc) {
  if (data.starts_with("\xEF\xBB\xBF")) data.remove_prefix(3);
  std::vector<Op> ops;
  ParseText(Utf8ToWide(data), ops);
  for (const auto& op : ops) {
    if (op.hive == hive) Apply(doc, op);
  }
}

// The first line starts with ';', so ParseText skips it as a comment. A root without values is
// left out because a new HiveDoc already contains one.
std::string SerializeHive(Hive hive, const HiveDoc& doc) {
  std::wstring out = L"; ";
  out += InfoOf(hive).longName;
  out += L" (registry hive; keys in creation order)\n\n";
  for (const auto& key : doc.keys) {
    if (key.path.empty() && key.values.empty()) continue;
    AppendKey(out, hive, key);
  }
  return WideToUtf8(out);
}

using HiveCaches = std::array<std::unique_ptr<detail::DocumentCache<HiveDoc>>, kHives.size()>;

HiveCaches MakeHiveCaches() {
  HiveCaches made;
  for (size_t i = 0; i < kHives.size(); ++i) {
    // Copied into a local so that each lambda captures its own hive by value and does not depend
    // on the loop variable after this function returns.
    const Hive h = kHives[i].hive;
    made[i] = std::make_unique<detail::DocumentCache<HiveDoc>>(
        [h](std::string_view data, HiveDoc& doc) { ParseHive(h, data, doc); },
        [h](const HiveDoc& doc) { return SerializeHive(h, doc); });
  }
  return made;
}

detail::DocumentCache<HiveDoc>& CacheOf(Hive hive) {
  // A function-local static is built on the first call, and only once even when threads arrive
  // together.
  static detail::Immortal<HiveCaches> caches(MakeHiveCaches());
  for (size_t i = 0; i < kHives.size(); ++i) {
    if (kHives[i].hive == hive) return *caches.get()[i];
  }
  return *caches.get()[0];
}

// Callers treat null as an unreadable hive. They keep the shared_ptr while using a KeyRecord found
// in it, since that pointer refers into the document.
std::shared_ptr<const HiveDoc> Load(Hive hive) { return CacheOf(hive).Get(HiveFile(hive)); }

// The callback returns whether it changed the document. The function's own result tells whether
// the operation succeeded, so callers carry "not found" out through a captured variable and map
// false to kAccessDenied.
bool ModifyHive(Hive hive, const std::function<bool(HiveDoc&)>& change) {
  return CacheOf(hive).Modify(HiveFile(hive), change);
}

// Adds text and its two-byte terminator: "A" gives 41 00 00 00, and empty text gives 00 00.
void AppendUtf16Le(std::vector<uint8_t>& out, std::wstring_view text) {
  for (char16_t u : platform::WideToUtf16(text)) {
    out.push_back(static_cast<uint8_t>(u & 0xFF));
    out.push_back(static_cast<uint8_t>(u >> 8));
  }
  out.push_back(0);
  out.push_back(0);
}

}  // namespace

// ---- Value ------------------------------------------------------------------

std::vector<uint8_t> Value::RawData() const {
  std::vector<uint8_t> out;
  switch (type) {
    case ValueType::String:
    case ValueType::ExpandString:
      AppendUtf16Le(out, text);
      break;
    case ValueType::MultiString:
      // Each string brings its own terminator and the list ends with another: {"a", "b"} takes 4 +
      // 4 + 2 = 10 bytes, and an empty list takes 2.
      for (const auto& s : strings) AppendUtf16Le(out, s);
      out.push_back(0);
      out.push_back(0);
      break;
    case ValueType::DWord:
      for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(number >> (8 * k)));
      break;
    case ValueType::QWord:
      for (int k = 0; k < 8; ++k) out.push_back(static_cast<uint8_t>(number >> (8 * k)));
      break;
    case ValueType::Binary:
    case ValueType::None:
      out = bytes;
      break;
  }
  return out;
}

std::optional<Hive> ParseHiveName(std::wstring_view name) {
  for (const auto& info : kHives) {
    if (EqualsNoCase(name, info.longName) || EqualsNoCase(name, info.shortName)) return info.hive;
  }
  return std::nullopt;
}

std::wstring HiveName(Hive hive) { return InfoOf(hive).longName; }

// ---- Key --------------------------------------------------------------------

Key Key::Open(Hive hive, std::wstring_view path) {
  Key key;
  std::wstring normal;
  if (!NormalizePath(path, normal)) return key;
  const auto doc = Load(hive);
  if (!doc) return key;
  const KeyRecord* record = doc->Find(normal);
  if (record == nullptr) return key;
  key.hive_ = hive;
  key.path_ = record->path;
  key.open_ = true;
  return key;
}

Key Key::Create(Hive hive, std::wstring_view path) {
  Key key;
  std::wstring normal;
  if (!NormalizePath(path, normal)) return key;
  std::wstring stored;
  // The lookup and the creation run inside one ModifyHive call, on the same document. Returning
  // false for an existing key reports that nothing changed; that still counts as success, since
  // `ok` is separate.
  const bool ok = ModifyHive(hive, [&](HiveDoc& doc) {
    if (const KeyRecord* found = doc.Find(normal)) {
      stored = found->path;
      return false;
    }
    stored = doc.Create(normal).path;
    return true;
  });
  if (!ok) return key;
  key.hive_ = hive;
  key.path_ = stored;
  key.open_ = true;
  return key;
}

// Loads the hive and finds the key again on each call, so it sees changes made after opening.
// `out` is written only on success.
int32_t Key::Query(std::wstring_view name, Value& out) const {
  if (!open_) return kInvalidHandle;
  const auto doc = Load(hive_);
  if (!doc) return kAccessDenied;
  const KeyRecord* record = doc->Find(path_);
  if (record == nullptr) return kFileNotFound;
  const NamedValue* value = record->FindValue(name);
  if (value == nullptr) return kFileNotFound;
  out = value->value;
  return kSuccess;
}

int32_t Key::QueryRaw(std::wstring_view name, size_t capacityBytes, std::vector<uint8_t>& out,
                      ValueType* type) const {
  Value value;
  const int32_t status = Query(name, value);
  if (status != kSuccess) return status;
  // The type is reported before the size check, so a caller that gets kMoreData still learns it.
  // The string "ab" needs 6 bytes: a capacity of 5 gives kMoreData, 6 is enough.
  if (type != nullptr) *type = value.type;
  auto raw = value.RawData();
  if (raw.size() > capacityBytes) return kMoreData;
  out = std::move(raw);
  return kSuccess;
}

int32_t Key::Set(std::wstring_view name, const Value& value) {
  if (!open_) return kInvalidHandle;
  Value stored = value;
  // The text form writes 32 bits for a DWord. Masking first keeps the value in memory equal to
  // what the file gives back, so 0x100000001 is stored as 1.
  if (stored.type == ValueType::DWord) stored.number &= 0xFFFFFFFFu;
  bool found = true;
  const bool ok = ModifyHive(hive_, [&](HiveDoc& doc) {
    KeyRecord* record = doc.Find(path_);
    if (record == nullptr) {
      found = false;
      return false;
    }
    // Setting an identical value returns false, meaning no change, and the call still ends in
    // kSuccess because `found` stays true.
    return SetIn(*record, name, stored);
  });
  if (!ok) return kAccessDenied;
  return found ? kSuccess : kFileNotFound;
}

int32_t Key::DeleteValue(std::wstring_view name) {
  if (!open_) return kInvalidHandle;
  bool found = false;
  const bool ok = ModifyHive(hive_, [&](HiveDoc& doc) {
    KeyRecord* record = doc.Find(path_);
    found = record != nullptr && DeleteIn(*record, name);
    return found;
  });
  if (!ok) return kAccessDenied;
  return found ? kSuccess : kFileNotFound;
}

std::vector<std::wstring> Key::SubKeys() const {
  std::vector<std::wstring> names;
  if (!open_) return names;
  const auto doc = Load(hive_);
  if (!doc || doc->Find(path_) == nullptr) return names;
  for (const auto& key : doc->keys) {
    // IsBelow guarantees a separator right after `path_`, so cutting size + 1 characters leaves
    // the relative name. Under "Soft", "Soft\A" gives "A" and is kept, while "Soft\A\B" gives
    // "A\B" and is skipped. Since "Soft\A" has a record of its own, no child is lost.
    if (!IsBelow(key.path, path_)) continue;
    const std::wstring_view rest = std::wstring_view(key.path).substr(path_.empty() ? 0 : path_.size() + 1);
    if (rest.find(L'\\') == std::wstring_view::npos) names.emplace_back(rest);
  }
  return names;
}

std::vector<std::wstring> Key::ValueNames() const {
  std::vector<std::wstring> names;
  if (!open_) return names;
  const auto doc = Load(hive_);
  if (!doc) return names;
  if (const KeyRecord* record = doc->Find(path_)) {
    for (const auto& v : record->values) names.push_back(v.name);
  }
  return names;
}

Key Key::OpenSub(std::wstring_view sub) const {
  if (!open_) return Key();
  // For the root this begins with a backslash, which NormalizePath drops. `sub` may name several
  // levels, and an empty `sub` opens this same key.
  return Open(hive_, path_ + L"\\" + std::wstring(sub));
}

Key Key::CreateSub(std::wstring_view sub) const {
  if (!open_) return Key();
  return Create(hive_, path_ + L"\\" + std::wstring(sub));
}

int32_t DeleteTree(Hive hive, std::wstring_view path) {
  std::wstring normal;
  // The hive root cannot be deleted: a path without any component is refused as an invalid
  // parameter.
  if (!NormalizePath(path, normal) || normal.empty()) return kInvalidParameter;
  bool found = false;
  const bool ok = ModifyHive(hive, [&](HiveDoc& doc) { return found = doc.DeleteTree(normal); });
  if (!ok) return kAccessDenied;
  return found ? kSuccess : kFileNotFound;
}

std::wstring ExportKey(Hive hive, std::wstring_view path) {
  std::wstring normal;
  if (!NormalizePath(path, normal)) return {};
  const auto doc = Load(hive);
  if (!doc) return {};
  return ExportFrom(*doc, hive, normal);
}

// Parses everything first, then changes each hive named in the text in a single ModifyHive call
// with its operations in text order. The hives are handled separately, so a failure in one does
// not undo the others.
int ImportText(std::wstring_view text) {
  std::vector<Op> ops;
  int bad = ParseText(text, ops);
  for (const auto& info : kHives) {
    const bool any = std::any_of(ops.begin(), ops.end(), [&](const Op& op) { return op.hive == info.hive; });
    if (!any) continue;
    const bool ok = ModifyHive(info.hive, [&](HiveDoc& doc) {
      for (const auto& op : ops) {
        if (op.hive == info.hive) Apply(doc, op);
      }
      return true;
    });
    if (!ok) {
      // Each operation stands for one entry of the text, so when a hive cannot be changed all of
      // its entries count as bad: three operations add 3.
      for (const auto& op : ops) bad += op.hive == info.hive ? 1 : 0;
    }
  }
  return bad;
}

// ---- KeyWatcher -------------------------------------------------------------

struct KeyWatcher::State {
  Hive hive;
  std::wstring path;
  std::filesystem::path folder;
  int fd = -1;
  int watch = -1;
  std::wstring last;

  ~State() {
    // Closing the inotify descriptor also removes its watches.
    if (fd >= 0) ::close(fd);
  }
  // Watches the folder when it exists (it is made once by the constructor; a
  // folder removed later is watched again only when someone makes it again).
  void EnsureWatch() {
    if (fd < 0 || watch >= 0) return;
    // The folder is watched rather than the hive file because writes replace the file, and a watch
    // on the file would stay with the old one. Other hives in the folder raise events too;
    // comparing snapshots sorts those out. On failure `watch` stays -1 and the next call tries
    // again.
    watch = ::inotify_add_watch(fd, folder.c_str(),
                                IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE |
                                    IN_DELETE_SELF | IN_MOVE_SELF);
  }
  // The subtree as text; a missing key and an unreadable hive have their own marks.
  std::wstring Snapshot() const {
    const auto doc = Load(hive);
    if (!doc) return L"<unreadable>";
    if (doc->Find(path) == nullptr) return L"<missing>";
    return L"<key>" + ExportFrom(*doc, hive, path);
  }
  // Empties the event queue; events left in it would make the next poll return at once. The
  // descriptor is non-blocking, so read fails when nothing is left and ends the loop.
  void Drain() {
    alignas(struct inotify_event) char buffer[4096];
    while (true) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t off = 0; off < n;) {
        const auto* ev = reinterpret_cast<const struct inotify_event*>(buffer + off);
        if (ev->mask & IN_IGNORED) watch = -1;  // the folder went away
        // Events vary in size: the fixed header is followed by `len` bytes of name.
        off += static_cast<ssize_t>(sizeof(struct inotify_event) + ev->len);
      }
    }
  }
};

KeyWatcher::KeyWatcher(Hive hive, std::wstring_view path) : state_(std::make_unique<State>()) {
  state_->hive = hive;
  NormalizePath(path, state_->path);
  state_->folder = HiveFile(hive).parent_path();
  state_->fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  std::error_code ec;
  // The folder must exist before it can be watched. The error_code overload does not throw; if the
  // folder cannot be made, the watch fails and IsValid returns false. The snapshot then becomes
  // the baseline for the first Wait.
  std::filesystem::create_directories(state_->folder, ec);
  state_->EnsureWatch();
  state_->last = state_->Snapshot();
}

KeyWatcher::~KeyWatcher() = default;

// Can turn false when the folder goes away and true again after a later EnsureWatch. Wait needs
// only the descriptor and keeps comparing without a watch.
bool KeyWatcher::IsValid() const { return state_ && state_->fd >= 0 && state_->watch >= 0; }

bool KeyWatcher::Wait(uint32_t timeoutMs) {
  if (!state_ || state_->fd < 0) return false;
  // The subtree is compared when the folder reports a change, and without an
  // event once every few seconds, so a lost watch (the folder removed and
  // made again) cannot hide a change for long.
  constexpr uint64_t kRecheckRealMs = 5000;
  const uint64_t start = TickMs();
  while (true) {
    // The watch is set before the snapshot is taken, so a change that falls between the snapshot
    // and poll is already queued and wakes poll at once.
    state_->EnsureWatch();
    std::wstring now = state_->Snapshot();
    // Compared before the timeout is checked, so a timeout of 0 still reports an earlier change,
    // and a change during the last sleep is not lost.
    if (now != state_->last) {
      state_->last = std::move(now);
      return true;
    }
    uint64_t realWait = kRecheckRealMs;
    if (timeoutMs != UINT32_MAX) {
      // Elapsed time is in program milliseconds and poll needs real ones, hence ScaledMs. If both
      // run alike, a timeout of 12000 without events sleeps 5000, 5000 and 2000.
      const uint64_t elapsed = TickMs() - start;
      if (elapsed >= timeoutMs) return false;
      realWait = std::min(realWait, ScaledMs(timeoutMs - elapsed));
    }
    struct pollfd p {};
    p.fd = state_->fd;
    p.events = POLLIN;
    // `realWait` is at most 5000, so the cast to int cannot overflow. A timeout or an interrupting
    // signal just starts another round, which works out the remaining time afresh.
    const int r = ::poll(&p, 1, static_cast<int>(realWait));
    if (r > 0) state_->Drain();
    if (r < 0 && errno != EINTR) return false;
  }
}

}  // namespace platform::registry
