/*
 * Checks a registry kept in one text file per hive, both through the API in this process and
 * through the command-line tool run as a separate process. What one side writes the other must
 * read, so the tests cover escaping, type conversion, damaged files and writers that run at the
 * same time. The last test watches a subtree for changes. Hive files live in the registry folder
 * under the fixture's root, which lets a test plant or inspect them directly.
 */
#include "platform/registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/text.h"
#include "test_support.h"

namespace {

namespace reg = platform::registry;
using platform_test::ReadFile;
using platform_test::RunChild;
using platform_test::WriteFile;
using Strings = std::vector<std::wstring>;
using reg::Hive;
using reg::Key;
using reg::Value;
using reg::ValueType;

// Adds the location of a hive file and a way to run the command-line tool on top of the temporary
// root.
class RegistryTest : public platform_test::TempRoot {
 protected:
  std::filesystem::path HiveFile(const char* name) const { return root_ / "registry" / name; }
  // Takes the arguments by value because the tool's own path is put in front of them; callers pass
  // just what follows the program name.
  static platform_test::ChildResult Vyxreg(std::vector<std::string> args) {
    args.insert(args.begin(), VYXREG_BINARY);
    return RunChild(args);
  }
};

TEST_F(RegistryTest, KeysAndValuesThroughTheApi) {
  EXPECT_FALSE(Key::Open(Hive::LocalMachine, L"SOFTWARE\\Kova").IsOpen());
  Key package = Key::Create(Hive::LocalMachine, L"SOFTWARE\\Kova\\VyxPulseAgentPackage");
  ASSERT_TRUE(package.IsOpen());
  ASSERT_EQ(package.Set(L"Mode", Value::String(L"1")), reg::kSuccess);
  ASSERT_EQ(package.Set(L"Business", Value::DWord(0xFFFFFFFFu)), reg::kSuccess);
  ASSERT_EQ(package.Set(L"Big", Value::QWord(0x123456789ABCDEFull)), reg::kSuccess);
  ASSERT_EQ(package.Set(L"Blob", Value::Binary({0, 1, 0xFE})), reg::kSuccess);
  ASSERT_EQ(package.Set(L"List", Value::Multi({L"a", L"b c"})), reg::kSuccess);
  // The empty name stands for the key's default value, which is listed and stored like the others.
  ASSERT_EQ(package.Set(L"", Value::String(L"default")), reg::kSuccess);

  // Names match case-blind and keep the case they were created with.
  const Key again = Key::Open(Hive::LocalMachine, L"software\\KOVA\\vyxpulseagentpackage");
  ASSERT_TRUE(again.IsOpen());
  EXPECT_EQ(again.path(), L"SOFTWARE\\Kova\\VyxPulseAgentPackage");
  // Names come back in the order they were set, not sorted, with the default value in its place at
  // the end.
  EXPECT_EQ(again.ValueNames(), (Strings{L"Mode", L"Business", L"Big", L"Blob", L"List", L""}));
  Value v;
  ASSERT_EQ(again.Query(L"MODE", v), reg::kSuccess);
  EXPECT_EQ(v.type, ValueType::String);
  EXPECT_EQ(v.text, L"1");
  ASSERT_EQ(again.Query(L"business", v), reg::kSuccess);
  EXPECT_EQ(v.number, 0xFFFFFFFFu);
  ASSERT_EQ(again.Query(L"Big", v), reg::kSuccess);
  EXPECT_EQ(v.number, 0x123456789ABCDEFull);
  ASSERT_EQ(again.Query(L"List", v), reg::kSuccess);
  EXPECT_EQ(v.strings, (Strings{L"a", L"b c"}));
  EXPECT_EQ(again.Query(L"Missing", v), reg::kFileNotFound);

  // Sized reads see the stored bytes: UTF-16LE text with its terminator.
  std::vector<uint8_t> raw{9};
  ValueType type{};
  // The text "1" takes 4 bytes, two for the character and two for the terminator, so a limit of 3
  // is one short and 4 is just enough.
  EXPECT_EQ(again.QueryRaw(L"Mode", 3, raw, &type), reg::kMoreData);
  EXPECT_EQ(raw, std::vector<uint8_t>{9});
  ASSERT_EQ(again.QueryRaw(L"Mode", 4, raw, &type), reg::kSuccess);
  EXPECT_EQ(raw, (std::vector<uint8_t>{'1', 0, 0, 0}));
  EXPECT_EQ(type, ValueType::String);
  // The type argument may be left out. A DWORD is 4 bytes with no terminator.
  ASSERT_EQ(again.QueryRaw(L"Business", 4, raw), reg::kSuccess);
  EXPECT_EQ(raw, (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));

  EXPECT_EQ(package.DeleteValue(L"mode"), reg::kSuccess);
  EXPECT_EQ(package.DeleteValue(L"mode"), reg::kFileNotFound);
  // The value was deleted through package, yet again no longer finds it: an open key is no
  // snapshot of its values.
  EXPECT_EQ(again.Query(L"Mode", v), reg::kFileNotFound);

  // A default-constructed key refers to nothing, and both reads and writes report that instead of
  // a missing value.
  Key closed;
  EXPECT_EQ(closed.Query(L"x", v), reg::kInvalidHandle);
  EXPECT_EQ(closed.Set(L"x", Value::DWord(1)), reg::kInvalidHandle);
}

TEST_F(RegistryTest, SubKeysInCreationOrderAndTreeDeletion) {
  const Key kova = Key::Create(Hive::LocalMachine, L"SOFTWARE\\Kova");
  // The third name has two components, so creating it must also create VPAinfo on the way.
  for (const wchar_t* name : {L"Zeta", L"alpha", L"VPAinfo\\LumoKit", L"Mid"}) ASSERT_TRUE(kova.CreateSub(name).IsOpen());
  ASSERT_TRUE(Key::Create(Hive::LocalMachine, L"SOFTWARE\\KovaOther\\Keep").IsOpen());
  // Direct children only, in creation order: LumoKit is not listed here but under VPAinfo, and
  // "alpha" stays behind "Zeta".
  EXPECT_EQ(kova.SubKeys(), (Strings{L"Zeta", L"alpha", L"VPAinfo", L"Mid"}));
  EXPECT_TRUE(kova.OpenSub(L"vpainfo").SubKeys() == Strings{L"LumoKit"});
  EXPECT_TRUE(Key::Open(Hive::LocalMachine, L"SOFTWARE\\Kova\\Zeta").SubKeys().empty());
  // An empty path opens the hive's own root, where the first component of the created paths shows
  // up as the one child.
  EXPECT_EQ(Key::Open(Hive::LocalMachine, L"").SubKeys(), (Strings{L"SOFTWARE"}));

  // Opened before the deletion on purpose, to see below what a key does once its path is gone.
  Key lumo = Key::Open(Hive::LocalMachine, L"SOFTWARE\\Kova\\VPAinfo\\LumoKit");
  ASSERT_TRUE(lumo.IsOpen());
  EXPECT_EQ(reg::DeleteTree(Hive::LocalMachine, L"software\\kova"), reg::kSuccess);
  EXPECT_FALSE(Key::Open(Hive::LocalMachine, L"SOFTWARE\\Kova").IsOpen());
  EXPECT_FALSE(Key::Open(Hive::LocalMachine, L"SOFTWARE\\Kova\\Mid").IsOpen());
  EXPECT_TRUE(Key::Open(Hive::LocalMachine, L"SOFTWARE\\KovaOther\\Keep").IsOpen());  // a longer name is not a child
  EXPECT_EQ(reg::DeleteTree(Hive::LocalMachine, L"SOFTWARE\\Kova"), reg::kFileNotFound);
  EXPECT_EQ(lumo.Set(L"x", Value::String(L"1")), reg::kFileNotFound);  // opened before, deleted since

  // Hives are separate files.
  ASSERT_TRUE(Key::Create(Hive::ClassesRoot, L"CLSID\\{9C9E903E-BBC7-4A0E-8326-ED6AC85B9FCC}").IsOpen());
  EXPECT_FALSE(Key::Open(Hive::LocalMachine, L"CLSID").IsOpen());
  EXPECT_TRUE(std::filesystem::exists(HiveFile("HKCR.reg")));
}

TEST_F(RegistryTest, AwkwardTextsSurviveTheHiveFile) {
  // Each text holds something that the file format gives a meaning: a trailing backslash, quotes,
  // line breaks, a NUL, characters beyond ASCII, and section brackets. The explicit length 10 (3 +
  // 1 + 6) is needed because the constructor would otherwise stop at the NUL.
  const std::wstring texts[] = {L"C:\\Program Files\\Kova\\", L"say \"hi\"", L"two\nlines\r\n",
                                std::wstring(L"nul\0inside", 10), L"\u00e9\u4e2d\U0001F600", L"=]["};
  Key key = Key::Create(Hive::LocalMachine, L"SOFTWARE\\Odd [name]\\x");
  for (size_t i = 0; i < std::size(texts); ++i) {
    // The text goes into the value's name as well as its data, so both sides of the equals sign
    // have to be escaped. The index keeps the names distinct.
    ASSERT_EQ(key.Set(L"v" + std::to_wstring(i) + L" \"" + texts[i] + L"\"", Value::String(texts[i])), reg::kSuccess);
  }
  Value expand = Value::String(L"%SystemRoot%\\x");
  // The factory makes a plain string; changing the type alone turns it into the expandable kind,
  // whose %...% is stored as written and not expanded.
  expand.type = ValueType::ExpandString;
  ASSERT_EQ(key.Set(L"Expand", expand), reg::kSuccess);
  ASSERT_EQ(key.Set(L"Empty", Value::Multi({})), reg::kSuccess);

  // A second process parses the file afresh: its export equals ours.
  const std::wstring ours = reg::ExportKey(Hive::LocalMachine, L"SOFTWARE");
  const auto theirs = Vyxreg({"export", "HKLM\\SOFTWARE"});
  ASSERT_EQ(theirs.exitCode, 0);
  EXPECT_EQ(Utf8ToWide(theirs.out), ours);
  // And importing it elsewhere gives the same values.
  ASSERT_EQ(reg::DeleteTree(Hive::LocalMachine, L"SOFTWARE"), reg::kSuccess);
  EXPECT_EQ(reg::ImportText(ours), 0);
  for (size_t i = 0; i < std::size(texts); ++i) {
    Value v;
    // The key was opened before the tree was deleted, and it works again now that the import has
    // brought its path back. The capital V checks that names still match without regard to case
    // after the round trip.
    ASSERT_EQ(key.Query(L"V" + std::to_wstring(i) + L" \"" + texts[i] + L"\"", v), reg::kSuccess) << i;
    EXPECT_EQ(v.text, texts[i]);
  }
  Value v;
  ASSERT_EQ(key.Query(L"Expand", v), reg::kSuccess);
  EXPECT_EQ(v.type, ValueType::ExpandString);
  EXPECT_EQ(v.text, L"%SystemRoot%\\x");
}

TEST_F(RegistryTest, VyxregRoundTrips) {
  // One value for the tool's add command and what must come back, both through the API and in the
  // tool's own listing. Fields that do not apply to a type stay empty or 0.
  struct Case {
    std::vector<std::string> add;
    ValueType type;
    std::wstring text;
    uint64_t number;
    std::string shown;  // the value's line in `vyxreg query`
  };
  // 4294967295 is the largest DWORD and 0x100000000 the first number that needs a QWORD. Decimal
  // and 0x input are both taken, type names match in lower case too, and no /t means REG_SZ.
  // Numbers are listed in lower-case hex without leading zeros, binary data in upper case.
  const Case cases[] = {
      {{"/v", "Mode", "/d", "1"}, ValueType::String, L"1", 0, "    Mode    REG_SZ    1"},
      {{"/v", "Count", "/t", "REG_DWORD", "/d", "4294967295"}, ValueType::DWord, L"", 0xFFFFFFFFu,
       "    Count    REG_DWORD    0xffffffff"},
      {{"/v", "Hex", "/t", "reg_dword", "/d", "0x1F"}, ValueType::DWord, L"", 31, "    Hex    REG_DWORD    0x1f"},
      {{"/v", "Big", "/t", "REG_QWORD", "/d", "0x100000000"}, ValueType::QWord, L"", 0x100000000ull,
       "    Big    REG_QWORD    0x100000000"},
      {{"/v", "Blob", "/t", "REG_BINARY", "/d", "00ff10"}, ValueType::Binary, L"", 0, "    Blob    REG_BINARY    00FF10"},
      {{"/v", "Path", "/t", "REG_EXPAND_SZ", "/d", "%TEMP%\\x"}, ValueType::ExpandString, L"%TEMP%\\x", 0,
       "    Path    REG_EXPAND_SZ    %TEMP%\\x"},
      {{"/ve", "/d", "the default"}, ValueType::String, L"the default", 0, "    (Default)    REG_SZ    the default"},
  };
  const std::string key = "HKLM\\SOFTWARE\\WOW6432Node\\Kova\\KvVyxLumoService";
  for (const auto& c : cases) {
    std::vector<std::string> args{"add", key};
    args.insert(args.end(), c.add.begin(), c.add.end());
    args.push_back("/f");
    ASSERT_EQ(Vyxreg(args).exitCode, 0) << c.shown;
  }
  // The tool receives a backslash followed by the digit 0, not a real NUL, and splits the list
  // there. It has no row above because a list is compared through strings.
  ASSERT_EQ(Vyxreg({"add", key, "/v", "List", "/t", "REG_MULTI_SZ", "/d", "one\\0two"}).exitCode, 0);

  const Key opened = Key::Open(Hive::LocalMachine, L"SOFTWARE\\WOW6432Node\\Kova\\KvVyxLumoService");
  ASSERT_TRUE(opened.IsOpen());
  const auto query = Vyxreg({"query", key});
  ASSERT_EQ(query.exitCode, 0);
  for (const auto& c : cases) {
    Value v;
    // With /ve there is no name argument, and c.add[1] would be "/d"; the default value is looked
    // up by the empty name.
    const std::wstring name = c.add[0] == "/ve" ? L"" : Utf8ToWide(c.add[1]);
    ASSERT_EQ(opened.Query(name, v), reg::kSuccess) << c.shown;
    EXPECT_EQ(v.type, c.type) << c.shown;
    EXPECT_EQ(v.text, c.text) << c.shown;
    EXPECT_EQ(v.number, c.number) << c.shown;
    // The added line break ties the match to the end of the line, so a longer value with the same
    // beginning does not pass.
    EXPECT_NE(query.out.find(c.shown + "\n"), std::string::npos) << c.shown << "\n" << query.out;
  }
  Value list;
  ASSERT_EQ(opened.Query(L"List", list), reg::kSuccess);
  EXPECT_EQ(list.strings, (Strings{L"one", L"two"}));
  const auto one = Vyxreg({"query", "hklm\\software\\wow6432node\\kova\\kvvyxlumoservice", "/v", "MODE"});
  // The key is shown with its stored case although it was typed in lower case, while the value
  // name is shown as typed: MODE, not Mode.
  EXPECT_EQ(one.out, "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Kova\\KvVyxLumoService\n    MODE    REG_SZ    1\n\n");

  // export -> delete -> import gives back the same key.
  const auto exported = root_ / "lumo.reg";
  // Exported before anything is deleted, so the comparison at the end also proves that Mode,
  // removed singly first, returns with the rest.
  const std::wstring before = reg::ExportKey(Hive::LocalMachine, L"SOFTWARE\\WOW6432Node\\Kova");
  ASSERT_EQ(Vyxreg({"export", "HKLM\\SOFTWARE\\WOW6432Node\\Kova", exported.string(), "/y"}).exitCode, 0);
  ASSERT_EQ(Vyxreg({"delete", key, "/v", "Mode", "/f"}).exitCode, 0);
  Value v;
  // The deletion happened in another process, and the key opened earlier here must notice it.
  EXPECT_EQ(opened.Query(L"Mode", v), reg::kFileNotFound);
  ASSERT_EQ(Vyxreg({"delete", "HKLM\\SOFTWARE\\WOW6432Node\\Kova", "/f"}).exitCode, 0);
  EXPECT_FALSE(Key::Open(Hive::LocalMachine, L"SOFTWARE\\WOW6432Node\\Kova").IsOpen());
  ASSERT_EQ(Vyxreg({"import", exported.string()}).exitCode, 0);
  EXPECT_EQ(reg::ExportKey(Hive::LocalMachine, L"SOFTWARE\\WOW6432Node\\Kova"), before);
}

TEST_F(RegistryTest, VyxregFailsClearly) {
  struct Case {
    std::vector<std::string> args;
  };
  // Each row breaks one rule: a missing key, an unknown hive or type, a number one above the DWORD
  // maximum, trailing letters after digits, an odd count of hex digits, /v without a name,
  // deleting a whole hive, a missing file, an unknown command, and no command at all.
  const Case cases[] = {
      {{"query", "HKLM\\SOFTWARE\\Nowhere"}},
      {{"query", "HKXX\\SOFTWARE"}},
      {{"add", "HKLM\\SOFTWARE\\K", "/v", "D", "/t", "REG_DWORD", "/d", "4294967296"}},
      {{"add", "HKLM\\SOFTWARE\\K", "/v", "D", "/t", "REG_DWORD", "/d", "12abc"}},
      {{"add", "HKLM\\SOFTWARE\\K", "/v", "B", "/t", "REG_BINARY", "/d", "abc"}},
      {{"add", "HKLM\\SOFTWARE\\K", "/v", "T", "/t", "REG_WHATEVER", "/d", "1"}},
      {{"add", "HKLM\\SOFTWARE\\K", "/v"}},
      {{"delete", "HKLM\\SOFTWARE\\Nowhere", "/f"}},
      {{"delete", "HKLM", "/f"}},
      {{"import", "/nonexistent/file.reg"}},
      {{"frobnicate", "HKLM\\SOFTWARE"}},
      {{}},
  };
  for (const auto& c : cases) {
    const auto r = Vyxreg(c.args);
    EXPECT_EQ(r.exitCode, 1) << (c.args.empty() ? "" : c.args[0]);
  }
  EXPECT_FALSE(Key::Open(Hive::LocalMachine, L"SOFTWARE\\K").IsOpen());  // failed adds store nothing

  const auto bad = root_ / "bad.reg";
  // The first line is accepted whatever it says. After it come one good value, one with a
  // malformed number and one line that is no entry.
  WriteFile(bad, "Header line of any wording\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Imported]\n\"ok\"=\"1\"\n\"broken\"=dword:xyz\nnonsense\n");
  EXPECT_EQ(Vyxreg({"import", bad.string()}).exitCode, 1);  // reports the two bad lines...
  Value v;
  EXPECT_EQ(Key::Open(Hive::LocalMachine, L"SOFTWARE\\Imported").Query(L"ok", v), reg::kSuccess);  // ...keeps the good

  // What is not a regular file is refused at once, a FIFO (which no one
  // writes to) included.
  const auto fifo = root_ / "settings.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Should the import wait on the FIFO, a writer that opens and closes it
  // after 10 s ends the wait, so the test fails on the time instead of hanging.
  std::atomic<bool> done{false};
  // O_NONBLOCK keeps the watchdog itself from hanging: opening a FIFO for writing with no reader
  // then fails at once instead of waiting for one.
  std::thread watchdog([&]() {
    if (vyxtest::WaitFor([&] { return done.load(); }, 10000)) return;
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  });
  // A folder and a device are covered too; the device could be opened and read without trouble, so
  // it has to be refused for its kind.
  for (const std::filesystem::path& path : {fifo, root_, std::filesystem::path("/dev/null")}) {
    SCOPED_TRACE(path.string());
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(Vyxreg({"import", path.string()}).exitCode, 1);
    // The limit must stay below the watchdog's 10 s, or an import that was freed by it would still
    // pass.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
  }
  // Set before the join, since the watchdog would otherwise sit out its full wait.
  done = true;
  watchdog.join();
}

TEST_F(RegistryTest, DamagedHiveFilesAreReadAndRewrittenKeepingGoodLines) {
  // A line of over 100 KB shows that no fixed line length cuts values short.
  const std::string longText(100 * 1024, 'L');
  // A byte order mark and a comment come first, with no header line, and both kinds of line ending
  // are mixed below.
  std::string hive = "\xEF\xBB\xBF; comment\r\n";
  hive += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kova]\r\n";
  hive += "\"Mode\"=\"1\"\r\n";
  hive += "garbage line \x01\x02\xFF\n";
  // The length 15 counts the NUL and the final line break; without it the string would end after
  // the letters Nul.
  hive += std::string("\"Nul\0Name\"=\"x\"\n", 15);
  hive += "\"Long\"=\"" + longText + "\"\n";
  hive += "\"Unterminated=\"oops\n";
  // Eleven hex digits, while a DWORD has room for 8.
  hive += "\"BadDword\"=dword:12345678901\n";
  hive += "\"BadHex\"=hex:zz,01\n";
  // A section of another hive inside this file. Its value must not end up under the local machine
  // hive, neither there nor in the section read before.
  hive += "[HKEY_CLASSES_ROOT\\Wrong\\Hive]\n\"x\"=\"y\"\n";
  // The closing bracket is missing, so this opens no section; the next line starts a proper one.
  hive += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kova\\Sub\n";
  hive += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kova\\Next]\n";
  hive += "\"Count\"=dword:0000000a\n";
  // A backslash at the end of the line continues the bytes on the next one, so the value is 01 02
  // 03 04.
  hive += "\"Wrapped\"=hex:01,02,\\\n  03,04\n";
  WriteFile(HiveFile("HKLM.reg"), hive);

  Key kova = Key::Open(Hive::LocalMachine, L"SOFTWARE\\Kova");
  ASSERT_TRUE(kova.IsOpen());
  // Run once on the damaged file and again after it has been rewritten, so the same good values
  // must survive both reading and saving.
  auto check = [&] {
    Value v;
    ASSERT_EQ(kova.Query(L"Mode", v), reg::kSuccess);
    EXPECT_EQ(v.text, L"1");
    ASSERT_EQ(kova.Query(L"Long", v), reg::kSuccess);
    EXPECT_EQ(v.text.size(), longText.size());
    // The name is 8 characters long, 3 + 1 + 4, with the NUL in the middle.
    ASSERT_EQ(kova.Query(std::wstring(L"Nul\0Name", 8), v), reg::kSuccess);
    const Key next = Key::Open(Hive::LocalMachine, L"SOFTWARE\\Kova\\Next");
    ASSERT_EQ(next.Query(L"Count", v), reg::kSuccess);
    EXPECT_EQ(v.number, 10u);
    ASSERT_EQ(next.Query(L"Wrapped", v), reg::kSuccess);
    EXPECT_EQ(v.bytes, (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(kova.Query(L"BadDword", v), reg::kFileNotFound);
    EXPECT_FALSE(Key::Open(Hive::LocalMachine, L"Wrong").IsOpen());
  };
  check();
  // Adding a value makes the library save the hive, so whatever it failed to keep in memory would
  // be lost from the file here.
  ASSERT_EQ(kova.Set(L"Added", Value::String(L"yes")), reg::kSuccess);
  const auto reread = Vyxreg({"export", "HKLM\\SOFTWARE\\Kova"});  // a fresh parse of the rewritten file
  ASSERT_EQ(reread.exitCode, 0);
  EXPECT_NE(reread.out.find("\"Added\"=\"yes\""), std::string::npos);
  EXPECT_NE(reread.out.find("\"Count\"=dword:0000000a"), std::string::npos);
  check();
}

// Each add is a process of its own that changes the same hive file, with four of them running side
// by side. The names P0V0 to P3V7 are all different, so a writer that saved over another's change
// would leave fewer than 4 * 8 = 32 values.
TEST_F(RegistryTest, WritersInSeveralProcessesLoseNothing) {
  constexpr int kProcesses = 4;
  constexpr int kValues = 8;
  std::vector<std::thread> launchers;
  std::atomic<int> failures{0};
  for (int p = 0; p < kProcesses; ++p) {
    // p is captured by value because the loop goes on changing it while the thread runs; the rest
    // may be references since the threads are joined before those locals end.
    launchers.emplace_back([&, p] {
      for (int i = 0; i < kValues; ++i) {
        std::string name = "P";
        name += std::to_string(p);
        name += "V";
        name += std::to_string(i);
        // Failures are counted, not asserted, in the thread, and checked after the join.
        if (Vyxreg({"add", "HKLM\\SOFTWARE\\Kova\\Shared", "/v", name, "/d", name, "/f"}).exitCode != 0) ++failures;
      }
    });
  }
  for (auto& t : launchers) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(Key::Open(Hive::LocalMachine, L"SOFTWARE\\Kova\\Shared").ValueNames().size(),
            static_cast<size_t>(kProcesses * kValues));
}

TEST_F(RegistryTest, WatcherFiresOncePerChangeInItsSubtree) {
  Key package = Key::Create(Hive::LocalMachine, L"SOFTWARE\\Kova\\VyxPulseAgentPackage");
  ASSERT_TRUE(Key::Create(Hive::LocalMachine, L"SOFTWARE\\Kova\\Other").IsOpen());
  // Created after both keys, so their creation is not among the changes it reports.
  reg::KeyWatcher watcher(Hive::LocalMachine, L"SOFTWARE\\Kova\\VyxPulseAgentPackage");
  ASSERT_TRUE(watcher.IsValid());
  // A wait of 0 only polls: a new watcher starts with nothing pending.
  EXPECT_FALSE(watcher.Wait(0));

  // A change by another process wakes a waiting watcher.
  std::thread writer([] {
    RunChild({VYXREG_BINARY, "add", "HKLM\\SOFTWARE\\Kova\\VyxPulseAgentPackage", "/v", "Mode", "/d", "2", "/f"});
  });
  // Holds whether the change lands before this wait or during it, so the test does not depend on
  // how fast the other process starts.
  EXPECT_TRUE(watcher.Wait(10000));
  writer.join();
  EXPECT_FALSE(watcher.Wait(300));  // one change, one wake

  // Outside the subtree: a sibling key, and a sibling with a longer name.
  ASSERT_EQ(Key::Open(Hive::LocalMachine, L"SOFTWARE\\Kova\\Other").Set(L"x", Value::DWord(1)), reg::kSuccess);
  ASSERT_TRUE(Key::Create(Hive::LocalMachine, L"SOFTWARE\\Kova\\VyxPulseAgentPackageX").IsOpen());
  EXPECT_FALSE(watcher.Wait(300));

  // Inside: a value, a new sub-key, a value of the sub-key; a change made
  // before the Wait counts too.
  ASSERT_EQ(package.Set(L"EnableLog", Value::String(L"1")), reg::kSuccess);
  EXPECT_TRUE(watcher.Wait(5000));
  // Creating the sub-key is a change in itself. The Wait that follows uses it up, so the one after
  // the Set can only be answered by the new value.
  Key sub = package.CreateSub(L"Steps");
  EXPECT_TRUE(watcher.Wait(5000));
  ASSERT_EQ(sub.Set(L"StepEnd", Value::String(L"100")), reg::kSuccess);
  EXPECT_TRUE(watcher.Wait(5000));
  // Three changes were met by three waits, so nothing may be left over.
  EXPECT_FALSE(watcher.Wait(200));
  // Writing the value it already has is no change.
  ASSERT_EQ(sub.Set(L"StepEnd", Value::String(L"100")), reg::kSuccess);
  EXPECT_FALSE(watcher.Wait(200));
  ASSERT_EQ(reg::DeleteTree(Hive::LocalMachine, L"SOFTWARE\\Kova\\VyxPulseAgentPackage"), reg::kSuccess);
  // Removing the watched key counts as a change as well, and gives one wake although a sub-key and
  // several values go with it.
  EXPECT_TRUE(watcher.Wait(5000));
  EXPECT_FALSE(watcher.Wait(200));
}

}  // namespace
