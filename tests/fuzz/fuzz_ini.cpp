// The INI engine over any file: whatever the bytes, reading never fails and a
// write, a key's or a section's deletion changes exactly what was asked (every
// other section and key reads back as before), and saving once more after
// undoing a second change gives the same bytes.
// Input: one byte for the change, two to choose its section and key, then the file.
#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/ini.h"
#include "platform/text.h"

namespace {

namespace ini = platform::ini;
using Pairs = std::vector<std::pair<std::wstring, std::wstring>>;
using Model = std::vector<std::pair<std::wstring, Pairs>>;

std::string Bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void Store(const std::filesystem::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Everything a reader sees, read afresh from the file.
Model Seen(const std::filesystem::path& file) {
  ini::ClearCache();
  Model model;
  for (const auto& section : ini::Sections(file)) {
    model.emplace_back(section, ini::SectionPairs(file, section));
    for (const auto& [key, value] : model.back().second) {
      fuzz::Require(ini::Read(file, section, key) == value, "Read agrees with SectionPairs");
    }
  }
  return model;
}

template <class List>
auto FindName(List& list, std::wstring_view name) {
  return std::find_if(list.begin(), list.end(), [&](const auto& entry) { return platform::EqualsNoCase(entry.first, name); });
}

void ModelWrite(Model& model, const std::wstring& section, const std::wstring& key, const std::wstring& value) {
  auto s = FindName(model, section);
  if (s == model.end()) {
    model.emplace_back(section, Pairs{{key, value}});
    return;
  }
  auto k = FindName(s->second, key);
  if (k == s->second.end()) {
    s->second.emplace_back(key, value);
  } else {
    k->second = value;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path file = fuzz::ScratchRoot() / "fuzz.ini";
  fuzz::Input input(data, size);
  const uint8_t change = input.Byte() % 5;
  const uint8_t sectionChoice = input.Byte();
  const uint8_t keyChoice = input.Byte();
  Store(file, input.Rest());

  Model model = Seen(file);
  std::wstring section = L"Fuzz Section";
  std::wstring key = L"FuzzKey";
  if (!model.empty() && change != 2) {
    const auto& [name, pairs] = model[sectionChoice % model.size()];
    section = name;
    if (!pairs.empty() && change != 1) key = pairs[keyChoice % pairs.size()].first;
  }
  const std::wstring value = L"fuzz value";

  const std::string before = Bytes(file);
  bool done = false;
  switch (change) {
    case 0:
    case 1:
    case 2:
      done = ini::Write(file, section, key, value);
      if (done) ModelWrite(model, section, key, value);
      break;
    case 3: {
      // Deleting what is not there succeeds and leaves the file alone.
      const auto s = FindName(model, section);
      const bool present = s != model.end() && FindName(s->second, key) != s->second.end();
      done = ini::DeleteKey(file, section, key);
      fuzz::Require(done || !present, "a key that is there can be deleted");
      if (present && done) s->second.erase(FindName(s->second, key));
      break;
    }
    case 4: {
      const auto s = FindName(model, section);
      done = ini::DeleteSection(file, section);
      fuzz::Require(done || s == model.end(), "a section that is there can be deleted");
      if (s != model.end() && done) model.erase(s);
      break;
    }
  }
  const std::string after = Bytes(file);
  if (!done || after == before) {
    // Nothing was changed: a refused write, a value stored again, a deletion
    // of what is not there.
    fuzz::Require(after == before, "a change that was not made leaves the file alone");
    fuzz::Require(Seen(file) == model, "a change that was not made leaves every key as it was");
    return 0;
  }
  fuzz::Require(Seen(file) == model, "a rewrite keeps every section and key it did not change");

  // A second change, undone: the file comes back byte for byte.
  const std::string& saved = after;
  ini::ClearCache();
  bool undone = false;
  switch (change) {
    case 0:
    case 1:
    case 2:
      undone = ini::Write(file, section, key, L"second") && ini::Write(file, section, key, value);
      break;
    case 3:
      undone = ini::Write(file, section, key, L"second") && ini::DeleteKey(file, section, key);
      break;
    case 4:
      undone = ini::Write(file, section, key, L"second") && ini::DeleteSection(file, section);
      break;
  }
  if (undone) fuzz::Require(Bytes(file) == saved, "a second save gives the same bytes");
  return 0;
}
