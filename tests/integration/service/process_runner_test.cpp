// The process runner with real processes: exit codes, time-outs that kill the
// whole group, no inherited descriptors, program look-up under System32, the
// check of what would start, and the drop to another user.
#include <elf.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <set>
#include <type_traits>

#include "platform/console_session.h"
#include "service_test_support.h"
#include "unstartable_programs.h"

// Starts real child processes through platform::process and compares what the runner reports with
// what the system itself shows in exit statuses, /proc entries and files the children write. The
// fixture puts a shell and a sleep program into the mapped system folder, where the tests that use
// bare program names look them up. The largest test holds three answers against one expected errno
// for each file form: the runner's check, a plain posix_spawn and the runner's own start. Cases
// that change user need root, and the console-session case needs a machine without a graphical
// session; they are left out elsewhere.
extern char** environ;

namespace {

namespace proc = platform::process;

class ProcessRunner : public servicetest::TempRoot {
 protected:
  void SetUp() override {
    TempRoot::SetUp();
    const auto system32 = platform::MapWindowsPath(std::wstring_view(L"C:\\Windows\\System32"));
    std::filesystem::create_directories(system32);
    std::filesystem::create_symlink("/bin/sh", system32 / "sh.exe");
    // The capital S is deliberate for the tests: they ask for "sleep" or "sleep.exe", so each of
    // these look-ups also needs the case-blind match.
    std::filesystem::create_symlink("/bin/sleep", system32 / "Sleep.exe");
  }
  // Takes the state letter from /proc. A missing entry means the process is gone, and a zombie
  // counts as dead too, since a killed process keeps its entry until its parent collects it.
  static bool Alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return false;
    // The program name stands in parentheses and may itself hold blanks or parentheses, so the
    // last one marks its end. In "812 (sleep) S 1" it is at index 10 and the state letter at 12.
    const size_t paren = text.rfind(')');
    return paren != std::string::npos && text[paren + 2] != 'Z' && text[paren + 2] != 'X';
  }
};

TEST_F(ProcessRunner, ExitCodesComeBackIntact) {
  // An exit status has eight bits, so 255 is the highest a program can give. In the last case the
  // shell kills itself, and a death by signal 9 is reported as 128 + 9 = 137.
  const std::pair<const wchar_t*, int> cases[] = {
      {L"sh -c \"exit 0\"", 0}, {L"sh -c \"exit 1\"", 1}, {L"sh -c \"exit 87\"", 87},
      {L"sh -c \"exit 255\"", 255}, {L"sh -c \"kill -9 $$\"", 128 + 9}};
  for (const auto& [line, code] : cases) {
    const proc::RunResult r = proc::RunCommandLine(line, 20000);
    EXPECT_TRUE(r.started) << WideToUtf8(line);
    EXPECT_FALSE(r.timedOut) << WideToUtf8(line);
    EXPECT_EQ(r.exitCode, code) << WideToUtf8(line);
  }
}

TEST_F(ProcessRunner, TimeOutKillsTheWholeProcessGroup) {
  const auto pidFile = root_ / "grandchild.pid";
  // The shell puts a sleep in the background, writes that sleep's pid ($!) and then waits. Without
  // the wait it would exit at once and no time-out would happen. A shell run with -c has no job
  // control, so the sleep stays in the shell's process group, which is what the kill must reach.
  const std::wstring script = L"sleep 600 & echo $! > '" + Utf8ToWide(pidFile.string()) + L"'; wait";
  const proc::RunResult r = proc::Run(L"sh", {L"-c", script}, 10000);
  EXPECT_TRUE(r.started);
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.exitCode, 128 + 9);
  // The script has to have written the pid before the limit ends it; std::stoi throws on an empty
  // text.
  const pid_t grandchild = std::stoi(servicetest::ReadFile(pidFile));
  // The signal takes effect a little after it is sent, so this looks up to 200 times, 10 ms apart,
  // about 2 s in all, and stops as soon as the process is gone.
  for (int i = 0; i < 200 && Alive(grandchild); ++i) usleep(10000);
  EXPECT_FALSE(Alive(grandchild)) << "the child's own child outlived the time-out";
}

