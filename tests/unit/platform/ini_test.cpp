#include "platform/ini.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "platform/clock.h"
#include "platform/text.h"
#include "temp_folder.h"
#include "test_support.h"

namespace {

namespace ini = platform::ini;
using platform_test::ReadFile;
using platform_test::WriteFile;
using Strings = std::vector<std::wstring>;

class IniTest : public platform_test::TempRoot {
 protected:
  void SetUp() override {
    TempRoot::SetUp();
    file_ = root_ / "drive_c/ProgramData/Kova/Vyx Pulse Agent/deviceinfo.ini";
  }
  void TearDown() override {
    ini::ClearCache();
    TempRoot::TearDown();
  }
  std::filesystem::path file_;
};

TEST_F(IniTest, PrivateProfileSemantics) {
  EXPECT_EQ(ini::Read(file_, L"Device1", L"Name"), std::nullopt);
  EXPECT_TRUE(ini::Sections(file_).empty());
  EXPECT_TRUE(ini::Keys(file_, L"Device1").empty());

  ASSERT_TRUE(ini::Write(file_, L"Device1", L"Name", L"Alpha"));  // creates folder and file
  ASSERT_TRUE(ini::Write(file_, L"device1", L"PID", L"1866"));
  ASSERT_TRUE(ini::Write(file_, L"Other", L"x", L"y"));
  ASSERT_TRUE(ini::Write(file_, L"DEVICE1", L"NAME", L"Beta"));  // replaces, keeps spelling and place
  ASSERT_TRUE(ini::Write(file_, L"Other", L"Empty", L""));
  EXPECT_EQ(ReadFile(file_), "[Device1]\nName=Beta\nPID=1866\n[Other]\nx=y\nEmpty=\n");

  EXPECT_EQ(ini::Read(file_, L"dEvIcE1", L"name"), L"Beta");
  EXPECT_EQ(ini::Read(file_, L"Other", L"Empty"), L"");  // present but empty is not missing
  EXPECT_EQ(ini::Read(file_, L"Other", L"Missing"), std::nullopt);
  EXPECT_EQ(ini::Read(file_, L"Nowhere", L"x"), std::nullopt);
  EXPECT_EQ(ini::Sections(file_), (Strings{L"Device1", L"Other"}));
  EXPECT_EQ(ini::Keys(file_, L"DEVICE1"), (Strings{L"Name", L"PID"}));

  ASSERT_TRUE(ini::DeleteKey(file_, L"device1", L"pid"));
  EXPECT_EQ(ini::Read(file_, L"Device1", L"PID"), std::nullopt);
  EXPECT_EQ(ini::Read(file_, L"Device1", L"Name"), L"Beta");
  ASSERT_TRUE(ini::DeleteSection(file_, L"OTHER"));
  EXPECT_EQ(ini::Sections(file_), (Strings{L"Device1"}));
  EXPECT_EQ(ReadFile(file_), "[Device1]\nName=Beta\n");

  // Deleting what is not there succeeds and leaves the file alone.
  const auto before = std::filesystem::last_write_time(file_);
  EXPECT_TRUE(ini::DeleteKey(file_, L"Device1", L"Nope"));
  EXPECT_TRUE(ini::DeleteSection(file_, L"Nope"));
  EXPECT_EQ(std::filesystem::last_write_time(file_), before);
  const auto missing = root_ / "none.ini";
  EXPECT_TRUE(ini::DeleteSection(missing, L"x"));
  EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(IniTest, HandWrittenFilesAreTrimmedAndCommentsKept) {
  // A new key goes after the section's last pair; every other byte stays.
  const std::string head =
      "; header comment\n"
      "  [ Device One ]  trailing words\n"
      "  Name  =  value with spaces  \n";
  const std::string tail =
      ";Name=commented out\n"
      "#PID=also a comment\n"
      "line without equals\n"
      "=no key\n"
      "[Two]\n"
      "k=v=w\n"
      "k=second k is shadowed\n"
      "[device one]\n"
      "Extra=in a repeated section\n";
  WriteFile(file_, head + tail);
  EXPECT_EQ(ini::Read(file_, L"Device One", L"Name"), L"value with spaces");
  EXPECT_EQ(ini::Keys(file_, L"device one"), (Strings{L"Name"}));
  EXPECT_EQ(ini::Read(file_, L"Two", L"k"), L"v=w");
  EXPECT_EQ(ini::Sections(file_), (Strings{L"Device One", L"Two"}));

  ASSERT_TRUE(ini::Write(file_, L"device one", L"PID", L"1866"));
  EXPECT_EQ(ReadFile(file_), head + "PID=1866\n" + tail);
}

TEST_F(IniTest, FiveHundredSectionsAreAllListed) {
  std::string text;
  Strings expected;
  for (int i = 0; i < 500; ++i) {
    text += "[Device" + std::to_string(i) + "]\nName=Device number " + std::to_string(i) + "\nPID=" +
            std::to_string(1000 + i) + "\n";
    expected.push_back(L"Device" + std::to_wstring(i));
  }
  WriteFile(file_, text);
  EXPECT_EQ(ini::Sections(file_), expected);
  EXPECT_EQ(ini::Read(file_, L"device499", L"pid"), L"1499");
  ASSERT_TRUE(ini::Write(file_, L"Device250", L"PID", L"x"));
  ASSERT_TRUE(ini::Write(file_, L"Device500", L"PID", L"y"));
  expected.push_back(L"Device500");
  EXPECT_EQ(ini::Sections(file_), expected);
  ini::ClearCache();
  EXPECT_EQ(ini::Read(file_, L"Device250", L"PID"), L"x");
  EXPECT_EQ(ini::Read(file_, L"Device0", L"Name"), L"Device number 0");
}

TEST_F(IniTest, WritesThatWouldChangeTheFileShapeAreRefused) {
  ASSERT_TRUE(ini::Write(file_, L"S", L"k", L"v"));
  const std::string before = ReadFile(file_);
  struct Case {
    const wchar_t* section;
    const wchar_t* key;
    std::wstring value;
  };
  const Case cases[] = {
      {L"S", L"k", L"v\n[Injected]\nk=v"}, {L"S", L"k", L"v\rx"}, {L"S", L"k", std::wstring(L"a\0b", 3)},
      {L"S", L"a=b", L"v"},                {L"S", L"[x", L"v"},   {L"S", L";x", L"v"},
      {L"S", L"", L"v"},                   {L"S]x", L"k", L"v"},  {L"S\n", L"k", L"v"},
  };
  for (const auto& c : cases) EXPECT_FALSE(ini::Write(file_, c.section, c.key, c.value)) << c.key;
  EXPECT_EQ(ReadFile(file_), before);
}

TEST_F(IniTest, BadFilesAreReadAndRewrittenKeepingTheirGoodLines) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string mustSurvive;  // bytes still in the file after a rewrite
  };
  const std::string longLine(100 * 1024, 'Z');
  const Case cases[] = {
      {"garbage", "\x01\x02garbage\xFF\xFE line\n[Good]\n@@@\nkey=value\n]]][[\n", "@@@\n"},
      {"bom", "\xEF\xBB\xBF[Good]\nkey=value\n", "\xEF\xBB\xBF[Good]\n"},
      {"crlf", "[Good]\r\nkey=value\r\n[Next]\r\nx=1\r\n", "[Next]\r\nx=1\r\n"},
      {"nul bytes", std::string("[Good]\nkey=value\nnul\0line\n", 26), std::string("nul\0line\n", 9)},
      {"long line", "[Good]\n" + longLine + "\nkey=value\nlong=" + longLine + "\n", "long=" + longLine},
      {"no final newline", "[Good]\nkey=value", "key=value\n"},
      {"invalid utf-8", "[Good]\nkey=value\nname=\xC3\x28\n", "name=\xC3\x28\n"},
      {"unclosed section", "[Broken\n[Good]\nkey=value\n", "[Broken\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ini::ClearCache();
    WriteFile(file_, c.bytes);
    EXPECT_EQ(ini::Read(file_, L"Good", L"key"), L"value");
    ASSERT_TRUE(ini::Write(file_, L"Good", L"added", L"1"));
    ini::ClearCache();
    EXPECT_EQ(ini::Read(file_, L"Good", L"key"), L"value");
    EXPECT_EQ(ini::Read(file_, L"Good", L"added"), L"1");
    EXPECT_NE(ReadFile(file_).find(c.mustSurvive), std::string::npos);
  }
  // A UTF-16 file (as Windows tools write them) is read as its text.
  std::u16string utf16 = u"\xFEFF[Good]\r\nkey=value\r\n";
  WriteFile(file_, std::string(reinterpret_cast<const char*>(utf16.data()), utf16.size() * 2));
  ini::ClearCache();
  EXPECT_EQ(ini::Read(file_, L"good", L"KEY"), L"value");
}

// Files whose rewrite once changed lines that no write touched: the smallest
// file that shows each, a write elsewhere, and what must read back.
TEST_F(IniTest, RewritesKeepTheMeaningOfUntouchedLines) {
  struct Case {
    const char* what;
    std::string bytes;
    Strings sections;  // before and after the write (plus "Other")
    std::optional<std::wstring> value;  // of S/k, before and after
    std::string startAfter;  // the rewritten file starts with these bytes
  };
  const Case cases[] = {
      // The last line ends in a lone CR: it gets only the LF.
      {"lone CR at the end", "[S]\nk=v\r", {L"S"}, L"v", "[S]\nk=v\r\n"},
      // UTF-16 whose text starts with U+FEFF: that character is text, not a
      // BOM, so "[S]" is no section header, before or after.
      {"U+FEFF after a UTF-16LE BOM", std::string("\xFF\xFE\xFF\xFE[\0S\0]\0", 10), {}, std::nullopt,
       "\xEF\xBB\xBF\xEF\xBB\xBF[S]"},
      {"U+FEFF after a UTF-16BE BOM", std::string("\xFE\xFF\xFE\xFF\0[\0S\0]", 10), {}, std::nullopt,
       "\xEF\xBB\xBF\xEF\xBB\xBF[S]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ini::ClearCache();
    WriteFile(file_, c.bytes);
    EXPECT_EQ(ini::Sections(file_), c.sections);
    EXPECT_EQ(ini::Read(file_, L"S", L"k"), c.value);
    ASSERT_TRUE(ini::Write(file_, L"Other", L"x", L"1"));
    ini::ClearCache();
    Strings after = c.sections;
    after.push_back(L"Other");
    EXPECT_EQ(ini::Sections(file_), after);
    EXPECT_EQ(ini::Read(file_, L"S", L"k"), c.value);
    EXPECT_EQ(ini::Read(file_, L"Other", L"x"), L"1");
    EXPECT_TRUE(ReadFile(file_).starts_with(c.startAfter)) << ReadFile(file_);
  }
}

TEST_F(IniTest, UnreadableFileIsNeverReplaced) {
  // Over the size the engine parses: reads give nothing, writes fail, the file stays.
  std::filesystem::create_directories(file_.parent_path());
  {
    const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 65 << 20), 0);  // sparse, costs no disk
    ::close(fd);
  }
  EXPECT_EQ(ini::Read(file_, L"S", L"k"), std::nullopt);
  EXPECT_FALSE(ini::Write(file_, L"S", L"k", L"v"));
  EXPECT_EQ(std::filesystem::file_size(file_), 65u << 20);
  std::filesystem::remove(file_);
  ASSERT_EQ(::mkfifo(file_.c_str(), 0644), 0);  // a FIFO is refused at once, never waited on
  EXPECT_EQ(ini::Read(file_, L"S", L"k"), std::nullopt);
  EXPECT_FALSE(ini::Write(file_, L"S", L"k", L"v"));
  EXPECT_TRUE(std::filesystem::is_fifo(file_));
  std::filesystem::remove(file_);
  std::filesystem::create_directories(file_);  // a folder where the file should be
  EXPECT_FALSE(ini::Write(file_, L"S", L"k", L"v"));
  EXPECT_TRUE(std::filesystem::is_directory(file_));
}

