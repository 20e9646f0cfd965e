// Zip unpacking on libarchive, with the checks that keep every entry inside
// the destination folder.
#include "service/content/unpack.h"

#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/paths.h"
#include "platform/text.h"
#include "service/content/digest_check.h"
#include "service/host/constants.h"
#include "service/host/log.h"

namespace {

namespace fs = std::filesystem;

struct ReaderClose {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriterClose {
  void operator()(archive* a) const { archive_write_free(a); }
};
using Reader = std::unique_ptr<archive, ReaderClose>;
using Writer = std::unique_ptr<archive, WriterClose>;

Reader OpenZip(const fs::path& zip) {
  Reader reader(archive_read_new());
  if (!reader) return nullptr;
  archive_read_support_format_zip(reader.get());
  if (archive_read_open_filename(reader.get(), zip.c_str(), 64 * 1024) != ARCHIVE_OK) return nullptr;
  return reader;
}

void Refuse(const std::string& name, const char* why) {
  WriteLogString(kLogWarning, "[UnzipWithShell] entry refused (" + std::string(why) + "): " + name);
}

// The entry's path relative to the destination, with Windows separators
// turned into slashes; empty with `why` set when the entry must not be written.
std::string SafeRelativePath(const std::string& name, const char** why) {
  std::string path = name;
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  if (path.empty()) {
    *why = "empty name";
    return {};
  }
  if (path.front() == '/' || (path.size() >= 2 && path[1] == ':')) {
    *why = "absolute path";
    return {};
  }
  // Characters no Windows file name can hold: such a name could never come
  // from a real package, and a quote in it would break the installer's
  // command line.
  for (const char c : path) {
    if (static_cast<unsigned char>(c) < 0x20 || std::string_view("\"<>|*?:").find(c) != std::string_view::npos) {
      *why = "character not allowed in a file name";
      return {};
    }
  }
  std::string clean;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    if (part == "..") {
      *why = "path leaves the folder";
      return {};
    }
    if (!part.empty() && part != ".") {
      if (!clean.empty()) clean += '/';
      clean += part;
    }
    start = end + 1;
  }
  if (clean.empty()) *why = "empty name";
  return clean;
}

// Counts the entries, stopping once the limit is passed. -1: unreadable.
long long CountEntries(const fs::path& zip) {
  Reader reader = OpenZip(zip);
  if (!reader) return -1;
  long long count = 0;
  archive_entry* entry = nullptr;
  int status;
  while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK || status == ARCHIVE_WARN) {
    if (++count > static_cast<long long>(kMaxUnpackEntries)) break;
    archive_read_data_skip(reader.get());
  }
  if (status == ARCHIVE_FATAL && count == 0) return -1;
  return count;
}

bool HasExeSuffix(const std::string& name) {
  constexpr std::string_view kExe = ".exe";
  return name.size() >= kExe.size() &&
         platform::EqualsNoCase(std::string_view(name).substr(name.size() - kExe.size()), kExe);
}

// Copies the data of a regular entry to the writer and counts what it stored.
// Empty when every byte was stored and the data reached the size the entry's
// headers give; otherwise why not. The disk writer answers a failed write (a
// full disk, a file grown past its limit) with a warning and, at the entry's
// end, extends the file to its header size, as it does for data that ends
// early: a file is whole only by this count, never by the writer's word.
// `readerFailed` is set when the archive could not be read on past this data
// (it is cut).
std::string CopyData(archive* reader, archive* writer, archive_entry* entry, bool& readerFailed) {
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  la_int64_t stored = 0;
  for (;;) {
    const int status = archive_read_data_block(reader, &block, &size, &offset);
    if (status == ARCHIVE_EOF) break;
    // A warning on the data is a damaged entry (its CRC does not match).
    if (status != ARCHIVE_OK) {
      readerFailed = status == ARCHIVE_FATAL;
      return "damaged data";
    }
    const la_ssize_t wrote = archive_write_data_block(writer, block, size, offset);
    if (wrote != ARCHIVE_OK && wrote != static_cast<la_ssize_t>(size)) {
      const char* error = archive_error_string(writer);
      return "stored less than it was given (" + std::string(error != nullptr ? error : "write failed") + ")";
    }
    stored += static_cast<la_int64_t>(size);
  }
  if (archive_entry_size_is_set(entry) != 0 && stored < archive_entry_size(entry)) {
    return "its data ends at " + std::to_string(stored) + " of its " + std::to_string(archive_entry_size(entry)) +
           " bytes";
  }
  return {};
}

// What one unpack wrote into the destination, so that a failed unpack can
// take it all back: each folder it created (the highest one of a new branch,
// removed with everything below it) and each file it wrote into a folder that
// was already there (a file it replaced included).
class WrittenPaths {
 public:
  explicit WrittenPaths(fs::path destination) : destination_(std::move(destination)) {}

  // Called before the entry at `relative` is written. Nothing is noted below
  // a link already in the destination: no entry is written through one.
  void Note(const std::string& relative) {
    const fs::path parts(relative);
    fs::path at = destination_;
    fs::file_status status;
    for (auto part = parts.begin(); part != parts.end(); ++part) {
      at /= *part;
      std::error_code error;
      status = fs::symlink_status(at, error);
      if (!fs::exists(status)) {
        paths_.push_back(at);
        return;
      }
      if (std::next(part) != parts.end() && fs::is_symlink(status)) return;
    }
    if (!fs::is_directory(status)) paths_.push_back(at);
  }

