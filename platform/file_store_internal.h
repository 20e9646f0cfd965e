// Shared machinery of the file-backed stores (INI files, registry hives): whole
// file reads with the identity of what was read, atomic replacement, the lock
// file beside a store, case-blind hashing of names, and a cache of parsed
// documents that re-reads a file only when it changed on disk.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/immortal.h"
#include "platform/text.h"

namespace platform::detail {

// What identifies one version of a file on disk.
struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  int64_t mtimeNs = 0;
  int64_t ctimeNs = 0;
  bool operator==(const FileStamp&) const = default;
};

enum class FileState { Present, Missing, Unreadable };

// Files larger than this are not parsed (they read as unreadable, and are
// never replaced by a write).
inline constexpr size_t kMaxStoreFileBytes = 64u << 20;

FileState StampOf(const std::filesystem::path& file, FileStamp& stamp);
// Reads the whole file; `stamp` describes the very file that was read.
FileState ReadWholeFile(const std::filesystem::path& file, std::string& data, FileStamp& stamp);
// True when a later change of the file is bound to change its stamp: file time
// stamps are coarse, so a file modified within the current clock tick may be
// modified again without its mtime moving.
bool IsSettled(const FileStamp& stamp);
// Writes `data` to a temporary file beside `file` and renames it over `file`,
// keeping the old file's permission bits. Creates the folder when missing.
// The temporary file is named by TemporaryFileName; only a process killed
// between its creation and the rename leaves one behind.
bool WriteFileAtomic(const std::filesystem::path& file, std::string_view data);
// The temporary file of WriteFileAtomic's `count`-th replace in process `pid`
// for `file` (a name or a path): "<file>.tmp.<pid>.<count>", the figures in
// decimal as std::to_string writes them.
std::string TemporaryFileName(std::string_view file, pid_t pid, uint64_t count);
// The name of the file that a temporary file named `name` (a name in a folder,
// not a path) was written for, when `name` is spelled exactly as
// TemporaryFileName spells one (no sign, no leading zero, figures in range of
// their types); empty otherwise.
std::string_view ReplacedByTemporary(std::string_view name);

// flock on "<file>.lock", held for the object's life.
class StoreFileLock {
 public:
  explicit StoreFileLock(const std::filesystem::path& file);
  ~StoreFileLock();
  StoreFileLock(const StoreFileLock&) = delete;
  StoreFileLock& operator=(const StoreFileLock&) = delete;
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Case-blind hashing and equality for maps keyed by names.
struct NoCaseHash {
  using is_transparent = void;
  size_t operator()(std::wstring_view s) const noexcept {
    uint64_t h = 1469598103934665603ull;  // FNV-1a over folded characters
    for (wchar_t c : s) {
      h ^= static_cast<uint32_t>(ToUpperChar(c));
      h *= 1099511628211ull;
    }
    return static_cast<size_t>(h);
  }
};
struct NoCaseEqual {
  using is_transparent = void;
  bool operator()(std::wstring_view a, std::wstring_view b) const noexcept { return EqualsNoCase(a, b); }
};
template <class V>
using NoCaseMap = std::unordered_map<std::wstring, V, NoCaseHash, NoCaseEqual>;

// Change notification for cached files, so that a cached file known to be
// unchanged is answered without a stat(). One inotify instance per process
// watches the folder of each registered file (for events naming the file) and
// every folder above it (for the folder itself being moved or deleted). Events
// are queued by the kernel before the changing call returns, so draining the
// queue before answering from the cache misses nothing that happened before.
struct WatchedFile {
  std::atomic<uint64_t> changes{0};  // bumped by every event that may concern the file
  std::atomic<bool> watched{false};  // false until registered, and after a watch was lost
};

class FileWatch {
 public:
  static FileWatch& Instance();
  ~FileWatch();
  // Reads the pending events and bumps the files they concern.
  void Poll();
  // Registers `file` (whose folder must exist). False when it cannot be watched.
  bool Watch(const std::filesystem::path& file, const std::shared_ptr<WatchedFile>& target);

 private:
  friend class Immortal<FileWatch>;
  FileWatch();
  struct Folder;
  struct State;
  std::unique_ptr<State> state_;
};

// A cache of parsed documents, one per file path. `Doc` must be default
// constructible (the empty document of a missing file) and copyable.
template <class Doc>
class DocumentCache {
 public:
  using Parser = std::function<void(std::string_view data, Doc& doc)>;
  using Serializer = std::function<std::string(const Doc& doc)>;

  DocumentCache(Parser parse, Serializer serialize)
      : parse_(std::move(parse)), serialize_(std::move(serialize)) {}

  // The current document of `file`; nullptr when the file exists but cannot be
  // read. A missing file gives an empty document.
  std::shared_ptr<const Doc> Get(const std::filesystem::path& file) {
    auto entry = EntryFor(file);
    FileWatch::Instance().Poll();
    {
      std::lock_guard lock(entry->guard);
      if (entry->trusted && entry->watch->watched.load() && entry->watch->changes.load() == entry->trustedChanges) {
        return entry->doc;
      }
    }
    return Current(file, *entry);
  }

