// The INI engine. A file is parsed into sections of lines; lines that are not
// sections or key=value pairs (comments, blanks, garbage) are kept byte for
// byte, and so are sections that a write does not touch, so a rewrite changes
// only what was asked. Look-ups go through case-blind hash indexes of the
// parsed file, which the cache keeps until the file changes on disk. Parsed
// lines and sections are shared between a cached file and the copy a write
// makes, so a write copies pointers, not text.
#include "platform/ini.h"

#include <algorithm>
#include <memory>

#include "platform/file_store_internal.h"
#include "platform/text.h"

namespace platform::ini {

namespace {

uint64_t HashNoCase(std::wstring_view s) {
  uint64_t h = 1469598103934665603ull;  // FNV-1a over the folded characters
  for (wchar_t c : s) {
    h ^= static_cast<uint32_t>(ToUpperChar(c));
    h *= 1099511628211ull;
  }
  return h;
}

// Positions in a list of named entries, found by name case-blind; only the
// first entry of each name is indexed (later ones are shadowed, as in the
// private-profile look-up). `nameOf` maps a position to its name. The entries
// are kept sorted by (hash, position): a look-up is a binary search over
// integers and one name comparison.
class NameIndex {
 public:
  template <class NameOf, class Include>
  void Build(size_t count, NameOf nameOf, Include include) {
    entries_.clear();
    for (size_t i = 0; i < count; ++i) {
      if (include(i)) entries_.push_back(Entry{HashNoCase(nameOf(i)), i});
    }
    std::sort(entries_.begin(), entries_.end());
    // Drop later entries of a name already indexed (same hash, equal name).
    std::vector<Entry> kept;
    kept.reserve(entries_.size());
    for (size_t i = 0; i < entries_.size(); ++i) {
      bool shadowed = false;
      for (size_t j = kept.size(); j > 0 && kept[j - 1].hash == entries_[i].hash && !shadowed; --j) {
        shadowed = EqualsNoCase(nameOf(kept[j - 1].pos), nameOf(entries_[i].pos));
      }
      if (!shadowed) kept.push_back(entries_[i]);
    }
    entries_ = std::move(kept);
  }

  template <class NameOf>
  std::optional<size_t> Find(std::wstring_view name, NameOf nameOf) const {
    const uint64_t h = HashNoCase(name);
    auto it = std::lower_bound(entries_.begin(), entries_.end(), Entry{h, 0});
    for (; it != entries_.end() && it->hash == h; ++it) {
      if (EqualsNoCase(nameOf(it->pos), name)) return it->pos;
    }
    return std::nullopt;
  }

  // An entry was inserted at `position` (later positions move up by one).
  template <class NameOf>
  void Inserted(size_t position, NameOf nameOf) {
    for (auto& e : entries_) {
      if (e.pos >= position) ++e.pos;
    }
    const std::wstring_view name = nameOf(position);
    const uint64_t h = HashNoCase(name);
    auto it = std::lower_bound(entries_.begin(), entries_.end(), Entry{h, 0});
    for (; it != entries_.end() && it->hash == h; ++it) {
      if (!EqualsNoCase(nameOf(it->pos), name)) continue;
      if (it->pos < position) return;  // an earlier entry of the name stays first
      entries_.erase(it);
      break;
    }
    entries_.insert(std::upper_bound(entries_.begin(), entries_.end(), Entry{h, position}), Entry{h, position});
  }

 private:
  struct Entry {
    uint64_t hash;
    size_t pos;
    auto operator<=>(const Entry&) const = default;
  };
  std::vector<Entry> entries_;
};

struct Item {
  std::string raw;  // the line as stored, without its line end
  std::wstring key;  // set for key=value lines
  std::wstring value;
  bool isPair = false;
};
using ItemPtr = std::shared_ptr<const Item>;

struct Section {
  std::wstring name;
  std::string rawHeader;
  bool hasHeader = false;  // false only for the lines before the first section
  std::vector<ItemPtr> items;
  NameIndex keys;
  // The section as stored (header and lines with their line ends): a rewrite
  // joins these, so unchanged sections are written back as they were read.
  std::string text;

