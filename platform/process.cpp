// The process runner: posix_spawn (or fork/exec when the child must change its
// user) into a process group of its own, with nothing but descriptors 0 to 2.
#include "platform/process.h"

#include <elf.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include "platform/clock.h"
#include "platform/failure_log.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/unique_fd.h"

extern char** environ;

namespace platform::process {
namespace {

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// Signals whose disposition or mask a service may have changed; a child gets
// them back at their defaults, unblocked.
constexpr int kResetSignals[] = {SIGTERM, SIGPWR, SIGINT, SIGHUP, SIGPIPE, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2};

std::vector<std::string> BuildEnvironment(const SpawnOptions& options) {
  std::vector<std::string> env;
  if (!options.replaceEnvironment) {
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  }
  for (const std::string& add : options.environment) {
    const size_t eq = add.find('=');
    const std::string key = add.substr(0, eq == std::string::npos ? add.size() : eq + 1);
    std::erase_if(env, [&](const std::string& have) { return have.compare(0, key.size(), key) == 0; });
    env.push_back(add);
  }
  return env;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (std::string& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// The file named `name` (case-blind) in `folder`, or empty.
std::filesystem::path FindNoCase(const std::filesystem::path& folder, const std::wstring& name) {
  std::error_code ec;
  const std::filesystem::path exact = folder / WideToUtf8(name);
  if (std::filesystem::is_regular_file(exact, ec)) return exact;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (EqualsNoCase(Utf8ToWide(it->path().filename().string()), name) && it->is_regular_file(ec)) return it->path();
  }
  return {};
}

bool HasExtension(std::wstring_view name) {
  const size_t slash = name.find_last_of(L"\\/");
  const size_t dot = name.rfind(L'.');
  return dot != std::wstring_view::npos && (slash == std::wstring_view::npos || dot > slash);
}

// The child side of the fork path: only async-signal-safe calls from here on.
[[noreturn]] void ExecChild(const char* program, char* const* argv, char* const* envp, const SpawnOptions& o,
                            const char* workdir, const char* output, int errorPipe) {
  auto fail = [&]() {
    const int e = errno;
    ssize_t ignored = write(errorPipe, &e, sizeof e);
    (void)ignored;
    _exit(127);
  };
  setpgid(0, 0);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int s : kResetSignals) signal(s, SIG_DFL);
  if (o.nullInput) {
    const int in = open("/dev/null", O_RDONLY);
    if (in < 0 || dup2(in, 0) < 0) fail();
  }
  if (output) {
    const int out = open(output, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (out < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) fail();
  }
  if (workdir && chdir(workdir) != 0) fail();
  if (o.identity) {
    if (setgroups(o.identity->groups.size(), o.identity->groups.data()) != 0) fail();
    if (setgid(o.identity->gid) != 0) fail();
    if (setuid(o.identity->uid) != 0) fail();
  }
  // Everything but 0-2 goes; the error pipe is close-on-exec.
  if (errorPipe > 3) syscall(SYS_close_range, 3u, static_cast<unsigned>(errorPipe - 1), 0u);
  syscall(SYS_close_range, static_cast<unsigned>(errorPipe + 1), ~0u, 0u);
  execve(program, argv, envp);
  fail();
  _exit(127);
}

}  // namespace

std::vector<std::wstring> SplitCommandLine(std::wstring_view line) {
  std::vector<std::wstring> args;
  size_t i = 0;
  const size_t n = line.size();
  while (i < n && IsBlank(line[i])) ++i;
  if (i >= n) return args;
  // The program name: no escapes at all.
  std::wstring program;
  if (line[i] == L'"') {
    ++i;
    while (i < n && line[i] != L'"') program += line[i++];
    if (i < n) ++i;
  } else {
    while (i < n && !IsBlank(line[i])) program += line[i++];
  }
  args.push_back(std::move(program));
  while (true) {
    while (i < n && IsBlank(line[i])) ++i;
    if (i >= n) break;
    std::wstring arg;
    bool quoted = false;
    while (i < n && (quoted || !IsBlank(line[i]))) {
      if (line[i] == L'\\') {
        size_t count = 0;
        while (i < n && line[i] == L'\\') { ++count; ++i; }
        if (i < n && line[i] == L'"') {
          arg.append(count / 2, L'\\');
          if (count % 2 == 1) {
            arg += L'"';
            ++i;
          }
          // An even count leaves the quote to the quoting rule below.
        } else {
          arg.append(count, L'\\');
        }
      } else if (line[i] == L'"') {
        if (quoted && i + 1 < n && line[i + 1] == L'"') {
          arg += L'"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg += line[i++];
      }
    }
    args.push_back(std::move(arg));
  }
  return args;
}

std::wstring QuoteArgument(std::wstring_view argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring_view::npos) return std::wstring(argument);
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

std::filesystem::path ResolveProgram(std::wstring_view program) {
  if (program.empty()) return {};
  const bool bare = program.find_first_of(L"\\/:") == std::wstring_view::npos;
  std::vector<std::wstring> names{std::wstring(program)};
  if (!HasExtension(program)) names.push_back(std::wstring(program) + L".exe");
  std::error_code ec;
  for (const std::wstring& name : names) {
    if (bare) {
      std::filesystem::path found = FindNoCase(MapWindowsPath(std::wstring_view(L"C:\\Windows\\System32")), name);
      if (!found.empty()) return found;
    } else {
      std::filesystem::path mapped = MapWindowsPath(std::wstring_view(name));
      if (std::filesystem::is_regular_file(mapped, ec)) return mapped;
      std::filesystem::path found = FindNoCase(mapped.parent_path(), Utf8ToWide(mapped.filename().string()));
      if (!found.empty()) return found;
    }
  }
  return {};
}

namespace {

// The bytes the kernel reads to choose how a program starts; what lies past
// the file's end reads as zeros, as it does for the kernel.
constexpr size_t kHeaderBytes = 256;

// The start goes through at most this many interpreters past the program
// itself; one more interpreter line fails it with ELOOP. This is the kernel's
// limit: it starts a chain of five scripts ending in a binary, not one of six.
constexpr int kDeepestInterpreter = 5;

// This build's own kind of ELF file: only such a program starts.
using ElfHeader = std::conditional_t<sizeof(void*) == 8, Elf64_Ehdr, Elf32_Ehdr>;
using ElfProgramHeader = std::conditional_t<sizeof(void*) == 8, Elf64_Phdr, Elf32_Phdr>;
constexpr unsigned char kElfClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char kElfData = std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;
#if defined(__x86_64__)
constexpr uint16_t kElfMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr uint16_t kElfMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr uint16_t kElfMachine = EM_386;
#elif defined(__arm__)
constexpr uint16_t kElfMachine = EM_ARM;
#elif defined(__riscv)
constexpr uint16_t kElfMachine = EM_RISCV;
#else
#error "The start check needs this machine's ELF machine number."
#endif
// The most bytes of program headers the kernel reads.
constexpr size_t kMostProgramHeaderBytes = 65536;

// Whether this process may run the file at `path`: it is a regular file (a
// link followed) with an execute permission for us, on a mount that lets
// programs run; otherwise the errno value the start would give.
int RunPermissionError(const char* path) {
  struct stat info {};
  if (stat(path, &info) != 0) return errno;
  if (!S_ISREG(info.st_mode)) return EACCES;
  return faccessat(AT_FDCWD, path, X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

// Never waits: the file was a regular one a moment ago, and O_NONBLOCK keeps
// a FIFO put in its place from holding the thread.
UniqueFd OpenToRead(const char* path) { return UniqueFd(open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC)); }

// Reads `size` bytes at `offset`, fewer only where the file ends; -1 (errno
// set) on an error.
ssize_t ReadAt(int fd, void* buffer, size_t size, uint64_t offset) {
  if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) {
    errno = EINVAL;
    return -1;
  }
  size_t done = 0;
  while (done < size) {
    const ssize_t got = pread(fd, static_cast<char*>(buffer) + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

// Whether `header` is that of a program this machine loads, its program
// headers (read into `programs`) whole within the file. The kernel reads the
// machine field in its own byte order and width and leaves the class, byte
// order and version bytes alone; a header at odds with them is refused here
// all the same, as no tool writes one for a program that runs.
bool LoadableElf(int fd, const ElfHeader& header, std::vector<ElfProgramHeader>& programs) {
  const unsigned char* ident = header.e_ident;
  if (std::memcmp(ident, ELFMAG, SELFMAG) != 0 || ident[EI_CLASS] != kElfClass || ident[EI_DATA] != kElfData ||
      ident[EI_VERSION] != EV_CURRENT) {
    return false;
  }
  if ((header.e_type != ET_EXEC && header.e_type != ET_DYN) || header.e_machine != kElfMachine) return false;
  if (header.e_phentsize != sizeof(ElfProgramHeader)) return false;
  const size_t bytes = size_t{header.e_phnum} * sizeof(ElfProgramHeader);
  if (bytes == 0 || bytes > kMostProgramHeaderBytes) return false;
  programs.resize(header.e_phnum);
  return ReadAt(fd, programs.data(), bytes, header.e_phoff) == static_cast<ssize_t>(bytes);
}

// Why the loader a program names (its PT_INTERP) would fail its start, with
// the kernel's answers: ENOEXEC for a name it cannot take, EIO for a name or a
// loader header cut short, the loader's own open error, ELIBBAD for a loader
// this machine does not load.
int LoaderError(int fd, const std::vector<ElfProgramHeader>& programs) {
  const auto named = std::find_if(programs.begin(), programs.end(),
                                  [](const ElfProgramHeader& p) { return p.p_type == PT_INTERP; });
  if (named == programs.end()) return 0;
  if (named->p_filesz < 2 || named->p_filesz > PATH_MAX) return ENOEXEC;
  std::string path(named->p_filesz, '\0');
  const ssize_t got = ReadAt(fd, path.data(), path.size(), named->p_offset);
  if (got < 0) return errno;
  if (got != static_cast<ssize_t>(path.size())) return EIO;
  if (path.back() != '\0') return ENOEXEC;
  path.resize(std::strlen(path.c_str()));
  if (const int error = RunPermissionError(path.c_str())) return error;
  const UniqueFd loader = OpenToRead(path.c_str());
  if (!loader) return errno;
  ElfHeader header{};
  const ssize_t headerGot = ReadAt(loader.Get(), &header, sizeof header, 0);
  if (headerGot < 0) return errno;
  if (headerGot != static_cast<ssize_t>(sizeof header)) return EIO;
  std::vector<ElfProgramHeader> loaderPrograms;
  return LoadableElf(loader.Get(), header, loaderPrograms) ? 0 : ELIBBAD;
}

// The interpreter an interpreter line names, read as the kernel reads it: the
// line ends at the first line feed of the bytes read (none is looked for past
// a NUL); without one, the name must end within them, since a name cut short
// would be another file's. The name runs from after "#!" and any blanks to the
// next blank, tab or NUL, or the line's end; a carriage return is part of it.
// Nothing when the line names none.
std::optional<std::string> InterpreterPath(std::string_view head) {
  constexpr std::string_view kBlanks = " \t";
  constexpr std::string_view kNameEnds(" \t\0", 3);
  size_t end = head.substr(0, head.find('\0')).find('\n');
  if (end == std::string_view::npos) {
    const size_t first = head.find_first_not_of(kBlanks, 2);
    if (first == std::string_view::npos || head.find_first_of(kNameEnds, first) == std::string_view::npos) {
      return std::nullopt;
    }
    end = head.size() - 1;
  }
  while (kBlanks.find(head[end - 1]) != std::string_view::npos) --end;
  const size_t name = head.find_first_not_of(kBlanks, 2);
  if (name == std::string_view::npos || name >= end) return std::nullopt;
  return std::string(head.substr(name, std::min(head.find_first_of(kNameEnds, name), end) - name));
}

// StartError for a file the start reaches through `depth` interpreter lines.
int FileStartError(const std::string& path, int depth) {
  if (const int error = RunPermissionError(path.c_str())) return error;
  if (depth > kDeepestInterpreter) return ELOOP;
  const UniqueFd file = OpenToRead(path.c_str());
  if (!file) return errno;
  char head[kHeaderBytes] = {};
  const ssize_t got = ReadAt(file.Get(), head, sizeof head, 0);
  if (got < 0) return errno;
  if (std::memcmp(head, ELFMAG, SELFMAG) == 0) {
    ElfHeader header{};
    std::memcpy(&header, head, sizeof header);
    std::vector<ElfProgramHeader> programs;
    if (got < static_cast<ssize_t>(sizeof header) || !LoadableElf(file.Get(), header, programs)) return ENOEXEC;
    return LoaderError(file.Get(), programs);
  }
  if (head[0] != '#' || head[1] != '!') return ENOEXEC;
  const std::optional<std::string> interpreter = InterpreterPath(std::string_view(head, sizeof head));
  return interpreter ? FileStartError(*interpreter, depth + 1) : ENOEXEC;
}

}  // namespace

int StartError(const std::filesystem::path& program) {
  const std::string path = program.string();
  return path.empty() ? ENOENT : FileStartError(path, 0);
}

std::wstring ModuleFileName() {
  std::error_code ec;
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::string argv0;
  std::getline(cmdline, argv0, '\0');
  // Started by a Windows path (the runner and the service manager pass the
  // command line's program text as argv[0]).
  if (argv0.size() > 2 && argv0[1] == ':' && (argv0[2] == '\\' || argv0[2] == '/') &&
      std::filesystem::is_regular_file(MapWindowsPath(std::string_view(argv0)), ec)) {
    return Utf8ToWide(argv0);
  }
  if (argv0.find('/') != std::string::npos) {
    std::filesystem::path started(argv0);
    if (started.is_relative()) started = std::filesystem::current_path(ec) / started;
    started = started.lexically_normal();
    if (std::filesystem::is_regular_file(started, ec)) {
      std::wstring windows = ToWindowsPath(started);
      if (!windows.empty()) return windows;
    }
  }
  const std::filesystem::path real = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::wstring() : ToWindowsPath(real);
}

Child::~Child() { Close(); }

Child::Child(Child&& other) noexcept { *this = std::move(other); }

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    Close();
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::exchange(other.pidfd_, -1);
    ended_ = other.ended_;
    signalled_ = other.signalled_;
    exitCode_ = other.exitCode_;
  }
  return *this;
}

void Child::Close() {
  if (pidfd_ >= 0) close(pidfd_);
  pidfd_ = -1;
}

void Child::Reaped(int status) {
  ended_ = true;
  Close();
  if (WIFEXITED(status)) {
    exitCode_ = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    signalled_ = true;
    exitCode_ = 128 + WTERMSIG(status);
  }
}

bool Child::Wait(uint32_t timeoutMs) {
  if (!Started()) return false;
  if (ended_) return true;
  const uint64_t start = TickMs();
  while (true) {
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      Reaped(status);
      return true;
    }
    if (r < 0 && errno != EINTR) {
      // Reaped elsewhere: it has ended, its code is lost.
      ended_ = true;
      Close();
      return true;
    }
    uint64_t remaining = UINT64_MAX;
    if (timeoutMs != kInfinite) {
      const uint64_t elapsed = TickMs() - start;
      if (elapsed >= timeoutMs) return false;
      remaining = timeoutMs - elapsed;
    }
    if (pidfd_ >= 0) {
      // Real milliseconds, in slices so the program-time deadline is rechecked.
      const uint64_t real = remaining == UINT64_MAX ? 1000 : std::min<uint64_t>(ScaledMs(remaining), 1000);
      pollfd p{pidfd_, POLLIN, 0};
      poll(&p, 1, static_cast<int>(real));
    } else {
      const double scale = TimeScale();
      const uint64_t step = std::max<uint64_t>(1, static_cast<uint64_t>(5.0 / (scale > 0 ? scale : 1.0)));
      SleepMs(std::min(step, remaining));
    }
  }
}

void Child::KillGroup() {
  if (!Started() || ended_) return;
  kill(-pid_, SIGKILL);
  kill(pid_, SIGKILL);
  Wait(kInfinite);
}

void Child::Detach() {
  if (!Started() || ended_) return;
  const pid_t pid = pid_;
  Close();
  ended_ = true;
  try {
    std::thread([pid]() {
      try {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
      } catch (...) {
        LogFailure("[Process] Waiting for detached child " + std::to_string(pid) + " failed");
      }
    }).detach();
  } catch (...) {
    // No thread: the child is left for init to reap when we end.
    LogFailure("[Process] No thread to reap detached child " + std::to_string(pid) + "; left to init");
  }
}

Child Spawn(const std::filesystem::path& program, const std::vector<std::string>& argv, const SpawnOptions& options,
            int* error) {
  Child child;
  int dummy = 0;
  int& err = error ? *error : dummy;
  err = 0;
  std::vector<std::string> args = argv;
  if (args.empty()) args.push_back(program.string());
  std::vector<std::string> env = BuildEnvironment(options);
  std::vector<char*> argp = Pointers(args);
  std::vector<char*> envp = Pointers(env);
  const std::string path = program.string();
  const std::string workdir = options.workingDirectory.string();
  const std::string output = options.outputFile.string();
  pid_t pid = -1;
  err = StartError(program);
  if (err != 0) return child;

  if (!options.identity) {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s : kResetSignals) sigaddset(&defaults, s);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    if (options.nullInput) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (!output.empty()) {
      posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    if (!workdir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workdir.c_str());
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    err = posix_spawn(&pid, path.c_str(), &actions, &attr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (err != 0) return child;
  } else {
    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0) {
      err = errno;
      return child;
    }
    pid = fork();
    if (pid == 0) {
      close(pipefd[0]);
      ExecChild(path.c_str(), argp.data(), envp.data(), options, workdir.empty() ? nullptr : workdir.c_str(),
                output.empty() ? nullptr : output.c_str(), pipefd[1]);
    }
    close(pipefd[1]);
    if (pid < 0) {
      err = errno;
      close(pipefd[0]);
      return child;
    }
    int childErr = 0;
    ssize_t got;
    while ((got = read(pipefd[0], &childErr, sizeof childErr)) < 0 && errno == EINTR) {
    }
    close(pipefd[0]);
    if (got == static_cast<ssize_t>(sizeof childErr)) {
      int status;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      err = childErr;
      return child;
    }
  }
  child.pid_ = pid;
  child.pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  return child;
}

RunResult Run(std::wstring_view program, const std::vector<std::wstring>& arguments, uint32_t timeoutMs,
              const SpawnOptions& options) {
  RunResult result;
  const std::filesystem::path file = ResolveProgram(program);
  if (file.empty()) {
    result.error = ENOENT;
    return result;
  }
  std::vector<std::string> argv{WideToUtf8(program)};
  for (const std::wstring& a : arguments) argv.push_back(WideToUtf8(a));
  Child child = Spawn(file, argv, options, &result.error);
  if (!child.Started()) return result;
  result.started = true;
  if (!child.Wait(timeoutMs)) {
    result.timedOut = true;
    child.KillGroup();
  }
  result.exitCode = child.ExitCode();
  return result;
}

RunResult RunCommandLine(std::wstring_view commandLine, uint32_t timeoutMs, const SpawnOptions& options) {
  std::vector<std::wstring> args = SplitCommandLine(commandLine);
  if (args.empty()) {
    RunResult result;
    result.error = ENOENT;
    return result;
  }
  const std::wstring program = args.front();
  args.erase(args.begin());
  return Run(program, args, timeoutMs, options);
}

namespace {

std::string LastComponent(std::string_view path) {
  const size_t cut = path.find_last_of("\\/");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// True when `file` lies inside `folder` (both absolute, symlinks resolved).
bool LiesUnder(const std::filesystem::path& file, const std::filesystem::path& folder) {
  auto f = file.begin();
  for (auto part = folder.begin(); part != folder.end(); ++part, ++f) {
    if (part->empty()) continue;  // the trailing separator of "/a/b/"
    if (f == file.end() || *f != *part) return false;
  }
  return f != file.end();
}

}  // namespace

std::vector<RunningProcess> ListRunningProcesses() {
  std::vector<RunningProcess> list;
  // Every simulated machine on this host shares the kernel's one process
  // list; a machine's own processes are those whose program file lies in its
  // root. A process's exe link is the program's real file, so the root is
  // compared with its symlinks resolved too.
  std::error_code rootError;
  const std::filesystem::path root = std::filesystem::weakly_canonical(SystemRoot(), rootError);
  if (rootError || root.empty()) return list;
  std::error_code error;
  for (std::filesystem::directory_iterator entry("/proc", error), end; !error && entry != end; entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    std::error_code linkError;
    std::string exe = std::filesystem::read_symlink(entry->path() / "exe", linkError).string();
    if (linkError) continue;  // ended meanwhile, a kernel thread, or not ours to read
    constexpr std::string_view kDeleted = " (deleted)";
    if (exe.size() > kDeleted.size() && exe.compare(exe.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
      exe.resize(exe.size() - kDeleted.size());
    }
    if (!LiesUnder(exe, root)) continue;
    RunningProcess process;
    process.pid = static_cast<pid_t>(std::stol(name));
    process.exeName = LastComponent(exe);
    std::ifstream cmdline(entry->path() / "cmdline", std::ios::binary);
    std::string first;
    if (cmdline && std::getline(cmdline, first, '\0')) process.startName = LastComponent(first);
    list.push_back(std::move(process));
  }
  return list;
}

bool IsProcessRunning(std::string_view fileName) {
  const std::string wanted = LowerAscii(fileName);
  if (wanted.empty()) return false;
  for (const RunningProcess& process : ListRunningProcesses()) {
    if (LowerAscii(process.exeName) == wanted || LowerAscii(process.startName) == wanted) return true;
  }
  return false;
}

}  // namespace platform::process
