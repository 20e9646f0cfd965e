// The detection library on simulated machines, seen from outside: the probe
// harness loads it as the service does and prints its answers; the log, the
// result file and the simulated driver's trace show what it did.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "platform/named_lock.h"
#include "probe_run.h"
#include "scoutline.h"

namespace fs = std::filesystem;

namespace {

using sim::ReadText;

// Compared byte for byte with the file on disk and with what the exports hand back, so a changed
// blank, line end or declaration attribute fails each test that uses it.
const std::string kEmptyXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n<root />\n";

// GoogleTest builds a new fixture for each test, so each starts on its own root. A test calls
// Machine(), then Probe(), and only then reads the log, result file or trace, because those are
// what the run leaves behind. Machine() may be called again on the same root to change the
// hardware; files from earlier rounds that could mislead a later check must be removed by the test
// itself.
class Scoutline : public ::testing::Test {
 protected:
  // The machine of a scenario, with the simulated driver installed and its
  // calls traced.
  void Machine(const std::string& scenario, bool scanMemory = false) {
    // A failed ASSERT here leaves only this helper: the failure is recorded, but the calling test
    // goes on with its next statement.
    const auto errors = sim::BuildScenario(root_, scenario);
    ASSERT_TRUE(errors.empty()) << errors.front();
    sim::AppendText(root_.machine() / "machine.txt", "\n[driver]\ntrace = kvio-trace.txt\n");
    // This section, when asked for, becomes the end of machine.txt. Without it [driver] stays
    // last, and a test may append further driver settings to the file.
    if (scanMemory) sim::AppendText(root_.machine() / "machine.txt", "\n[firmware]\ntable-interface = absent\n");
  }

  // `environment` ("NAME=value ...") goes in front of the probe.
  static sim::ProbeRun Probe(const std::string& options = "", const std::string& environment = "") {
    return sim::RunProbe(options, 30, environment);
  }

  fs::path LogFile() const { return root_.LogFile(); }
  fs::path XmlFile() const { return root_.XmlFile(); }
  std::string Trace() const { return ReadText(root_.machine() / "kvio-trace.txt"); }

