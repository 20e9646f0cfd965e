// The INI engine with private-profile semantics: sections and keys matched
// case-blind with their case kept, order kept, blanks around names and values
// trimmed; a missing file or value gives the default; a write creates the file
// and the section. Files are UTF-8 (a BOM is accepted on read). Every write is
// atomic (temporary file + rename) under a per-file lock (in-process and flock),
// so concurrent writers never lose keys and readers never see half a file.
// Parsed files are cached and re-read only when the file changed on disk.
// Paths are Linux paths: map Windows paths with MapWindowsPath first.
// As in the private-profile look-up, the first section of a name and the first
// key of a name within it win; later repeats are kept in the file but shadowed.
// Lines that are neither sections nor pairs survive rewrites byte for byte.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::ini {

// The value, or nullopt when the file, section or key is missing.
std::optional<std::wstring> Read(const std::filesystem::path& file, std::wstring_view section,
                                 std::wstring_view key);
// Creates folder, file and section as needed; replaces an existing value.
// False on I/O failure, and for texts that would change the file's structure
// (line breaks or NUL anywhere, "]" in a section name, "=" in a key, a key
// starting with "[", ";" or "#", an empty key): those are never written.
bool Write(const std::filesystem::path& file, std::wstring_view section, std::wstring_view key,
           std::wstring_view value);
// Deletes one key / one whole section. True when the file is as asked afterwards.
bool DeleteKey(const std::filesystem::path& file, std::wstring_view section, std::wstring_view key);
bool DeleteSection(const std::filesystem::path& file, std::wstring_view section);

// One key of a section set to a value, or deleted (no value).
struct KeyChange {
  std::wstring key;
  std::optional<std::wstring> value;
};
// Every change to keys of one section in one replace of the file: a reader or
// a kill at any moment finds all of them or none. A key set creates the section
// as Write does; a delete of a key that is not there changes nothing. False,
// and nothing written, when one of the texts could not be stored (as Write) or
// on I/O failure.
bool WriteKeys(const std::filesystem::path& file, std::wstring_view section, const std::vector<KeyChange>& changes);

// Section names in file order; keys of one section in file order (complete lists).
std::vector<std::wstring> Sections(const std::filesystem::path& file);
std::vector<std::wstring> Keys(const std::filesystem::path& file, std::wstring_view section);
// Key/value pairs of one section in file order.
std::vector<std::pair<std::wstring, std::wstring>> SectionPairs(const std::filesystem::path& file,
                                                                std::wstring_view section);

// A temporary file of an INI file's replace found in a folder, by its name there.
struct LeftTemporary {
  std::string name;
  bool removed = false;
};
// Removes the temporary files that replaces of the INI files `records` (names
// of files in `folder`) left there when their process was killed between
// writing one and renaming it over its file: regular files named
// "<record>.tmp.<pid>.<count>" exactly as every write here spells them;
// nothing else in the folder is touched, not even such a name of another
// file. Returns each one found, in name order. A replace under way has such a
// file as well: for records only this process writes, before it writes one.
std::vector<LeftTemporary> RemoveLeftTemporaries(const std::filesystem::path& folder,
                                                 const std::vector<std::string>& records);

// Drops the cache (tests).
void ClearCache();

}  // namespace platform::ini
