// File primitives of the stores: stamped reads, atomic replacement, lock files.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/clock.h"
#include "platform/file_store_internal.h"
#include "platform/unique_fd.h"

namespace platform::detail {

namespace {

// Margin past a file's mtime after which a later write must show a newer
// mtime (file time stamps follow the coarse clock; its tick is <= 10 ms).
constexpr int64_t kSettleMarginNs = 20'000'000;

FileStamp FromStat(const struct stat& st) {
  FileStamp s;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = st.st_size;
  s.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  s.ctimeNs = static_cast<int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  return s;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

FileState StampOf(const std::filesystem::path& file, FileStamp& stamp) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    return (errno == ENOENT || errno == ENOTDIR) ? FileState::Missing : FileState::Unreadable;
  }
  if (!S_ISREG(st.st_mode)) return FileState::Unreadable;
  stamp = FromStat(st);
  return FileState::Present;
}

FileState ReadWholeFile(const std::filesystem::path& file, std::string& data, FileStamp& stamp) {
  data.clear();
  // Non-blocking, so that a FIFO or device put where a store should be is
  // refused at once instead of waiting for a writer.
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.Get() < 0) return (errno == ENOENT || errno == ENOTDIR) ? FileState::Missing : FileState::Unreadable;
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return FileState::Unreadable;
  if (static_cast<uint64_t>(st.st_size) > kMaxStoreFileBytes) return FileState::Unreadable;
  stamp = FromStat(st);
  data.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (true) {
    if (got == data.size()) {
      // The file may have grown (an in-place writer); read on up to the cap.
      if (data.size() >= kMaxStoreFileBytes) return FileState::Unreadable;
      data.resize(data.size() + 4096);
    }
    const ssize_t n = ::read(fd.Get(), data.data() + got, data.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return FileState::Unreadable;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  data.resize(got);
  return FileState::Present;
}

bool IsSettled(const FileStamp& stamp) {
  const int64_t nowNs = FileTimeNowNs();
  return nowNs - stamp.mtimeNs >= kSettleMarginNs && nowNs - stamp.ctimeNs >= kSettleMarginNs;
}

namespace {

// What WriteFileAtomic puts between a file's name and the figures of its
// temporary file.
constexpr std::string_view kTemporaryMark = ".tmp";

// A figure of a temporary file's name, read with the type it was written
// from; no sign, as the writer writes none.
template <class Figure>
std::optional<Figure> ReadFigure(std::string_view text) {
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  Figure value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string TemporaryFileName(std::string_view file, pid_t pid, uint64_t count) {
  return std::string(file) + std::string(kTemporaryMark) + "." + std::to_string(pid) + "." + std::to_string(count);
}

std::string_view ReplacedByTemporary(std::string_view name) {
  // "<file>.tmp.<pid>.<count>", read from its end. A name is one only when
  // the writer would spell it so: its figures read back and written again
  // give the very name, which a sign, a leading zero or a figure out of range
  // does not.
  const size_t countDot = name.rfind('.');
  if (countDot == std::string_view::npos || countDot == 0) return {};
  const size_t pidDot = name.rfind('.', countDot - 1);
  if (pidDot == std::string_view::npos) return {};
  const auto pid = ReadFigure<pid_t>(name.substr(pidDot + 1, countDot - pidDot - 1));
  const auto count = ReadFigure<uint64_t>(name.substr(countDot + 1));
  std::string_view file = name.substr(0, pidDot);
  if (!pid || !count || !file.ends_with(kTemporaryMark)) return {};
  file.remove_suffix(kTemporaryMark.size());
  if (TemporaryFileName(file, *pid, *count) != name) return {};
  return file;
}

bool WriteFileAtomic(const std::filesystem::path& file, std::string_view data) {
  std::error_code ec;
  const auto folder = file.parent_path();
  if (!folder.empty()) std::filesystem::create_directories(folder, ec);

  static std::atomic<uint64_t> counter{0};
  const auto temp = TemporaryFileName(file.string(), ::getpid(), ++counter);

  mode_t mode = 0644;
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0) mode = st.st_mode & 07777;

  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (fd.Get() < 0) return false;
  const bool ok = WriteAll(fd.Get(), data) && ::fchmod(fd.Get(), mode) == 0;
  if (::close(fd.Release()) != 0 || !ok) {
    ::unlink(temp.c_str());
    return false;
  }
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

StoreFileLock::StoreFileLock(const std::filesystem::path& file) {
  std::error_code ec;
  const auto folder = file.parent_path();
  if (!folder.empty()) std::filesystem::create_directories(folder, ec);
  const auto lockFile = file.string() + ".lock";
  UniqueFd fd(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
  if (fd.Get() < 0) return;
  while (::flock(fd.Get(), LOCK_EX) != 0) {
    if (errno != EINTR) return;
  }
  fd_ = fd.Release();
}

StoreFileLock::~StoreFileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing drops the flock
}

// ---- FileWatch ---------------------------------------------------------------

namespace {

constexpr uint32_t kFolderEvents = IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE |
                                   IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr uint32_t kAncestorEvents = IN_DELETE_SELF | IN_MOVE_SELF;
constexpr uint32_t kSelfEvents = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

void Bump(const std::weak_ptr<WatchedFile>& weak, bool lost) {
  if (auto file = weak.lock()) {
    if (lost) file->watched.store(false);
    file->changes.fetch_add(1);
  }
}

template <class T>
void PruneExpired(std::vector<T>& list) {
  if constexpr (std::is_same_v<T, std::weak_ptr<WatchedFile>>) {
    std::erase_if(list, [](const auto& w) { return w.expired(); });
  } else {
    std::erase_if(list, [](const auto& p) { return p.second.expired(); });
  }
}

}  // namespace

struct FileWatch::Folder {
  std::vector<std::pair<std::string, std::weak_ptr<WatchedFile>>> children;  // files in the folder
  std::vector<std::weak_ptr<WatchedFile>> below;                              // files further down
};

struct FileWatch::State {
  std::mutex mutex;
  int fd = -1;
  std::unordered_map<int, Folder> folders;

  void BumpAll(const Folder& folder, bool lost) {
    for (const auto& [name, weak] : folder.children) Bump(weak, lost);
    for (const auto& weak : folder.below) Bump(weak, lost);
  }
};

FileWatch::FileWatch() : state_(std::make_unique<State>()) {
  state_->fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

FileWatch::~FileWatch() {
  if (state_->fd >= 0) ::close(state_->fd);
}

FileWatch& FileWatch::Instance() {
  static Immortal<FileWatch> watch;
  return watch.get();
}

void FileWatch::Poll() {
  State& st = *state_;
  if (st.fd < 0) return;
  std::lock_guard lock(st.mutex);
  alignas(struct inotify_event) char buffer[16384];
  while (true) {
    const ssize_t n = ::read(st.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    for (ssize_t off = 0; off < n;) {
      const auto* ev = reinterpret_cast<const struct inotify_event*>(buffer + off);
      off += static_cast<ssize_t>(sizeof(struct inotify_event) + ev->len);
      if (ev->mask & IN_Q_OVERFLOW) {  // events were lost: every file may have changed
        for (const auto& [wd, folder] : st.folders) st.BumpAll(folder, false);
        continue;
      }
      auto it = st.folders.find(ev->wd);
      if (it == st.folders.end()) continue;
      if (ev->mask & kSelfEvents) {
        // The folder went away or moved: its files must be looked up afresh
        // and watched again under their path.
        st.BumpAll(it->second, true);
        if (!(ev->mask & IN_IGNORED)) ::inotify_rm_watch(st.fd, ev->wd);
        st.folders.erase(it);
        continue;
      }
      if (ev->len == 0) continue;
      const std::string_view name(ev->name);
      for (const auto& [child, weak] : it->second.children) {
        if (child == name) Bump(weak, false);
      }
    }
  }
}

bool FileWatch::Watch(const std::filesystem::path& file, const std::shared_ptr<WatchedFile>& target) {
  State& st = *state_;
  if (st.fd < 0) return false;
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(file, ec).lexically_normal();
  if (ec || !absolute.has_filename()) return false;
  std::lock_guard lock(st.mutex);
  auto folder = absolute.parent_path();
  const int wd = ::inotify_add_watch(st.fd, folder.c_str(), IN_MASK_ADD | IN_ONLYDIR | kFolderEvents);
  if (wd < 0) return false;
  auto& children = st.folders[wd].children;
  PruneExpired(children);
  const std::string name = absolute.filename().string();
  const bool known = std::any_of(children.begin(), children.end(), [&](const auto& c) {
    return c.first == name && c.second.lock() == target;
  });
  if (!known) children.emplace_back(name, target);
  while (folder.has_relative_path()) {
    folder = folder.parent_path();
    const int up = ::inotify_add_watch(st.fd, folder.c_str(), IN_MASK_ADD | IN_ONLYDIR | kAncestorEvents);
    if (up < 0) return false;
    auto& below = st.folders[up].below;
    PruneExpired(below);
    if (std::none_of(below.begin(), below.end(), [&](const auto& w) { return w.lock() == target; })) {
      below.push_back(target);
    }
  }
  target->watched.store(true);
  return true;
}

}  // namespace platform::detail