  // Read-modify-write under the in-process lock of the file and the flock
  // beside it. `change` returns false when it changed nothing (the file is
  // then left alone). False on failure to lock, read or write.
  bool Modify(const std::filesystem::path& file, const std::function<bool(Doc&)>& change) {
    auto entry = EntryFor(file);
    std::lock_guard writeLock(entry->write);
    StoreFileLock fileLock(file);
    if (!fileLock.Held()) return false;
    auto current = Current(file, *entry);
    if (!current) return false;
    auto next = std::make_shared<Doc>(*current);
    if (!change(*next)) return true;
    auto raw = std::make_shared<const std::string>(serialize_(*next));
    if (!WriteFileAtomic(file, *raw)) return false;
    FileStamp stamp;
    const bool present = StampOf(file, stamp) == FileState::Present;
    std::lock_guard stateLock(entry->guard);
    ++entry->generation;
    entry->doc = std::move(next);
    entry->raw = std::move(raw);
    entry->stamp = stamp;
    entry->fileState = present ? FileState::Present : FileState::Unreadable;
    entry->settled = present && IsSettled(stamp);
    entry->valid = present;
    entry->trusted = false;
    return true;
  }

  void Clear() {
    std::unique_lock lock(mapMutex_);
    map_.clear();
  }

 private:
  struct Entry {
    std::mutex write;  // serialises writers of this file in this process
    std::mutex guard;  // guards the fields below
    std::shared_ptr<const Doc> doc;
    std::shared_ptr<const std::string> raw;  // the bytes `doc` was made from
    FileStamp stamp;
    FileState fileState = FileState::Missing;
    bool settled = false;
    bool valid = false;
    uint64_t generation = 0;  // bumped by every store
    // Trusted: the file was found unchanged and settled while the watch's
    // change count was `trustedChanges`; as long as it still is, no stat.
    std::shared_ptr<WatchedFile> watch = std::make_shared<WatchedFile>();
    bool trusted = false;
    uint64_t trustedChanges = 0;
  };

  std::shared_ptr<Entry> EntryFor(const std::filesystem::path& file) {
    const std::string& key = file.native();
    {
      std::shared_lock lock(mapMutex_);
      auto it = map_.find(key);
      if (it != map_.end()) return it->second;
    }
    std::unique_lock lock(mapMutex_);
    auto& slot = map_[key];
    if (!slot) slot = std::make_shared<Entry>();
    return slot;
  }

  // Registers the file with the watch when it is not (yet, or any more).
  static void EnsureWatched(const std::filesystem::path& file, Entry& entry) {
    if (!entry.watch->watched.load()) FileWatch::Instance().Watch(file, entry.watch);
  }

  std::shared_ptr<const Doc> Current(const std::filesystem::path& file, Entry& entry) {
    // The change count is taken before the file is looked at: an event that
    // comes later moves it and withdraws the trust given below.
    const bool watchedBefore = entry.watch->watched.load();
    const uint64_t changes = entry.watch->changes.load();
    FileStamp stamp;
    const FileState now = StampOf(file, stamp);
    std::shared_ptr<const Doc> cachedDoc;
    std::shared_ptr<const std::string> cachedRaw;
    uint64_t generation;
    {
      std::lock_guard lock(entry.guard);
      generation = entry.generation;
      if (entry.valid && entry.fileState == now) {
        if (now == FileState::Missing) return entry.doc;
        if (now == FileState::Present && entry.settled && entry.stamp == stamp) {
          if (!entry.trusted && watchedBefore && entry.watch->watched.load()) {
            entry.trusted = true;
            entry.trustedChanges = changes;
          }
          return entry.doc;
        }
      }
      cachedDoc = entry.doc;
      cachedRaw = entry.raw;
    }
    // Changed, or too fresh to trust its stamp: read it again, and parse it
    // again only when the bytes differ from what the cached document was made of.
    if (now == FileState::Present) EnsureWatched(file, entry);
    auto data = std::make_shared<std::string>();
    FileStamp readStamp;
    const FileState read = ReadWholeFile(file, *data, readStamp);
    std::shared_ptr<const Doc> doc;
    std::shared_ptr<const std::string> raw;
    if (read == FileState::Present) {
      if (cachedDoc && cachedRaw && *cachedRaw == *data) {
        doc = std::move(cachedDoc);
        raw = std::move(cachedRaw);
      } else {
        auto parsed = std::make_shared<Doc>();
        parse_(*data, *parsed);
        doc = std::move(parsed);
        raw = std::move(data);
      }
    } else if (read == FileState::Missing) {
      doc = std::make_shared<const Doc>();
    }
    std::lock_guard lock(entry.guard);
    // A store made meanwhile (a write, or a reader that came later) is at
    // least as new as what this thread read: keep it.
    if (entry.generation != generation) return doc;
    ++entry.generation;
    entry.doc = doc;
    entry.raw = std::move(raw);
    entry.stamp = readStamp;
    entry.fileState = read;
    entry.settled = read == FileState::Present && IsSettled(readStamp);
    entry.valid = read != FileState::Unreadable;
    entry.trusted = entry.settled && entry.watch->watched.load();
    entry.trustedChanges = changes;
    return doc;
  }

  Parser parse_;
  Serializer serialize_;
  std::shared_mutex mapMutex_;
  std::unordered_map<std::string, std::shared_ptr<Entry>> map_;
};

}  // namespace platform::detail
