// The registry over any hive file: whatever the bytes, reading never fails; a
// change (a value set, added or deleted, a key created or deleted) changes
// exactly what was asked, every other key and value reads back as before, and
// saving once more after undoing a second change gives the same bytes.
// Input: one byte for the change, two to choose its key and value, then the file.
#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace {

namespace reg = platform::registry;

// Equality is exact on name, type and raw bytes, so a value that comes back with its name in
// another case counts as changed.
struct ValueSeen {
  std::wstring name;
  reg::ValueType type;
  std::vector<uint8_t> raw;
  bool operator==(const ValueSeen&) const = default;
};
// The lists compare element by element, so the order of sub-keys and values is checked too. path
// keeps the spelling as read, while the map key is upper-cased.
struct KeySeen {
  std::wstring path;
  std::vector<std::wstring> subKeys;
  std::vector<ValueSeen> values;
  bool operator==(const KeySeen&) const = default;
};
using Model = std::map<std::wstring, KeySeen>;  // by upper-case path

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string Bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void Store(const std::filesystem::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The hive root has the empty path, so its children get no leading backslash.
std::wstring Join(const std::wstring& path, const std::wstring& name) { return path.empty() ? name : path + L"\\" + name; }

// Depth-first: a key's entry is stored once its sub-keys have been walked.
void Walk(const reg::Key& key, Model& model) {
  KeySeen seen;
  seen.path = key.path();
  seen.subKeys = key.SubKeys();
  for (const auto& name : key.ValueNames()) {
    reg::Value value;
    fuzz::Require(key.Query(name, value) == reg::kSuccess, "a listed value can be read");
    seen.values.push_back({name, value.type, value.RawData()});
  }
  for (const auto& sub : seen.subKeys) {
    const reg::Key child = key.OpenSub(sub);
    fuzz::Require(child.IsOpen(), "a listed sub-key can be opened");
    Walk(child, model);
  }
  // std::move is just a cast here. The move happens in the assignment, after seen.path has been
  // read for the map key.
  model[platform::ToUpper(seen.path)] = std::move(seen);
}

Model Seen() {
  Model model;
  const reg::Key root = reg::Key::Open(reg::Hive::LocalMachine, L"");
  if (root.IsOpen()) Walk(root, model);
  return model;
}

// Matches without regard to case and gives end() when nothing matches. The key is taken non-const
// so that callers can edit or erase through the iterator.
auto FindValue(KeySeen& key, std::wstring_view name) {
  return std::find_if(key.values.begin(), key.values.end(),
                      [&](const ValueSeen& v) { return platform::EqualsNoCase(v.name, name); });
}

void ModelDeleteTree(Model& model, const std::wstring& path) {
  const std::wstring upper = platform::ToUpper(path);
  std::erase_if(model, [&](const auto& entry) {
    // The added backslash keeps siblings with a common prefix: deleting A\B takes A\B\C along but
    // leaves A\BC.
    return entry.first == upper || entry.first.starts_with(upper + L"\\");
  });
  const size_t slash = path.rfind(L'\\');
  const std::wstring parent = slash == std::wstring::npos ? L"" : path.substr(0, slash);
  // The parent's entry outlives the erase above, since its path is shorter than the deleted one.
  auto& siblings = model[platform::ToUpper(parent)].subKeys;
  std::erase_if(siblings, [&](const std::wstring& s) { return platform::EqualsNoCase(Join(parent, s), path); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path file = fuzz::ScratchRoot() / "registry" / "HKLM.reg";
  static const bool folder = std::filesystem::create_directories(file.parent_path());
  (void)folder;
  fuzz::Input input(data, size);
  // 0 and 1 set a value, 2 creates a sub-key, 3 deletes a value, 4 deletes a key with its tree; a
  // byte of 7 gives 2.
  const uint8_t change = input.Byte() % 5;
  const uint8_t keyChoice = input.Byte();
  const uint8_t valueChoice = input.Byte();
  Store(file, input.Rest());

  Model model = Seen();
  if (model.empty()) return 0;  // the hive root always exists; nothing read means nothing to change
  auto chosen = std::next(model.begin(), static_cast<std::ptrdiff_t>(keyChoice % model.size()));
  // A copy, not a reference: ModelDeleteTree erases the entry this comes from while still using
  // the path.
  const std::wstring path = chosen->second.path;
  std::wstring valueName = L"FuzzValue";
  // Change 1 keeps the fixed name, which adds a value unless the key already holds one so named.
  if (!chosen->second.values.empty() && change != 1) {
    valueName = chosen->second.values[valueChoice % chosen->second.values.size()].name;
  }
  const std::wstring subName = L"Fuzz Key";
  const reg::Value value = reg::Value::String(L"fuzz value");
  const reg::Value second = reg::Value::DWord(7);

  const std::string before = Bytes(file);
  reg::Key key = reg::Key::Open(reg::Hive::LocalMachine, path);
  fuzz::Require(key.IsOpen(), "a key that was read can be opened");
  bool done = false;
  switch (change) {
    case 0:
    case 1: {
      // Storing the value a key already holds leaves the file alone.
      const auto held = FindValue(chosen->second, valueName);
      const bool same = held != chosen->second.values.end() && held->type == value.type && held->raw == value.RawData();
      // With an equal value held, Set is not called and the run ends at the unchanged-file check.
      done = !same && key.Set(valueName, value) == reg::kSuccess;
      if (done) {
        const auto it = FindValue(chosen->second, valueName);
        // An existing value keeps its stored spelling: setting FuzzValue over FUZZVALUE must read
        // back as FUZZVALUE. A new one is expected last in the list.
        const ValueSeen seen{it == chosen->second.values.end() ? valueName : it->name, value.type, value.RawData()};
        if (it == chosen->second.values.end()) {
          chosen->second.values.push_back(seen);
        } else {
          *it = seen;
        }
      }
      break;
    }
    case 2: {
      const bool existed = key.OpenSub(subName).IsOpen();
      // A sub-key already there counts as no change; otherwise the model would list it twice.
      done = !existed && key.CreateSub(subName).IsOpen();
      if (done) {
        const std::wstring subPath = Join(path, subName);
        chosen->second.subKeys.push_back(subName);
        model[platform::ToUpper(subPath)] = KeySeen{subPath, {}, {}};
      }
      break;
    }
    case 3:
      done = key.DeleteValue(valueName) == reg::kSuccess;
      // Erasing end() is undefined, so this relies on a successful deletion having hit a value
      // that the walk listed.
      if (done) chosen->second.values.erase(FindValue(chosen->second, valueName));
      break;
    case 4:
      // The empty path is the hive root, which is not deleted.
      done = !path.empty() && reg::DeleteTree(reg::Hive::LocalMachine, path) == reg::kSuccess;
      if (done) ModelDeleteTree(model, path);
      break;
  }
  const std::string saved = Bytes(file);
  if (!done) {
    fuzz::Require(saved == before, "a change that was not made leaves the file alone");
    return 0;
  }
  fuzz::Require(Seen() == model, "a rewrite keeps every key and value it did not change");

  // A second change, undone: the file comes back byte for byte.
  bool undone = false;
  switch (change) {
    case 0:
    case 1:
      // second differs from value in type, so each call really changes the key instead of storing
      // what it holds.
      undone = key.Set(valueName, second) == reg::kSuccess && key.Set(valueName, value) == reg::kSuccess;
      break;
    case 2:
      undone = reg::DeleteTree(reg::Hive::LocalMachine, Join(path, subName)) == reg::kSuccess &&
               key.CreateSub(subName).IsOpen();
      break;
    case 3:
      undone = key.Set(valueName, second) == reg::kSuccess && key.DeleteValue(valueName) == reg::kSuccess;
      break;
    case 4:
      // Works by path because key was opened before its key was deleted. The parent is still
      // there, so one empty key is made and removed.
      undone = reg::Key::Create(reg::Hive::LocalMachine, path).IsOpen() &&
               reg::DeleteTree(reg::Hive::LocalMachine, path) == reg::kSuccess;
      break;
  }
  // If either half of the second change failed, the bytes are not compared.
  if (undone) fuzz::Require(Bytes(file) == saved, "a second save gives the same bytes");
  return 0;
}