TEST_F(ProcessRunner, ChildSeesNoDescriptorBeyondTheStandardThree) {
  // Descriptors the service holds without close-on-exec, as a library might.
  const int plain = open(root_.c_str(), O_RDONLY);
  int pipes[2];
  ASSERT_EQ(pipe(pipes), 0);
  // The first form is the default options. The second is added only for root, because an ordinary
  // user may not switch to another uid.
  std::vector<proc::SpawnOptions> forms(1);
  if (geteuid() == 0) {  // the form that changes user (console-session launches)
    forms.emplace_back().identity = proc::Identity{65534, 65534, {65534}};
  }
  for (const proc::SpawnOptions& options : forms) {
    proc::Child child = proc::Spawn(proc::ResolveProgram(L"sleep"), {"sleep", "30"}, options);
    ASSERT_TRUE(child.Started());
    // The program's loader opens its libraries for a moment after the start;
    // an inherited descriptor stays for good.
    std::set<std::string> fds;
    // The set is emptied each round, so it holds only the latest look. The loop ends once three or
    // fewer descriptors are left; a leaked one keeps the count above three through all 200 rounds
    // and fails the comparison below.
    for (int i = 0; i < 200; ++i) {
      fds.clear();
      for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(child.Pid()) + "/fd")) {
        fds.insert(entry.path().filename().string());
      }
      if (fds.size() <= 3) break;
      usleep(10000);
    }
    child.KillGroup();
    EXPECT_EQ(fds, (std::set<std::string>{"0", "1", "2"})) << (options.identity ? "as another user" : "plain");
  }
  close(plain);
  close(pipes[0]);
  close(pipes[1]);
}

TEST_F(ProcessRunner, ChildGetsTheSignalsTheServiceBlocks) {
  // The service dispatcher blocks the stop and shutdown signals in every
  // thread; an installer started from there must still answer them.
  sigset_t controls, previous;
  sigemptyset(&controls);
  sigaddset(&controls, SIGTERM);
  sigaddset(&controls, SIGPWR);
  // A child inherits the signal mask of the thread that starts it, and exec keeps it. Unless the
  // runner clears the mask, SIGTERM would stay pending in the child and not end it.
  pthread_sigmask(SIG_BLOCK, &controls, &previous);
  proc::Child child = proc::Spawn(proc::ResolveProgram(L"sleep"), {"sleep", "30"});
  // Restored before the first ASSERT, which returns from the test on failure and would leave this
  // thread with the signals blocked.
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ASSERT_TRUE(child.Started());
  kill(child.Pid(), SIGTERM);
  ASSERT_TRUE(child.Wait(platform::ProgramMsFor(20000)));
  EXPECT_EQ(child.ExitCode(), 128 + SIGTERM);
}

TEST_F(ProcessRunner, ProgramsAreFoundUnderTheMappedSystemFolder) {
  EXPECT_EQ(proc::ResolveProgram(L"SH.EXE"), proc::ResolveProgram(L"sh.exe"));  // case-blind
  EXPECT_FALSE(proc::ResolveProgram(L"sh").empty());                            // ".exe" added
  EXPECT_FALSE(proc::ResolveProgram(L"sleep.exe").empty());
  EXPECT_TRUE(proc::ResolveProgram(L"msiexec.exe").empty());  // not installed on this machine
  const proc::RunResult missing = proc::RunCommandLine(L"msiexec.exe /i x.msi /qn", 1000);
  EXPECT_FALSE(missing.started);

  // A program whose folder has blanks runs itself, not the path's first word.
  const auto tool = platform::MapWindowsPath(std::wstring_view(L"C:\\Program Files\\Kova Tools\\tool.exe"));
  // The script writes its first argument to the file named by its second, so "ran a b" shows that
  // the quoted "a b" arrived as one argument.
  servicetest::WriteFile(tool, "#!/bin/sh\necho \"ran $1\" > \"$2\"\n");
  std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
  // This file sits where the tool's path would end if it were cut at its first blank. A runner
  // that cut it there would pick this file, and tool.txt would not be written.
  servicetest::WriteFile(platform::MapWindowsPath(std::wstring_view(L"C:\\Program")), "#!/bin/sh\nexit 9\n");
  const auto out = root_ / "tool.txt";
  const proc::RunResult r = proc::RunCommandLine(
      L"\"C:\\Program Files\\Kova Tools\\tool.exe\" \"a b\" " + Utf8ToWide(out.string()), 20000);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(servicetest::ReadFile(out), "ran a b\n");
}

