// File and folder helpers. Listings are sorted (case-blind, as Windows lists
// names) so a "last match" does not depend on the file system, and nothing here
// changes the current directory.
#include "service/host/files.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/paths.h"
#include "platform/process.h"
#include "platform/text.h"
#include "service/host/constants.h"
#include "service/host/log.h"
#include "service/host/registry_helpers.h"

namespace fs = std::filesystem;

namespace {

const std::string kNone = "none";

fs::path Map(const std::wstring& windowsPath) { return platform::MapWindowsPath(windowsPath); }

std::wstring UnpackedFolderName() {
  return Utf8ToWide(FindFileInFolder(WideToUtf8(TempFolderPath), "*. "));
}

std::wstring FindInUnpackedFolder(const char* pattern) {
  const std::wstring folder = TempFolderPath + UnpackedFolderName();
  return folder + L"\\" + Utf8ToWide(FindFileInFolder(WideToUtf8(folder), pattern));
}

void RemoveTree(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  if (error || !fs::exists(status)) return;
  if (fs::is_directory(status)) {
    // Like clearing the read-only attribute: the folder must be writable for
    // its entries to go.
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, error);
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
      entries.push_back(it->path());
    }
    for (const auto& entry : entries) RemoveTree(entry);
  }
  fs::remove(path, error);
}

}  // namespace

std::string FindFileInFolder(std::string folder, std::string pattern) {
  // Windows drops dots and blanks at the end of a name, so "*. " lists like "*".
  while (!pattern.empty() && (pattern.back() == '.' || pattern.back() == ' ')) pattern.pop_back();
  if (pattern.empty()) return kNone;
  const std::wstring widePattern = Utf8ToWide(pattern);

  std::vector<std::string> matches;
  std::error_code error;
  for (fs::directory_iterator it(platform::MapWindowsPath(std::string_view(folder)), error), end;
       !error && it != end; it.increment(error)) {
    std::string name = it->path().filename().string();
    if (platform::MatchesWildcard(widePattern, Utf8ToWide(name))) matches.push_back(std::move(name));
  }
  std::sort(matches.begin(), matches.end(), [](const std::string& a, const std::string& b) {
    const std::wstring lowerA = platform::ToLower(Utf8ToWide(a));
    const std::wstring lowerB = platform::ToLower(Utf8ToWide(b));
    return lowerA != lowerB ? lowerA < lowerB : a < b;
  });
  for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
    if (*it != "checkkb.exe" && *it != "file.zip") return *it;
  }
  return kNone;
}

std::wstring GetUnpackedFolderPath(int type) {
  const std::wstring name = UnpackedFolderName();
  if (type == 1) return TempFolderPath + name + L"\\";
  if (type == 2) return TempFolderPath + name + L"\\" + name + L"\\";
  return L"";
}

std::wstring FindUnpackedExe() { return FindInUnpackedFolder("*.exe"); }
std::wstring FindUnpackedMsi() { return FindInUnpackedFolder("*.msi"); }
std::wstring FindUnpackedBat() { return FindInUnpackedFolder("*.bat"); }

std::wstring GetSdkSetupPath() { return TempFolderPath + UnpackedFolderName() + L"\\SdkSetup.exe"; }
std::wstring GetCheckKbPath() { return TempFolderPath + UnpackedFolderName() + L"\\checkkb.exe"; }

bool PackageHoldsProgram(const std::wstring& program) {
  // Found as the runner finds it (the name in any case) and judged by the
  // runner's own start check; a link could lead out of the package, so only a
  // file of the download folder itself counts.
  const fs::path file = platform::process::ResolveProgram(program);
  const fs::path folder = Map(TempFolderPath);
  std::error_code error;
  const fs::path inside = file.empty() ? fs::path() : fs::relative(file, folder, error);
  const bool inFolder = !error && !inside.empty() && *inside.begin() != "..";
  int startError = ENOENT;
  if (inFolder && fs::is_regular_file(fs::symlink_status(file, error))) {
    startError = platform::process::StartError(file);
  }
  if (startError == 0) return true;
  WriteLogString(kLogWarning, "[Package] the unpacked package holds no program " + WideToUtf8(program) +
                                  " that can start (" + std::to_string(startError) + "); nothing of it is run");
  return false;
}

bool SdkPackageReplacesInstalled(const std::wstring& name) {
  return GetRampartSdkUninstall(name) == L"0" || PackageHoldsProgram(GetSdkSetupPath());
}

void CopyFolderFiles(std::wstring sourceFolder, std::wstring targetFolder) {
  const fs::path target = Map(targetFolder);
  std::error_code error;
  for (fs::directory_iterator it(Map(sourceFolder), error), end; !error && it != end; it.increment(error)) {
    // Plain files only: sub-folders are passed over, and a link is not
    // followed out of the package.
    std::error_code entryError;
    if (!it->is_regular_file(entryError) || it->is_symlink(entryError)) continue;
    fs::copy_file(it->path(), target / it->path().filename(), fs::copy_options::overwrite_existing, entryError);
  }
}

void DeleteFolder(std::wstring folder) { RemoveTree(Map(folder)); }

void CreateFolder(std::wstring path) {
  std::error_code error;
  fs::create_directory(Map(path), error);
}

bool EnsureDeviceContentFolder(std::wstring deviceFolderName) {
  const fs::path folder = Map(DeviceContentPath + deviceFolderName);
  std::error_code error;
  const fs::file_status status = fs::status(folder, error);
  if (fs::is_directory(status)) return true;
  if (!fs::exists(status)) fs::create_directory(folder, error);
  return false;
}

bool FileExists(std::wstring path) {
  const fs::path file = Map(path);
  std::error_code error;
  if (fs::is_directory(file, error)) return false;
  std::ifstream in(file, std::ios::binary);
  return in.is_open();
}

std::string GetPathBesideService(std::string fileName) {
  // Inside the system root the service's path is the Windows text it stands for.
  const std::wstring module = platform::process::ModuleFileName();
  const size_t slash = module.rfind(L'\\');
  if (slash != std::wstring::npos) return WideToUtf8(module.substr(0, slash + 1)) + fileName;
  // A build run from outside the root (tests, the demo) names its real folder.
  std::error_code error;
  const fs::path folder = fs::read_symlink("/proc/self/exe", error).parent_path();
  return (folder / fileName).string();
}

void EnsureDataFiles() {
  CreateFolder(DeviceContentPath);
  for (const std::wstring* file : {&DeviceInfoIniPath, &VersionInfoIniPath, &OptionInfoIniPath}) {
    if (FileExists(*file)) continue;
    // Appending creates a missing file and never truncates an existing one.
    std::ofstream create(Map(*file), std::ios::out | std::ios::app);
  }
}
