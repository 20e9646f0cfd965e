// The INI engine. A file is parsed into sections of lines; lines that are not
// sections or key=value pairs (comments, blanks, garbage) are kept byte for
// byte, and so are pairs that a write does not touch, so a rewrite changes only
// what was asked. Look-ups go through case-blind hash indexes of the parsed
// file, which the cache keeps until the file changes on disk.
#include "platform/ini.h"

#include <algorithm>

#include "platform/file_store_internal.h"
#include "platform/text.h"

namespace platform::ini {

namespace {

using detail::NoCaseMap;

struct Item {
  std::string raw;     // the line as stored, without its line end
  std::wstring key;    // set for key=value lines
  std::wstring value;
  bool isPair = false;
};

struct Section {
  std::wstring name;
  std::string rawHeader;
  bool hasHeader = false;  // false only for the lines before the first section
  std::vector<Item> items;
  NoCaseMap<size_t> keyIndex;  // first item of each key

  void Reindex() {
    keyIndex.clear();
    for (size_t i = 0; i < items.size(); ++i) {
      if (items[i].isPair) keyIndex.try_emplace(items[i].key, i);
    }
  }
};

struct Document {
  std::vector<Section> sections;
  NoCaseMap<size_t> sectionIndex;  // first section of each name
  bool crlf = false;