// The errno the system's own start gives the file, asked without the runner
// (0: it started; the child is waited for).
int SystemStartError(const std::filesystem::path& file) {
  // argv points into this string, so it has to live until posix_spawn returns.
  const std::string path = file.string();
  std::vector<char*> argv{const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = 0;
  // posix_spawn takes the path as it is, with no search through PATH, and returns the error as its
  // value instead of setting errno.
  const int error = posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ);
  if (error == 0) waitpid(pid, nullptr, 0);
  return error;
}

// What would start is what the system starts: the start check gives the
// errno the system's own start gives, and the runner starts a program only
// when the check passes it, with that errno otherwise.
TEST_F(ProcessRunner, TheStartCheckAnswersAsTheStartItself) {
  namespace fs = std::filesystem;
  using fs::perms;
  const fs::path folder = root_ / "programs";
  fs::create_directories(folder);
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;  // lays out the file at the path
    int error;
  };
  // Only returns a function that writes the file later, when the case runs. Text and mode are
  // captured by value because the caller's strings are gone by then.
  const auto file = [](std::string text, perms mode) {
    return [text, mode](const fs::path& path) {
      servicetest::WriteFile(path, text);
      fs::permissions(path, mode);
    };
  };
  const perms run = perms::owner_all;
  // Mode 0644. With no run bit set at all, even root is refused, so the EACCES cases hold for
  // every user.
  const perms noRun = perms::owner_read | perms::owner_write | perms::group_read | perms::others_read;
  const std::string script = "#!/bin/sh\nexit 0\n";
  // A file the program's interpreter line or loader names.
  const auto helper = [&](const std::string& name, const std::string& text, perms mode) {
    // Unlike a case's own file, a helper is written at once, while the table is being built,
    // because its full path goes into the program that names it.
    file(text, mode)(folder / name);
    return (folder / name).string();
  };
  // The program and `scripts - 1` interpreters are scripts; the last runs a binary.
  const auto chain = [&](int scripts) {
    // Built from the innermost script outwards. chain(5) writes chain5-4 naming /bin/true, then
    // chain5-3 naming chain5-4, down to chain5-1, which the program names: five scripts and a
    // binary. The count in the file names keeps the two chains apart in one folder.
    std::string next = "/bin/true";
    for (int i = scripts - 1; i > 0; --i) {
      next = helper("chain" + std::to_string(scripts) + "-" + std::to_string(i), "#!" + next + "\n", run);
    }
    return file("#!" + next + "\n", run);
  };
  using vyxtest::BytesOf;
  const vyxtest::ElfHeader own = vyxtest::OwnElfHeader();
  vyxtest::ElfHeader swapped = own;
  swapped.e_ident[EI_DATA] = own.e_ident[EI_DATA] == ELFDATA2LSB ? ELFDATA2MSB : ELFDATA2LSB;
  // Reverses the bytes of each field given, so the header agrees with its changed byte-order mark:
  // a two-byte 0x003E becomes 0x3E00. e_ident is left out because it is made of single bytes.
  const auto flip = [](auto&... fields) {
    const auto reverse = [](auto& field) {
      auto* bytes = reinterpret_cast<unsigned char*>(&field);
      std::reverse(bytes, bytes + sizeof field);
    };
    (reverse(fields), ...);
  };
  flip(swapped.e_type, swapped.e_machine, swapped.e_version, swapped.e_entry, swapped.e_phoff, swapped.e_shoff,
       swapped.e_flags, swapped.e_ehsize, swapped.e_phentsize, swapped.e_phnum, swapped.e_shentsize,
       swapped.e_shnum, swapped.e_shstrndx);
  // A header of the other width for this machine; its program header would follow.
  using OtherHeader = std::conditional_t<sizeof(void*) == 8, Elf32_Ehdr, Elf64_Ehdr>;
  using OtherProgramHeader = std::conditional_t<sizeof(void*) == 8, Elf32_Phdr, Elf64_Phdr>;
  OtherHeader otherClass{};
  std::memcpy(otherClass.e_ident, own.e_ident, EI_NIDENT);
  otherClass.e_ident[EI_CLASS] = sizeof(void*) == 8 ? ELFCLASS32 : ELFCLASS64;
  otherClass.e_type = ET_EXEC;
  // Machine and byte order stay this machine's own, so that the width is what sets this header
  // apart.
  otherClass.e_machine = own.e_machine;
  otherClass.e_version = EV_CURRENT;
  otherClass.e_phoff = otherClass.e_ehsize = sizeof(OtherHeader);
  otherClass.e_phentsize = sizeof(OtherProgramHeader);
  otherClass.e_phnum = 1;
  // A program of this machine whose one program header names its loader.
  const auto loaded = [&](const std::string& loader) {
    using ProgramHeader = std::conditional_t<sizeof(void*) == 8, Elf64_Phdr, Elf32_Phdr>;
    vyxtest::ElfHeader header = own;
    header.e_type = ET_EXEC;
    header.e_phoff = sizeof header;
    header.e_phentsize = sizeof(ProgramHeader);
    header.e_phnum = 1;
    ProgramHeader names{};
    names.p_type = PT_INTERP;
    names.p_offset = sizeof header + sizeof names;
    // The length counts the closing null, which the system requires at the end of a loader's name:
    // "/no/such/loader" has 15 characters and gives 16. With 64-bit headers the name starts at 64
    // + 56 = 120, right behind the program header.
    names.p_filesz = loader.size() + 1;
    return file(BytesOf(header) + BytesOf(names) + loader + '\0', run);
  };
  // An error of 0 means the program must start and exit with 0. The text used as a loader has 100
  // bytes, more than a 64-byte ELF header, so the header can be read in full and its content is
  // what is refused. The carriage return counts as part of the interpreter's name, and no file has
  // that name.
  std::vector<Case> cases = {
      {"an executable header", [](const fs::path& path) { fs::copy_file("/bin/true", path); }, 0},
      {"an interpreter line", file(script, run), 0},
      {"an interpreter line with a blank", file("#! /bin/sh\nexit 0\n", run), 0},
      {"an interpreter line without its line end", file("#!/bin/true", run), 0},
      {"empty", file("", run), ENOEXEC},
      {"no header and no interpreter line", file("exit 0\n", run), ENOEXEC},
      {"a header of another system", file("MZ\x90", run), ENOEXEC},
      {"an ELF header cut short", file(BytesOf(own).substr(0, 40), run), ENOEXEC},
      {"an ELF header of the other byte order", file(BytesOf(swapped), run), ENOEXEC},
      {"an ELF header of the other class", file(BytesOf(otherClass), run), ENOEXEC},
      {"a program whose loader is not there", loaded("/no/such/loader"), ENOENT},
      {"a program whose loader is a text", loaded(helper("loader.txt", std::string(100, 'x'), run)), ELIBBAD},
      {"an interpreter line naming none", file("#!\nexit 0\n", run), ENOEXEC},
      {"an interpreter line ending in a carriage return", file("#!/bin/sh\r\nexit 0\r\n", run), ENOENT},
      {"an interpreter name cut at the read's end", file("#!/" + std::string(300, 'a'), run), ENOEXEC},
      {"an interpreter that is not there", file("#!/no/such/shell\nexit 0\n", run), ENOENT},
      {"an interpreter that is a folder", file("#!/tmp\nexit 0\n", run), EACCES},
      {"an interpreter without the run permission", file("#!" + helper("shell", script, noRun) + "\n", run), EACCES},
      {"interpreters as deep as the start follows", chain(5), 0},
      {"interpreters deeper than the start follows", chain(6), ELOOP},
      {"no run permission", file(script, noRun), EACCES},
      {"a folder", [](const fs::path& path) { fs::create_directory(path); }, EACCES},
      {"nothing", [](const fs::path&) {}, ENOENT},
      {"a link to a program", [&](const fs::path& path) {
         file(script, run)(folder / "target.bat");
         fs::create_symlink(folder / "target.bat", path);
       }, 0},
      {"a link to nothing", [&](const fs::path& path) { fs::create_symlink(folder / "gone.bat", path); }, ENOENT},
  };
  for (const vyxtest::ProgramForm& form : vyxtest::UnstartableForms(folder)) {
    cases.push_back({form.what, file(form.bytes, run), form.error});
  }
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new number for each case gives each its own path, so no case meets a file left by an
    // earlier one.
    const fs::path path = folder / ("program" + std::to_string(++n) + ".bat");
    c.make(path);
    EXPECT_EQ(proc::StartError(path), c.error);
    EXPECT_EQ(SystemStartError(path), c.error);
    // Starts at -1, so a successful start passes only if Spawn itself writes 0 here.
    int error = -1;
    proc::Child child = proc::Spawn(path, {path.string()}, {}, &error);
    EXPECT_EQ(child.Started(), c.error == 0);
    EXPECT_EQ(error, c.error);
    if (child.Started()) {
      ASSERT_TRUE(child.Wait(platform::ProgramMsFor(20000)));
      EXPECT_EQ(child.ExitCode(), 0);
    }
  }
}

