// Unpacking real zips: good packages, hostile entries that try to leave the
// destination, archives that must be refused whole, and packages that do not
// unpack whole (cut, damaged, a write that stored less than it was given, an
// entry shorter than its header says), which leave nothing they wrote behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <set>

#include "pipeline_fixture.h"
#include "service/content/digest_check.h"
#include "service/content/unpack.h"
#include "zip_builder.h"

namespace {

namespace fs = std::filesystem;
using ziptest::Entry;

const std::wstring kZip = L"C:\\packages\\pkg.zip";
const std::wstring kDest = L"C:\\ProgramData\\Kova\\VyxPulseAgentTemp\\";

class Unpack : public PipelineTest {
 protected:
  void SetUp() override {
    PipelineTest::SetUp();
    dest_ = platform::MapWindowsPath(kDest);
    fs::create_directories(dest_);
    outside_ = root_ / "outside";
    fs::create_directories(outside_);
  }
  void Zip(const std::vector<Entry>& entries, const std::wstring& zip = kZip) {
    ASSERT_TRUE(ziptest::WriteZip(Local(zip), entries));
  }
  // Every file below the root that is neither in the destination nor one of
  // the test's own (zip, log).
  std::vector<fs::path> StrayFiles() const {
    std::vector<fs::path> stray;
    for (const auto& item : fs::recursive_directory_iterator(root_)) {
      const fs::path p = item.path();
      if (item.is_directory() || p == logFile_ || p.extension() == ".zip") continue;
      if (p.string().rfind(dest_.string(), 0) == 0) continue;
      stray.push_back(p);
    }
    return stray;
  }
  fs::path dest_;
  fs::path outside_;
};

TEST_F(Unpack, CopiesEveryEntryWithItsFoldersAndModes) {
  WriteFile(dest_ / "setup.exe", "old installer");
  Zip({{"setup.exe", "#!/bin/sh\nexit 0\n", AE_IFREG, 04777},
       {"docs/", "", AE_IFDIR, 0755},
       {"docs/readme.txt", "read me"},
       {"sub/deeper/data.bin", std::string(100000, '\x5a')},
       {"win\\style\\name.txt", "backslashes"},
       {"./dot/file.txt", "dot"}});
  EXPECT_TRUE(UnzipWithShell(kZip, kDest));
  EXPECT_EQ(ReadFile(dest_ / "setup.exe"), "#!/bin/sh\nexit 0\n");
  EXPECT_EQ(ReadFile(dest_ / "docs" / "readme.txt"), "read me");
  EXPECT_TRUE(ReadFile(dest_ / "sub" / "deeper" / "data.bin") == std::string(100000, '\x5a'));
  EXPECT_EQ(ReadFile(dest_ / "win" / "style" / "name.txt"), "backslashes");
  EXPECT_EQ(ReadFile(dest_ / "dot" / "file.txt"), "dot");
  struct stat st {};
  ASSERT_EQ(::stat((dest_ / "setup.exe").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);  // executable kept, set-id and group/other write dropped
  EXPECT_TRUE(StrayFiles().empty());
}

TEST_F(Unpack, HostileEntriesAreRefusedAndTheRestUnpacked) {
  const std::string absolute = (outside_ / "absolute.txt").string();
  struct Case {
    const char* name;
    std::vector<Entry> hostile;
  };
  const Case cases[] = {
      {"dot-dot", {{"../escape.txt", "x"}}},
      {"dot-dot deeper", {{"a/../../escape.txt", "x"}, {"a\\..\\..\\escape2.txt", "x"}}},
      {"absolute", {{absolute, "x"}}},
      {"drive", {{"C:\\escape.txt", "x"}, {"c:/escape.txt", "x"}}},
      {"symlink out, then a write through it",
       {{"link", "", AE_IFLNK, 0777, outside_.string()}, {"link/pwned.txt", "x"}}},
      {"relative symlink out", {{"up", "", AE_IFLNK, 0777, "../../../../outside/x"}}},
      {"names no Windows file can have", {{"setup\" /evil.exe", "x"}, {"a|b.txt", "x"}, {"ads.txt:stream", "x"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dest_);
    fs::create_directories(dest_);
    std::vector<Entry> entries = c.hostile;
    entries.push_back({"good.txt", "good"});
    Zip(entries);
    const size_t logBefore = Log().size();
    EXPECT_TRUE(UnzipWithShell(kZip, kDest));  // a refused entry does not fail the rest
    EXPECT_EQ(ReadFile(dest_ / "good.txt"), "good");
    EXPECT_FALSE(fs::is_symlink(dest_ / "link"));
    EXPECT_FALSE(fs::is_symlink(dest_ / "up"));
    EXPECT_TRUE(StrayFiles().empty()) << StrayFiles().front();
    // Beside good.txt only the plain folder of "link/pwned.txt" once the link was refused.
    for (const auto& item : fs::directory_iterator(dest_)) {
      const std::string name = item.path().filename().string();
      EXPECT_TRUE(name == "good.txt" || (name == "link" && !item.is_symlink() && item.is_directory())) << name;
    }
    EXPECT_NE(Log().substr(logBefore).find("[UnzipWithShell] entry refused"), std::string::npos);
  }
}

TEST_F(Unpack, DoesNotWriteThroughALinkAlreadyInTheDestination) {
  fs::create_directory_symlink(outside_, dest_ / "sub");
  WriteFile(outside_ / "there.txt", "not the package's");
  Zip({{"sub/pwned.txt", "x"}, {"sub/there.txt", "x"}, {"good.txt", "good"}});
  EXPECT_FALSE(UnzipWithShell(kZip, kDest));
  EXPECT_FALSE(fs::exists(outside_ / "pwned.txt"));
  // The unpack failed: what it wrote is taken back, never what the link points to.
  EXPECT_FALSE(fs::exists(dest_ / "good.txt"));
  EXPECT_EQ(ReadFile(outside_ / "there.txt"), "not the package's");
  EXPECT_TRUE(fs::is_symlink(dest_ / "sub"));
}

// What the destination holds, files and folders, relative to it.
std::set<std::string> Held(const fs::path& folder) {
  std::set<std::string> held;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    held.insert(fs::relative(item.path(), folder).generic_string());
  }
  return held;
}

// A package that does not unpack whole fails, and nothing it wrote stays in
// the folder: not the entries before the fault, not the cut one, not a file
// of an earlier package it replaced. What an earlier package left there and
// this one did not touch stays.
TEST_F(Unpack, APackageThatDoesNotUnpackWholeLeavesNothingItWrote) {
  const std::string noise = ziptest::Noise(200000, 7);
  const std::vector<Entry> package = {{"setup.exe", "#!/bin/sh\necho new\n", AE_IFREG, 0755},
                                      {"pkg/", "", AE_IFDIR, 0755},
                                      {"pkg/setup.exe", "#!/bin/sh\necho pkg\n", AE_IFREG, 0755},
                                      {"pkg/data/payload.bin", noise},
                                      {"tail.txt", "tail"}};
  // Flips bytes in the middle of the noise where the zip holds it.
  const auto damage = [&noise](const fs::path& zip) {
    std::string bytes = ReadFile(zip);
    const size_t at = bytes.find(noise.substr(noise.size() / 2, 64));
    ASSERT_NE(at, std::string::npos);
    for (size_t i = at; i < at + 16; ++i) bytes[i] = static_cast<char>(~bytes[i]);
    WriteFile(zip, bytes);
  };
  const auto cut = [](const fs::path& zip) { ASSERT_TRUE(ziptest::CutFile(zip, 0.5)); };
  const std::set<std::string> earlier = {"keep.txt", "earlier", "earlier/old.exe"};
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    std::function<void(const fs::path&)> spoil;
    std::vector<std::string> lines;
    bool replacesSetup;
  };
  const Case cases[] = {
      {"cut in the middle of an entry", package, cut,
       {"[UnzipWithShell] cannot unpack pkg/data/payload.bin", "[UnzipWithShell] archive damaged: "}, true},
      {"an entry's data damaged", package, damage, {"[UnzipWithShell] cannot unpack pkg/data/payload.bin"}, true},
      {"nothing unpackable: its one installer cut",
       {{"lighting-service/setup.exe", "#!/bin/sh\necho cut\n#" + noise, AE_IFREG, 0755}},
       cut,
       {"[UnzipWithShell] cannot unpack lighting-service/setup.exe", "[UnzipWithShell] archive damaged: ",
        "[UnzipWithShell] nothing was unpacked from "},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dest_);
    WriteFile(dest_ / "keep.txt", "earlier");
    WriteFile(dest_ / "earlier" / "old.exe", "earlier");
    WriteFile(dest_ / "setup.exe", "earlier installer");
    Zip(c.entries);
    c.spoil(Local(kZip));
    const size_t logBefore = Log().size();

    EXPECT_FALSE(UnzipWithShell(kZip, kDest));

    std::set<std::string> left = earlier;
    if (!c.replacesSetup) left.insert("setup.exe");
    EXPECT_EQ(Held(dest_), left);
    if (!c.replacesSetup) {
      EXPECT_EQ(ReadFile(dest_ / "setup.exe"), "earlier installer");
    }
    const std::string log = Log().substr(logBefore);
    for (const std::string& line : c.lines) EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    EXPECT_NE(log.find("[UnzipWithShell] unpack of " + Local(kZip).string() + " failed; removed the "),
              std::string::npos)
        << log;
    EXPECT_TRUE(StrayFiles().empty());
  }
}

// Where the unpack writes past what the disk takes, each in a child of its
// own: a file size limit (SIGXFSZ ignored, so a write past it fails with
// EFBIG) or a small memory file system mounted over the destination in a
// mount namespace of the child's (a full disk: ENOSPC, and a file can still be
// extended there without space).
enum class Bound { kNone, kFileSizeLimit, kSmallFileSystem };
constexpr size_t kBoundBytes = 256 * 1024;

// Runs `run` in a child under `bound`: its exit code, or -1 when the child
// could not set the bound or did not end well.
int InChildUnder(Bound bound, const fs::path& destination, const std::function<int()>& run) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (bound == Bound::kFileSizeLimit) {
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{kBoundBytes, kBoundBytes};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(100);
    } else if (bound == Bound::kSmallFileSystem) {
      const std::string size = "size=" + std::to_string(kBoundBytes);
      if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount("tmpfs", destination.c_str(), "tmpfs", 0, size.c_str()) != 0) {
        ::_exit(100);
      }
    }
    ::_exit(run());
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status) == 100 ? -1 : WEXITSTATUS(status);
}

