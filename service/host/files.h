// File and folder helpers over the temp folder, the unpacked packages and the
// record files. Paths are Windows texts (mapped where a file is touched);
// nothing here changes the current directory, raises or reports an error:
// searches that find nothing give "none", failed copies and deletions leave the
// disk as it was.
#pragma once
#include <string>

// Name of the last entry of `folder` that matches `pattern` (case-blind
// wildcards) in sorted order, skipping "checkkb.exe" and "file.zip"; "none"
// when there is none.
std::string FindFileInFolder(std::string folder, std::string pattern);
// Type 1: <temp>\<unpacked>\ ; type 2: <temp>\<unpacked>\<unpacked>\ ; else "".
std::wstring GetUnpackedFolderPath(int type);
std::wstring FindUnpackedExe();
std::wstring FindUnpackedMsi();
std::wstring FindUnpackedBat();
std::wstring GetSdkSetupPath();
std::wstring GetCheckKbPath();
// Whether the unpacked package holds `program` (a Windows path) as a program
// that can start: found as the process runner finds it (the name in any
// case), a file of the download folder itself (not a link), and one the
// runner would start (platform::process::StartError: what the start itself
// asks, an ELF header of this machine or an interpreter line whose interpreter
// would start, and the permission to run it); one it does not
// hold is logged with the start's error. A flow that removes what is
// installed before it runs the package's next program asks this first, and
// runs neither when the answer is no, so nothing is removed that the package
// could not replace.
bool PackageHoldsProgram(const std::wstring& program);
// Whether the unpacked SDK package can replace the installed SDK `name`: where
// an uninstaller is registered for it (GetRampartSdkUninstall), that removes
// it before the setup runs, so the package must hold its setup
// (GetSdkSetupPath) as a program PackageHoldsProgram accepts.
bool SdkPackageReplacesInstalled(const std::wstring& name);

// Copies the files lying directly in `sourceFolder` (ends with a backslash)
// into `targetFolder` (no trailing backslash), replacing existing files.
void CopyFolderFiles(std::wstring sourceFolder, std::wstring targetFolder);
// Deletes the tree, the folder itself included; what cannot be deleted stays.
void DeleteFolder(std::wstring folder);
void CreateFolder(std::wstring path);
// True when DeviceContent\<name> is a folder; creates it (and answers false)
// when nothing is there.
bool EnsureDeviceContentFolder(std::wstring deviceFolderName);
bool FileExists(std::wstring path);
// The service executable's folder followed by `fileName`.
std::string GetPathBesideService(std::string fileName);
// Creates the DeviceContent folder and any missing record file (empty).
void EnsureDataFiles();
