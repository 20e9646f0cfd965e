// The process runner: posix_spawn (or fork/exec when the child must change its
// user) into a process group of its own, with nothing but descriptors 0 to 2.
#include "platform/process.h"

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
#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>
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

// The bytes the kernel reads to choose how a program starts.
constexpr size_t kHeaderBytes = 256;

// Whether this process may run the file at `path`: it is a regular file (a
// link followed) with an execute permission for us, on a mount that lets
// programs run; otherwise the errno value the start would give.
int RunPermissionError(const char* path) {
  struct stat info {};
  if (stat(path, &info) != 0) return errno;
  if (!S_ISREG(info.st_mode)) return EACCES;
  return faccessat(AT_FDCWD, path, X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

}  // namespace

int StartError(const std::filesystem::path& program) {
  const std::string path = program.string();
  if (path.empty()) return ENOENT;
  if (const int error = RunPermissionError(path.c_str())) return error;
  // Never waits: the file was a regular one a moment ago, and O_NONBLOCK keeps
  // a FIFO put in its place from holding the thread.
  UniqueFd file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!file) return errno;
  char header[kHeaderBytes];
  ssize_t got;
  while ((got = read(file.Get(), header, sizeof header)) < 0 && errno == EINTR) {
  }
  if (got < 0) return errno;
  const std::string_view head(header, static_cast<size_t>(got));
  if (head.starts_with("\x7f" "ELF")) return 0;
  if (!head.starts_with("#!")) return ENOEXEC;
  // The interpreter's path runs from after "#!" and any blanks to the next
  // blank or the line's end.
  const size_t from = head.find_first_not_of(" \t", 2);
  if (from == std::string_view::npos || head[from] == '\n') return ENOEXEC;
  const size_t to = head.find_first_of(" \t\n", from);
  const std::string interpreter(head.substr(from, to == std::string_view::npos ? head.size() - from : to - from));
  return RunPermissionError(interpreter.c_str());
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