TEST_F(Unpack, AnEntryNotStoredWholeFailsTheUnpack) {
  const std::string zeros(1024 * 1024, '\0');
  const std::string setup = "#!/bin/sh\necho new\n";
  const std::string noise = ziptest::Noise(100000, 5);
  // Gives the local header of `entry` in the zip the size 3,080,192, which its
  // data and the central directory do not have.
  const auto longerHeader = [](const std::string& entry) {
    return [entry](const fs::path& zip) {
      std::string bytes = ReadFile(zip);
      const size_t at = bytes.find(std::string("PK\x03\x04", 4));
      ASSERT_NE(at, std::string::npos);
      ASSERT_EQ(bytes.compare(at + 30, entry.size(), entry), 0) << "the first entry is " << entry;
      const uint32_t size = 3080192;
      std::memcpy(&bytes[at + 22], &size, sizeof size);
      WriteFile(zip, bytes);
    };
  };
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    std::function<void(const fs::path&)> spoil;  // the zip after it is written
    Bound bound;
    std::string line;
    bool setupAfter;  // the package's setup.exe comes after the entry not stored whole
  };
  const Case cases[] = {
      {"zeros past a small file system before the package's own entries",
       {{"zeros.bin", zeros}, {"setup.exe", setup, AE_IFREG, 0755}, {"pkg/readme.txt", "read me"}},
       nullptr, Bound::kSmallFileSystem, "[UnzipWithShell] zeros.bin not written whole: stored less than it was given",
       true},
      {"zeros past the file size limit before the package's own entries",
       {{"zeros.bin", zeros}, {"setup.exe", setup, AE_IFREG, 0755}, {"pkg/readme.txt", "read me"}},
       nullptr, Bound::kFileSizeLimit, "[UnzipWithShell] zeros.bin not written whole: stored less than it was given",
       true},
      {"the package's last entry past the small file system",
       {{"setup.exe", setup, AE_IFREG, 0755}, {"pkg/data.bin", zeros}},
       nullptr, Bound::kSmallFileSystem, "[UnzipWithShell] pkg/data.bin not written whole: stored less than it was given",
       false},
      {"a local header giving more than the entry's data",
       {{"payload.bin", noise}, {"setup.exe", setup, AE_IFREG, 0755}},
       longerHeader("payload.bin"), Bound::kNone, "[UnzipWithShell] payload.bin not written whole: ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dest_);
    fs::create_directories(dest_);
    Zip(c.entries);
    if (c.spoil) c.spoil(Local(kZip));
    const size_t logBefore = Log().size();

    // What the destination held before (an earlier package's files) and after,
    // judged where the unpack ran: 0 when the unpack failed and left exactly
    // what was there before; setup.exe is the package's too, so the earlier
    // one is gone where the package's replaced it, and kept where the unpack
    // stopped before it.
    const int outcome = InChildUnder(c.bound, dest_, [this, &c] {
      WriteFile(dest_ / "keep.txt", "earlier");
      WriteFile(dest_ / "setup.exe", "earlier installer");
      if (UnzipWithShell(kZip, kDest)) return 1;
      const std::set<std::string> left =
          c.setupAfter ? std::set<std::string>{"keep.txt", "setup.exe"} : std::set<std::string>{"keep.txt"};
      const bool setupLeft = !c.setupAfter || ReadFile(dest_ / "setup.exe") == "earlier installer";
      return Held(dest_) == left && ReadFile(dest_ / "keep.txt") == "earlier" && setupLeft ? 0 : 2;
    });
    EXPECT_EQ(outcome, 0) << "1: unpacked whole, 2: left other than before, -1: no bound";
    const std::string log = Log().substr(logBefore);
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
    // The entry not stored whole ends the attempt: no entry after it is tried.
    const std::string cannot = "[UnzipWithShell] cannot unpack ";
    const size_t first = log.find(cannot);
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(cannot, first + 1), std::string::npos) << log;
    EXPECT_EQ(log.find(" not written whole: ", log.find(c.line) + c.line.size()), std::string::npos) << log;
    EXPECT_NE(log.find("[UnzipWithShell] unpack of " + Local(kZip).string() + " failed; removed the "),
              std::string::npos)
        << log;
    EXPECT_TRUE(StrayFiles().empty());
  }
}

