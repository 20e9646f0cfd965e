// Builds real zip files for the tests with libarchive's zip writer: regular
// files with their modes, folders, and symbolic links.
#pragma once
#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace ziptest {

struct Entry {
  Entry(std::string n, std::string c = "", mode_t t = AE_IFREG, unsigned m = 0644, std::string link = "")
      : name(std::move(n)), content(std::move(c)), type(t), mode(m), linkTarget(std::move(link)) {}
  std::string name;
  std::string content;        // regular files
  mode_t type = AE_IFREG;     // AE_IFREG, AE_IFDIR or AE_IFLNK
  unsigned mode = 0644;
  std::string linkTarget;     // AE_IFLNK
};

inline bool WriteZip(const std::filesystem::path& file, const std::vector<Entry>& entries) {
  std::filesystem::create_directories(file.parent_path());
  archive* zip = archive_write_new();
  archive_write_set_format_zip(zip);
  if (archive_write_open_filename(zip, file.c_str()) != ARCHIVE_OK) {
    archive_write_free(zip);
    return false;
  }
  bool ok = true;
  for (const Entry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, e.mode);
    if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.linkTarget.c_str());
    archive_entry_set_size(entry, e.type == AE_IFREG ? static_cast<la_int64_t>(e.content.size()) : 0);
    ok = ok && archive_write_header(zip, entry) == ARCHIVE_OK;
    if (e.type == AE_IFREG && !e.content.empty()) {
      ok = ok && archive_write_data(zip, e.content.data(), e.content.size()) ==
                     static_cast<la_ssize_t>(e.content.size());
    }
    archive_entry_free(entry);
  }
  ok = archive_write_close(zip) == ARCHIVE_OK && ok;
  archive_write_free(zip);
  return ok;
}

// `size` bytes of seeded noise: they do not compress, so an entry of them
// stands in the zip as it is, and a cut or a damaged byte lands where it is put.
inline std::string Noise(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string noise(size, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  return noise;
}

// Cuts `file` to `keep` (0..1) of its bytes, as an interrupted transfer leaves it.
inline bool CutFile(const std::filesystem::path& file, double keep) {
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(file, error);
  if (error) return false;
  std::filesystem::resize_file(file, static_cast<uintmax_t>(static_cast<double>(size) * keep), error);
  return !error;
}

}  // namespace ziptest