TEST_F(IniTest, ChangesOnDiskAreSeenThroughTheCache) {
  WriteFile(file_, "[S]\nk=1\n");
  EXPECT_EQ(ini::Read(file_, L"S", L"k"), L"1");
  // Rewritten in place at once, same size: the stamp alone cannot tell.
  WriteFile(file_, "[S]\nk=2\n");
  EXPECT_EQ(ini::Read(file_, L"S", L"k"), L"2");
  const auto temp = root_ / "replacement";
  WriteFile(temp, "[S]\nk=three\n");
  std::filesystem::rename(temp, file_);
  EXPECT_EQ(ini::Read(file_, L"S", L"k"), L"three");
  std::filesystem::remove(file_);
  EXPECT_EQ(ini::Read(file_, L"S", L"k"), std::nullopt);

  // Files that have not changed for a while are answered from the cache;
  // a change of any kind is still seen by the very next read.
  auto age = [&] {
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    std::filesystem::last_write_time(file_, old);
  };
  WriteFile(file_, "[S]\nk=aged\n");
  age();
  EXPECT_EQ(ini::Read(file_, L"S", L"k"), L"aged");
  EXPECT_EQ(ini::Read(file_, L"S", L"k"), L"aged");
  WriteFile(file_, "[S]\nk=AGED\n");  // in place, same size, old time stamp put back
  age();
  EXPECT_EQ(ini::Read(file_, L"S", L"k"), L"AGED");
  // The whole folder tree moved away and a new one put in its place.
  const auto drive = root_ / "drive_c";
  std::filesystem::rename(drive, root_ / "drive_c.old");
  WriteFile(file_, "[S]\nk=new tree\n");
  age();
  EXPECT_EQ(ini::Read(file_, L"S", L"k"), L"new tree");
  EXPECT_EQ(ini::Read(file_, L"S", L"k"), L"new tree");
  // Another process's write.
  ASSERT_EQ(platform_test::RunChild({PLATFORM_PROBE, "ini-write", file_.string(), "S", "k", "1"}).exitCode, 0);
  EXPECT_EQ(ini::Read(file_, L"S", L"k0"), L"v0");
  std::filesystem::remove_all(drive);
  EXPECT_EQ(ini::Read(file_, L"S", L"k"), std::nullopt);
}