TEST_F(Unpack, NothingWrittenIsReportedAsFalse) {
  Zip({});
  EXPECT_FALSE(UnzipWithShell(kZip, kDest));  // lists no items

  Zip({{"a.txt", "a"}});
  EXPECT_FALSE(UnzipWithShell(kZip, L"C:\\no\\such\\folder\\"));  // destination missing: nothing copied
  EXPECT_FALSE(fs::exists(root_ / "drive_c" / "no"));
  EXPECT_FALSE(UnzipWithShell(L"C:\\packages\\missing.zip", kDest));  // zip missing: nothing copied
  WriteFile(Local(L"C:\\packages\\text.zip"), "this is not a zip file");
  EXPECT_FALSE(UnzipWithShell(L"C:\\packages\\text.zip", kDest));
  // Every entry refused.
  Zip({{"../escape.txt", "x"}, {"C:\\escape.txt", "x"}, {"link", "", AE_IFLNK, 0777, outside_.string()}});
  EXPECT_FALSE(UnzipWithShell(kZip, kDest));
  EXPECT_TRUE(fs::is_empty(dest_));
  EXPECT_TRUE(StrayFiles().empty());
  // One good entry among refused ones is unpacked, and that is reported.
  Zip({{"../escape.txt", "x"}, {"good.txt", "good"}});
  EXPECT_TRUE(UnzipWithShell(kZip, kDest));
  EXPECT_EQ(ReadFile(dest_ / "good.txt"), "good");
}