  void Reindex() {
    sectionIndex.clear();
    for (size_t i = 0; i < sections.size(); ++i) {
      if (sections[i].hasHeader) sectionIndex.try_emplace(sections[i].name, i);
    }
  }
  const Section* Find(std::wstring_view name) const {
    auto it = sectionIndex.find(name);
    return it == sectionIndex.end() ? nullptr : &sections[it->second];
  }
};

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

std::wstring_view Trim(std::wstring_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Files written by Windows tools may be UTF-16 with a BOM; they are read as
// their text and written back as UTF-8.
std::string Utf16FileToUtf8(std::string_view data, bool bigEndian) {
  std::u16string units;
  units.reserve(data.size() / 2);
  for (size_t i = 0; i + 1 < data.size(); i += 2) {
    const auto a = static_cast<unsigned char>(data[i]);
    const auto b = static_cast<unsigned char>(data[i + 1]);
    units.push_back(static_cast<char16_t>(bigEndian ? (a << 8 | b) : (b << 8 | a)));
  }
  return WideToUtf8(Utf16ToWide(units));
}

void Parse(std::string_view data, Document& doc) {
  std::string converted;
  if (data.starts_with("\xEF\xBB\xBF")) {
    data.remove_prefix(3);
  } else if (data.starts_with("\xFF\xFE") || data.starts_with("\xFE\xFF")) {
    converted = Utf16FileToUtf8(data.substr(2), data[0] == '\xFE');
    data = converted;
  }
  Section* current = nullptr;
  size_t pos = 0;
  while (pos < data.size()) {
    size_t end = data.find('\n', pos);
    if (end == std::string_view::npos) end = data.size();
    std::string_view raw = data.substr(pos, end - pos);
    pos = end + 1;
    if (!raw.empty() && raw.back() == '\r') {
      raw.remove_suffix(1);
      doc.crlf = true;
    }
    const std::wstring wide = Utf8ToWide(raw);
    const std::wstring_view line = Trim(wide);

    if (!line.empty() && line.front() == L'[') {
      const size_t close = line.find(L']');
      if (close != std::wstring_view::npos) {
        Section section;
        section.name = std::wstring(Trim(line.substr(1, close - 1)));
        section.rawHeader = std::string(raw);
        section.hasHeader = true;
        doc.sections.push_back(std::move(section));
        current = &doc.sections.back();
        continue;
      }
    }
    if (current == nullptr) {
      doc.sections.emplace_back();
      current = &doc.sections.back();
    }
    Item item;
    item.raw = std::string(raw);
    const bool comment = !line.empty() && (line.front() == L';' || line.front() == L'#');
    const size_t eq = line.find(L'=');
    if (!comment && eq != std::wstring_view::npos) {
      const auto key = Trim(line.substr(0, eq));
      if (!key.empty()) {
        item.isPair = true;
        item.key = std::wstring(key);
        item.value = std::wstring(Trim(line.substr(eq + 1)));
      }
    }
    current->items.push_back(std::move(item));
  }
  for (auto& section : doc.sections) section.Reindex();
  doc.Reindex();
}

std::string Serialize(const Document& doc) {
  const std::string_view eol = doc.crlf ? "\r\n" : "\n";
  std::string out;
  for (const auto& section : doc.sections) {
    if (section.hasHeader) {
      out += section.rawHeader;
      out += eol;
    }
    for (const auto& item : section.items) {
      out += item.raw;
      out += eol;
    }
  }
  return out;
}

detail::DocumentCache<Document>& Cache() {
  static detail::DocumentCache<Document> cache(Parse, Serialize);
  return cache;
}

bool HasLineBreak(std::wstring_view s) {
  return s.find_first_of(std::wstring_view(L"\r\n\0", 3)) != std::wstring_view::npos;
}

// Names and values that would change the shape of the file (a second line, a
// key that reads as a section or comment) are refused instead of written.
bool IsStorableSection(std::wstring_view s) { return !HasLineBreak(s) && s.find(L']') == std::wstring_view::npos; }
bool IsStorableKey(std::wstring_view key) {
  const auto k = Trim(key);
  return !k.empty() && !HasLineBreak(k) && k.find(L'=') == std::wstring_view::npos && k.front() != L'[' &&
         k.front() != L';' && k.front() != L'#';
}

Item MakePair(std::wstring_view key, std::wstring_view value) {
  Item item;
  item.isPair = true;
  item.key = std::wstring(Trim(key));
  item.value = std::wstring(Trim(value));
  item.raw = WideToUtf8(item.key) + "=" + WideToUtf8(value);
  return item;
}

}  // namespace

std::optional<std::wstring> Read(const std::filesystem::path& file, std::wstring_view section,
                                 std::wstring_view key) {
  const auto doc = Cache().Get(file);
  if (!doc) return std::nullopt;
  const Section* s = doc->Find(Trim(section));
  if (s == nullptr) return std::nullopt;
  auto it = s->keyIndex.find(Trim(key));
  if (it == s->keyIndex.end()) return std::nullopt;
  return s->items[it->second].value;
}

bool Write(const std::filesystem::path& file, std::wstring_view section, std::wstring_view key,
           std::wstring_view value) {
  section = Trim(section);
  if (!IsStorableSection(section) || !IsStorableKey(key) || HasLineBreak(value)) return false;
  return Cache().Modify(file, [&](Document& doc) {
    auto sit = doc.sectionIndex.find(section);
    if (sit == doc.sectionIndex.end()) {
      Section added;
      added.name = std::wstring(section);
      added.rawHeader = "[" + WideToUtf8(section) + "]";
      added.hasHeader = true;
      added.items.push_back(MakePair(key, value));
      added.Reindex();
      doc.sections.push_back(std::move(added));
      doc.sectionIndex.try_emplace(doc.sections.back().name, doc.sections.size() - 1);
      return true;
    }
    Section& s = doc.sections[sit->second];
    auto kit = s.keyIndex.find(Trim(key));
    if (kit != s.keyIndex.end()) {
      Item& item = s.items[kit->second];
      if (item.value == Trim(value) && item.raw == WideToUtf8(item.key) + "=" + WideToUtf8(value)) return false;
      const std::wstring keptKey = item.key;  // the stored spelling stays
      item = MakePair(keptKey, value);
      return true;
    }
    // A new key goes after the section's last pair, before trailing blanks.
    size_t at = 0;
    for (size_t i = 0; i < s.items.size(); ++i) {
      if (s.items[i].isPair) at = i + 1;
    }
    s.items.insert(s.items.begin() + static_cast<std::ptrdiff_t>(at), MakePair(key, value));
    s.Reindex();
    return true;
  });
}

bool DeleteKey(const std::filesystem::path& file, std::wstring_view section, std::wstring_view key) {
  section = Trim(section);
  key = Trim(key);
  return Cache().Modify(file, [&](Document& doc) {
    auto sit = doc.sectionIndex.find(section);
    if (sit == doc.sectionIndex.end()) return false;
    Section& s = doc.sections[sit->second];
    if (!s.keyIndex.contains(key)) return false;
    std::erase_if(s.items, [&](const Item& item) { return item.isPair && EqualsNoCase(item.key, key); });
    s.Reindex();
    return true;
  });
}

bool DeleteSection(const std::filesystem::path& file, std::wstring_view section) {
  section = Trim(section);
  return Cache().Modify(file, [&](Document& doc) {
    if (!doc.sectionIndex.contains(section)) return false;
    std::erase_if(doc.sections, [&](const Section& s) { return s.hasHeader && EqualsNoCase(s.name, section); });
    doc.Reindex();
    return true;
  });
}

std::vector<std::wstring> Sections(const std::filesystem::path& file) {
  std::vector<std::wstring> names;
  const auto doc = Cache().Get(file);
  if (!doc) return names;
  for (size_t i = 0; i < doc->sections.size(); ++i) {
    const auto& s = doc->sections[i];
    if (!s.hasHeader) continue;
    auto it = doc->sectionIndex.find(s.name);
    if (it != doc->sectionIndex.end() && it->second == i) names.push_back(s.name);
  }
  return names;
}

std::vector<std::pair<std::wstring, std::wstring>> SectionPairs(const std::filesystem::path& file,
                                                                std::wstring_view section) {
  std::vector<std::pair<std::wstring, std::wstring>> pairs;
  const auto doc = Cache().Get(file);
  if (!doc) return pairs;
  const Section* s = doc->Find(Trim(section));
  if (s == nullptr) return pairs;
  for (size_t i = 0; i < s->items.size(); ++i) {
    const auto& item = s->items[i];
    if (!item.isPair) continue;
    auto it = s->keyIndex.find(item.key);
    if (it != s->keyIndex.end() && it->second == i) pairs.emplace_back(item.key, item.value);
  }
  return pairs;
}

std::vector<std::wstring> Keys(const std::filesystem::path& file, std::wstring_view section) {
  std::vector<std::wstring> keys;
  for (auto& [key, value] : SectionPairs(file, section)) keys.push_back(std::move(key));
  return keys;
}

void ClearCache() { Cache().Clear(); }

}  // namespace platform::ini