  auto KeyOf() const {
    return [this](size_t i) { return std::wstring_view(items[i]->key); };
  }
  void Reindex() {
    keys.Build(items.size(), KeyOf(), [this](size_t i) { return items[i]->isPair; });
  }
  std::optional<size_t> FindKey(std::wstring_view key) const { return keys.Find(key, KeyOf()); }
  void Render(std::string_view eol) {
    text.clear();
    if (hasHeader) {
      text += rawHeader;
      text += eol;
    }
    for (const auto& item : items) {
      text += item->raw;
      text += eol;
    }
  }
};

struct Document {
  std::vector<std::shared_ptr<Section>> sections;
  NameIndex sectionIndex;
  bool crlf = false;  // line ends and a UTF-8 BOM are written back as found
  bool bom = false;

  std::string_view Eol() const { return crlf ? "\r\n" : "\n"; }
  auto NameOf() const {
    return [this](size_t i) { return std::wstring_view(sections[i]->name); };
  }
  void Reindex() {
    sectionIndex.Build(sections.size(), NameOf(), [this](size_t i) { return sections[i]->hasHeader; });
  }
  std::optional<size_t> FindSection(std::wstring_view name) const { return sectionIndex.Find(name, NameOf()); }
  const Section* Find(std::wstring_view name) const {
    const auto i = FindSection(name);
    return i ? sections[*i].get() : nullptr;
  }
  // A private copy of one section, to change it without touching the cached document.
  Section& Own(size_t i) {
    sections[i] = std::make_shared<Section>(*sections[i]);
    sections[i]->items.reserve(sections[i]->items.size() + 1);
    return *sections[i];
  }
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsBlankW(wchar_t c) { return c == L' ' || c == L'\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::wstring_view Trim(std::wstring_view s) {
  while (!s.empty() && IsBlankW(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlankW(s.back())) s.remove_suffix(1);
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

// The structure characters are ASCII, and ASCII bytes never occur inside a
// UTF-8 sequence, so lines are split on the bytes and only names and values
// are decoded.
void Parse(std::string_view data, Document& doc) {
  std::string converted;
  if (data.starts_with("\xEF\xBB\xBF")) {
    data.remove_prefix(3);
    doc.bom = true;
  } else if (data.starts_with("\xFF\xFE") || data.starts_with("\xFE\xFF")) {
    converted = Utf16FileToUtf8(data.substr(2), data[0] == '\xFE');
    data = converted;
    // The file is written back as UTF-8. A text that itself starts with
    // U+FEFF would then read as a BOM and lose that character (and with it
    // the first line's meaning), so such a text is written after a BOM.
    doc.bom = data.starts_with("\xEF\xBB\xBF");
  }
  Section* current = nullptr;
  size_t currentStart = 0;
  auto open = [&](std::shared_ptr<Section> section, size_t start) {
    if (current != nullptr) current->text = std::string(data.substr(currentStart, start - currentStart));
    current = section.get();
    currentStart = start;
    doc.sections.push_back(std::move(section));
  };
  size_t pos = 0;
  while (pos < data.size()) {
    const size_t lineStart = pos;
    size_t end = data.find('\n', pos);
    if (end == std::string_view::npos) end = data.size();
    std::string_view raw = data.substr(pos, end - pos);
    pos = end + 1;
    if (!raw.empty() && raw.back() == '\r') {
      raw.remove_suffix(1);
      doc.crlf = true;
    }
    const std::string_view line = Trim(raw);

    if (!line.empty() && line.front() == '[') {
      const size_t close = line.find(']');
      if (close != std::string_view::npos) {
        auto section = std::make_shared<Section>();
        section->name = Utf8ToWide(Trim(line.substr(1, close - 1)));
        section->rawHeader = std::string(raw);
        section->hasHeader = true;
        open(std::move(section), lineStart);
        continue;
      }
    }
    if (current == nullptr) open(std::make_shared<Section>(), lineStart);
    auto item = std::make_shared<Item>();
    item->raw = std::string(raw);
    const bool comment = !line.empty() && (line.front() == ';' || line.front() == '#');
    const size_t eq = line.find('=');
    if (!comment && eq != std::string_view::npos) {
      const auto key = Trim(line.substr(0, eq));
      if (!key.empty()) {
        item->isPair = true;
        item->key = Utf8ToWide(key);
        item->value = Utf8ToWide(Trim(line.substr(eq + 1)));
      }
    }
    current->items.push_back(std::move(item));
  }
  if (current != nullptr) {
    current->text = std::string(data.substr(currentStart));
    // The last line may lack its line end. One that ends in a lone CR only
    // lacks the LF: another CR would become part of its text on the next read.
    std::string& text = current->text;
    if (!text.empty() && text.back() == '\r') {
      text += '\n';
    } else if (!text.empty() && text.back() != '\n') {
      text += doc.Eol();
    }
  }
  for (auto& section : doc.sections) section->Reindex();
  doc.Reindex();
}

std::string Serialize(const Document& doc) {
  size_t size = 3;
  for (const auto& section : doc.sections) size += section->text.size();
  std::string out;
  out.reserve(size);
  if (doc.bom) out = "\xEF\xBB\xBF";
  for (const auto& section : doc.sections) out += section->text;
  return out;
}

detail::DocumentCache<Document>& Cache() {
  static detail::Immortal<detail::DocumentCache<Document>> cache(Parse, Serialize);
  return cache.get();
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

ItemPtr MakePair(std::wstring_view key, std::wstring_view value) {
  auto item = std::make_shared<Item>();
  item->isPair = true;
  item->key = std::wstring(Trim(key));
  item->value = std::wstring(Trim(value));
  item->raw = WideToUtf8(item->key) + "=" + WideToUtf8(value);
  return item;
}

}  // namespace

std::optional<std::wstring> Read(const std::filesystem::path& file, std::wstring_view section,
                                 std::wstring_view key) {
  const auto doc = Cache().Get(file);
  if (!doc) return std::nullopt;
  const Section* s = doc->Find(Trim(section));
  if (s == nullptr) return std::nullopt;
  const auto at = s->FindKey(Trim(key));
  if (!at) return std::nullopt;
  return s->items[*at]->value;
}

namespace {

// One key set in `doc`: the section made when it is not there. False when the
// document already held the value.
bool SetIn(Document& doc, std::wstring_view section, std::wstring_view key, std::wstring_view value) {
  const auto si = doc.FindSection(section);
  if (!si) {
    auto added = std::make_shared<Section>();
    added->name = std::wstring(section);
    added->rawHeader = "[" + WideToUtf8(section) + "]";
    added->hasHeader = true;
    added->items.push_back(MakePair(key, value));
    added->Reindex();
    added->Render(doc.Eol());
    doc.sections.push_back(std::move(added));
    doc.sectionIndex.Inserted(doc.sections.size() - 1, doc.NameOf());
    return true;
  }
  const Section& current = *doc.sections[*si];
  if (const auto at = current.FindKey(Trim(key))) {
    const Item& old = *current.items[*at];
    auto replaced = MakePair(old.key, value);  // the stored spelling of the key stays
    if (replaced->raw == old.raw) return false;
    Section& s = doc.Own(*si);
    s.items[*at] = std::move(replaced);
    s.Render(doc.Eol());
    return true;
  }
  Section& s = doc.Own(*si);
  // A new key goes after the section's last pair, before trailing blanks.
  size_t at = 0;
  for (size_t i = 0; i < s.items.size(); ++i) {
    if (s.items[i]->isPair) at = i + 1;
  }
  s.items.insert(s.items.begin() + static_cast<std::ptrdiff_t>(at), MakePair(key, value));
  s.keys.Inserted(at, s.KeyOf());
  s.Render(doc.Eol());
  return true;
}

// One key deleted from `doc`. False when it was not there.
bool DeleteIn(Document& doc, std::wstring_view section, std::wstring_view key) {
  const auto si = doc.FindSection(section);
  if (!si || !doc.sections[*si]->FindKey(key)) return false;
  Section& s = doc.Own(*si);
  std::erase_if(s.items, [&](const ItemPtr& item) { return item->isPair && EqualsNoCase(item->key, key); });
  s.Reindex();
  s.Render(doc.Eol());
  return true;
}

}  // namespace

bool Write(const std::filesystem::path& file, std::wstring_view section, std::wstring_view key,
           std::wstring_view value) {
  section = Trim(section);
  if (!IsStorableSection(section) || !IsStorableKey(key) || HasLineBreak(value)) return false;
  return Cache().Modify(file, [&](Document& doc) { return SetIn(doc, section, key, value); });
}

bool DeleteKey(const std::filesystem::path& file, std::wstring_view section, std::wstring_view key) {
  section = Trim(section);
  key = Trim(key);
  return Cache().Modify(file, [&](Document& doc) { return DeleteIn(doc, section, key); });
}

bool WriteKeys(const std::filesystem::path& file, std::wstring_view section, const std::vector<KeyChange>& changes) {
  section = Trim(section);
  if (!IsStorableSection(section)) return false;
  for (const KeyChange& change : changes) {
    if (change.value && (!IsStorableKey(change.key) || HasLineBreak(*change.value))) return false;
  }
  return Cache().Modify(file, [&](Document& doc) {
    bool changed = false;
    for (const KeyChange& change : changes) {
      const std::wstring_view key = Trim(change.key);
      changed = (change.value ? SetIn(doc, section, key, *change.value) : DeleteIn(doc, section, key)) || changed;
    }
    return changed;
  });
}

bool DeleteSection(const std::filesystem::path& file, std::wstring_view section) {
  section = Trim(section);
  return Cache().Modify(file, [&](Document& doc) {
    if (!doc.FindSection(section)) return false;
    std::erase_if(doc.sections, [&](const std::shared_ptr<Section>& s) {
      return s->hasHeader && EqualsNoCase(s->name, section);
    });
    doc.Reindex();
    return true;
  });
}

std::vector<std::wstring> Sections(const std::filesystem::path& file) {
  std::vector<std::wstring> names;
  const auto doc = Cache().Get(file);
  if (!doc) return names;
  for (size_t i = 0; i < doc->sections.size(); ++i) {
    const auto& s = *doc->sections[i];
    if (!s.hasHeader) continue;
    if (doc->FindSection(s.name) == i) names.push_back(s.name);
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
    const Item& item = *s->items[i];
    if (item.isPair && s->FindKey(item.key) == i) pairs.emplace_back(item.key, item.value);
  }
  return pairs;
}

std::vector<std::wstring> Keys(const std::filesystem::path& file, std::wstring_view section) {
  std::vector<std::wstring> keys;
  for (auto& [key, value] : SectionPairs(file, section)) keys.push_back(std::move(key));
  return keys;
}

std::vector<LeftTemporary> RemoveLeftTemporaries(const std::filesystem::path& folder,
                                                 const std::vector<std::string>& records) {
  std::vector<LeftTemporary> found;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const std::string_view replaced = detail::ReplacedByTemporary(name);
    if (replaced.empty() || std::find(records.begin(), records.end(), replaced) == records.end()) continue;
    std::error_code typeError;
    if (!it->is_regular_file(typeError) || it->is_symlink(typeError)) continue;
    found.push_back({name, false});
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  for (LeftTemporary& left : found) {
    std::error_code removeError;
    left.removed = std::filesystem::remove(folder / left.name, removeError);
  }
  return found;
}

void ClearCache() { Cache().Clear(); }

}  // namespace platform::ini