TEST_F(Unpack, FilesNamedExeBecomeExecutableAndNothingElseChanges) {
  // As an archive made on Windows has them: no executable bit anywhere.
  Zip({{"Setup.EXE", "#!/bin/sh\n", AE_IFREG, 0644},
       {"bin/tool.exe", "#!/bin/sh\n", AE_IFREG, 0600},
       {"readme.txt", "text", AE_IFREG, 0644},
       {"exe", "no suffix", AE_IFREG, 0644},
       {"notes.exe.txt", "text", AE_IFREG, 0644},
       {"script.sh", "#!/bin/sh\n", AE_IFREG, 0755},
       {"dir.exe/", "", AE_IFDIR, 0700}});
  EXPECT_TRUE(UnzipWithShell(kZip, kDest));
  struct Case {
    const char* name;
    unsigned mode;
  };
  const Case cases[] = {{"Setup.EXE", 0755}, {"bin/tool.exe", 0755}, {"readme.txt", 0644}, {"exe", 0644},
                        {"notes.exe.txt", 0644}, {"script.sh", 0755}, {"dir.exe", 0700}};
  for (const Case& c : cases) {
    struct stat st {};
    ASSERT_EQ(::stat((dest_ / c.name).c_str(), &st), 0) << c.name;
    EXPECT_EQ(st.st_mode & 07777, c.mode) << c.name;
  }
}