// A program is found by its name in any case, and what is found is judged.
TEST_F(ProcessRunner, AProgramIsFoundByItsNameInAnyCase) {
  const auto folder = platform::MapWindowsPath(std::wstring_view(L"C:\\Pkg"));
  servicetest::WriteFile(folder / "Install.bat", "#!/bin/sh\nexit 3\n");
  std::filesystem::permissions(folder / "Install.bat", std::filesystem::perms::owner_all);
  // Empty but with the run permission: the look-up must find it by name, and the start must then
  // refuse it with ENOEXEC for its content.
  servicetest::WriteFile(folder / "SDKSETUP.EXE", "");
  std::filesystem::permissions(folder / "SDKSETUP.EXE", std::filesystem::perms::owner_all);
  EXPECT_EQ(proc::ResolveProgram(L"C:\\Pkg\\install.bat"), folder / "Install.bat");
  EXPECT_EQ(proc::RunCommandLine(L"C:\\Pkg\\install.bat", 20000).exitCode, 3);
  EXPECT_EQ(proc::ResolveProgram(L"C:\\Pkg\\SdkSetup.exe"), folder / "SDKSETUP.EXE");
  const proc::RunResult empty = proc::RunCommandLine(L"C:\\Pkg\\SdkSetup.exe -s", 20000);
  EXPECT_FALSE(empty.started);
  EXPECT_EQ(empty.error, ENOEXEC);
}

