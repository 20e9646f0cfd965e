/*
 * Checks the file helpers against real files in a temporary tree, where Local turns a
 * Windows-style path into the place on disk that stands for it. The tests set up files through the
 * local path, call the helper with the Windows path, and then look at the disk again. They cover
 * finding files and programs in an unpacked package, copying and deleting folders, and creating
 * the data folders and files. Links, missing folders and names in another case are part of the
 * expected behaviour.
 */
#include <gtest/gtest.h>

#include <functional>

#include "service/host/constants.h"
#include "service/host/files.h"
#include "temp_root.h"

namespace {

namespace fs = std::filesystem;
using Files = vyxtest::TempRoot;

// Among the matches the last name in case-blind order wins: a.exe, b.exe, Setup.EXE gives
// Setup.EXE, where a plain byte order would put the capital S first and give b.exe. checkkb.exe is
// passed over, so a folder with nothing else gives "none". The pattern *.zip also gives "none"
// although file.zip is there.
TEST_F(Files, FindFileInFolderTakesTheLastSortedMatch) {
  const std::string folder = "C:\\ProgramData\\Kova\\VyxPulseAgentTemp\\Pkg";
  // The x is a dummy file name, added so that parent_path gives the package folder itself.
  const fs::path local = Local(L"C:\\ProgramData\\Kova\\VyxPulseAgentTemp\\Pkg\\x", true).parent_path();
  const fs::path before = fs::current_path();

  EXPECT_EQ(FindFileInFolder(folder, "*.exe"), "none");  // empty folder
  EXPECT_EQ(FindFileInFolder("C:\\NoSuchFolder", "*.exe"), "none");
  WriteFile(local / "checkkb.exe", "");
  EXPECT_EQ(FindFileInFolder(folder, "*.exe"), "none");
  for (const char* name : {"b.exe", "Setup.EXE", "a.exe", "readme.txt", "file.zip", "Checkkb.exe"}) {
    WriteFile(local / name, "");
  }
  EXPECT_EQ(FindFileInFolder(folder, "*.exe"), "Setup.EXE");  // case-blind match and order
  EXPECT_EQ(FindFileInFolder(folder, "*.zip"), "none");
  EXPECT_EQ(FindFileInFolder(folder, "?.exe"), "b.exe");
  EXPECT_EQ(FindFileInFolder(folder, "*.TXT"), "readme.txt");
  // The search must leave the working directory of the process as it was, since that is shared by
  // all its threads.
  EXPECT_EQ(fs::current_path(), before);
}

// The argument picks the depth: 1 is the package's folder, 2 the folder of the same name inside
// it, and 3 gives an empty text. When nothing matches, the finders still return a path, one that
// ends in "none", so a caller cannot test for an empty result. The SdkSetup and checkkb paths are
// fixed names: SdkSetup.exe is returned although it was not written.
TEST_F(Files, UnpackedPackagePaths) {
  WriteFile(Local(DownloadZipPath), "zip");
  const fs::path unpacked = Local(TempFolderPath + L"VyxKit\\x").parent_path();
  fs::create_directories(unpacked / "VyxKit");

  EXPECT_EQ(GetUnpackedFolderPath(1), TempFolderPath + L"VyxKit\\");
  EXPECT_EQ(GetUnpackedFolderPath(2), TempFolderPath + L"VyxKit\\VyxKit\\");
  EXPECT_EQ(GetUnpackedFolderPath(3), L"");
  EXPECT_EQ(FindUnpackedExe(), TempFolderPath + L"VyxKit\\none");
  WriteFile(unpacked / "checkkb.exe", "");
  WriteFile(unpacked / "Install.exe", "");
  WriteFile(unpacked / "driver.MSI", "");
  EXPECT_EQ(FindUnpackedExe(), TempFolderPath + L"VyxKit\\Install.exe");
  EXPECT_EQ(FindUnpackedMsi(), TempFolderPath + L"VyxKit\\driver.MSI");
  EXPECT_EQ(FindUnpackedBat(), TempFolderPath + L"VyxKit\\none");
  EXPECT_EQ(GetSdkSetupPath(), TempFolderPath + L"VyxKit\\SdkSetup.exe");
  EXPECT_EQ(GetCheckKbPath(), TempFolderPath + L"VyxKit\\checkkb.exe");
}

// The package holds a program where the runner finds one (the name in any
// case) that it would start, as a file of the download folder itself.
TEST_F(Files, APackageHoldsAProgramTheRunnerWouldStart) {
  const std::wstring folder = TempFolderPath + L"Pkg\\";
  const fs::path local = Local(folder + L"x").parent_path();
  // Sets the mode after writing, because the run permission is one of the things that decide the
  // answer.
  const auto program = [](const fs::path& path, const std::string& text, fs::perms mode) {
    vyxtest::WriteFile(path, text);
    fs::permissions(path, mode);
  };
  const std::string script = "#!/bin/sh\nexit 0\n";
  // This program is runnable and not empty, so the link and the path that lead to it are refused
  // because of where it lies and for no other reason.
  program(root_ / "outside.bat", script, fs::perms::owner_all);
  struct Case {
    const char* what;
    std::function<void()> make;
    const wchar_t* asked;
    bool holds;
  };
  const Case cases[] = {
      {"a script", [&] { program(local / "install.bat", script, fs::perms::owner_all); }, L"install.bat", true},
      {"its name in another case", [&] { program(local / "Install.bat", script, fs::perms::owner_all); },
       L"install.bat", true},
      {"empty", [&] { program(local / "install.bat", "", fs::perms::owner_all); }, L"install.bat", false},
      {"without the run permission", [&] { program(local / "install.bat", script, fs::perms::owner_read); },
       L"install.bat", false},
      {"a folder", [&] { fs::create_directories(local / "install.bat"); }, L"install.bat", false},
      {"missing", [] {}, L"install.bat", false},
      {"a link to a program out of the package",
       [&] { fs::create_symlink(root_ / "outside.bat", local / "install.bat"); }, L"install.bat", false},
      {"a path out of the package", [] {}, L"..\\..\\..\\..\\..\\outside.bat", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases leave a file, a folder or a link under the same name, so the package folder is
    // emptied first; otherwise the "missing" case would find what an earlier one made.
    fs::remove_all(local);
    fs::create_directories(local);
    c.make();
    EXPECT_EQ(PackageHoldsProgram(folder + c.asked), c.holds);
  }
}

// The target folder exists before the call and holds an older profile.xml, which the copy must
// replace. The source is given with a closing backslash and the target without one, and both forms
// have to work.
TEST_F(Files, CopyFolderFilesCopiesTopLevelFilesOnly) {
  const std::wstring source = TempFolderPath + L"Content\\";
  const std::wstring target = DeviceContentPath + L"Vyx Mouse";
  const fs::path from = Local(source + L"x").parent_path();
  const fs::path to = Local(target + L"\\x").parent_path();
  fs::create_directories(to);
  WriteFile(from / "profile.xml", "new");
  WriteFile(from / "Layout.json", "{}");
  WriteFile(from / "sub" / "inner.bin", "inner");
  WriteFile(to / "profile.xml", "old");
  // The target of the link is written on the next line, so by the time of the copy the link leads
  // to a readable file. Its absence from the result then means that links are skipped, not that
  // this one was broken.
  fs::create_symlink(root_ / "outside.txt", from / "link.txt");
  WriteFile(root_ / "outside.txt", "secret");

  CopyFolderFiles(source, target);

  EXPECT_EQ(ReadFile(to / "profile.xml"), "new");
  EXPECT_EQ(ReadFile(to / "Layout.json"), "{}");
  EXPECT_FALSE(fs::exists(to / "sub"));
  EXPECT_FALSE(fs::exists(to / "link.txt"));
}

TEST_F(Files, DeleteFolderRemovesTheWholeTree) {
  DeleteFolder(L"C:\\ProgramData\\Kova\\Missing\\");  // nothing to do
  const fs::path top = Local(TempFolderPath + L"a\\b\\c\\d.txt");
  WriteFile(top, "deep");
  WriteFile(Local(TempFolderPath + L"file.zip"), "zip");
  const fs::path readOnly = Local(TempFolderPath + L"ro\\x.txt");
  WriteFile(readOnly, "x");
  // On a POSIX system an entry can be removed only if its folder is writable, so for an ordinary
  // user the deletion has to deal with this folder's mode before it can take x.txt away.
  fs::permissions(readOnly.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
  WriteFile(root_ / "keep.txt", "keep");
  // The link leads to the root of the test tree, which contains the folder being deleted;
  // following it would remove keep.txt as well.
  fs::create_symlink(root_, Local(TempFolderPath + L"rootlink"));

  DeleteFolder(TempFolderPath);

  EXPECT_FALSE(fs::exists(Local(TempFolderPath, false)));
  EXPECT_EQ(ReadFile(root_ / "keep.txt"), "keep");  // a link is removed, not followed
}

// The result tells whether the folder was already there, not whether the call worked: the first
// call creates it and returns false, and the second returns true. A plain file in the way also
// gives false and is left as it is, so after false a caller cannot assume that a folder exists.
TEST_F(Files, EnsureDeviceContentFolder) {
  fs::create_directories(Local(DeviceContentPath + L"x").parent_path());
  EXPECT_FALSE(EnsureDeviceContentFolder(L"Vyx Mouse"));
  EXPECT_TRUE(fs::is_directory(Local(DeviceContentPath + L"Vyx Mouse")));
  EXPECT_TRUE(EnsureDeviceContentFolder(L"Vyx Mouse"));
  WriteFile(Local(DeviceContentPath + L"Plain"), "file");
  EXPECT_FALSE(EnsureDeviceContentFolder(L"Plain"));
  EXPECT_TRUE(fs::is_regular_file(Local(DeviceContentPath + L"Plain")));
}

TEST_F(Files, FileExistsAndCreateFolder) {
  WriteFile(Local(DeviceInfoIniPath), "[x]\n");
  EXPECT_TRUE(FileExists(DeviceInfoIniPath));
  EXPECT_FALSE(FileExists(VersionInfoIniPath));
  EXPECT_FALSE(FileExists(L"C:\\ProgramData\\Kova"));  // a folder
  // Only the last level is created. With New missing the call does nothing and reports nothing, so
  // a caller has to create the levels from the top down.
  CreateFolder(L"C:\\ProgramData\\Kova\\New\\Deeper");   // the folder above is missing
  EXPECT_FALSE(fs::exists(Local(L"C:\\ProgramData\\Kova\\New", false)));
  CreateFolder(L"C:\\ProgramData\\Kova\\New");
  EXPECT_TRUE(fs::is_directory(Local(L"C:\\ProgramData\\Kova\\New", false)));
}

// Existing records must survive a service start: the device file keeps its text through both
// calls, and just the two missing files are created, with a length of 0.
TEST_F(Files, EnsureDataFilesCreatesOnlyWhatIsMissing) {
  const fs::path deviceInfo = Local(DeviceInfoIniPath);
  WriteFile(deviceInfo, "[ALL MB]\nPID=none\n");
  EnsureDataFiles();
  EXPECT_TRUE(fs::is_directory(Local(DeviceContentPath, false)));
  EXPECT_EQ(ReadFile(deviceInfo), "[ALL MB]\nPID=none\n");
  for (const std::wstring* file : {&VersionInfoIniPath, &OptionInfoIniPath}) {
    EXPECT_TRUE(fs::is_regular_file(Local(*file, false)));
    EXPECT_EQ(fs::file_size(Local(*file, false)), 0u);
  }
  EnsureDataFiles();
  EXPECT_EQ(ReadFile(deviceInfo), "[ALL MB]\nPID=none\n");
}

TEST(PathBesideService, NamesTheExecutablesFolder) {
  const std::string path = GetPathBesideService("FileCourier.exe");
  // On Linux this link names the running program, so the expected folder is that of the test
  // binary and does not depend on the working directory. FileCourier.exe need not exist, because
  // only a path is built.
  const fs::path exe = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(path, (exe.parent_path() / "FileCourier.exe").string());
}

}  // namespace
