// The process runner. A Windows command line is split with the Windows rules
// (quotes, backslashes) into an argument vector and run directly, never through
// a shell. A program named without a folder is looked up in the mapped
// C:\Windows\System32. Every child runs in a process group of its own, inherits
// only descriptors 0 to 2, and is waited for with a program-time time-out, after
// which the whole group is killed.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::process {

inline constexpr uint32_t kInfinite = UINT32_MAX;

// Splits a command line as CommandLineToArgvW does: the program name ends at
// the first blank (or, when it starts with a quote, at the next quote) and takes
// no escapes; in later arguments 2n backslashes before a quote give n
// backslashes and toggle quoting, 2n+1 give n backslashes and a literal quote,
// other backslashes are literal, and "" inside quotes is a literal quote.
std::vector<std::wstring> SplitCommandLine(std::wstring_view commandLine);

// Quotes one argument so that SplitCommandLine gives it back unchanged.
std::wstring QuoteArgument(std::wstring_view argument);

// The Linux file a Windows program path names: a name without a folder is
// looked up (case-blind) in the mapped C:\Windows\System32; a path with a
// folder is mapped as it is. When the file is missing and the name has no
// extension, ".exe" is tried as Windows does. Empty when nothing is found.
std::filesystem::path ResolveProgram(std::wstring_view program);

// Why the program file at `program` (a Linux path) would not start, as the
// start itself would answer (an errno value); 0 when it would. The runner asks
// this before every start, and a flow asks it before it removes what a
// program is to replace. A program is a regular file (a link is followed, as
// the start follows it) that this process may run (an execute permission, on
// a mount that lets programs run) and is one of: a whole ELF header of this
// machine's class, byte order and machine, of an executable or shared-object
// type, whose program headers lie whole in the file and whose loader, when it
// names one, is such a file too; or an interpreter line ("#!") whose
// interpreter would itself start by this same test, through at most five
// interpreters as the kernel follows them. ENOENT: nothing there, or no such
// interpreter or loader; EACCES: a folder or another kind of file, or no
// permission; ENOEXEC: empty, cut short, built for another machine, or
// neither header nor interpreter line; ELOOP: interpreters deeper than the
// start follows; EIO and ELIBBAD: a loader name or loader cut short, or a
// loader of another kind, as the start answers them.
int StartError(const std::filesystem::path& program);

// The running program's own file as a Windows path (GetModuleFileName): the
// path it was started by, when that lies in the system root, else its real
// file. Empty when the program lies outside the system root.
std::wstring ModuleFileName();

// Who a child runs as (console-session launches).
struct Identity {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
};

struct SpawnOptions {
  // Added to (or, with replaceEnvironment, used instead of) the environment.
  std::vector<std::string> environment;
  bool replaceEnvironment = false;
  // Linux folder to start in; empty keeps the caller's.
  std::filesystem::path workingDirectory;
  // Standard output and error go to this file (appended) when set.
  std::filesystem::path outputFile;
  // Standard input from /dev/null instead of the caller's.
  bool nullInput = false;
  // Drop to this user before the program starts.
  std::optional<Identity> identity;
};

// A started child. Destroying it neither waits nor kills: call Wait, or
// Detach to have it reaped in the background.
class Child {
 public:
  Child() = default;
  ~Child();
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  // Waits at most `timeoutMs` of program time (kInfinite: for ever). True when
  // the child ended; its exit code is then ExitCode().
  bool Wait(uint32_t timeoutMs);
  // Kills the child's whole process group and reaps the child.
  void KillGroup();
  // Leaves the child running; a background thread reaps it when it ends.
  void Detach();
  bool Ended() const { return ended_; }
  // The exit status; a child ended by a signal gives 128 + the signal number.
  int ExitCode() const { return exitCode_; }
  bool Signalled() const { return signalled_; }

 private:
  friend Child Spawn(const std::filesystem::path&, const std::vector<std::string>&, const SpawnOptions&, int*);
  void Close();
  void Reaped(int status);
  pid_t pid_ = -1;
  int pidfd_ = -1;
  bool ended_ = false;
  bool signalled_ = false;
  int exitCode_ = -1;
};

// Starts `program` (a Linux path) with argv[0..]. On failure the child is not
// Started() and *error holds the errno value; a program StartError refuses is
// not started at all.
Child Spawn(const std::filesystem::path& program, const std::vector<std::string>& argv,
            const SpawnOptions& options = {}, int* error = nullptr);

struct RunResult {
  bool started = false;   // the program could be found and started
  int error = 0;          // errno of a failed start
  bool timedOut = false;  // the time-out passed; the group was killed
  int exitCode = -1;      // exit status (128 + signal when killed)
};

// Runs a program (Windows path or bare name) with its arguments and waits.
RunResult Run(std::wstring_view program, const std::vector<std::wstring>& arguments, uint32_t timeoutMs,
              const SpawnOptions& options = {});
// The same for a whole Windows command line (split by SplitCommandLine).
RunResult RunCommandLine(std::wstring_view commandLine, uint32_t timeoutMs, const SpawnOptions& options = {});

// One running process as a process snapshot shows it: known by both the file
// name of its executable and the last component of the path it was started by
// (backslash or slash separated), which differ when it was started through a
// link.
struct RunningProcess {
  pid_t pid = 0;
  std::string exeName;    // file name of /proc/<pid>/exe
  std::string startName;  // last component of its first argument; empty when none
};

// Every process of this machine that can be seen now: those whose program file
// (symlinks resolved) lies under the system root. Several simulated machines
// share one host's process list; a process of another root, or of the host
// itself, is not this machine's. Those that end while the list is read are
// left out.
std::vector<RunningProcess> ListRunningProcesses();
// True when a process of this machine is known (either name) as `fileName`,
// compared without regard to ASCII case.
bool IsProcessRunning(std::string_view fileName);

}  // namespace platform::process