TEST_F(IniTest, ConcurrentWritersLoseNothingAndReadersSeeWholeFiles) {
  constexpr int kThreads = 8;
  constexpr int kWrites = 1000;
  // Eight thousand whole-file replacements: on a memory-backed folder when
  // the machine has one, so the disk's work on each rename does not set the pace.
  const vyxtest::TempFolder folder("vyx-ini-", vyxtest::TempFolder::Backing::Memory);
  const std::filesystem::path file = folder.path() / "deviceinfo.ini";
  ASSERT_TRUE(ini::Write(file, L"Sentinel", L"first", L"here"));
  std::atomic<bool> done{false};
  std::atomic<int> torn{0}, missedSentinel{0}, reads{0};

  // Reads the raw file: every state must be a complete file (ends with a
  // newline, keeps every key it had before) and the sentinel is always there.
  std::thread reader([&] {
    size_t lastPairs = 0;
    while (!done.load()) {
      const std::string text = ReadFile(file);
      const size_t pairs = static_cast<size_t>(std::count(text.begin(), text.end(), '='));
      if (text.empty() || text.back() != '\n' || text.rfind("[Sentinel]\nfirst=here\n", 0) != 0 || pairs < lastPairs) {
        ++torn;
      }
      lastPairs = pairs;
      if (ini::Read(file, L"Sentinel", L"first") != L"here") ++missedSentinel;
      ++reads;
      platform::SleepMs(1);
    }
  });
  std::vector<std::thread> writers;
  std::atomic<int> failed{0};
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < kWrites; ++i) {
        const std::wstring section = L"Shared" + std::to_wstring(i % 10);
        if (!ini::Write(file, section, L"T" + std::to_wstring(t) + L"K" + std::to_wstring(i), std::to_wstring(i))) ++failed;
      }
    });
  }
  for (auto& w : writers) w.join();
  done = true;
  reader.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(missedSentinel.load(), 0);
  EXPECT_GT(reads.load(), 1) << "the reader must have watched the writers";

  ini::ClearCache();
  size_t total = 0;
  for (int s = 0; s < 10; ++s) total += ini::Keys(file, L"Shared" + std::to_wstring(s)).size();
  EXPECT_EQ(total, static_cast<size_t>(kThreads * kWrites));
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kWrites; i += 97) {
      EXPECT_EQ(ini::Read(file, L"Shared" + std::to_wstring(i % 10), L"T" + std::to_wstring(t) + L"K" + std::to_wstring(i)),
                std::to_wstring(i));
    }
  }
}

