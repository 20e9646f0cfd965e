/*
 * Turns a kit's value name into its content folder, checks that folder on disk, and lets a
 * registered version show only when the folder is there.
 */
#include "service/host/lumo_kit.h"

#include <filesystem>

#include "platform/paths.h"
#include "service/host/board_record.h"
#include "service/host/constants.h"
#include "service/host/ini_records.h"
#include "service/host/registry_helpers.h"

namespace {

const std::wstring kFamilyKitValue = L"NBDTHAL";
const std::wstring& kMainboardKitValue = MainboardSection;

// A path that exists as a file is no folder.
bool FolderExists(const std::wstring& windowsPath) {
  // The error code keeps the directory test from throwing; a path that cannot be examined counts
  // as no folder.
  std::error_code error;
  return std::filesystem::is_directory(platform::MapWindowsPath(windowsPath), error);
}

}  // namespace

std::wstring LumoKitContentFolder(const std::wstring& valueName) {
  if (valueName == kFamilyKitValue) {
    return DeviceContentPath + ReadIniString(kFamilyKitValue, L"SeriesName", VersionInfoIniPath) + L"\\";
  }
  if (valueName == kMainboardKitValue) return DeviceContentPath + kMainboardKitValue;
  // A record without a Name reads as "0", which then becomes the folder name.
  return DeviceContentPath + ReadIniString(valueName, L"Name", DeviceInfoIniPath);
}

bool LumoKitFolderMissing(const std::wstring& valueName) {
  return HasLumoKitValue(valueName) && !FolderExists(LumoKitContentFolder(valueName));
}

std::wstring ShownLumoKitVersion(const std::wstring& valueName) {
  // With no value registered, GetLumoKitValue supplies the "0" itself.
  return LumoKitFolderMissing(valueName) ? L"0" : GetLumoKitValue(valueName);
}