  // Removes every path noted (a link itself, never what it points to); the
  // number of those that were there.
  size_t RemoveAll() const {
    size_t removed = 0;
    for (auto it = paths_.rbegin(); it != paths_.rend(); ++it) {
      std::error_code error;
      const uintmax_t count = fs::remove_all(*it, error);
      if (!error && count > 0) ++removed;
    }
    return removed;
  }

 private:
  const fs::path destination_;
  std::vector<fs::path> paths_;
};

// The unpack of `zip` into `target` failed: nothing it wrote stays.
void TakeBack(const WrittenPaths& written, const fs::path& zip, const fs::path& target) {
  const size_t removed = written.RemoveAll();
  WriteLogString(kLogWarning, "[UnzipWithShell] unpack of " + zip.string() + " failed; removed the " +
                                  std::to_string(removed) + " files and folders it wrote in " + target.string());
}

}  // namespace

bool UnzipWithShell(const std::wstring& zipPath, const std::wstring& destination) {
  const fs::path zip = platform::MapWindowsPath(zipPath);
  const fs::path target = platform::MapWindowsPath(destination);
  std::error_code error;
  if (zip == platform::MapWindowsPath(DownloadZipPath) && !IsVerifiedPackage(zipPath)) {
    WriteLog(kLogWarning, "[UnzipWithShell] the package did not pass its digest check; not unpacked");
    return false;
  }
  if (!fs::is_regular_file(zip, error)) {
    WriteLogString(kLogWarning, "[UnzipWithShell] no archive to unpack: " + zip.string());
    return false;
  }
  if (!fs::is_directory(target, error)) {
    WriteLogString(kLogWarning, "[UnzipWithShell] destination folder missing: " + target.string());
    return false;
  }

  const long long count = CountEntries(zip);
  if (count < 0) {
    WriteLogString(kLogWarning, "[UnzipWithShell] not a readable zip archive: " + zip.string());
    return false;
  }
  if (count < 1) {
    WriteLogString(kLogWarning, "[UnzipWithShell] nothing was unpacked from " + zip.string());
    return false;
  }
  if (count > static_cast<long long>(kMaxUnpackEntries)) {
    WriteLogString(kLogWarning,
                   "[UnzipWithShell] archive refused: more than " + std::to_string(kMaxUnpackEntries) + " entries");
    return false;
  }

  Reader reader = OpenZip(zip);
  Writer writer(archive_write_disk_new());
  if (!reader || !writer) return false;
  // Entry names were checked above and are written as absolute paths inside
  // the destination; libarchive still refuses to write through a link.
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                   ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  bool ok = true;
  // The first entry not stored whole ends the attempt: nothing after it is
  // written, and the take-back removes what was.
  bool stopped = false;
  bool readerFailed = false;
  size_t written = 0;
  WrittenPaths wrote(target);
  archive_entry* entry = nullptr;
  int status;
  while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK || status == ARCHIVE_WARN) {
    const char* rawName = archive_entry_pathname(entry);
    const std::string name = rawName != nullptr ? rawName : "";
    const char* why = nullptr;
    const std::string relative = SafeRelativePath(name, &why);
    const auto type = archive_entry_filetype(entry);
    if (why == nullptr && archive_entry_hardlink(entry) != nullptr) why = "link";
    if (why == nullptr && type != AE_IFREG && type != AE_IFDIR) why = type == AE_IFLNK ? "link" : "special file";
    if (why != nullptr) {
      Refuse(name, why);
      archive_read_data_skip(reader.get());
      continue;
    }
    const fs::path out = target / relative;
    wrote.Note(relative);
    archive_entry_set_pathname(entry, out.c_str());
    // No set-id bits and nothing writable by others, whatever the archive says.
    // Windows runs any file named ".exe", and an archive made there carries no
    // executable bit: such a file is made executable.
    mode_t perm = (archive_entry_perm(entry) | (type == AE_IFDIR ? 0700 : 0600)) & 0755;
    if (type == AE_IFREG && HasExeSuffix(relative)) perm = 0755;
    archive_entry_set_perm(entry, perm);
    if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN) {
      WriteLogString(kLogWarning, "[UnzipWithShell] cannot write " + name + ": " +
                                      (archive_error_string(writer.get()) ? archive_error_string(writer.get()) : ""));
      ok = false;
      stopped = true;
      break;
    }
    const std::string notWhole =
        type == AE_IFREG ? CopyData(reader.get(), writer.get(), entry, readerFailed) : std::string();
    // Nothing is padded: an entry not stored whole fails the attempt, and
    // the take-back removes what the writer's end made of it.
    if (!notWhole.empty()) WriteLogString(kLogWarning, "[UnzipWithShell] " + name + " not written whole: " + notWhole);
    if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN || !notWhole.empty()) {
      WriteLogString(kLogWarning, "[UnzipWithShell] cannot unpack " + name);
      ok = false;
      stopped = true;
      break;
    } else {
      ++written;
    }
  }
  // The reading stopped short of the archive's end (a cut or damaged header,
  // or an entry's data cut).
  if (stopped ? readerFailed : status != ARCHIVE_EOF) {
    WriteLogString(kLogWarning, "[UnzipWithShell] archive damaged: " + zip.string());
    ok = false;
  }
  if (archive_write_close(writer.get()) < ARCHIVE_WARN) ok = false;
  if (written == 0) {
    WriteLogString(kLogWarning, "[UnzipWithShell] nothing was unpacked from " + zip.string());
    ok = false;
  }
  if (!ok) TakeBack(wrote, zip, target);
  return ok;
}