// A record's code, what it was written for and its mark change in one replace
// of the file: a writer killed at any moment leaves the old three or the new
// three, never a mix; a change that cannot be stored writes none of them.
TEST_F(IniTest, KeysOfOneSectionChangeTogetherInOneReplace) {
  ASSERT_TRUE(ini::Write(file_, L"Record", L"LocalVersion", L"1.0.0.0"));
  EXPECT_TRUE(ini::WriteKeys(file_, L"Record",
                             {{L"ErrorCode", L"6"}, {L"ErrorCodeFor", L"LocalVersion=1.2.0.0"}, {L"Gone", std::nullopt}}));
  EXPECT_EQ(ReadFile(file_), "[Record]\nLocalVersion=1.0.0.0\nErrorCode=6\nErrorCodeFor=LocalVersion=1.2.0.0\n");
  const std::string before = ReadFile(file_);
  EXPECT_FALSE(ini::WriteKeys(file_, L"Record", {{L"ErrorCode", L"0"}, {L"ErrorCodeFor", L"two\nlines"}}));
  EXPECT_FALSE(ini::WriteKeys(file_, L"Rec]ord", {{L"ErrorCode", L"0"}}));
  EXPECT_EQ(ReadFile(file_), before);
  EXPECT_TRUE(ini::WriteKeys(file_, L"Record", {{L"ErrorCode", L"0"}, {L"ErrorCodeFor", std::nullopt}}));
  EXPECT_EQ(ReadFile(file_), "[Record]\nLocalVersion=1.0.0.0\nErrorCode=0\n");
  // Only deletes of keys that are not there: no section is made.
  EXPECT_TRUE(ini::WriteKeys(file_, L"Other", {{L"ErrorCodeFor", std::nullopt}}));
  EXPECT_EQ(ini::Sections(file_), (Strings{L"Record"}));

  const vyxtest::TempFolder folder("vyx-ini-", vyxtest::TempFolder::Backing::Memory);
  const std::filesystem::path toggled = folder.path() / "deviceinfo.ini";
  for (int kill = 0; kill < 30; ++kill) {
    platform_test::Child child({PLATFORM_PROBE, "ini-toggle", toggled.string()});
    ASSERT_TRUE(child.Started());
    ASSERT_EQ(child.ReadLine(), "toggling");  // both states written at least once
    for (int spin = 0; spin < kill * 1000; ++spin) ini::Read(toggled, L"Record", L"ErrorCode");
    child.Kill();
    child.Wait();
    ini::ClearCache();
    const std::optional<std::wstring> code = ini::Read(toggled, L"Record", L"ErrorCode");
    const std::optional<std::wstring> written = ini::Read(toggled, L"Record", L"ErrorCodeFor");
    const std::optional<std::wstring> mark = ini::Read(toggled, L"Record", L"DeviceKitErrorCode");
    ASSERT_TRUE(code == L"0" || code == L"6") << "kill " << kill;
    if (code == L"0") {
      EXPECT_EQ(written, std::nullopt) << "kill " << kill;
      EXPECT_EQ(mark, std::nullopt) << "kill " << kill;
    } else {
      EXPECT_EQ(written, L"LocalVersion=1.2.0.0") << "kill " << kill;
      EXPECT_EQ(mark, L"6") << "kill " << kill;
    }
  }
}