TEST_F(ProcessRunner, ChildCanRunAsAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  const auto outFolder = root_ / "shared";
  std::filesystem::create_directories(outFolder);
  // The child creates its file here as uid 65534. chmod sets the mode exactly, whereas the mode of
  // a newly made folder is narrowed by the umask.
  chmod(outFolder.c_str(), 0777);
  proc::SpawnOptions options;
  options.identity = proc::Identity{65534, 65534, {65534}};
  options.environment = {"HOME=/nonexistent"};
  // The child's shell expands $HOME itself, so the second line of the file shows which environment
  // it was given.
  options.replaceEnvironment = true;
  const std::string script = "id -u > '" + (outFolder / "uid").string() + "'; echo \"$HOME\" >> '" +
                             (outFolder / "uid").string() + "'";
  proc::Child child = proc::Spawn("/bin/sh", {"sh", "-c", script}, options);
  ASSERT_TRUE(child.Started());
  ASSERT_TRUE(child.Wait(platform::ProgramMsFor(20000)));
  EXPECT_EQ(child.ExitCode(), 0);
  EXPECT_EQ(servicetest::ReadFile(outFolder / "uid"), "65534\n/nonexistent\n");
}

TEST_F(ProcessRunner, NoConsoleSessionMeansNoLaunch) {
  if (platform::console::ActiveConsoleUser()) GTEST_SKIP() << "this machine has a graphical session";
  const auto marker = root_ / "started";
  // The command would leave the marker behind if it ran, so the test checks the effect as well as
  // the returned false.
  EXPECT_FALSE(platform::console::LaunchInConsoleSession(L"sh.exe", {"-c", "touch '" + marker.string() + "'"}));
  EXPECT_FALSE(std::filesystem::exists(marker));
}

}  // namespace
