/*
 * Checks how Windows path texts are mapped to files under one root folder and back, and how names
 * are matched against wildcard patterns. The root comes from an environment variable, so root_ is
 * the expected prefix, and the test that changes the variable puts it back at its end.
 */
#include "platform/paths.h"

#include <cstdlib>

#include "test_support.h"

namespace {

using platform_test::TempRoot;
using PathsTest = TempRoot;

TEST_F(PathsTest, MapsWindowsTextsUnderTheRoot) {
  struct Case {
    const wchar_t* windows;
    const char* underRoot;
  };
  // Drive letters become drive_x folders, a path without a drive goes to drive_c, pipes to
  // run/pipe and server shares to unc. Both slashes separate, and doubled ones count as one. In
  // C:\a\.\b\..\c the ".." removes b, which leaves drive_c/a/c.
  const Case cases[] = {
      {L"C:\\ProgramData\\Kova\\Vyx Pulse Agent\\deviceinfo.ini", "drive_c/ProgramData/Kova/Vyx Pulse Agent/deviceinfo.ini"},
      {L"c:/Windows/System32/msiexec.exe", "drive_c/Windows/System32/msiexec.exe"},
      {L"D:\\data\\\\x.txt", "drive_d/data/x.txt"},
      {L"C:", "drive_c"},
      {L"\\Windows\\Temp", "drive_c/Windows/Temp"},
      {L"relative\\file.txt", "drive_c/relative/file.txt"},
      {L"\\\\.\\pipe\\VyxPulsePipe", "run/pipe/VyxPulsePipe"},
      {L"\\\\?\\C:\\long\\name", "drive_c/long/name"},
      {L"\\\\server\\share\\f.txt", "unc/server/share/f.txt"},
      {L"C:\\a\\.\\b\\..\\c", "drive_c/a/c"},
      // ".." never climbs out of the drive, the pipe folder or the root.
      {L"C:\\..\\..\\..\\etc\\passwd", "drive_c/etc/passwd"},
      {L"..\\..\\x", "drive_c/x"},
      {L"\\\\.\\pipe\\..\\..\\..\\x", "run/pipe/x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::MapWindowsPath(std::wstring_view(c.windows)), root_ / c.underRoot) << c.windows;
  }
  // The text ends at its first NUL: nothing after it can name a component.
  const std::wstring withNul = std::wstring(L"C:\\Kova\\..") + L'\0' + L"\\x";
  // The view carries the full length, so the mapping itself must stop at the NUL. C:\Kova\.. is
  // then the drive folder; the rest would have added x.
  EXPECT_EQ(platform::MapWindowsPath(std::wstring_view(withNul)), root_ / "drive_c");
  // Narrow text is taken as UTF-8: the bytes C3 A9 are one letter and arrive unchanged.
  EXPECT_EQ(platform::MapWindowsPath(std::string_view("C:\\Program Files\\\xC3\xA9")),
            root_ / "drive_c/Program Files/\xC3\xA9");
}

TEST_F(PathsTest, RootFollowsTheEnvironmentOnEveryCall) {
  EXPECT_EQ(platform::SystemRoot(), root_);
  ::setenv("VYX_ROOT", "/tmp/other-root", 1);
  EXPECT_EQ(platform::MapWindowsPath(std::wstring_view(L"C:\\x")), std::filesystem::path("/tmp/other-root/drive_c/x"));
  ::unsetenv("VYX_ROOT");
  // Without the variable the root falls back to a fixed folder.
  EXPECT_EQ(platform::SystemRoot(), std::filesystem::path("/var/lib/vyx-pulse-agent"));
  ::setenv("VYX_ROOT", root_.c_str(), 1);
}

TEST_F(PathsTest, ReverseMappingAndFolders) {
  EXPECT_EQ(platform::ToWindowsPath(root_ / "drive_c/ProgramData/x.ini"), L"C:\\ProgramData\\x.ini");
  // A bare drive keeps its backslash, since D: alone means the current folder of that drive on
  // Windows.
  EXPECT_EQ(platform::ToWindowsPath(root_ / "drive_d"), L"D:\\");
  // A file outside the root, or inside it but not below a drive folder, has no Windows path and
  // gives an empty text.
  EXPECT_EQ(platform::ToWindowsPath("/etc/passwd"), L"");
  EXPECT_EQ(platform::ToWindowsPath(root_ / "registry/HKLM.reg"), L"");

  EXPECT_FALSE(platform::IsSimulatedMachine());
  std::filesystem::create_directories(root_ / "machine");
  EXPECT_TRUE(platform::IsSimulatedMachine());
  const auto locks = platform::RunFolder("locks");
  EXPECT_EQ(locks, root_ / "run/locks");
  // RunFolder also creates the folder it names; nothing else in this test does.
  EXPECT_TRUE(std::filesystem::is_directory(locks));
}

TEST(Wildcard, MatchesLikeWindowsFileNames) {
  struct Case {
    const wchar_t* pattern;
    const wchar_t* name;
    bool match;
  };
  // A ? needs exactly one character, while * may match none. *abc on ababc needs a second try:
  // after "ab" the next letter is a, not c, so the star must grow to take the first "ab".
  const Case cases[] = {
      {L"*.exe", L"SETUP.EXE", true},     {L"*.exe", L"setup.exe.bak", false}, {L"setup?.msi", L"Setup1.MSI", true},
      {L"setup?.msi", L"setup.msi", false}, {L"*", L"anything", true},         {L"*.*", L"README", true},
      {L"a*b*c", L"aXXbYYc", true},        {L"a*b*c", L"aXXbYY", false},        {L"*abc", L"ababc", true},
      {L"", L"", true},                    {L"", L"x", false},                  {L"**", L"", true},
      {L"Vyx*Agent*.dll", L"vyxpulseagent_x64.DLL", true},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::MatchesWildcard(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

}  // namespace