TEST_F(IniTest, AnotherProcessWritesTheSameFile) {
  // Six hundred whole-file replacements: memory-backed like the test above.
  const vyxtest::TempFolder folder("vyx-ini-", vyxtest::TempFolder::Backing::Memory);
  const std::filesystem::path file = folder.path() / "deviceinfo.ini";
  platform_test::Child child({PLATFORM_PROBE, "ini-write", file.string(), "Child", "c", "300"});
  ASSERT_TRUE(child.Started());
  // We write our own section meanwhile and keep reading the child's keys:
  // a key once seen never disappears.
  std::set<int> seen;
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(ini::Write(file, L"Parent", L"p" + std::to_wstring(i), L"v" + std::to_wstring(i)));
    for (int k : seen) ASSERT_EQ(ini::Read(file, L"Child", L"c" + std::to_wstring(k)), L"v" + std::to_wstring(k));
    for (const auto& key : ini::Keys(file, L"Child")) seen.insert(std::stoi(key.substr(1)));
  }
  ASSERT_EQ(child.Wait().exitCode, 0);
  EXPECT_EQ(ini::Keys(file, L"Child").size(), 300u);
  EXPECT_EQ(ini::Keys(file, L"Parent").size(), 300u);
  EXPECT_EQ(ini::Read(file, L"child", L"C299"), L"v299");
}

