// Installer runs with real processes: small shell scripts standing in for the
// installers record their arguments and end with a chosen exit code, or take
// longer than their limit. Time runs 50 times faster (VYX_TIME_SCALE=0.02):
// 60 s is 1.2 s, 90 s is 1.8 s, 300 s is 6 s.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "pipeline_fixture.h"
#include "service/content/installers.h"

namespace {

namespace fs = std::filesystem;

// Checks how installer runs are started, timed and turned into UpdateError, RestartNeeded and
// FwUpdateSucceeded. Script() places a shell script where a Windows path maps to, a runner starts
// it, and the test reads the shared values, the recorded arguments and the log. The label given
// with a run selects its failure and time-out codes, and can change its time limit. The shared
// values outlive a call and the log only grows, so tests that make several runs reset the values
// they compare and search the log from an offset where an older line could match.
const std::wstring kSetup = L"C:\\ProgramData\\Kova\\VyxPulseAgentTemp\\pkg dir\\setup.exe";

class Installers : public PipelineTest {
 protected:
  // An installer at `path` (Windows) that records its arguments one per line
  // in <path>.args, then sleeps `seconds` and exits with `code`.
  fs::path Script(const std::wstring& path, int code, const std::string& seconds = "0") {
    const fs::path file = Local(path);
    // "$0.args" puts the record beside the script itself, and ">" replaces it, so it holds the
    // last run only. One line per argument makes wrong splitting visible. The record is written
    // before the sleep, so a run ended for its time has already left it.
    WriteFile(file, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\nsleep " + seconds + "\nexit " +
                        std::to_string(code) + "\n");
    // The runner starts the file as a program, which needs the execute permission.
    fs::permissions(file, fs::perms::owner_all);
    return file;
  }
  static std::string Args(const fs::path& script) { return ReadFile(script.string() + ".args"); }
};

TEST_F(Installers, ExitCodesByLabel) {
  struct Case {
    const wchar_t* label;
    int exitCode;
    int32_t errorAfter;  // UpdateError starts at 99
    bool restart;
    const char* line;    // a line the run must log, or null
  };
  // Starting from 99 shows whether the code was touched. Exit 0 leaves it, and a failure sets the
  // label's code, so "APP" with 1 gives 21. 255 asks for a restart only with "Framework",
  // "MainSDK" and "SDK"; with "HAL" it is a plain failure, 12. "DFW" and the lower-case "hal" have
  // no codes, so labels are compared with regard to case.
  const Case cases[] = {
      {L"APP", 0, 99, false, nullptr},
      {L"APP", 1, 21, false, nullptr},
      {L"HAL", 255, 12, false, nullptr},
      {L"LS", 2, 10, false, nullptr},
      {L"HTML", 3, 14, false, nullptr},
      {L"FW", 4, 18, false, nullptr},
      {L"Framework", 1, 6, false, nullptr},
      {L"Framework", 255, 99, true, "[Update] Framework need restart"},
      {L"MainSDK", 255, 99, true, "[Update] MainSDK need restart"},
      {L"MainSDK", 5, 8, false, nullptr},
      {L"SDK", 255, 99, true, "[Update] DeviceSDK need restart"},
      {L"SDK", 9, 16, false, nullptr},
      {L"DFW", 1, 99, false, nullptr},
      {L"hal", 1, 99, false, nullptr},
  };
  const fs::path script = Script(kSetup, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.label) + " " + std::to_string(c.exitCode));
    Script(kSetup, c.exitCode);
    UpdateError = 99;
    // Cleared for each row, so a true can only come from this run.
    RestartNeeded = false;
    const size_t logBefore = Log().size();
    Install(kSetup, L" /quiet /norestart", c.label);
    const std::string added = Log().substr(logBefore);
    EXPECT_EQ(UpdateError.load(), c.errorAfter);
    EXPECT_EQ(RestartNeeded.load(), c.restart);
    EXPECT_NE(added.find("[Update][CreateProcess] End"), std::string::npos);
    EXPECT_NE(added.find("[Update] exit_code : " + std::to_string(c.exitCode)), std::string::npos);
    EXPECT_NE(added.find("[Install] Finsh"), std::string::npos);
    if (c.line != nullptr) {
      EXPECT_NE(added.find(c.line), std::string::npos);
    }
  }
  // The blank that starts the argument text only separates it from the path; it does not become an
  // argument.
  EXPECT_EQ(Args(script), "/quiet\n/norestart\n");
}