TEST_F(Unpack, TooManyEntriesRefusesTheWholeArchive) {
  std::vector<Entry> entries;
  for (size_t i = 0; i <= kMaxUnpackEntries; ++i) entries.push_back({"f" + std::to_string(i), ""});
  Zip(entries);
  EXPECT_FALSE(UnzipWithShell(kZip, kDest));
  EXPECT_TRUE(fs::is_empty(dest_));
  EXPECT_NE(Log().find("[UnzipWithShell] archive refused"), std::string::npos);
}

TEST_F(Unpack, DownloadFileOnlyAfterItsDigestMatched) {
  const std::wstring download = DownloadZipPath;
  Zip({{"setup.exe", "installer"}}, download);
  const fs::path unpacked = dest_ / "setup.exe";
  EXPECT_FALSE(UnzipWithShell(download, kDest));
  EXPECT_FALSE(fs::exists(unpacked));

  const std::wstring md5 = checkfilemd5(download);
  ASSERT_TRUE(CheckFileMD5orSha256MatchOrNot(download, L"not it", L"null") == false);
  EXPECT_FALSE(UnzipWithShell(download, kDest));
  ASSERT_TRUE(CheckFileMD5orSha256MatchOrNot(download, md5, L"null"));
  EXPECT_TRUE(UnzipWithShell(download, kDest));
  EXPECT_EQ(ReadFile(unpacked), "installer");

  // Swapped after the check: refused again.
  fs::remove(unpacked);
  Zip({{"setup.exe", "something else"}}, download);
  EXPECT_FALSE(UnzipWithShell(download, kDest));
  EXPECT_FALSE(fs::exists(unpacked));
}

}  // namespace