// A writer killed in the middle of a replace leaves its temporary file beside
// the record; the clean-up removes that file and every other one of the
// records named as a replace names them, and nothing else: not the records,
// their lock files, a temporary file of a file that is not one of the
// records, nor names that only look like one (figures the writer never
// writes: a sign, a leading zero, out of the range of the pid or the count).
TEST_F(IniTest, TemporaryFilesThatKilledReplacesLeftAreRemovedAndNothingElse) {
  const std::filesystem::path folder = file_.parent_path();
  const std::vector<std::string> records = {"deviceinfo.ini", "versioninfo.ini", "optioninfo.ini"};
  ASSERT_TRUE(ini::Write(file_, L"Record", L"LocalVersion", L"1.0.0.0"));
  const std::string record = ReadFile(file_);
  EXPECT_EQ(platform_test::RunChild({PLATFORM_PROBE, "ini-write-cut", file_.string()}).exitCode, 128);
  EXPECT_EQ(ReadFile(file_), record);
  std::vector<std::string> cut;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("deviceinfo.ini.tmp.")) cut.push_back(name);
  }
  ASSERT_EQ(cut.size(), 1u) << "the killed writer left no temporary file";

  const std::vector<std::string> left = {"versioninfo.ini.tmp.1.1", "optioninfo.ini.tmp.4194304.18446744073709551615",
                                         "versioninfo.ini.tmp.0.0", "versioninfo.ini.tmp.2147483647.10"};
  const std::vector<std::string> kept = {
      // The records' own files.
      "deviceinfo.ini.lock", "versioninfo.ini",
      // Not the shape of a temporary file.
      "versioninfo.ini.tmp", "versioninfo.ini.tmp.", "versioninfo.ini.tmp.12", "versioninfo.ini.tmp.12.",
      "versioninfo.ini.tmp..3", "versioninfo.ini.tmp.12.x", "versioninfo.ini.tmp.1.2.3", "versioninfo.ini.tmp.1.2~",
      "versioninfo.ini.tmp.1 .2", "versioninfo.ini.bak.1.2", "versioninfo.ini.tmp1.2",
      // Figures the writer never writes: a sign, a leading zero, out of range.
      "versioninfo.ini.tmp.-1.2", "versioninfo.ini.tmp.+1.2", "versioninfo.ini.tmp.1.-0", "versioninfo.ini.tmp.01.2",
      "versioninfo.ini.tmp.1.02", "versioninfo.ini.tmp.00.1", "versioninfo.ini.tmp.2147483648.1",
      "versioninfo.ini.tmp.1.18446744073709551616", "versioninfo.ini.tmp.99999999999999999999.1",
      "x.ini.tmp.01.02", "x.ini.tmp.99999999999999999999.1",
      // Temporary files of files that are not the records.
      ".ini.tmp.1.2", ".ini.tmp.7.2", "other.ini.tmp.4242.7", "usblist.ini.tmp.1.2", "log.txt.tmp.1.2",
      "hive.tmp.3.4", "tmp.1.2"};
  for (const auto& name : left) WriteFile(folder / name, "[Record]\nLocalVersion=0.9\n");
  for (const auto& name : kept) WriteFile(folder / name, "kept");
  // Only regular files: a folder and a link of such a name stay.
  std::filesystem::create_directory(folder / "optioninfo.ini.tmp.5.6");
  std::filesystem::create_symlink(file_, folder / "optioninfo.ini.tmp.5.7");

  std::vector<std::string> expected = left;
  expected.push_back(cut.front());
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> removed;
  for (const ini::LeftTemporary& found : ini::RemoveLeftTemporaries(folder, records)) {
    EXPECT_TRUE(found.removed) << found.name;
    removed.push_back(found.name);
  }
  EXPECT_EQ(removed, expected);
  for (const auto& name : expected) EXPECT_FALSE(std::filesystem::exists(folder / name)) << name;
  for (const auto& name : kept) EXPECT_EQ(ReadFile(folder / name), "kept") << name;
  EXPECT_TRUE(std::filesystem::is_directory(folder / "optioninfo.ini.tmp.5.6"));
  EXPECT_TRUE(std::filesystem::is_symlink(folder / "optioninfo.ini.tmp.5.7"));
  EXPECT_EQ(ReadFile(file_), record);
  ini::ClearCache();
  EXPECT_EQ(ini::Read(file_, L"Record", L"LocalVersion"), L"1.0.0.0");

  // Nothing to remove, and a folder that is not there.
  EXPECT_TRUE(ini::RemoveLeftTemporaries(folder, records).empty());
  EXPECT_TRUE(ini::RemoveLeftTemporaries(folder / "missing", records).empty());
}

TEST_F(IniTest, ProcessLeavesWhileThreadsStillUseTheStores) {
  // The agent's workers are detached and end with the process: returning from
  // main while they write INI files and the registry must not crash it.
  for (int run = 0; run < 5; ++run) {
    const auto r = platform_test::RunChild({PLATFORM_PROBE, "exit-while-busy", file_.string()});
    EXPECT_EQ(r.exitCode, 0) << "run " << run;
    EXPECT_EQ(r.out, "leaving\n");
  }
  EXPECT_TRUE(ini::Read(file_, L"Busy", L"T0").has_value());
}

}  // namespace