// Whether the installer exited in time with success, whatever its label earns
// (the effect add-on's batch files have none).
TEST_F(Installers, InstallTellsWhetherTheInstallerSucceeded) {
  struct Case {
    const char* what;
    const wchar_t* path;
    int exitCode;
    const char* seconds;
    const wchar_t* label;
    bool succeeded;
  };
  // Only exit 0 within the time limit counts as success, so a requested restart gives false as
  // well. In the "past its time" row the script would end with 0 after 1.5 s, which is 75 s of
  // program time; the false comes from the time-out.
  const Case cases[] = {
      {"exit 0", kSetup.c_str(), 0, "0", L"", true},
      {"exit 1, no label", kSetup.c_str(), 1, "0", L"", false},
      {"exit 1, labelled", kSetup.c_str(), 1, "0", L"HAL", false},
      {"restart asked", kSetup.c_str(), 255, "0", L"Framework", false},
      {"past its time", kSetup.c_str(), 0, "1.5", L"", false},
      {"not started", L"C:\\nowhere\\setup.exe", 0, "0", L"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Written for the "not started" row too, but that row passes a path where no script exists.
    Script(kSetup, c.exitCode, c.seconds);
    EXPECT_EQ(Install(c.path, L"", c.label), c.succeeded);
  }
}

TEST_F(Installers, ArgumentsReachTheInstallerAsTheyAreWithoutAShell) {
  // The installer's own path is never split again: blanks, quotes-to-be and
  // percent signs in it stay.
  for (const wchar_t* path : {L"C:\\ProgramData\\Kova\\VyxPulseAgentTemp\\a b\\c\\set up.exe",
                              L"C:\\ProgramData\\Kova\\VyxPulseAgentTemp\\100% & more\\setup.exe"}) {
    SCOPED_TRACE(WideToUtf8(path));
    const fs::path own = Script(path, 0);
    UpdateError = 99;
    Install(path, L" /S", L"APP");
    Install_300s(path, L" /S", L"APP");
    // Install leaves the 99 after exit 0, and Install_300s then sets 0. A run that could not start
    // would have left 4.
    EXPECT_EQ(UpdateError.load(), 0);
    EXPECT_EQ(Args(own), "/S\n");
  }
  const fs::path script = Script(kSetup, 0);
  const fs::path marker = root_ / "injected";
  // In a shell, ";" would end the command and touch would create the marker, while $(id) and `id`
  // would be replaced by output. Here they arrive as plain arguments. Only the double quotes are
  // interpreted: they keep "Program Files" in one argument and are removed.
  Install(kSetup, L" /D=\"C:\\Program Files\\Kova\" ; touch " + Utf8ToWide(marker.string()) + L" $(id) `id`", L"APP");
  EXPECT_EQ(Args(script), "/D=C:\\Program Files\\Kova\n;\ntouch\n" + marker.string() + "\n$(id)\n`id`\n");
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(Installers, MsiCommandRunsTheSystemProgram) {
  // The command below names msiexec.exe without a folder, so the script has to lie in the System32
  // folder of the test's root to be found.
  const fs::path msiexec = Script(L"C:\\Windows\\System32\\msiexec.exe", 0);
  StartInstallmsi(L"msiexec.exe /i C:\\ProgramData\\Kova\\VyxPulseAgentTemp\\pkg.msi", L" /quiet /qn /norestart",
                  L"APP");
  // The command and the extra arguments are joined into one line. Its first word selects the
  // program, so the record begins with /i.
  EXPECT_EQ(Args(msiexec), "/i\nC:\\ProgramData\\Kova\\VyxPulseAgentTemp\\pkg.msi\n/quiet\n/qn\n/norestart\n");
  EXPECT_NE(Log().find("[Install][StartInstallmsi] msiexec.exe /i C:\\ProgramData\\Kova\\VyxPulseAgentTemp\\pkg.msi "
                       "/quiet /qn /norestart"),
            std::string::npos);
  EXPECT_NE(Log().find("[Install][StartInstallmsi] Process finsh"), std::string::npos);
}

// A run that cannot start gives 4 with both "APP" and "FW", not their failure codes 21 and 18.
// Install_300sWithCodes differs: it leaves the code alone and only reports no success.
TEST_F(Installers, MissingInstallerIsNotStarted) {
  UpdateError = 0;
  Install(L"C:\\nowhere\\setup.exe", L" /quiet", L"APP");
  EXPECT_EQ(UpdateError.load(), 4);
  EXPECT_NE(Log().find("[Update][CreateProcess] Create Error! 2"), std::string::npos);
  EXPECT_NE(Log().find("[Install] Process Error!"), std::string::npos);

  UpdateError = 0;
  StartInstallmsi(L"msiexec.exe /i x.msi", L" /quiet", L"APP");  // no msiexec on this machine
  EXPECT_EQ(UpdateError.load(), 4);
  EXPECT_NE(Log().find("[Install][StartInstallmsi] Process Error!"), std::string::npos);

  UpdateError = 0;
  Install_300s(L"C:\\nowhere\\setup.exe", L"", L"FW");
  EXPECT_EQ(UpdateError.load(), 4);
  EXPECT_NE(Log().find("[Install_300s] Process Error!"), std::string::npos);

  UpdateError = 0;
  Install_300sWithCodes(L"C:\\nowhere\\fw.exe", L"", {L"0"}, L"FW");
  EXPECT_EQ(UpdateError.load(), 0);  // the caller sets its own code
  EXPECT_FALSE(FwUpdateSucceeded.load());
}

TEST_F(Installers, TimeOutKillsTheInstallerAndSetsTheLabelCode) {
  // 1.5 s is 75 s of program time: past the 60 s of "HAL", within the 90 s of "LS".
  Script(kSetup, 0, "1.5");
  UpdateError = 0;
  const auto start = std::chrono::steady_clock::now();
  Install(kSetup, L"", L"HAL");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(UpdateError.load(), 11);
  // The 60 s limit is 1.2 s here and the script needs 1.5 s, so returning before 1.45 s shows that
  // the installer was not waited for to its end.
  EXPECT_LT(took, std::chrono::milliseconds(1450));
  EXPECT_NE(Log().find("[Update][CreateProcess] TimeOut"), std::string::npos);
  EXPECT_NE(Log().find("[Install] Finsh"), std::string::npos);

  UpdateError = 0;
  // The log already holds the TimeOut line of the "HAL" run; the search for its absence must start
  // after it.
  const size_t logBefore = Log().size();
  Install(kSetup, L"", L"LS");
  const std::string added = Log().substr(logBefore);
  EXPECT_EQ(UpdateError.load(), 0);
  EXPECT_NE(added.find("[Install] wait 90s for LS install"), std::string::npos);
  EXPECT_EQ(added.find("TimeOut"), std::string::npos);
  EXPECT_NE(added.find("[Update] exit_code : 0"), std::string::npos);
}

TEST_F(Installers, TimeOutKillsTheInstallersChildrenToo) {
  // The installer starts a helper that would outlive it.
  const fs::path file = Local(kSetup);
  const fs::path late = root_ / "late";
  WriteFile(file, "#!/bin/sh\n(sleep 2; touch '" + late.string() + "') &\nsleep 10\n");
  fs::permissions(file, fs::perms::owner_all);
  Install(kSetup, L"", L"APP");
  EXPECT_EQ(UpdateError.load(), 20);
  // The helper would touch the file 2 s after its start. Waiting 2.5 s after Install has returned
  // gives a surviving helper enough time to do so.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_FALSE(fs::exists(late));
}

TEST_F(Installers, LongRunKeepsTheRunnersCode) {
  struct Case {
    const char* name;
    int exitCode;
    const char* seconds;
    const wchar_t* label;
    int32_t errorAfter;  // UpdateError starts at 99
  };
  // Unlike Install, the long run does not keep an earlier code: success, a requested restart and a
  // label without codes all turn 99 into 0. A failure (18 for "FW") or a time-out (20 for "APP")
  // is still there after the call.
  const Case cases[] = {
      {"exit failure", 67, "0", L"FW", 18},
      {"time-out", 0, "7", L"APP", 20},  // 350 s of program time
      {"success", 0, "0", L"FW", 0},
      {"restart asked", 255, "0", L"MainSDK", 0},
      {"label without codes", 1, "0", L"DFW", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script(kSetup, c.exitCode, c.seconds);
    UpdateError = 99;
    const size_t logBefore = Log().size();
    Install_300s(kSetup, L" -s", c.label);
    EXPECT_EQ(UpdateError.load(), c.errorAfter);
    EXPECT_NE(Log().substr(logBefore).find("[Install_300s] Finsh"), std::string::npos);
  }
  EXPECT_NE(Log().find("[Update] exit_code : 67"), std::string::npos);
}

TEST_F(Installers, AcceptedExitCodes) {
  struct Case {
    std::vector<std::wstring> accepted;
    int exitCode;
    const wchar_t* label;
    bool success;
    int32_t errorAfter;  // UpdateError starts at 99
  };
  // Accepted codes are hexadecimal text: "A" accepts exit code 10, and "" counts as 0. An empty
  // list accepts nothing, not even 0, and text such as "1x" or "0x1" matches no code. Acceptance
  // decides FwUpdateSucceeded, while the label decides UpdateError: an accepted 10 with "FW" keeps
  // 99, but an accepted 255 with "APP" still gives 21.
  const Case cases[] = {
      {{L"0", L"A"}, 10, L"DFW", true, 99},
      {{L"0", L"A"}, 0, L"DFW", true, 99},
      {{L"0", L"A"}, 11, L"DFW", false, 99},
      {{L"0", L"a"}, 10, L"FW", true, 99},  // accepted: not a failure, whatever the code
      {{L"0"}, 11, L"FW", false, 18},
      {{L"0"}, 0, L"FW", true, 99},
      {{}, 0, L"FW", false, 18},
      {{L"ff"}, 255, L"APP", true, 21},
      {{L""}, 0, L"HAL", true, 99},
      {{L"1x", L"0x1"}, 1, L"DFW", false, 99},
  };
  const fs::path script = Script(kSetup, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.exitCode) + " " + WideToUtf8(c.label));
    Script(kSetup, c.exitCode);
    UpdateError = 99;
    // Starts as the opposite of the expected result, so the run has to write the flag for success
    // and for failure alike.
    FwUpdateSucceeded = !c.success;
    const size_t logBefore = Log().size();
    Install_300sWithCodes(kSetup, L"/s /f", c.accepted, c.label);
    const std::string added = Log().substr(logBefore);
    EXPECT_EQ(FwUpdateSucceeded.load(), c.success);
    EXPECT_EQ(UpdateError.load(), c.errorAfter);
    // Holds in both directions: the success line must be present for an accepted code and absent
    // for any other.
    EXPECT_EQ(added.find("[Update] DeviceFWUpdateSuccess") != std::string::npos, c.success);
    EXPECT_NE(added.find("[Install_300s] Finsh"), std::string::npos);
  }
  // This argument text has no leading blank, yet "/s" must not stick to the installer's path.
  EXPECT_EQ(Args(script), "/s\n/f\n");
  // Without arguments the installer path is still one argument, blank and all.
  Script(kSetup, 0);
  Install_300sWithCodes(kSetup, L"", {L"0"}, L"FW");
  EXPECT_TRUE(FwUpdateSucceeded.load());
  EXPECT_EQ(Args(script), "\n");  // printf of no arguments: one empty line
}

TEST_F(Installers, AcceptedCodeTexts) {
  struct Case {
    const wchar_t* text;
    std::optional<uint32_t> value;
  };
  // Digits are read as hexadecimal in either case, up to 32 bits: "FFFFFFFF" is the largest value
  // here, and "100000000", one more, gives none. A "0x" prefix, a leading blank or a letter past F
  // also gives no value, which differs from the 0 of an empty text.
  const Case cases[] = {{L"0", 0u},
                        {L"", 0u},
                        {L"A", 10u},
                        {L"a", 10u},
                        {L"643", 0x643u},
                        {L"7FFFFFFF", 0x7FFFFFFFu},
                        {L"80000000", 0x80000000u},
                        {L"C0000005", 0xC0000005u},
                        {L"FFFFFFFF", 0xFFFFFFFFu},
                        {L"100000000", std::nullopt},
                        {L"123456789", std::nullopt},
                        {L"0x10", std::nullopt},
                        {L" 1", std::nullopt},
                        {L"g", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(ReadAcceptedCode(c.text), c.value) << WideToUtf8(c.text);
}

TEST_F(Installers, FirmwareRunPastItsTimeIsNeverASuccess) {
  Script(kSetup, 0, "7");  // 350 s of program time
  // 0 is accepted and the script would end with it, but 350 s is past the 300 s limit, so the
  // time-out decides. It sets 17 for "FW", not the 18 of a failed exit.
  Install_300sWithCodes(kSetup, L"/s", {L"0", L"89"}, L"FW");
  EXPECT_FALSE(FwUpdateSucceeded.load());
  EXPECT_EQ(UpdateError.load(), 17);
  EXPECT_NE(Log().find("[Update][CreateProcess] TimeOut"), std::string::npos);
}

TEST_F(Installers, LaunchWithShellStartsAndDoesNotWait) {
  const fs::path file = Local(L"C:\\Program Files (x86)\\Kova\\RampartDevice\\kova_framework.exe");
  const fs::path started = root_ / "started";
  // The file is touched before the sleep, so it shows the start, while the extra second makes a
  // call that waits exceed the 800 ms allowed below.
  WriteFile(file, "#!/bin/sh\ntouch '" + started.string() + "'\nsleep 1\n");
  fs::permissions(file, fs::perms::owner_all);
  const auto start = std::chrono::steady_clock::now();
  LaunchWithShell(L"C:\\Program Files (x86)\\Kova\\RampartDevice\\kova_framework.exe");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(800));
  // The call may return before the script has touched the file, so its presence is polled for.
  EXPECT_TRUE(vyxtest::WaitFor([&] { return fs::exists(started); }, 2000));
  LaunchWithShell(L"C:\\nothing\\here.exe");  // nothing to start: no harm
}

}  // namespace