  sim::MachineRoot root_{false};
};

TEST_F(Scoutline, MakerBoardWithNothingElseAnswersCountZeroAndAnEmptyRoot) {
  // Both ways of reading SMBIOS must give the same answers, so the loop body checks one set of
  // expectations and only the mapping check depends on the round.
  for (bool scanMemory : {false, true}) {
    SCOPED_TRACE(scanMemory ? "SMBIOS by memory scan" : "SMBIOS by firmware-table call");
    Machine(scanMemory ? "maker-board-memory-scan.scenario" : "maker-board-bare.scenario", scanMemory);
    const auto run = Probe("--always-second-call --all-devices");
    EXPECT_NE(run.out.find("version: true 0.0.8.11\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("count: true 0\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("ids: true\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("xml:\n" + kEmptyXml), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("names: true 0\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("MbHalDetect .... \n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("DramHalDetect .... \n"), std::string::npos) << run.out;
    // This is the refusal message that the test with another maker's board expects; here it must
    // be absent.
    EXPECT_EQ(run.out.find("Non KOVA"), std::string::npos) << run.out;
    // The result file is the same document.
    EXPECT_EQ(ReadText(XmlFile()), kEmptyXml);
    // Every export call opened and closed the driver (version call excepted).
    const std::string trace = Trace();
    // The newline is part of the search text, so a line such as "open refused" is not counted.
    // Stepping `at` by one after each hit is enough to move past it and find the next.
    size_t opens = 0, closes = 0;
    for (size_t at = 0; (at = trace.find("open\n", at)) != std::string::npos; ++at) ++opens;
    for (size_t at = 0; (at = trace.find("close\n", at)) != std::string::npos; ++at) ++closes;
    EXPECT_EQ(opens, 4u) << trace;
    EXPECT_EQ(closes, 4u) << trace;
    // Comparing with scanMemory checks both directions: the range must be mapped in the
    // memory-scan round and must not be mapped when the firmware-table call answers.
    EXPECT_EQ(trace.find("mapmem 0xF0000 0xFFFE") != std::string::npos, scanMemory) << trace;
    // The next round expects exactly four opens and closes again, so the lines of this round must
    // not be left to add to them.
    fs::remove(root_.machine() / "kvio-trace.txt");
  }
}

TEST_F(Scoutline, DetectionLogShowsEveryStepWithItsTime) {
  Machine("maker-board-bare.scenario");
  Probe("--always-second-call");
  const std::string log = ReadText(LogFile());
  ASSERT_FALSE(log.empty()) << "no log at " << LogFile();
  // Each name needs two lines in the log, one before the step and one with its time, so a step
  // that starts but does not report its end is caught as well.
  const char* steps[] = {"CoInitialize()", "kvio::Initialize()", "gInitMutex()", "IsKovaModel()", "MbHalDetect()",
                         "DramHalDetect()", "checkDramHalDetectFor3rdSolutionSupport()",
                         "checkM2HalDetectFor3rdSolutionSupport()", "xmlHandle()", "CoUninitialize()"};
  for (const char* step : steps) {
    EXPECT_NE(log.find(std::string("::::::::before execute ") + step + "...\n"), std::string::npos) << step;
    // The names contain parentheses, which a regular expression would take as an empty group. The
    // inner replacement puts a backslash before each: "IsKovaModel()" becomes "IsKovaModel\(\)"
    // and matches literally.
    const std::regex timed(std::string("::::::::") + std::regex_replace(step, std::regex(R"([()])"), R"(\$&)") +
                           R"( spend time : \d+\.\.\.\.\n)");
    EXPECT_TRUE(std::regex_search(log, timed)) << step;
  }
  // Line form: date, tick, source:line, function, level letter.
  const std::regex line(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \d+ \| scoutline\.cpp:\d+ OvxHalDetect D : Start logging\.\.\.\n)");
  EXPECT_TRUE(std::regex_search(log, line)) << log.substr(0, 400);
  EXPECT_NE(log.find("path_log_file = C:\\Users\\tester\\scoutline.log\n"), std::string::npos);
  EXPECT_NE(log.find("GetDllVersion D : End logging...\n"), std::string::npos);
  EXPECT_NE(log.find("gEnterMBMutex...\n"), std::string::npos);
  EXPECT_NE(log.find("gLeaveDRAMMutex...\n"), std::string::npos);
}

// Refusal is an orderly answer, not an abort: both calls return false, the caller's buffers and
// the disk stay as they were, and the log still reaches its closing line.
TEST_F(Scoutline, BoardOfAnotherMakerIsRefusedAndNothingIsWritten) {
  Machine("other-maker-board.scenario");
  const auto run = Probe("--always-second-call --all-devices");
  EXPECT_NE(run.out.find("count: false 1\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("ids: false\nbuffers untouched: yes\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("names: false 1\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Non KOVA ....\n"), std::string::npos) << run.out;
  EXPECT_FALSE(fs::exists(XmlFile()));
  EXPECT_NE(ReadText(LogFile()).find("End logging..."), std::string::npos);
}

TEST_F(Scoutline, VersionNeedsNineBytes) {
  Machine("maker-board-bare.scenario");
  struct Case {
    int size;
    const char* line;
  } cases[] = {{9, "version: true 0.0.8.11\n"}, {8, "version: false (untouched)\n"},
               {0, "version: false (untouched)\n"}, {-1, "version: false (untouched)\n"},
               {1024, "version: true 0.0.8.11\n"}};
  for (const auto& c : cases) {
    const auto run = Probe("--version-size " + std::to_string(c.size));
    EXPECT_NE(run.out.find(c.line), std::string::npos) << c.size << "\n" << run.out;
  }
}

// The count found here is 0, so the deltas cover a caller that comes back with a number too high
// or too low; either way the second call must refuse. The missing result file also shows that the
// first, counting call writes none.
TEST_F(Scoutline, CountThatChangedBetweenTheCallsLeavesTheBuffersAlone) {
  Machine("maker-board-bare.scenario");
  for (int delta : {1, -1, 5}) {
    const auto run = Probe("--always-second-call --count-delta " + std::to_string(delta));
    EXPECT_NE(run.out.find("count: true 0\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("ids: false\nbuffers untouched: yes\n"), std::string::npos) << delta << "\n" << run.out;
    EXPECT_FALSE(fs::exists(XmlFile()));
  }
}

TEST_F(Scoutline, RealPlatformWithoutDescriptionAnswersQuicklyWithNothing) {
  // No machine folder, no driver in the system folder: this host as it is.
  const auto run = Probe("--always-second-call");
  EXPECT_LT(run.seconds, 5.0) << run.out;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(run.out, m, std::regex(R"(count: (true|false) (\d+)\n)"))) << run.out;
  // The test cannot know what board the host has, so it accepts a refusal or a count of 0. What it
  // does insist on is that no device is reported.
  EXPECT_TRUE(m[1] == "false" || m[2] == "0") << run.out;
  EXPECT_EQ(run.out.find("id: "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("version: true 0.0.8.11"), std::string::npos) << run.out;
}

// Damage that hides the maker's record must end as a refusal, the same answer as for another
// maker's board. Damage that comes after the record, or a second baseboard, must not spoil the
// recognition.
TEST_F(Scoutline, BrokenSmbiosTablesAreSurvived) {
  struct Case {
    const char* scenario;
    bool makersBoard;
  } cases[] = {
      {"smbios-unterminated-string.scenario", true},  // the bad strings come after the maker's record
      {"smbios-short-structure.scenario", false},
      {"smbios-bad-length.scenario", false},
      {"two-baseboards.scenario", true},
  };
  for (const auto& c : cases) {
    for (bool scanMemory : {false, true}) {
      SCOPED_TRACE(std::string(c.scenario) + (scanMemory ? " by memory scan" : ""));
      Machine(c.scenario, scanMemory);
      const auto run = Probe("--always-second-call");
      EXPECT_NE(run.out.find(c.makersBoard ? "count: true 0\n" : "count: false 1\n"), std::string::npos) << run.out;
      // The "ids: " line is printed for the second call, so finding it, whatever the answer, shows
      // that the probe got through the first call without crashing.
      EXPECT_NE(run.out.find("ids: "), std::string::npos) << "the probe did not finish:\n" << run.out;
    }
  }
}

TEST_F(Scoutline, MutexHeldElsewhereDelaysTheStepAtMostThirtySeconds) {
  Machine("maker-board-bare.scenario");
  // 30 s of program time pass in 30 ms at this scale; a wait that ignored the
  // scale, or never gave up, would add 30 s to what the probe takes with the
  // mutex free (measured first: a loaded machine makes the probe itself slow).
  const auto free = Probe("", "VYX_TIME_SCALE=0.001");
  EXPECT_NE(free.out.find("count: true 0\n"), std::string::npos) << free.out;
  // The lock belongs to this test process and the probe is another process, so the library meets a
  // real owner that does not let go during the run.
  platform::NamedLock held(L"Global\\kovalumousb");
  ASSERT_TRUE(held.Acquire(0));
  const auto run = Probe("", "VYX_TIME_SCALE=0.001");
  EXPECT_NE(run.out.find("count: true 0\n"), std::string::npos) << run.out;
  // The margin is half of the unscaled wait: a wait of a full 30 s would overshoot it, while the
  // scaled 30 ms disappears in it.
  EXPECT_LT(run.seconds, free.seconds + 15.0) << "with the mutex free the probe took " << free.seconds << " s";
  // The log gives the limit in program time, so it reads 30000 ms even though the scale made it
  // far shorter. The skipped step does not turn the answer into a failure, as the count above
  // shows.
  EXPECT_NE(ReadText(LogFile()).find("gEnterMBMutex... no answer within 30000 ms: step skipped\n"), std::string::npos);
}

TEST_F(Scoutline, LeftOverResultFileIsReplacedNotMerged) {
  Machine("maker-board-bare.scenario");
  // An ofstream does not create folders, so the parent has to exist first. The temporary stream in
  // the next statement closes at its end, which puts the old document on disk before the probe
  // starts.
  fs::create_directories(XmlFile().parent_path());
  // A well-formed document with a device in it: if the library loaded and extended the old file,
  // the MB element would show up in the result.
  std::ofstream(XmlFile()) << "<?xml version=\"1.0\" ?>\n<root>\n    <device key=\"MB\"><name>old</name></device>\n</root>\n";
  const auto run = Probe("--always-second-call");
  EXPECT_NE(run.out.find("xml:\n" + kEmptyXml), std::string::npos) << run.out;
  EXPECT_EQ(ReadText(XmlFile()), kEmptyXml);
}

// The driver is taken from the system folder only: KvIO3.dll, else KvIO2.dll.
// Without it (or when it refuses to open) the pipeline still runs; SMBIOS then
// answers only through the firmware-table call.
TEST_F(Scoutline, DriverFallbackAndAbsence) {
  // The two rounds without a driver differ only in scanMemory. The firmware-table call needs no
  // driver and still finds the board; the memory scan maps physical memory through the driver, so
  // without one the board stays unknown and the call is refused.
  struct Case {
    const char* what;
    const char* installedAs;  // nullptr: no driver
    bool refuses;
    bool scanMemory;
    const char* count;
    bool driverOpened;
  } cases[] = {
      {"KvIO3.dll", "KvIO3.dll", false, false, "count: true 0\n", true},
      {"only KvIO2.dll", "KvIO2.dll", false, false, "count: true 0\n", true},
      {"only KvIO2.dll, memory scan", "KvIO2.dll", false, true, "count: true 0\n", true},
      {"no driver", nullptr, false, false, "count: true 0\n", false},
      {"no driver, memory scan", nullptr, false, true, "count: false 1\n", false},
      {"driver refuses to open", "KvIO3.dll", true, false, "count: true 0\n", false},
  };
  const fs::path system32 = root_.path() / "drive_c/Windows/System32";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Machine("maker-board-bare.scenario", c.scanMemory);
    // Each round starts with KvIO3.dll gone, whatever Machine() installed, and then gets only the
    // file its case names. Removing a file that does not exist is no error for fs::remove.
    fs::remove(system32 / "KvIO3.dll");
    if (c.installedAs) fs::copy_file(SIM_KVIO_PATH, system32 / c.installedAs, fs::copy_options::overwrite_existing);
    // The line lands in whatever section ends machine.txt. The refusing case has scanMemory false,
    // so that section is [driver]; with the memory scan it would fall under [firmware].
    if (c.refuses) std::ofstream(root_.machine() / "machine.txt", std::ios::app) << "open = fail\n";
    // A driver elsewhere on the search path is never used.
    fs::copy_file(SIM_KVIO_PATH, root_.path() / "KvIO3.dll", fs::copy_options::overwrite_existing);
    const auto run = Probe();
    EXPECT_NE(run.out.find(c.count), std::string::npos) << run.out;
    const std::string trace = Trace();
    // True only for an open that succeeded. Both a refused open and an empty trace give false, and
    // the decoy copied above would betray itself here if it were loaded.
    EXPECT_EQ(trace.find("open\n") != std::string::npos && trace.find("open refused") == std::string::npos,
              c.driverOpened)
        << trace;
    // KvIO2.dll would otherwise survive into the rounds meant to have no driver, and an old trace
    // would still show an open there.
    fs::remove(system32 / "KvIO2.dll");
    fs::remove(root_.machine() / "kvio-trace.txt");
  }
}

// Load, unload, load again: the answers kept "once per process" belong to the
// loaded library and go with it.
TEST_F(Scoutline, UnloadReallyUnloadsAndForgetsItsAnswers) {
  // The library is loaded into the test process itself, because each probe run is a new process
  // and could not show an answer kept from one call to the next.
  Machine("other-maker-board.scenario");
  void* lib = dlopen(SCOUTLINE_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto detect = reinterpret_cast<OvxHalDetectFunction>(dlsym(lib, "OvxHalDetect"));
  ASSERT_NE(detect, nullptr);
  int count = 1;
  EXPECT_FALSE(detect(nullptr, &count, nullptr));

  // The board changes; the loaded library keeps its first answer.
  Machine("maker-board-bare.scenario");
  EXPECT_FALSE(detect(nullptr, &count, nullptr));
  ASSERT_EQ(dlclose(lib), 0);
  // With RTLD_NOLOAD, dlopen gives a handle only if the library is already in the process, so null
  // proves that dlclose removed it and did not merely lower a reference count.
  EXPECT_EQ(dlopen(SCOUTLINE_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr) << "the library is still loaded";
  const std::string driver = (root_.path() / "drive_c/Windows/System32/KvIO3.dll").string();
  EXPECT_EQ(dlopen(driver.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "the driver is still loaded";

  lib = dlopen(SCOUTLINE_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr);
  detect = reinterpret_cast<OvxHalDetectFunction>(dlsym(lib, "OvxHalDetect"));
  count = 1;
  EXPECT_TRUE(detect(nullptr, &count, nullptr));
  EXPECT_EQ(count, 0);
  // Filled with 'x' so that the terminating zero must come from the library. Without it the loop
  // below would run on and `narrow` would end in a tail of x characters.
  std::vector<char16_t> xml(65535, u'x');
  char* none[1] = {nullptr};
  EXPECT_TRUE(detect(none, &count, xml.data()));
  std::string narrow;
  for (char16_t u : xml) {
    if (u == 0) break;
    // The cast keeps the text intact only for ASCII, which is all that kEmptyXml contains.
    narrow.push_back(static_cast<char>(u));
  }
  EXPECT_EQ(narrow, kEmptyXml);
  EXPECT_EQ(dlclose(lib), 0);
  EXPECT_EQ(dlopen(SCOUTLINE_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr);
}

}  // namespace
